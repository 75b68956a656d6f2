/*
 * Turns the JSON list of support keys into a map from key id to public key text, or throws with a
 * category naming the first check that failed. The loader reads the file, parses it and hands the
 * tree to the document validator, which searches it for private material before it looks at its
 * shape. The validator then walks the entries, passing each id and key through the helpers above
 * it, and judges the statuses only once all entries are read. The order of the checks decides
 * which category a document with several faults is given, so moving a check changes what is
 * reported.
 */
#include "app/services/password_reset/key_registry.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_dirs.h"
#include "app/core/bounded_json.h"
#include "app/core/crypto.h"
#include "app/core/unicode_text.h"

namespace dorvas {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 8> FORBIDDEN_KEY_ID_PARTS = {
    "dev", "demo", "test", "sample", "example", "testing", "synthetic", "placeholder"};
// Matched anywhere inside a lower-cased member name, so "signing" also refuses "designing_note".
// None of the registry's own member names contains one of these words; a new member has to keep to
// that, or every registry carrying it is refused.
constexpr std::array<std::string_view, 6> FORBIDDEN_FIELD_PARTS = {"seed",    "secret",   "private",
                                                                   "signing", "password", "passphrase"};
// Looked for in the lower-cased key text, so an entry added here must itself be lower case.
constexpr std::array<std::string_view, 5> PLACEHOLDER_MARKERS = {"placeholder", "replace", "todo", "changeme",
                                                                 "example"};
constexpr std::array<std::string_view, 2> ALLOWED_STATUSES = {"active", "previous"};
// Order does not matter here, but a name must not appear twice: has_exactly_members compares the
// count as well as the presence.
constexpr std::array<std::string_view, 3> REGISTRY_MEMBERS = {"schema_version", "expected_production_key_id",
                                                              "keys"};
constexpr std::array<std::string_view, 4> KEY_ENTRY_MEMBERS = {"key_id", "status", "algorithm",
                                                               "public_key_b64"};
constexpr std::size_t kEd25519KeyBytes = 32;

// Being noreturn lets the callers use a value right after its check, and lets switch cases end in
// this call without a break.
[[noreturn]] void fail(const char* category) { throw SupportResetKeyRegistryError(category); }

template <std::size_t N>
bool contains_word(const std::array<std::string_view, N>& words, std::string_view value) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// Depth first, members in file order, the member name before its value.
void scan_for_private_material(const Json& node) {
  if (node.is_object()) {
    for (const auto& [name, value] : node.items()) {
      std::string folded = ascii_lower(name);
      std::replace(folded.begin(), folded.end(), '-', '_');
      for (std::string_view part : FORBIDDEN_FIELD_PARTS) {
        if (folded.find(part) != std::string::npos) fail("private_material_field");
      }
      scan_for_private_material(value);
    }
  } else if (node.is_array()) {
    for (const Json& element : node) scan_for_private_material(element);
  } else if (node.is_string()) {
    // Catches a pasted PEM block, whose "BEGIN PRIVATE KEY" line matches once it is in lower case,
    // even under a harmless member name.
    if (ascii_lower(node.get_ref<const std::string&>()).find("private key") != std::string::npos) {
      fail("private_material_value");
    }
  }
}

enum class KeyIdCheck { ok, malformed, forbidden };

// Pattern: [a-z][a-z0-9]*(-[a-z0-9]+)*, the whole text; then no hyphen-separated part may be a
// forbidden word (a forbidden word inside a longer part does not count).
KeyIdCheck check_key_id(const Json& value) {
  if (!value.is_string()) return KeyIdCheck::malformed;
  const std::string& id = value.get_ref<const std::string&>();
  auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Because the first character must be a letter, the hyphen test in the loop only runs with i >=
  // 1, so id[i - 1] exists. The test for a final hyphen is needed here since the loop only notices
  // a hyphen that follows another one, as in "support--a".
  if (id.empty() || !is_lower(id.front()) || id.back() == '-') return KeyIdCheck::malformed;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (c == '-') {
      if (id[i - 1] == '-') return KeyIdCheck::malformed;
    } else if (!is_lower(c) && !is_digit(c)) {
      return KeyIdCheck::malformed;
    }
  }
  std::string_view rest = id;
  while (true) {
    std::size_t hyphen = rest.find('-');
    // Without a further hyphen the length is npos and substr takes all that remains, so the last
    // part is checked too. "support-test-1" is refused at its second part, while
    // "support-latest-1" passes because "latest" is compared whole.
    if (contains_word(FORBIDDEN_KEY_ID_PARTS, rest.substr(0, hyphen))) return KeyIdCheck::forbidden;
    if (hyphen == std::string_view::npos) break;
    rest.remove_prefix(hyphen + 1);
  }
  return KeyIdCheck::ok;
}

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

// The result may hold null when memory runs out; is_curve_point tests all its numbers together
// before using them.
Bn bn() { return Bn(BN_new()); }

// RFC 8032, 5.1.3: the encoding names a point of edwards25519 when y < p and (y² − 1) / (d·y² + 1) has a
// square root modulo p = 2^255 − 19 (and x = 0 is not written with its sign bit set). OpenSSL loads any
// 32 bytes as a key, so a value that is no point would only fail later, at every verification.
bool is_curve_point(const std::vector<unsigned char>& encoded) {
  // The caller must pass 32 bytes, since byte 31 is indexed below; decode_public_key checks the
  // length first. A failed allocation also answers false, so the key is then refused rather than
  // accepted unchecked.
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  if (!ctx) return false;
  std::vector<unsigned char> y_bytes = encoded;
  // The encoding is little-endian, so the top bit of the last byte is bit 255. It carries the sign
  // of x and has to be cleared before the other 255 bits are read as y.
  bool sign_bit = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  Bn p = bn(), y = bn(), d = bn(), y2 = bn(), u = bn(), v = bn(), v_inv = bn(), x2 = bn(), exponent = bn(),
     euler = bn(), tmp = bn();
  if (!p || !y || !d || !y2 || !u || !v || !v_inv || !x2 || !exponent || !euler || !tmp) return false;
  bool ok = BN_set_word(p.get(), 1) && BN_lshift(p.get(), p.get(), 255) && BN_sub_word(p.get(), 19) &&
            BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) != nullptr;
  // A y of p or more is a second spelling of a smaller number: p + 1 would stand for 1. Refusing
  // it leaves one encoding for each y.
  if (!ok || BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = −121665 / 121666 mod p
  ok = BN_set_word(tmp.get(), 121666) && BN_mod_inverse(d.get(), tmp.get(), p.get(), ctx.get()) != nullptr &&
       BN_set_word(tmp.get(), 121665) && BN_mod_mul(d.get(), d.get(), tmp.get(), p.get(), ctx.get()) &&
       BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
       BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) && BN_one(tmp.get()) &&
       BN_mod_sub(u.get(), y2.get(), tmp.get(), p.get(), ctx.get()) &&
       BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
       BN_mod_add(v.get(), v.get(), tmp.get(), p.get(), ctx.get()) &&
       BN_mod_inverse(v_inv.get(), v.get(), p.get(), ctx.get()) != nullptr &&
       BN_mod_mul(x2.get(), u.get(), v_inv.get(), p.get(), ctx.get());
  // Only a failing library call ends here. d is not a square modulo p while −1 is, so d·y² + 1 is
  // never zero and its inverse exists.
  if (!ok) return false;
  // x² is zero for y = 1 and y = p − 1. This must be settled before Euler's criterion, because a
  // power of zero is zero and never 1, which would refuse these points.
  if (BN_is_zero(x2.get())) return !sign_bit;
  // Euler's criterion: x² is a square exactly when (x²)^((p−1)/2) = 1.
  ok = BN_copy(exponent.get(), p.get()) != nullptr && BN_sub_word(exponent.get(), 1) &&
       BN_rshift1(exponent.get(), exponent.get()) &&
       BN_mod_exp(euler.get(), x2.get(), exponent.get(), p.get(), ctx.get());
  // For a non-square the power is p − 1 instead. With 13 in place of p the exponent is 6: 3^6 =
  // 729 leaves 1, so 3 is a square, while 2^6 = 64 leaves 12, so 2 is not.
  return ok && BN_is_one(euler.get());
}

bool accepted_as_ed25519_key(const std::vector<unsigned char>& bytes) {
  // The key object serves only as a test that the library takes these bytes, so it is freed at
  // once; the caller keeps the text form.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size());
  if (key == nullptr) return false;
  EVP_PKEY_free(key);
  return is_curve_point(bytes);
}

// The canonical Base64 form of an entry's public key, or the category that refuses it.
std::string decode_public_key(const Json& value) {
  if (!value.is_string()) fail("missing_public_key");
  std::string trimmed(trim_ascii_space(value.get_ref<const std::string&>()));
  if (trimmed.empty()) fail("missing_public_key");
  std::string lowered = ascii_lower(trimmed);
  // Runs before the decoding so that a text such as "REPLACE_ME" is reported as a placeholder and
  // not as invalid Base64.
  for (std::string_view marker : PLACEHOLDER_MARKERS) {
    if (lowered.find(marker) != std::string::npos) fail("placeholder_public_key");
  }
  // Standard alphabet with its "=" padding; URL-safe characters, blanks inside or missing padding fail.
  std::optional<std::string> decoded = base64_decode(trimmed, MissingPadding::refuse);
  if (!decoded) fail("invalid_base64");
  // 32 bytes take 44 Base64 characters, the last one "=". The checks below rely on this length:
  // front() needs a first byte and the curve test needs byte 31.
  if (decoded->size() != kEd25519KeyBytes) fail("invalid_key_length");
  // Refuses filler made of one repeated byte, such as 32 times 0x41, which is valid Base64 of the
  // right length.
  if (std::all_of(decoded->begin(), decoded->end(), [&](char b) { return b == decoded->front(); })) {
    fail("placeholder_public_key");
  }
  std::vector<unsigned char> bytes(decoded->begin(), decoded->end());
  if (!accepted_as_ed25519_key(bytes)) fail("invalid_public_key");
  // Encoding the bytes again gives each key a single spelling, so the duplicate test in
  // validate_registry_document compares keys and not the way they were typed.
  return base64_encode(*decoded, Base64Padding::with);
}

bool is_schema_version_one(const Json& value) {
  // Both 1 and 1.0 are accepted, while true and "1" are not. An unsigned number too large for long
  // long turns negative and so still differs from 1.
  if (value.is_number_integer()) return value.get<long long>() == REGISTRY_SCHEMA_VERSION;
  if (value.is_number_float()) return value.get<double>() == REGISTRY_SCHEMA_VERSION;
  return false;
}

}  // namespace

std::filesystem::path registry_resource_path() {
  return resource_path("app/resources/support_reset_public_keys.json");
}

PublicKeyRegistry load_public_key_registry(const std::optional<std::filesystem::path>& path) {
  std::filesystem::path file = path.value_or(registry_resource_path());
  std::error_code ec;
  // On some platforms a directory can be opened as a stream, so it is refused beforehand. With the
  // error code a path that does not exist yields false instead of an exception, and the open below
  // reports it.
  if (std::filesystem::is_directory(file, ec)) fail("registry_missing");
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("registry_missing");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("registry_missing");
  // The JSON reader would skip a byte-order mark; the registry format has none. Text that is not UTF-8
  // fails as malformed JSON, since the reader refuses invalid UTF-8.
  if (text.starts_with("\xEF\xBB\xBF")) fail("malformed_json");
  Json document = parse_bounded_ordered_json(text, OnBadJson::discard);
  if (document.is_discarded()) fail("malformed_json");
  return validate_registry_document(document);
}

PublicKeyRegistry validate_registry_document(const nlohmann::ordered_json& document) {
  if (!document.is_object()) fail("malformed_registry");
  // Comes before the member check, so an extra "private_key" member is reported as private
  // material and not merely as an unexpected field.
  scan_for_private_material(document);
  if (!has_exactly_members(document, REGISTRY_MEMBERS)) fail("unexpected_registry_fields");
  // The exact member check above guarantees that at() finds its member here and below.
  if (!is_schema_version_one(document.at("schema_version"))) fail("unsupported_schema_version");

  const Json& expected = document.at("expected_production_key_id");
  switch (check_key_id(expected)) {
    case KeyIdCheck::malformed:
      fail("invalid_expected_key_id");
    case KeyIdCheck::forbidden:
      fail("test_or_placeholder_key_id");
    case KeyIdCheck::ok:
      break;
  }

  const Json& keys = document.at("keys");
  if (!keys.is_array()) fail("malformed_keys");
  if (keys.empty()) fail("empty_registry");

  PublicKeyRegistry registry;
  std::set<std::string> seen_public_keys;
  std::map<std::string, std::string> statuses;
  for (const Json& entry : keys) {
    // Also refuses an entry that is not an object, so the at() calls below cannot meet a number or
    // a text.
    if (!has_exactly_members(entry, KEY_ENTRY_MEMBERS)) fail("invalid_key_entry");
    switch (check_key_id(entry.at("key_id"))) {
      case KeyIdCheck::malformed:
        fail("invalid_key_id");
      case KeyIdCheck::forbidden:
        fail("test_or_placeholder_key_id");
      case KeyIdCheck::ok:
        break;
    }
    const std::string& key_id = entry.at("key_id").get_ref<const std::string&>();
    if (registry.contains(key_id)) fail("duplicate_key_id");
    const Json& algorithm = entry.at("algorithm");
    if (!algorithm.is_string() || algorithm.get_ref<const std::string&>() != "Ed25519") {
      fail("unsupported_algorithm");
    }
    const Json& status = entry.at("status");
    if (!status.is_string() || !contains_word(ALLOWED_STATUSES, status.get_ref<const std::string&>())) {
      fail("unsupported_key_status");
    }
    std::string public_key = decode_public_key(entry.at("public_key_b64"));
    // insert copies the text into the set, so the move into the registry must stay after it. The
    // same key under two ids stops here.
    if (!seen_public_keys.insert(public_key).second) fail("duplicate_public_key");
    registry.emplace(key_id, std::move(public_key));
    // Statuses are kept apart because the returned map does not carry them; they serve only the
    // checks after the loop.
    statuses.emplace(key_id, status.get<std::string>());
  }

  auto expected_entry = statuses.find(expected.get<std::string>());
  if (expected_entry == statuses.end()) fail("expected_key_missing");
  if (expected_entry->second != "active") fail("expected_key_not_active");
  auto active =
      std::count_if(statuses.begin(), statuses.end(), [](const auto& s) { return s.second == "active"; });
  // The expected key is already known to be active, so the count is at least 1 and this catches a
  // second active entry, for example one left active when its successor was added.
  if (active != 1) fail("invalid_active_key_count");
  return registry;
}

bool has_exactly_members(const nlohmann::ordered_json& document, std::span<const std::string_view> members) {
  // Equal size plus the presence of every listed name leaves no room for another member: with four
  // names listed, an object of five fails on size, and one of four with a misspelt name fails
  // below.
  if (!document.is_object() || document.size() != members.size()) return false;
  return std::all_of(members.begin(), members.end(),
                     [&](std::string_view m) { return document.contains(std::string(m)); });
}

}  // namespace dorvas
