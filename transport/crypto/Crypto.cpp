/*
 * Wraps libsodium for random bytes, hex text, digests and authenticated encryption. Both sealing
 * functions return one string made of nonce, authentication code and encrypted text, and the
 * matching opening functions take the same layout apart. CryptoReady must have returned true
 * before the other functions are used.
 */
#include "Crypto.h"

#include <sodium.h>

// The same SecretKey type serves both kinds of box, so the build stops if the library's key
// lengths ever differ.
static_assert(kKeyBytes == crypto_box_PUBLICKEYBYTES && kKeyBytes == crypto_box_SECRETKEYBYTES &&
              kKeyBytes == crypto_secretbox_KEYBYTES);

namespace {

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

// sodium_init returns 1 when it has already run, so repeated calls are fine; only a negative
// result is a failure.
bool CryptoReady() { return sodium_init() >= 0; }

void RandomBytes(void* out, std::size_t size) { randombytes_buf(out, size); }

// The size counts random bytes, so the text is twice as long: 16 gives 32 digits.
std::string RandomHex(std::size_t size) {
  std::string bytes(size, '\0');
  RandomBytes(bytes.data(), bytes.size());
  return HexText(bytes.data(), bytes.size());
}

// Unlike a plain memset, sodium_memzero is not optimized away when the memory is not read again.
void WipeBytes(void* bytes, std::size_t size) { sodium_memzero(bytes, size); }

std::string HexText(const void* bytes, std::size_t size) {
  // sodium_bin2hex also writes a closing zero, which needs the extra byte and is removed again
  // below.
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), static_cast<const unsigned char*>(bytes), size);
  hex.pop_back();
  return hex;
}

// The parts are hashed as one run of bytes without separators: "ab" and "c" give the digest of
// "abc".
std::array<unsigned char, 64> Sha512Digest(std::initializer_list<std::string_view> parts) {
  static_assert(crypto_hash_sha512_BYTES == 64);
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  for (std::string_view part : parts) crypto_hash_sha512_update(&state, Bytes(part), part.size());
  std::array<unsigned char, 64> digest;
  crypto_hash_sha512_final(&state, digest.data());
  return digest;
}

std::string Blake2bHex(std::string_view bytes, std::size_t size) {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // A size the library does not support gives an empty text. The size enters the hash, so a
  // shorter digest is not the start of a longer one.
  if (size < crypto_generichash_BYTES_MIN || size > sizeof digest) return {};
  crypto_generichash(digest, size, Bytes(bytes), bytes.size(), nullptr, 0);
  return HexText(digest, size);
}

std::optional<PublicKey> PublicKeyOf(const SecretKey& secret) {
  PublicKey key;
  if (crypto_scalarmult_base(key.data(), secret.data()) != 0) return std::nullopt;
  return key;
}

std::optional<std::string> SealBox(std::string_view plain, const PublicKey& receiver,
                                   const SecretKey& sender) {
  std::string sealed(crypto_box_NONCEBYTES + crypto_box_MACBYTES + plain.size(), '\0');
  unsigned char* out = Bytes(sealed);
  // The nonce must be in place before the call below, which reads it from the front of the output.
  // It is new for each message and travels with it, because opening needs it.
  RandomBytes(out, crypto_box_NONCEBYTES);
  // A receiver key of low order gives no shared secret.
  if (crypto_box_easy(out + crypto_box_NONCEBYTES, Bytes(plain), plain.size(), out, receiver.data(),
                      sender.data()) != 0) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<std::string> OpenBox(std::string_view sealed, const PublicKey& sender,
                                   const SecretKey& receiver) {
  // Checked before the subtraction below, which would wrap around for a shorter input. An input of
  // exactly this length holds an empty text.
  if (sealed.size() < crypto_box_NONCEBYTES + crypto_box_MACBYTES) return std::nullopt;
  const unsigned char* in = Bytes(sealed);
  std::string plain(sealed.size() - crypto_box_NONCEBYTES - crypto_box_MACBYTES, '\0');
  // The authentication code is verified first, so a wrong key and a changed byte both end in
  // nullopt, and no text is handed out.
  if (crypto_box_open_easy(Bytes(plain), in + crypto_box_NONCEBYTES,
                           sealed.size() - crypto_box_NONCEBYTES, in, sender.data(),
                           receiver.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

// Returns a plain string, unlike SealBox: with a shared key there is no key agreement that could
// fail.
std::string SealSecretBox(std::string_view plain, const SecretKey& key) {
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  unsigned char* out = Bytes(sealed);
  RandomBytes(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, Bytes(plain), plain.size(), out,
                        key.data());
  return sealed;
}

std::optional<std::string> OpenSecretBox(std::string_view sealed, const SecretKey& key) {
  // Guards the unsigned subtraction below, as in OpenBox.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  const unsigned char* in = Bytes(sealed);
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(Bytes(plain), in + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, in,
                                 key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}
