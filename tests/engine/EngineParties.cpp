/*
 * Builds the two program copies that the engine tests run against each other, with helpers for
 * files, test bytes and encodings. Paths arrive in Shift_JIS and become UTF-8 just before the file
 * system sees them. A Party creates its folders, then its engine, then the settings; SetUp
 * afterwards makes the two parties each other's peer.
 */
#include "EngineParties.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "Base64.h"
#include "ByteBuffer.h"
#include "CodePage.h"
#include "EngineFolders.h"
#include "FileBytes.h"

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  WriteBytes(SjisToUtf8(path), bytes);
}

std::string ReadFileBytes(const std::string& path) { return ReadBytes(SjisToUtf8(path)); }

bool FileExists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::path(SjisToUtf8(path)));
}

std::string RandomBytes(std::size_t count, unsigned seed) {
  // The same seed gives the same sequence, so a test can call this again for the expected bytes
  // instead of keeping them.
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string DecodeBase64Text(const std::string& text) {
  ByteBuffer in;
  ByteBuffer out;
  in.Allocate(static_cast<std::int32_t>(text.size()));
  if (!text.empty()) std::memcpy(in.data, text.data(), text.size());
  Base64Decode(out, in);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<std::size_t>(out.size));
}

std::string Sjis(const char* utf8) { return Utf8ToSjis(utf8); }

FolderElsewhere::FolderElsewhere() {
  // mkdtemp replaces the X characters in place, so the template must be a writable array.
  char path[] = "/dev/shm/qc-down-XXXXXX";
  if (mkdtemp(path) == nullptr) throw std::runtime_error("no folder on /dev/shm");
  path_ = path;
}

FolderElsewhere::~FolderElsewhere() {
  // With an error_code a failed removal is not thrown; an exception leaving a destructor would end
  // the program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

bool FolderElsewhere::LinkAsDown(const std::filesystem::path& startFolder) const {
  struct stat here {};
  struct stat there {};
  if (stat(startFolder.c_str(), &here) != 0 || stat(path_.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    return false;
  }
  // Down goes first, with all it holds, because a link cannot be created over an existing entry.
  std::filesystem::remove_all(startFolder / "Down");
  std::filesystem::create_directory_symlink(path_, startFolder / "Down");
  return true;
}

void PartySink::ShowRetry(const RetryNotice& notice) {
  std::lock_guard lock(retriesMutex_);
  retries_.push_back(notice);
}

std::vector<RetryNotice> PartySink::Retries() const {
  // The copy is made under the lock, so the caller can walk through it while more notices arrive.
  std::lock_guard lock(retriesMutex_);
  return retries_;
}

void PartySink::ShowServing(const ServingNotice& notice) {
  std::lock_guard lock(retriesMutex_);
  servings_.push_back(notice);
}

std::vector<ServingNotice> PartySink::Servings() const {
  std::lock_guard lock(retriesMutex_);
  return servings_;
}

Party::Party(MailTransport& transport, EngineClock& clock, const std::string& address)
    : email(address) {
  CreateExchangeFolders(folder.Text());
  engine = std::make_unique<Engine>(folder.Text(), transport, rows, clock);
  std::string user = address.substr(0, address.find('@'));
  engine->SetSettings({"127.0.0.1", "127.0.0.1", address, user, user + "-password"});
  // The tests place chunks of the plain exchange's size unless they agree on another.
  engine->SetChunkCap(kChunkSize);
}

void Party::SetExtensions(bool on) {
  // Starting from the current settings keeps the address, servers and login as they were.
  MailSettings settings = engine->Settings();
  settings.extensions = on;
  engine->SetSettings(settings);
}

void EngineTest::SetUp() {
  alice.engine->SetPeerAddress(kBob);
  alice.engine->SetKnownPeers({kBob});
  bob.engine->SetPeerAddress(kAlice);
  bob.engine->SetKnownPeers({kAlice});
}
