/*
 * Checks the hashing, encoding and random-value helpers against fixed answers and, where no fixed
 * answer can exist, against properties of the output. The hash and MAC tests go through
 * hex_encode, so an error there shows up in several of them. One table of byte strings drives
 * Base64 in both directions, and two further tests settle which malformed texts decoding refuses.
 * The random tests compare separate draws and check length and alphabet. No test leaves state for
 * another.
 */
#include "app/core/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace dorvas {
namespace {

using std::nullopt;

// A digest is 32 raw bytes, which sha256_hex writes as 64 digits. The last check ties the two
// forms together, so sha256_hex cannot drift from hex_encode applied to sha256.
TEST(Sha256, MatchesTheStandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc").size(), 32u);
  EXPECT_EQ(hex_encode(sha256("abc")), sha256_hex("abc"));
}

// SHA-256 works on 64-byte blocks, so the 100-byte key takes the hashing path while the three-byte
// key is used as it is.
TEST(HmacSha256, MatchesReferenceMacs) {
  EXPECT_EQ(hex_encode(hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // A key longer than the block size is hashed first.
  EXPECT_EQ(hex_encode(hmac_sha256(std::string(100, 'k'), "msg")),
            "bd56a1782c2830e8abc6ed866a57a1230661e650b84c62f7ee3accc5fa5af491");
}

TEST(HexEncode, WritesTwoLowerCaseDigitsPerByte) {
  // The length 4 is given explicitly because the first byte is zero; a string built from the bare
  // literal would be empty. A byte below 16 keeps its leading zero, so 0x0f gives "0f" and the
  // output is twice the input length.
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(hex_encode(""), "");
}

// The unequal pairs differ in their last byte, in their length, and behind a zero byte, which are
// the places where a comparison that stops early would answer wrongly.
TEST(ConstantTimeEqual, ComparesWholeByteStrings) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("signature", "signature"));
  EXPECT_FALSE(constant_time_equal("signature", "signaturf"));
  EXPECT_FALSE(constant_time_equal("signature", "signatur"));
  // Both strings begin with "a" and a zero byte. A comparison that ended at the zero would see "a"
  // twice and report them equal.
  EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

// One byte string with its padded standard form and its unpadded URL-safe form. The bytes are a
// std::string because the encoders take raw data, while the expected texts are plain ASCII.
struct EncodeCase {
  std::string bytes;
  const char* standard;
  const char* url_safe_unpadded;
};

// Lengths 0 to 6 cover each remainder modulo three. For "f", 0x66 is 01100110: the first six bits
// are 25, "Z", and the last two, filled with zeros, are 32, "g", then two padding signs. The last
// row splits into 62, 63, 63, 62, the two values on which the alphabets differ.
const EncodeCase kEncodeCases[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xfe", "+//+", "-__-"},
};

TEST(Base64, EncodesBothAlphabets) {
  for (const auto& c : kEncodeCases) {
    EXPECT_EQ(base64_encode(c.bytes, Base64Padding::with), c.standard) << c.bytes;
    EXPECT_EQ(base64url_encode(c.bytes, Base64Padding::without), c.url_safe_unpadded) << c.bytes;
  }
  // Padding and alphabet are independent choices, so these two lines cover the combinations that
  // the table leaves out.
  EXPECT_EQ(base64url_encode("f", Base64Padding::with), "Zg==");
  EXPECT_EQ(base64_encode("\xfb\xff", Base64Padding::without), "+/8");
}

TEST(Base64, DecodesWhatItEncodes) {
  for (const auto& c : kEncodeCases) {
    // The call without a second argument works here because this column is fully padded; the
    // unpadded column has to ask for MissingPadding::accept.
    EXPECT_EQ(base64_decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64url_decode(c.url_safe_unpadded, MissingPadding::accept), c.bytes) << c.url_safe_unpadded;
  }
  // Holds each byte value once. Its length, 256, leaves a remainder of one, so the padded form
  // ends in two padding signs and the unpadded form tests the shortest valid tail.
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  EXPECT_EQ(base64_decode(base64_encode(all, Base64Padding::with)), all);
  EXPECT_EQ(base64url_decode(base64url_encode(all, Base64Padding::without), MissingPadding::accept), all);
}

// With refuse, the padding must be complete. With accept, it may be short, as in "Zg=", but not
// excessive, as in "Zg===". In "Zh==", "h" is 33, or 100001; its top two bits finish the byte 0x66
// and the other four are dropped, which again gives "f".
TEST(Base64, StandardDecodingRefusesBadInput) {
  struct Case {
    const char* text;
    MissingPadding missing;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Zg==", MissingPadding::refuse, "f"},
      {"Zg", MissingPadding::refuse, nullopt},  // padding required
      {"Zg", MissingPadding::accept, "f"},
      {"Zg=", MissingPadding::refuse, nullopt},
      {"Zg=", MissingPadding::accept, "f"},
      {"Z", MissingPadding::accept, nullopt},  // one character cannot hold a byte
      {"Zm9vY", MissingPadding::accept, nullopt},
      {"Zh==", MissingPadding::refuse, "f"},  // unused low bits are ignored
      {"Zg===", MissingPadding::accept, nullopt},
      {"Z===", MissingPadding::refuse, nullopt},
      {"====", MissingPadding::refuse, nullopt},
      {"Zg==Zm8=", MissingPadding::refuse, nullopt},  // padding only at the end
      {"Z=g=", MissingPadding::refuse, nullopt},
      {"Zm 9v", MissingPadding::accept, nullopt},
      {"Zm9v\n", MissingPadding::accept, nullopt},
      {"-__-", MissingPadding::refuse, nullopt},  // URL-safe characters are not standard
      {"+//+", MissingPadding::refuse, "\xfb\xff\xfe"},
      {"Zm9v!", MissingPadding::accept, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text, c.missing), c.expected) << c.text;
  }
}

// Accepting missing padding does not forbid padding that is present, so "Zg" and "Zg==" both give
// "f". Characters of the standard alphabet and a dot are refused, not skipped.
TEST(Base64, UrlSafeDecodingRefusesBadInput) {
  EXPECT_EQ(base64url_decode("-__-", MissingPadding::refuse), "\xfb\xff\xfe");
  EXPECT_EQ(base64url_decode("Zg", MissingPadding::refuse), nullopt);
  EXPECT_EQ(base64url_decode("Zg", MissingPadding::accept), "f");
  EXPECT_EQ(base64url_decode("Zg==", MissingPadding::accept), "f");
  EXPECT_EQ(base64url_decode("+//+", MissingPadding::accept), nullopt);
  EXPECT_EQ(base64url_decode("Zm9v.Zm9v", MissingPadding::accept), nullopt);
}

TEST(RandomBytes, HasTheAskedLengthAndDiffersEachTime) {
  EXPECT_EQ(random_bytes(0), "");
  const std::string a = random_bytes(32);
  const std::string b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 random bytes have a chance of one in 2^256, so a failure here means a
  // broken source, not bad luck.
  EXPECT_NE(a, b);
  const std::string hex = random_hex(32);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The argument of random_token counts characters, whereas random_hex counts bytes and returns
// twice as many digits.
TEST(RandomToken, UsesTheUrlSafeAlphabetWithItsFullRange) {
  const std::string token = random_token(64);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, random_token(64));
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (char c : random_token(64)) seen.insert(c);
  }
  // 12,800 draws from 64 characters reach every one of them.
  EXPECT_EQ(seen.size(), 64u);
  // The count above found 64 different characters. If each is also in this list of 64, the tokens
  // use exactly the URL-safe alphabet.
  for (char c : seen) {
    EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_").find(c),
              std::string_view::npos)
        << c;
  }
  EXPECT_EQ(random_token(24).size(), 24u);
}

TEST(RandomUuid4Hex, CarriesVersionAndVariant) {
  const std::string id = random_uuid4_hex();
  // Stops the test on a wrong length, because the checks below index into the string.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Without hyphens, the third UUID group starts at index 12 and the fourth at 16. Version 4 fixes
  // the first of these digits; the variant fixes the top two bits of the second to 10, which
  // leaves 8, 9, a or b.
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string_view("89ab").find(id[16]), std::string_view::npos);
  EXPECT_NE(id, random_uuid4_hex());
}

}  // namespace
}  // namespace dorvas
