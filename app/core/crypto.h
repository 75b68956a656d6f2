#pragma once
// Digests, message authentication, Base64 and the secure random source (OpenSSL libcrypto).
//
// Byte strings travel as std::string / std::string_view holding raw bytes. Every function may run on any
// thread. The random functions throw std::runtime_error when the operating system's random source fails;
// nothing here catches that, and callers treat it as a failed operation. The other functions never throw
// except std::bad_alloc.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorvas {

// ---- Digests ----

// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The 32-byte HMAC-SHA-256 of `message` under `key` (any key length).
std::string hmac_sha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::string_view bytes);

// Compares two byte strings in time that depends on their lengths only, never on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// ---- Base64 (RFC 4648) ----
// Standard: A-Z a-z 0-9 + /.  URL-safe: A-Z a-z 0-9 - _.  Padding "=" up to a multiple of four.

enum class Base64Padding { with, without };

std::string base64_encode(std::string_view bytes, Base64Padding padding);
std::string base64url_encode(std::string_view bytes, Base64Padding padding);

// What a decoder does with a text whose length is not a multiple of four.
enum class MissingPadding {
  refuse,  // the text must carry its "=" padding
  accept,  // "=" is added up to a multiple of four first, as for texts written without padding
};

// The decoded bytes, or std::nullopt unless every character is of the alphabet and "=" appears only as
// the correct padding at the end (no white space, no mixing of the two alphabets). Unused low bits of
// the last character are ignored, as every common decoder does.
std::optional<std::string> base64_decode(std::string_view text,
                                         MissingPadding missing = MissingPadding::refuse);
std::optional<std::string> base64url_decode(std::string_view text, MissingPadding missing);

// ---- Secure random source ----

// `count` bytes from the operating system's cryptographically secure source.
std::string random_bytes(std::size_t count);

// `count` random bytes as 2 * count lower-case hexadecimal digits.
std::string random_hex(std::size_t count);

// `length` characters drawn uniformly and independently from the URL-safe Base64 alphabet, six random
// bits each: random_token(64) carries the same 384 bits as 48 random bytes in URL-safe Base64.
std::string random_token(std::size_t length);

// A random (version 4) UUID as 32 lower-case hexadecimal digits without hyphens.
std::string random_uuid4_hex();

}  // namespace dorvas
