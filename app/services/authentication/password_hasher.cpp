/*
 * Turns a password into an encoded Argon2id text that carries its salt and costs, and checks a
 * password against such a text. Hashing and verification share one process-wide limiter and hold a
 * slot while the library works. Stored texts go through parse_encoded first; one it cannot read
 * fails verification and counts as needing an update. Verification uses the costs in the stored
 * text, so hashes made with other settings can still match.
 */
#include "app/services/authentication/password_hasher.h"

#include "app/core/crypto.h"

#include <argon2.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace dorvas {
namespace {

// The parameters an encoded hash was made with; lengths are decoded from the Base64 parts.
struct EncodedParameters {
  std::string variant;
  std::uint32_t version = 0x10;  // hashes without "v=" are Argon2 1.0
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  std::uint32_t salt_length = 0;
  std::uint32_t hash_length = 0;
};

// Empty parts are kept: "$a$b" split at '$' gives "", "a" and "b", and empty text gives one empty
// part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The whole text must be digits that fit 32 bits: "12x", "-1", "" and "4294967296" all give none.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Length in bytes of unpadded standard Base64 text, or none when it does not decode.
std::optional<std::uint32_t> base64_decoded_length(std::string_view text) {
  const auto bytes = base64_decode(text, MissingPadding::accept);
  // Any '=' makes the text invalid here, because the encoded form carries no padding.
  if (!bytes || text.find('=') != std::string_view::npos) return std::nullopt;
  return static_cast<std::uint32_t>(bytes->size());
}

std::optional<EncodedParameters> parse_encoded(std::string_view encoded) {
  // "", variant, [v=..], "m=..,t=..,p=..", salt, hash
  const std::vector<std::string_view> parts = split(encoded, '$');
  // The leading '$' produces an empty first part, so a text with "v=" has six parts and one
  // without it has five.
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  if (!parts[0].empty()) return std::nullopt;
  EncodedParameters result;
  result.variant = std::string(parts[1]);
  // Index of the cost part: 3 after a version part, otherwise 2. Salt and hash are the two parts
  // after it.
  std::size_t next = 2;
  if (parts.size() == 6) {
    if (!parts[2].starts_with("v=")) return std::nullopt;
    const auto version = parse_number(parts[2].substr(2));
    if (!version) return std::nullopt;
    result.version = *version;
    next = 3;
  }
  const std::vector<std::string_view> costs = split(parts[next], ',');
  if (costs.size() != 3 || !costs[0].starts_with("m=") || !costs[1].starts_with("t=") ||
      !costs[2].starts_with("p=")) {
    return std::nullopt;
  }
  const auto memory = parse_number(costs[0].substr(2));
  const auto iterations = parse_number(costs[1].substr(2));
  const auto parallelism = parse_number(costs[2].substr(2));
  const auto salt_length = base64_decoded_length(parts[next + 1]);
  const auto hash_length = base64_decoded_length(parts[next + 2]);
  if (!memory || !iterations || !parallelism || !salt_length || !hash_length) return std::nullopt;
  result.memory_kib = *memory;
  result.iterations = *iterations;
  result.parallelism = *parallelism;
  result.salt_length = *salt_length;
  result.hash_length = *hash_length;
  return result;
}

std::optional<argon2_type> variant_type(std::string_view variant) {
  if (variant == "argon2id") return Argon2_id;
  if (variant == "argon2i") return Argon2_i;
  if (variant == "argon2d") return Argon2_d;
  return std::nullopt;
}

}  // namespace

// The static is initialised once, on the first call, even when several threads arrive together, so
// all callers compete for the same slots.
ConcurrencyLimiter& password_hash_limiter() {
  static ConcurrencyLimiter limiter(MAX_CONCURRENT_PASSWORD_HASHES);
  return limiter;
}

std::string hash_password(std::string_view password) {
  constexpr auto& p = PASSWORD_HASHER;
  const std::string salt = random_bytes(p.salt_length);
  std::string encoded(
      argon2_encodedlen(p.iterations, p.memory_kib, p.parallelism, p.salt_length, p.hash_length, Argon2_id),
      '\0');
  int status = ARGON2_OK;
  {
    // The block gives the slot back right after the library call, so the error handling below runs
    // without holding it.
    const auto slot = password_hash_limiter().acquire();
    status =
        argon2id_hash_encoded(p.iterations, p.memory_kib, p.parallelism, password.data(), password.size(),
                              salt.data(), salt.size(), p.hash_length, encoded.data(), encoded.size());
  }
  if (status != ARGON2_OK) {
    throw std::runtime_error(std::string("Argon2 hashing failed: ") + argon2_error_message(status));
  }
  // The library ends the text with a null inside the buffer; cutting there keeps it out of the
  // returned string.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

bool password_matches_hash(std::string_view encoded_hash, std::string_view password) {
  const auto parameters = parse_encoded(encoded_hash);
  // Both early returns come before a slot is taken, so an unreadable text or unknown variant never
  // waits behind running hashes.
  if (!parameters) return false;
  const auto type = variant_type(parameters->variant);
  if (!type) return false;
  const std::string encoded(encoded_hash);  // the library wants a terminated string
  const auto slot = password_hash_limiter().acquire();
  return argon2_verify(encoded.c_str(), password.data(), password.size(), *type) == ARGON2_OK;
}

bool password_hash_needs_update(std::string_view encoded_hash) {
  const auto parameters = parse_encoded(encoded_hash);
  if (!parameters) return true;
  constexpr auto& p = PASSWORD_HASHER;
  // Any difference counts, higher costs included: a hash with m=131072 gives true against the
  // current m=65536.
  return parameters->variant != p.variant || parameters->version != p.version ||
         parameters->memory_kib != p.memory_kib || parameters->iterations != p.iterations ||
         parameters->parallelism != p.parallelism || parameters->hash_length != p.hash_length ||
         parameters->salt_length != p.salt_length;
}

}  // namespace dorvas
