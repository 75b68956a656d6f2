/*
 * Feeds the key registry validator one valid two-key document and many small edits of it, and
 * compares the category of the refusal with the expected one. Each parameterised case changes a
 * fresh copy from valid_registry() in place, and category_of() turns the result into text, with
 * "ok" for an accepted document. Separate tests look at the map that a successful validation
 * returns and use its keys to verify signatures through OpenSSL. The file tests then go through
 * the loader with files in a temporary folder, and the last test loads the registry found when no
 * path is given.
 */
#include "app/services/password_reset/key_registry.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/support/ed25519_test_keys.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;
using testing::active_key;
using testing::Ed25519TestKey;
using testing::previous_key;

// Lets a case choose the exact bytes of a key, so that the text is valid base64 and the refusal
// has to come from a check on the decoded bytes.
std::string b64_of_bytes(std::vector<unsigned char> bytes) { return testing::base64_of(bytes); }

// Holds exactly the four members an entry may have: the cases that add a `note` or erase `status`
// both expect invalid_key_entry.
Json entry(const std::string& id, const std::string& status, const std::string& public_key) {
  return Json{{"key_id", id}, {"status", status}, {"algorithm", "Ed25519"}, {"public_key_b64", public_key}};
}

// A valid registry: one active key (the expected one) and one previous key, in that order.
Json valid_registry() {
  // ordered_json keeps the members in the order written here. The cases about file order rely on
  // this, because members they add land after `keys`.
  return Json{{"schema_version", 1},
              {"expected_production_key_id", "support-2026"},
              {"keys", Json::array({entry("support-2026", "active", active_key().public_key_b64()),
                                    entry("support-2025", "previous", previous_key().public_key_b64())})}};
}

// An exception of another type passes through and fails the test, so a parser or library error
// cannot count as a refusal. The message has to equal the category, which keeps content of the
// refused document out of the error text.
std::string category_of(const Json& document) {
  try {
    validate_registry_document(document);
    return "ok";
  } catch (const SupportResetKeyRegistryError& e) {
    EXPECT_EQ(e.message(), e.category());
    return e.category();
  }
}

// `change` edits the valid document in place and may replace it whole, as the top-level cases do.
// A `category` of "ok" marks an edit that must still be accepted.
struct Case {
  const char* name;
  std::function<void(Json&)> change;
  const char* category;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Returns a reference, so edits reach the document itself. This entry is the expected active key;
// cases about one key's id, status or bytes edit keys[1] instead, which leaves the rules about the
// expected key satisfied.
Json& first_key(Json& doc) { return doc["keys"][0]; }

class RegistryValidation : public ::testing::TestWithParam<Case> {};

// The document is rebuilt for each case, so no edit carries over into the next one.
TEST_P(RegistryValidation, RefusesWithTheFirstFailingCategory) {
  Json document = valid_registry();
  GetParam().change(document);
  EXPECT_EQ(category_of(document), GetParam().category);
}

// Overwrites the first character and keeps the length at 44 characters with the padding in place,
// so the alphabet is the one thing wrong with the key.
std::string key_with_char_replaced(const std::string& key, char from_class_plus_or_slash) {
  std::string out = key;
  out[0] = from_class_plus_or_slash;
  return out;
}

// The cases also pin the order of the checks: an edit that breaks several rules must report the
// one checked first. An added private_key_b64 member, for example, breaks the shape of the entry
// as well but gives private_material_field, so the scan for private material runs before the entry
// check. The generator at the end turns the case names into test names, which gtest needs to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Categories, RegistryValidation,
    ::testing::Values(
        Case{"top_level_list", [](Json& d) { d = Json::array({1}); }, "malformed_registry"},
        Case{"top_level_text", [](Json& d) { d = "registry"; }, "malformed_registry"},
        Case{"private_member_in_an_entry_before_the_entry_check",
             [](Json& d) { first_key(d)["private_key_b64"] = "AAAA"; }, "private_material_field"},
        Case{"member_name_with_hyphen_and_upper_case",
             [](Json& d) { d["Signing-Key"] = 1; }, "private_material_field"},
        Case{"seed_inside_a_longer_member_name", [](Json& d) { d["keys"].push_back(Json{{"rngseedling", 1}}); },
             "private_material_field"},
        Case{"private_key_text_in_any_case",
             [](Json& d) { d["note"] = "-----begin Private Key-----"; }, "private_material_value"},
        Case{"value_before_a_later_forbidden_member_in_file_order",
             [](Json& d) {
               // Both members are appended after `keys`, `note` first. The scan goes through the
               // document once in file order, so the value is met before the forbidden name; a
               // scan of all names followed by all values would report private_material_field
               // here.
               d["note"] = "PRIVATE KEY";
               d["passphrase"] = "x";
             },
             "private_material_value"},
        Case{"forbidden_member_before_a_later_value_in_file_order",
             [](Json& d) {
               // The mirror of the case before: with the forbidden name first, the same single
               // pass has to report the field and not the value.
               d["secret"] = "x";
               d["note"] = "PRIVATE KEY";
             },
             "private_material_field"},
        Case{"extra_top_level_member", [](Json& d) { d["comment"] = "x"; }, "unexpected_registry_fields"},
        Case{"missing_keys_member", [](Json& d) { d.erase("keys"); }, "unexpected_registry_fields"},
        Case{"schema_version_2", [](Json& d) { d["schema_version"] = 2; }, "unsupported_schema_version"},
        Case{"schema_version_as_text", [](Json& d) { d["schema_version"] = "1"; }, "unsupported_schema_version"},
        Case{"schema_version_true", [](Json& d) { d["schema_version"] = true; }, "unsupported_schema_version"},
        Case{"schema_version_float_one", [](Json& d) { d["schema_version"] = 1.0; }, "ok"},
        Case{"expected_id_not_text", [](Json& d) { d["expected_production_key_id"] = 7; }, "invalid_expected_key_id"},
        Case{"expected_id_upper_case", [](Json& d) { d["expected_production_key_id"] = "Support-2026"; },
             "invalid_expected_key_id"},
        Case{"expected_id_starting_with_digit", [](Json& d) { d["expected_production_key_id"] = "2026-support"; },
             "invalid_expected_key_id"},
        Case{"expected_id_forbidden_part", [](Json& d) { d["expected_production_key_id"] = "support-test"; },
             "test_or_placeholder_key_id"},
        Case{"keys_not_a_list", [](Json& d) { d["keys"] = Json::object(); }, "malformed_keys"},
        Case{"keys_empty", [](Json& d) { d["keys"] = Json::array(); }, "empty_registry"},
        Case{"entry_not_an_object", [](Json& d) { d["keys"][1] = "support-2025"; }, "invalid_key_entry"},
        Case{"entry_with_a_note", [](Json& d) { first_key(d)["note"] = "current key"; }, "invalid_key_entry"},
        Case{"entry_without_status", [](Json& d) { first_key(d).erase("status"); }, "invalid_key_entry"},
        Case{"key_id_upper_case", [](Json& d) { d["keys"][1]["key_id"] = "Support-2025"; }, "invalid_key_id"},
        Case{"key_id_trailing_hyphen", [](Json& d) { d["keys"][1]["key_id"] = "support-"; }, "invalid_key_id"},
        Case{"key_id_double_hyphen", [](Json& d) { d["keys"][1]["key_id"] = "support--2025"; }, "invalid_key_id"},
        Case{"key_id_not_text", [](Json& d) { d["keys"][1]["key_id"] = 2025; }, "invalid_key_id"},
        Case{"key_id_part_test", [](Json& d) { d["keys"][1]["key_id"] = "support-test-2025"; },
             "test_or_placeholder_key_id"},
        Case{"key_id_part_dev_first", [](Json& d) { d["keys"][1]["key_id"] = "dev-2025"; },
             "test_or_placeholder_key_id"},
        Case{"forbidden_word_inside_a_longer_part_counts_not",
             [](Json& d) { d["keys"][1]["key_id"] = "contest-devices-2025"; }, "ok"},
        Case{"duplicate_key_id", [](Json& d) { d["keys"][1]["key_id"] = "support-2026"; }, "duplicate_key_id"},
        Case{"algorithm_lower_case", [](Json& d) { d["keys"][1]["algorithm"] = "ed25519"; }, "unsupported_algorithm"},
        Case{"algorithm_not_text", [](Json& d) { d["keys"][1]["algorithm"] = 25519; }, "unsupported_algorithm"},
        Case{"status_capitalised", [](Json& d) { d["keys"][1]["status"] = "Previous"; }, "unsupported_key_status"},
        Case{"status_retired", [](Json& d) { d["keys"][1]["status"] = "retired"; }, "unsupported_key_status"},
        Case{"status_null", [](Json& d) { d["keys"][1]["status"] = nullptr; }, "unsupported_key_status"},
        Case{"public_key_not_text", [](Json& d) { d["keys"][1]["public_key_b64"] = 5; }, "missing_public_key"},
        Case{"public_key_blank", [](Json& d) { d["keys"][1]["public_key_b64"] = " \t "; }, "missing_public_key"},
        Case{"public_key_placeholder_marker", [](Json& d) { d["keys"][1]["public_key_b64"] = " ChangeMe "; },
             "placeholder_public_key"},
        Case{"public_key_all_zero",
             [](Json& d) { d["keys"][1]["public_key_b64"] = b64_of_bytes(std::vector<unsigned char>(32, 0)); },
             "placeholder_public_key"},
        Case{"public_key_all_bytes_equal",
             [](Json& d) { d["keys"][1]["public_key_b64"] = b64_of_bytes(std::vector<unsigned char>(32, 0x5A)); },
             "placeholder_public_key"},
        Case{"public_key_url_safe_hyphen",
             [](Json& d) {
               // The URL alphabet has '-' where standard base64 has '+'. The registry takes the
               // standard alphabet alone, unlike the signatures in reset responses.
               d["keys"][1]["public_key_b64"] = key_with_char_replaced(previous_key().public_key_b64(), '-');
             },
             "invalid_base64"},
        Case{"public_key_url_safe_underscore",
             [](Json& d) {
               // '_' stands for '/' in the URL alphabet and is refused for the same reason as '-'.
               d["keys"][1]["public_key_b64"] = key_with_char_replaced(previous_key().public_key_b64(), '_');
             },
             "invalid_base64"},
        Case{"public_key_without_padding",
             [](Json& d) {
               // 32 bytes are ten groups of three and two bytes left over, so the text ends in a
               // single '='. Without it 43 characters remain, which is no multiple of four.
               std::string key = previous_key().public_key_b64();
               key.pop_back();
               d["keys"][1]["public_key_b64"] = key;
             },
             "invalid_base64"},
        Case{"public_key_with_inner_blank",
             [](Json& d) {
               // White space is tolerated around the key but not within it. The blank at index 10
               // cannot be trimmed away, so decoding has to refuse it.
               std::string key = previous_key().public_key_b64();
               key.insert(10, " ");
               d["keys"][1]["public_key_b64"] = key;
             },
             "invalid_base64"},
        Case{"public_key_31_bytes",
             [](Json& d) {
               // 31 bytes also encode to 44 characters, with "==" at the end. The text length
               // therefore cannot tell this key from a valid one; the decoded length has to be
               // checked.
               auto bytes = previous_key().public_key();
               bytes.pop_back();
               d["keys"][1]["public_key_b64"] = b64_of_bytes(bytes);
             },
             "invalid_key_length"},
        Case{"public_key_33_bytes",
             [](Json& d) {
               // 33 bytes fill 44 characters with no padding at all, so this too has the text
               // length of a valid key and fails on the decoded length.
               auto bytes = previous_key().public_key();
               bytes.push_back(1);
               d["keys"][1]["public_key_b64"] = b64_of_bytes(bytes);
             },
             "invalid_key_length"},
        Case{"public_key_not_on_the_curve",  // y = 2: (y²−1)/(d·y²+1) has no square root mod p
             [](Json& d) { d["keys"][1]["public_key_b64"] = "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; },
             "invalid_public_key"},
        Case{"public_key_with_y_not_below_p",  // y = p = 2^255 − 19
             [](Json& d) {
               // The bytes are little-endian: 0xED is the lowest byte of p and 0x7F the highest,
               // with the sign bit clear. Reduced mod p this y is 0, which does belong to a point,
               // so the case fails unless the range of y is checked before any reduction.
               std::vector<unsigned char> bytes(32, 0xFF);
               bytes[0] = 0xED;
               bytes[31] = 0x7F;
               d["keys"][1]["public_key_b64"] = b64_of_bytes(bytes);
             },
             "invalid_public_key"},
        Case{"public_key_x_zero_with_sign_bit",  // y = 1 gives x = 0, which has no negative
             [](Json& d) {
               // Byte 0 sets y = 1, and 0x80 in byte 31 is the sign bit of x. A decoder that
               // ignores the sign when x is 0 would accept this second spelling of the same point.
               std::vector<unsigned char> bytes(32, 0);
               bytes[0] = 0x01;
               bytes[31] = 0x80;
               d["keys"][1]["public_key_b64"] = b64_of_bytes(bytes);
             },
             "invalid_public_key"},
        Case{"public_key_on_the_curve_that_no_tool_made",  // y = 3 is a point
             [](Json& d) { d["keys"][1]["public_key_b64"] = "AwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="; },
             "ok"},
        Case{"same_public_key_twice",
             [](Json& d) { d["keys"][1]["public_key_b64"] = active_key().public_key_b64(); }, "duplicate_public_key"},
        Case{"same_public_key_in_another_spelling",  // the last character's two unused bits differ
             [](Json& d) {
               // 43 characters carry 258 bits for a key of 256, so two bits of the last one are
               // unused. It sits at size() - 2, before the '='. An encoder leaves those bits zero,
               // and `^ 1` sets the lower one: 'A' (0) becomes 'B' (1), for example. Both texts
               // decode to the same 32 bytes, so duplicates must be found by comparing bytes and
               // not text.
               std::string key = active_key().public_key_b64();
               const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
               char& last = key[key.size() - 2];
               last = alphabet[alphabet.find(last) ^ 1];
               d["keys"][1]["public_key_b64"] = key;
             },
             "duplicate_public_key"},
        Case{"expected_key_missing", [](Json& d) { d["expected_production_key_id"] = "support-2027"; },
             "expected_key_missing"},
        Case{"expected_key_previous",
             [](Json& d) {
               // Swapping the two statuses keeps exactly one active key. The count rule is
               // therefore met, and what remains wrong is that the expected id names a previous
               // key.
               d["keys"][0]["status"] = "previous";
               d["keys"][1]["status"] = "active";
             },
             "expected_key_not_active"},
        Case{"two_active_keys_even_with_the_expected_one",
             [](Json& d) { d["keys"][1]["status"] = "active"; }, "invalid_active_key_count"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RegistryValidation, OneActiveAndOnePreviousKeyLoadBothInCanonicalForm) {
  Json document = valid_registry();
  // White space around the key is accepted on input but must be gone from the loaded value,
  // because `expected` below holds the plain base64 text.
  document["keys"][1]["public_key_b64"] = "  " + previous_key().public_key_b64() + "\n";
  PublicKeyRegistry registry = validate_registry_document(document);
  // The result maps key ids to key text and carries no status, so a caller can look up a previous
  // key just like the active one.
  PublicKeyRegistry expected = {{"support-2025", previous_key().public_key_b64()},
                                {"support-2026", active_key().public_key_b64()}};
  EXPECT_EQ(registry, expected);
}

// Shows that the loaded text is a usable key stored under the right id, and not merely text that
// passed the checks. A mix-up of the two keys would make both verifications fail.
TEST(RegistryValidation, LoadedKeysVerifySignaturesOfTheirKeyPairs) {
  PublicKeyRegistry registry = validate_registry_document(valid_registry());
  const std::string message = R"({"action":"AUTHORIZE_PASSWORD_RESET"})";
  for (const auto& [id, key] :
       {std::pair{"support-2026", &active_key()}, std::pair{"support-2025", &previous_key()}}) {
    // EVP_DecodeBlock writes three bytes for every four characters and counts the padding as data.
    // 44 characters need 33 bytes, so a buffer of exactly 32 would be overrun.
    std::vector<unsigned char> raw(48);
    int length = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(registry.at(id).data()),
                                 static_cast<int>(registry.at(id).size()));
    ASSERT_EQ(length, 33);  // 44 characters decode to 33 bytes, the last one from the padding
    // Passing 32 as the length leaves out the 33rd byte, which comes from the padding and is no
    // part of the key.
    EVP_PKEY* public_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), 32);
    ASSERT_NE(public_key, nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::vector<unsigned char> signature = key->sign(message);
    // Ed25519 hashes the message itself, so the digest argument has to be null. OpenSSL offers it
    // as a one-shot operation, hence the single EVP_DigestVerify call below with the whole
    // message.
    EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, public_key), 1);
    EXPECT_EQ(EVP_DigestVerify(md, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1)
        << id;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(public_key);
  }
}

class RegistryFile : public ::testing::Test {
 protected:
  // Each call replaces the whole file. Binary mode keeps the bytes as given, which the byte-order
  // mark and encoding cases need, and the temporary stream closes at the end of the statement, so
  // the text is on disk before the path is returned.
  std::filesystem::path write(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    return path_;
  }
  // Does for files what category_of() does for documents; failures to find or parse the file are
  // reported through the same exception type.
  std::string load_category(const std::filesystem::path& path) {
    try {
      load_public_key_registry(path);
      return "ok";
    } catch (const SupportResetKeyRegistryError& e) {
      return e.category();
    }
  }
  // Must be declared before path_, whose initialiser uses it; members are initialised in the order
  // of declaration.
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "support_reset_public_keys.json";
};

TEST_F(RegistryFile, UnreadableOrMalformedFilesAreRefused) {
  EXPECT_EQ(load_category(dir_.path() / "missing.json"), "registry_missing");
  // The folder exists, so a plain existence test would not be enough to give registry_missing
  // here.
  EXPECT_EQ(load_category(dir_.path()), "registry_missing") << "a folder is no registry";
  EXPECT_EQ(load_category(write("{\"schema_version\": 1,")), "malformed_json");
  EXPECT_EQ(load_category(write("\xEF\xBB\xBF" + valid_registry().dump())), "malformed_json")
      << "a byte-order mark makes the text not JSON";
  EXPECT_EQ(load_category(write("{\"note\": \"caf\xE9\"}")), "malformed_json") << "not UTF-8";
  // A list is valid JSON, so parsing succeeds and the refusal comes from the document check, with
  // the category it gives for such a document in memory.
  EXPECT_EQ(load_category(write("[]")), "malformed_registry");
}

// Guards against caching by path: the same file is loaded three times with different contents, and
// each load must answer for the text on disk at that moment.
TEST_F(RegistryFile, EditingTheFileTakesEffectAtTheNextLoad) {
  write(valid_registry().dump(2));
  EXPECT_EQ(load_public_key_registry(path_).size(), 2u);
  Json edited = valid_registry();
  // Removes the previous key by index. The expected active key stays, so a registry with a single
  // key is still valid.
  edited["keys"].erase(1);
  write(edited.dump());
  EXPECT_EQ(load_public_key_registry(path_).size(), 1u);
  // A broken file must be refused even though the same path loaded successfully just before; the
  // earlier result may not be reused.
  write("not json");
  EXPECT_EQ(load_category(path_), "malformed_json");
}

TEST(ShippedRegistry, HoldsOneActiveProductionPublicKey) {
  PublicKeyRegistry registry = load_public_key_registry();
  // Has to stop the test on failure, because begin() is dereferenced next and an empty registry
  // has no first element.
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.begin()->first, "dorvas-support-2026");
  // Compares the file name alone, so the test does not depend on the folder the resource lives in.
  EXPECT_EQ(registry_resource_path().filename(), "support_reset_public_keys.json");
}

}  // namespace
}  // namespace dorvas
