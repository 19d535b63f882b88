#include "IdentityKey.h"

#include "KeyFile.h"

std::string IdentityKeyPath() {
  const std::string folder = KeyFolder();
  return folder.empty() ? folder : folder + "/identity.key";
}

bool ReadOrCreateIdentityKey(const std::string& path, IdentityKey& key) {
  if (sodium_init() < 0) return false;
  if (!ReadOrCreateKeyFile(path, key.secretKey.data(), key.secretKey.size(),
                           [](unsigned char* fresh, std::size_t size) {
                             randombytes_buf(fresh, size);
                           })) {
    return false;
  }
  return crypto_scalarmult_base(key.publicKey.data(), key.secretKey.data()) == 0;
}
