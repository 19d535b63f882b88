#include "AddressBook.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "CodePage.h"
#include "FileLock.h"

namespace {

enum class FileRead { Read, Missing, Failed };

FileRead ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = open(SjisToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  char buffer[8192];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return got == 0 ? FileRead::Read : FileRead::Failed;
}

// The save keeps the old file's mode: a file that others may read is closed
// to them before it is written again.
void TightenMode(const std::string& path) {
  struct stat old;
  const std::string utf8 = SjisToUtf8(path);
  if (stat(utf8.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || (old.st_mode & 077) == 0) return;
  chmod(utf8.c_str(), old.st_mode & 0700);
}

}  // namespace

AddressBook& AddressBook::At(const std::string& path) {
  static std::mutex mutex;
  // Never destroyed: threads that end with the process may still read.
  static auto* books = new std::map<std::string, std::unique_ptr<AddressBook>>;
  std::lock_guard lock(mutex);
  std::unique_ptr<AddressBook>& book = (*books)[path];
  if (book == nullptr) book.reset(new AddressBook(path));
  return *book;
}

void AddressBook::Refresh() {
  std::string bytes;
  // A file that cannot be read keeps what was read last: a peer's key must
  // not vanish with a passing failure. A missing file is an empty book.
  if (ReadWholeFile(path_, bytes) == FileRead::Failed && loaded_) return;
  if (loaded_ == bytes) return;
  document_.Load(path_.c_str());
  loaded_ = std::move(bytes);
}

void AddressBook::Read(const std::function<void(const Dom& dom)>& read) {
  std::lock_guard lock(mutex_);
  Refresh();
  read(document_);
}

void AddressBook::Exclusive(const std::function<void()>& step) {
  std::lock_guard lock(mutex_);
  FileLock fileLock(path_ + ".lock");
  step();
}

bool AddressBook::Change(const std::function<bool(Dom& dom)>& change) {
  bool saved = true;
  Exclusive([&] {
    Dom dom(path_.c_str());
    if (!change(dom)) return;
    TightenMode(path_);
    saved = dom.Save(path_.c_str()) == 1;
  });
  return saved;
}

std::vector<PeerKey> AddressBook::Peers() {
  std::vector<PeerKey> entries;
  try {
    Read([&](const Dom& dom) { entries = ReadPeerKeys(dom); });
  } catch (const DomError&) {
    return {};
  }
  return entries;
}

bool AddressBook::Update(const std::string& email, const EntryChange& change) {
  bool found = false;
  try {
    const bool saved = Change([&](Dom& dom) {
      const int entry = IndexOfPeer(dom, email);
      found = entry >= 0;
      if (!found) return false;
      const PeerKey before = ReadPeerKey(dom, entry);
      PeerKey after = before;
      if (!change(after)) return false;
      WritePeerKey(dom, entry, before, after);
      return true;
    });
    return found && saved;
  } catch (const DomError&) {
    return false;
  }
}
