#include "IdentityKey.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Base64.h"
#include "CodePage.h"
#include "KeyFile.h"
#include "SjisLiteral.h"
#include "TextUtil.h"

namespace {

// The one key file of all accounts before each own address had its own.
constexpr const char* kSharedKeyName = "identity.key";
// Longer names than this are refused by common file systems (255 bytes).
constexpr std::size_t kLongestReadableName = 200;

bool KeptInName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '@' || c == '_' ||
         c == '+' || c == '-';
}

std::string AddressInName(const std::string& email) {
  std::string name;
  for (char c : LowerAscii(email)) {
    if (KeptInName(c)) {
      name += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      name += escaped;
    }
  }
  if (name.size() <= kLongestReadableName) return name;
  // An address too long for a file name is named by its digest.
  return Blake2bHex(LowerAscii(email), 16);
}

// Moves the shared key file to `path` unless another address took it first.
void TakeOverSharedKey(const std::string& path) {
  const std::filesystem::path shared = std::filesystem::path(path).parent_path() / kSharedKeyName;
  if (shared == std::filesystem::path(path)) return;
  // The rename to a name of this process's own is the claim: of two processes
  // only one finds the file still there.
  std::string claimed = path + ".claim." + std::to_string(getpid());
  if (rename(shared.c_str(), claimed.c_str()) != 0) return;
  // Never over a key file that appeared in the meantime; then the shared one goes back.
  if (link(claimed.c_str(), path.c_str()) != 0) {
    rename(claimed.c_str(), shared.c_str());
    return;
  }
  unlink(claimed.c_str());
}

std::string ProblemText(KeyFileRead read, const std::string& path) {
  const std::string shown = Utf8ToSjis(path);
  if (read == KeyFileRead::OpenToOthers) {
    return GetString(
        "自分の鍵ファイル %s は他のユーザーも読めるため使いません。"
        "chmod 600 %s で自分だけが読めるようにしてください。"_sjis.c_str(),
        shown.c_str(), shown.c_str());
  }
  return GetString("自分の鍵ファイル %s を読むことも作ることもできません。"_sjis.c_str(),
                   shown.c_str());
}

}  // namespace

std::string IdentityKeyPathIn(const std::string& folder, const std::string& email) {
  if (folder.empty() || email.empty()) return {};
  return folder + "/identity-" + AddressInName(email) + ".key";
}

std::string IdentityKeyPath(const std::string& email) {
  return IdentityKeyPathIn(KeyFolder(), email);
}

bool ReadOrCreateIdentityKey(const std::string& path, IdentityKey& key, std::string* problem) {
  if (!CryptoReady()) return false;
  struct stat status;
  if (!path.empty() && lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
    TakeOverSharedKey(path);
  }
  const KeyFileRead read = ReadOrCreateKeyFile(
      path, key.secretKey.data(), key.secretKey.size(), KeyFileAccess::OwnerOnly,
      [](unsigned char* fresh, std::size_t size) { RandomBytes(fresh, size); });
  if (read != KeyFileRead::Read) {
    if (problem != nullptr) *problem = ProblemText(read, path);
    return false;
  }
  std::optional<PublicKey> publicKey = PublicKeyOf(key.secretKey);
  if (!publicKey) return false;
  key.publicKey = *publicKey;
  return true;
}
std::string PublicKeyText(const PublicKey& key) { return Base64Text(KeyBytes(key)); }

std::optional<PublicKey> ParsePublicKey(const std::string& text) {
  std::optional<std::string> bytes = Base64Bytes(text);
  PublicKey key;
  if (!bytes || bytes->size() != key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}
