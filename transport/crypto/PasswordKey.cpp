/*
 * Both readers use KeyFileAccess::Any, so a password key file open to group or others still
 * counts; without a key folder the path is empty and both return false.
 */
#include "PasswordKey.h"

#include "KeyFile.h"

std::string PasswordKeyPath() {
  const std::string folder = KeyFolder();
  return folder.empty() ? folder : folder + "/password.key";
}

bool ReadPasswordKey(PasswordKey& key) {
  return ReadKeyFile(PasswordKeyPath(), key.data(), key.size(), KeyFileAccess::Any) ==
         KeyFileRead::Read;
}

bool ReadOrCreatePasswordKey(PasswordKey& key) {
  return ReadOrCreateKeyFile(PasswordKeyPath(), key.data(), key.size(), KeyFileAccess::Any,
                             RandomBytes) == KeyFileRead::Read;
}
