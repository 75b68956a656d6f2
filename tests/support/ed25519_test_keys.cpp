/*
 * Makes Ed25519 key pairs with OpenSSL and signs messages with them. A key is held as raw bytes,
 * and each signature rebuilds an OpenSSL key from them, so an Ed25519TestKey copies like a plain
 * value. OpenSSL failures in generating or signing end in an exception.
 */
#include "tests/support/ed25519_test_keys.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace dorvas::testing {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

}  // namespace

Ed25519TestKey Ed25519TestKey::generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw std::runtime_error("Ed25519 key generation failed");
  }
  // Owned from here on, so the key is freed even when the export below throws.
  Pkey key(raw);
  Ed25519TestKey result;
  // OpenSSL reads the buffer size from `length` and writes back the bytes stored; both raw keys
  // are 32 bytes, so one variable serves both calls.
  std::size_t length = 32;
  result.private_key_.resize(length);
  result.public_key_.resize(length);
  if (EVP_PKEY_get_raw_private_key(key.get(), result.private_key_.data(), &length) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), result.public_key_.data(), &length) != 1) {
    throw std::runtime_error("Ed25519 key export failed");
  }
  return result;
}

// Made at the first call, then the same key until the process ends.
const Ed25519TestKey& active_key() {
  static const Ed25519TestKey key = Ed25519TestKey::generate();
  return key;
}

const Ed25519TestKey& previous_key() {
  static const Ed25519TestKey key = Ed25519TestKey::generate();
  return key;
}

std::string Ed25519TestKey::public_key_b64() const { return base64_of(public_key_); }

std::vector<unsigned char> Ed25519TestKey::sign(std::string_view message) const {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key_.data(), private_key_.size()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::vector<unsigned char> signature(64);
  std::size_t length = signature.size();
  // No digest is named because Ed25519 does its own hashing, and the message must be passed whole
  // in one call.
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  return signature;
}

std::string base64_of(const std::vector<unsigned char>& bytes) {
  // Four characters for every three bytes begun: 32 bytes give 4 * (34 / 3) = 44.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace dorvas::testing
