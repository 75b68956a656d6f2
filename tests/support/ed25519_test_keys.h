#pragma once
// Ed25519 key pairs made by tests, for registries and signed password-reset responses. No key of the
// shipped registry is ever used or needed by a test.

#include <string>
#include <string_view>
#include <vector>

namespace dorvas::testing {

class Ed25519TestKey {
 public:
  // A fresh key pair from OpenSSL's random source.
  static Ed25519TestKey generate();

  // The 32-byte public key in standard Base64 with padding.
  std::string public_key_b64() const;
  const std::vector<unsigned char>& public_key() const { return public_key_; }

  // The 64-byte pure Ed25519 signature of `message`.
  std::vector<unsigned char> sign(std::string_view message) const;

 private:
  std::vector<unsigned char> private_key_;
  std::vector<unsigned char> public_key_;
};

// Key pairs made once per test program: the active and the previous key of the registries the tests
// write.
const Ed25519TestKey& active_key();
const Ed25519TestKey& previous_key();

// Standard Base64 with padding of `bytes`.
std::string base64_of(const std::vector<unsigned char>& bytes);

}  // namespace dorvas::testing
