#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Base64.h"
#include "Engine.h"
#include "EventRowQueue.h"
#include "FakeMailNetwork.h"
#include "MessageBoxRecorder.h"
#include "TempFolder.h"

// Writes and reads files by Shift_JIS path, as the engine names them.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
std::string RandomBytes(std::size_t count, unsigned seed);
// The bytes of base64 text as the file decoder reads it: each group on its own.
std::string DecodeBase64Text(const std::string& text);
// Shift_JIS of a UTF-8 literal, so that tests can be written in readable Japanese.
std::string Sjis(const char* utf8);

// A fresh folder on /dev/shm, removed with its contents when the object goes.
class FolderElsewhere {
 public:
  FolderElsewhere();
  ~FolderElsewhere();
  FolderElsewhere(const FolderElsewhere&) = delete;
  FolderElsewhere& operator=(const FolderElsewhere&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Puts a link to this folder in the place of the start folder's Down; false
  // when this folder is on the start folder's file system after all.
  bool LinkAsDown(const std::filesystem::path& startFolder) const;

 private:
  std::filesystem::path path_;
};

// The rows of a copy's event list, and the engine's notices of its tries.
class PartySink : public EventRowQueue {
 public:
  void ShowRetry(const RetryNotice& notice) override;
  std::vector<RetryNotice> Retries() const;
  void ShowServing(const ServingNotice& notice) override;
  std::vector<ServingNotice> Servings() const;

 private:
  mutable std::mutex retriesMutex_;
  std::vector<RetryNotice> retries_;
  std::vector<ServingNotice> servings_;
};

inline void PrintTo(const RetryNotice& notice, std::ostream* out) {
  *out << (notice.service == RetryNotice::Service::Sending ? "{sending " : "{receiving ")
       << notice.server << (notice.reached ? " reached}" : " in ")
       << (notice.reached ? "" : std::to_string(notice.retryIn) + "}");
}

// One copy of the program: its own start folder, event list and engine.
struct Party {
  Party(MailTransport& transport, EngineClock& clock, const std::string& email);

  std::string Up(const std::string& name) const { return folder.Text() + "/Up/" + name; }
  std::string Down(const std::string& name) const { return folder.Text() + "/Down/" + name; }
  // Turns the transfer extension on or off in the copy's settings.
  void SetExtensions(bool on);

  TempFolder folder;
  PartySink rows;
  std::string email;
  std::unique_ptr<Engine> engine;
};

inline const std::string kAlice = "alice@quill.test";
inline const std::string kBob = "bob@quill.test";

// Alice and Bob know each other and have each other as peer, over fake mailboxes.
class EngineTest : public ::testing::Test {
 protected:
  FakeMailNetwork network;
  FakeClock clock;
  MessageBoxRecorder boxes;
  Party alice{network, clock, kAlice};
  Party bob{network, clock, kBob};

  void SetUp() override;
  std::string Marker(ExchangeKind kind) const { return SubjectMarker(kind); }
};
