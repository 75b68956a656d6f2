#pragma once
// Argon2id hashing of the application password, in the Argon2 reference library's encoded form:
//   $argon2id$v=19$m=65536,t=3,p=4$<salt>$<hash>
// with salt and hash in Base64 without padding. Each hash or verification holds 64 MiB for its run, so at
// most two run at once in the whole process; further callers wait for a slot.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/services/authentication/concurrency_limiter.h"

namespace dorvas {

struct PasswordHasherParameters {
  std::string_view variant;   // "argon2id"
  std::uint32_t version;      // 19 = 0x13, Argon2 1.3
  std::uint32_t memory_kib;   // m
  std::uint32_t iterations;   // t
  std::uint32_t parallelism;  // p
  std::uint32_t hash_length;  // bytes
  std::uint32_t salt_length;  // bytes, drawn fresh for every hash
};

inline constexpr PasswordHasherParameters PASSWORD_HASHER{"argon2id", 19, 65536, 3, 4, 32, 16};

// At most this many hashes or verifications run at the same time.
inline constexpr int MAX_CONCURRENT_PASSWORD_HASHES = 2;

// Hashes the UTF-8 bytes of `password` with PASSWORD_HASHER and a fresh random salt; returns the encoded
// hash. Throws std::runtime_error when the random source or the hashing library fails. Thread-safe;
// blocks while two other hashes or verifications run.
std::string hash_password(std::string_view password);

// True when `password` matches `encoded_hash`, verified with the variant named in the hash. A wrong
// password and a hash that cannot be read both give false; never throws. Thread-safe; shares the slots
// of hash_password.
bool password_matches_hash(std::string_view encoded_hash, std::string_view password);

// True when `encoded_hash` was not made with exactly PASSWORD_HASHER (variant, version, memory,
// iterations, parallelism, hash length or salt length differ, or the text cannot be read).
bool password_hash_needs_update(std::string_view encoded_hash);

// The process-wide limiter of hashes and verifications (limit MAX_CONCURRENT_PASSWORD_HASHES).
ConcurrencyLimiter& password_hash_limiter();

}  // namespace dorvas
