/*
 * Computes digests, HMACs and random bytes through libcrypto, and does Base64 and hex in its own
 * code. The public Base64 functions pick an alphabet and hand over to one shared encoder or
 * decoder, so both variants follow the same padding rules. The random text functions draw from
 * random_bytes and then map the bytes to characters, so a failing source surfaces there as an
 * exception. The two decoding tables are the only state kept between calls; they are built on
 * first use and only read afterwards.
 */
#include "app/core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace dorvas {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const unsigned char* as_bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string encode(std::string_view bytes, std::string_view alphabet, Base64Padding padding) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const unsigned char* in = as_bytes(bytes);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four six-bit indexes: "Man" is 0x4D616E,
    // indexes 19, 22, 5 and 46, written "TWFu".
    const unsigned group = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits. The second byte is read only when it exists, since in[i +
    // 1] would otherwise lie past the end. One byte left over, as in "M", gives "TQ" and two "=".
    const unsigned group = (unsigned{in[i]} << 16) | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(group >> 6) & 63]);
    if (padding == Base64Padding::with) out.append(rest == 2 ? 1 : 2, '=');
  }
  return out;
}

// Maps each byte to its six-bit value in `alphabet`, or -1.
std::array<signed char, 256> decoding_table(std::string_view alphabet) {
  std::array<signed char, 256> table;
  // "=" is in neither alphabet, so it stays at -1 and is refused wherever the decoder looks it up.
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return table;
}

std::optional<std::string> decode(std::string_view input, const std::array<signed char, 256>& table,
                                  MissingPadding missing) {
  std::string padded;
  std::string_view text = input;
  if (text.size() % 4 != 0) {
    if (missing == MissingPadding::refuse) return std::nullopt;
    padded.assign(input);
    // A length of 4n + 1 gets three "=", of which at most two count as padding; the third is
    // looked up and refused, so such a text still gives nullopt.
    padded.append(4 - input.size() % 4, '=');
    // The view now points into padded, which is declared outside this block so that it outlives
    // the loop below.
    text = padded;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // "=" may stand only in the last one or two places of the last group.
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    unsigned group = 0;
    for (int j = 0; j < 4; ++j) {
      const unsigned char c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(j)]);
      // Padding places shift in zero bits without a lookup, so the group is always 24 bits wide
      // and the byte positions below hold.
      if (j >= 4 - pad) {
        group <<= 6;
        continue;
      }
      const signed char value = table[c];
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<unsigned>(value);
    }
    // Each "=" drops one byte from the end: "TQ==" has pad 2 and yields the single byte 0x4D. An
    // empty text skips the loop and decodes to an empty string, not nullopt.
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  // The string is sized first because SHA256 writes the raw digest straight into its buffer.
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(as_bytes(bytes), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::string mac(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  // HMAC() takes the key length as int; longer keys are hashed first by the algorithm anyway.
  std::string hashed_key;
  if (key.size() > static_cast<std::size_t>(INT_MAX)) {
    hashed_key = sha256(key);
    // hashed_key lives outside this block because key views it until HMAC has returned.
    key = hashed_key;
  }
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), as_bytes(message), message.size(),
           reinterpret_cast<unsigned char*>(mac.data()), &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  // The buffer was sized for the longest digest libcrypto has; cut it to the length HMAC reported.
  mac.resize(length);
  return mac;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal without a call, as their data pointers may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view bytes, Base64Padding padding) {
  return encode(bytes, kStandardAlphabet, padding);
}

std::string base64url_encode(std::string_view bytes, Base64Padding padding) {
  return encode(bytes, kUrlSafeAlphabet, padding);
}

std::optional<std::string> base64_decode(std::string_view text, MissingPadding missing) {
  static const auto table = decoding_table(kStandardAlphabet);
  return decode(text, table, missing);
}

std::optional<std::string> base64url_decode(std::string_view text, MissingPadding missing) {
  static const auto table = decoding_table(kUrlSafeAlphabet);
  return decode(text, table, missing);
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  // RAND_bytes takes an int count; draw in chunks.
  while (done < count) {
    // At most 1 MiB per call, which fits an int. A count of 0 skips the loop and returns an empty
    // string.
    const std::size_t chunk = std::min<std::size_t>(count - done, 1 << 20);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1) {
      throw std::runtime_error("the secure random source failed");
    }
    done += chunk;
  }
  return out;
}

std::string random_hex(std::size_t count) { return hex_encode(random_bytes(count)); }

std::string random_token(std::size_t length) {
  const std::string bytes = random_bytes(length);
  std::string out;
  out.reserve(length);
  // 256 is a multiple of 64, so the low six bits of a uniform byte are uniform.
  for (unsigned char c : bytes) out.push_back(kUrlSafeAlphabet[c & 63]);
  return out;
}

std::string random_uuid4_hex() {
  std::string bytes = random_bytes(16);
  // Keeps the low four bits and sets the high four to 4, so 0xAB becomes 0x4B and the 13th hex
  // digit is always 4.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits under the top bits 10, so 0xFF becomes 0xBF and the 17th hex digit is
  // 8, 9, a or b.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_encode(bytes);
}

}  // namespace dorvas
