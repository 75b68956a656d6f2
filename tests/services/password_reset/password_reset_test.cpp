/*
 * Takes password reset requests through their life against a real SQLite file: created, carried to
 * support as a file or transfer code, authorised by a signed response, and completed with a new
 * password. The fixture owns the database and a registry file of its own, and builds responses
 * signed with test keys, so a case can break one detail and see which refusal code comes back.
 * State is read back through fresh sessions, which shows what was committed and not what one
 * session still holds. The order matters throughout: a response needs a pending request, and
 * completion needs an authorised one.
 */
#include "app/services/password_reset/password_reset.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/core/canonical_json.h"
#include "app/core/crypto.h"
#include "app/core/logging.h"
#include "app/core/product_metadata.h"
#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/password_rules.h"
#include "app/services/authentication/security_event.h"
#include "app/services/authentication/session_store.h"
#include "app/services/timetable/editing/history_store.h"
#include "tests/support/ed25519_test_keys.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;
using testing::active_key;
using testing::Ed25519TestKey;
using testing::previous_key;
using testing::TempDir;

// These ids tie the responses to the registry: registry_document() lists them with the matching
// keys, and response_to() names the active one by default.
constexpr const char* ACTIVE_KEY_ID = "support-2026";
constexpr const char* PREVIOUS_KEY_ID = "support-2025";

// Generated on first use and then shared by later calls. Its public key is never written to the
// registry, so a signature made with it is well formed but matches no listed key.
const Ed25519TestKey& untrusted_key() {
  static const Ed25519TestKey key = Ed25519TestKey::generate();
  return key;
}

// The default registry of the fixture. It lists a previous key next to the active one, so tests
// can show that responses signed with either are accepted.
Json registry_document() {
  auto entry = [](const char* id, const char* status, const Ed25519TestKey& key) {
    return Json{{"key_id", id},
                {"status", status},
                {"algorithm", "Ed25519"},
                {"public_key_b64", key.public_key_b64()}};
  };
  return Json{{"schema_version", 1},
              {"expected_production_key_id", ACTIVE_KEY_ID},
              {"keys", Json::array({entry(ACTIVE_KEY_ID, "active", active_key()),
                                    entry(PREVIOUS_KEY_ID, "previous", previous_key())})}};
}

// Signs the payload and writes the 64 signature bytes in the URL alphabet: 86 characters without
// padding, 88 with "==" at the end.
std::string url_signature(const Ed25519TestKey& key, const std::string& payload, Base64Padding padding) {
  const std::vector<unsigned char> raw = key.sign(payload);
  return base64url_encode(std::string(raw.begin(), raw.end()), padding);
}

// Signs `response` in place (its payload as it stands).
void sign(Json& response, const Ed25519TestKey& key, Base64Padding padding = Base64Padding::without) {
  // The payload leaves out the signature member, so it makes no difference whether the response
  // already holds an old signature, an empty one or none. Call this after the last change to the
  // other members, since a later change makes the signature stale.
  response["signature"] = url_signature(key, canonical_payload(response), padding);
}

// The database holds the authentication and reset-request tables; the registry is a file of the test.
class PasswordResetTest : public ::testing::Test {
 protected:
  // dir_ is declared before the two paths because their initialisers use it. The tables are
  // created over a separate connection before the engine opens the same file, so each session
  // finds them in place.
  PasswordResetTest() : path_(dir_.path() / "app.db"), registry_(dir_.path() / "keys.json") {
    auto connection = sqlite_connection(path_);
    for (const char* table : {"application_authentication", "password_reset_requests"}) {
      for (const std::string& sql : table_ddl(require_table(table))) connection.execute(sql);
    }
    engine_ = create_sqlite_engine(path_);
    // Each test starts with a valid registry; those about a broken one overwrite or remove the
    // file later.
    write_registry(registry_document().dump());
  }

  // Every call opens a new session on the shared engine, so a test can hold one session and check
  // the outcome through another.
  Session session() { return Session(engine_); }

  // Opening the stream truncates the file, so the text replaces the old registry and a shorter one
  // leaves no remains behind.
  void write_registry(const std::string& text) { std::ofstream(registry_, std::ios::binary) << text; }

  // The committed state of a request, read by a fresh session.
  PasswordResetRequest committed(const std::string& request_id) {
    Session fresh = session();
    return find_reset_request(fresh, request_id).value();
  }

  // A response to `request`, signed with the active key.
  Json response_to(const PasswordResetRequest& request, const Ed25519TestKey& key = active_key(),
                   const char* key_id = ACTIVE_KEY_ID) {
    // Copies the ids and the nonce from the request, because the response must match the stored
    // row in all three. The signature starts empty so that the member keeps its place at the end
    // until sign() fills it.
    Json response{{"format", RESPONSE_FORMAT},
                  {"schema_version", 1},
                  {"installation_id", request.installation_id},
                  {"request_id", request.request_id},
                  {"request_nonce", request.request_nonce},
                  {"action", RESET_ACTION},
                  {"issued_at", "2026-12-15T10:00:00Z"},
                  {"key_id", key_id},
                  {"signature", ""}};
    // Signed last, once all other members have their final value.
    sign(response, key);
    return response;
  }

  PasswordResetRequest new_request() {
    // The session ends with this function, so the request is visible to later sessions because
    // create_reset_request() has committed it.
    Session s = session();
    return create_reset_request(s);
  }

  // The code of the refusal, or "accepted".
  std::string outcome(const Json& response) {
    // Opens a session for each attempt, so a refused one leaves nothing behind for the next.
    // Exceptions other than ResetProtocolError pass through and fail the test.
    Session s = session();
    try {
      verify_reset_response(s, response, registry_);
      return "accepted";
    } catch (const ResetProtocolError& e) {
      return e.code();
    }
  }

  TempDir dir_;
  std::filesystem::path path_;
  std::filesystem::path registry_;
  std::shared_ptr<Engine> engine_;
};

// Checks the count of characters and the alphabet, so upper-case digits fail. Ids and nonces of 32
// characters stand for 16 bytes.
bool is_lower_hex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ---- Requests ---------------------------------------------------------------------------------------

TEST_F(PasswordResetTest, CreatedRequestIsPendingWithFreshIdsOfThisInstallation) {
  const PasswordResetRequest first = new_request();
  const PasswordResetRequest second = new_request();
  Session s = session();
  EXPECT_TRUE(is_lower_hex(first.request_id, 32));
  EXPECT_TRUE(is_lower_hex(first.request_nonce, 32));
  EXPECT_NE(first.request_id, second.request_id);
  EXPECT_NE(first.request_nonce, second.request_nonce);
  // The id and the nonce must come from separate draws; one value used for both would pass the
  // checks above.
  EXPECT_NE(first.request_id, first.request_nonce);
  EXPECT_EQ(first.installation_id, authentication_state(s).installation_id);
  EXPECT_EQ(first.app_version, APP_VERSION);
  EXPECT_EQ(committed(second.request_id).status, "pending");
  // Two requests exist by now, and the active one must be the newest.
  EXPECT_EQ(active_request(s), committed(second.request_id));
}

TEST_F(PasswordResetTest, NewRequestInvalidatesPendingAndAuthorizedOnesButNotUsedOnes) {
  const PasswordResetRequest used = new_request();
  {
    // The braces end the session before the next request is made. Completing needs an authorised
    // request, so the response is verified first.
    Session s = session();
    verify_reset_response(s, response_to(used), registry_);
    ProcessSessionStore sessions;
    TimetableHistoryStore history;
    ASSERT_EQ(complete_password_reset(s, used.request_id, "Ujjelszo1", "Ujjelszo1", sessions, history),
              ResetCompletion::completed);
  }
  const PasswordResetRequest authorized = new_request();
  {
    Session s = session();
    verify_reset_response(s, response_to(authorized), registry_);
  }
  const PasswordResetRequest pending = new_request();
  // With this request the rows cover all the cases: one used, one invalidated from authorized, one
  // invalidated from pending, and one still open.
  const PasswordResetRequest newest = new_request();

  EXPECT_EQ(committed(used.request_id).status, "used");
  // Each is invalidated by the next request made after it.
  for (const auto& [old, next] : {std::pair{&authorized, &pending}, std::pair{&pending, &newest}}) {
    const PasswordResetRequest row = committed(old->request_id);
    EXPECT_EQ(row.status, "invalidated");
    // The old row and the new one carry the same time, so a request that was replaced can be
    // matched with the request that replaced it.
    EXPECT_EQ(row.invalidated_at, next->created_at);
  }
  EXPECT_EQ(committed(newest.request_id).status, "pending");
}

TEST_F(PasswordResetTest, NoActiveRequestWhenNoneIsPendingOrAuthorized) {
  // Kept open through the whole test, so the same session has to see the request made by another
  // session and then each change of its status.
  Session s = session();
  EXPECT_EQ(active_request(s), std::nullopt);
  const PasswordResetRequest request = new_request();
  verify_reset_response(s, response_to(request), registry_);
  EXPECT_EQ(active_request(s)->status, "authorized");
  ProcessSessionStore sessions;
  TimetableHistoryStore history;
  // Without a confirmation, passed as nullopt, there is nothing to compare and the password is
  // accepted on its own. The used request then no longer counts as active.
  complete_password_reset(s, request.request_id, "Ujjelszo1", std::nullopt, sessions, history);
  EXPECT_EQ(active_request(s), std::nullopt);
}

// Fills the request by hand instead of creating it in a database, so the ids and the time are
// fixed and the output can be compared character by character.
TEST(RequestDocument, MembersInFileOrderAndCreationTimeInUtcIsoForm) {
  PasswordResetRequest request;
  request.installation_id = std::string(64, 'a');
  request.request_id = std::string(32, 'b');
  request.request_nonce = std::string(32, 'c');
  request.app_version = "1.0.1";
  struct Case {
    DateTime created;
    const char* text;
  };
  // Single digits are padded with zeros. The fraction is left out when the microseconds are 0, and
  // otherwise has six digits: 42 becomes .000042.
  for (const Case& c : {Case{{{2026, 3, 9}, 7, 5, 4, 0}, "2026-03-09T07:05:04Z"},
                        Case{{{2026, 12, 31}, 23, 59, 58, 42}, "2026-12-31T23:59:58.000042Z"}}) {
    request.created_at = c.created;
    const Json document = request_document(request);
    // Comparing the dumped text and not the objects makes the order of the members part of the
    // check.
    EXPECT_EQ(
        document.dump(),
        std::string(R"({"format":"DORVAS-PASSWORD-RESET-REQUEST","schema_version":1,"installation_id":")") +
            std::string(64, 'a') + R"(","request_id":")" + std::string(32, 'b') + R"(","request_nonce":")" +
            std::string(32, 'c') + R"(","created_at":")" + c.text + R"(","app_version":"1.0.1"})");
    // What the writer makes must pass the program's own reader, with and without a fraction in the
    // time.
    EXPECT_NO_THROW(validate_request_document(document));
  }
}

TEST_F(PasswordResetTest, RequestFileIsTheDocumentIndentedByTwoWithOneLineEnd) {
  const PasswordResetRequest request = new_request();
  const std::string text = request_file_text(request);
  EXPECT_EQ(text, request_document(request).dump(2) + "\n");
  // The comparison above uses the same functions on both sides and would not notice a changed
  // format name. This literal start of the text does.
  EXPECT_TRUE(
      text.starts_with("{\n  \"format\": \"DORVAS-PASSWORD-RESET-REQUEST\",\n  \"schema_version\": 1,"));
  EXPECT_EQ(parse_json_document(text), request_document(request));
}

TEST_F(PasswordResetTest, RequestTransferCodeRoundTrips) {
  const PasswordResetRequest request = new_request();
  const std::string code = request_transfer_code(request);
  // Stops the test on failure, because substr(5) below drops the five characters of the prefix
  // without looking at them.
  ASSERT_TRUE(code.starts_with("DPR1."));
  // Codes are written without padding, and for that reason the decoder is told to accept its
  // absence.
  EXPECT_EQ(code.find('='), std::string::npos);
  EXPECT_EQ(base64url_decode(code.substr(5), MissingPadding::accept),
            canonical_json(request_document(request)));
  // The way back through the parser and the validator. Both sides are compared in their canonical
  // form, so the check concerns the content and not the layout.
  EXPECT_EQ(canonical_json(validate_request_document(parse_transfer_code(code, REQUEST_CODE_PREFIX))),
            canonical_json(request_document(request)));
}

// Has no expected code, unlike ResponseCase: all broken requests give the same code and message.
struct RequestCase {
  const char* name;
  std::function<void(Json&)> change;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestDocumentValidation : public ::testing::TestWithParam<RequestCase> {};

// Starts from a hand-made request and needs no database. The refusal must look the same for every
// case, so it does not tell which member was wrong.
TEST_P(RequestDocumentValidation, RefusesWithInvalidRequest) {
  PasswordResetRequest request;
  request.installation_id = std::string(64, 'a');
  request.request_id = std::string(32, 'b');
  request.request_nonce = std::string(32, 'c');
  request.app_version = "1.0.1";
  Json document = request_document(request);
  GetParam().change(document);
  try {
    validate_request_document(document);
    // Reached only when nothing was thrown; without it an accepted document would let the test
    // pass silently.
    ADD_FAILURE() << "accepted";
  } catch (const ResetProtocolError& e) {
    EXPECT_EQ(e.code(), "invalid_request");
    EXPECT_EQ(e.message(), "A kérésfájl formátuma nem megfelelő.");
  }
}

// The other_format case puts the format of a response into an otherwise valid request, so the two
// kinds of document cannot be taken for each other. Blank text counts as missing, just as empty
// text does.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDocumentValidation,
    ::testing::Values(RequestCase{"extra_member", [](Json& d) { d["note"] = "x"; }},
                      RequestCase{"missing_member", [](Json& d) { d.erase("app_version"); }},
                      RequestCase{"schema_version_as_text", [](Json& d) { d["schema_version"] = "1"; }},
                      RequestCase{"schema_version_two", [](Json& d) { d["schema_version"] = 2; }},
                      RequestCase{"request_id_as_number", [](Json& d) { d["request_id"] = 5; }},
                      RequestCase{"other_format", [](Json& d) { d["format"] = RESPONSE_FORMAT; }},
                      RequestCase{"blank_nonce", [](Json& d) { d["request_nonce"] = " \t"; }},
                      RequestCase{"empty_created_at", [](Json& d) { d["created_at"] = ""; }},
                      RequestCase{"not_an_object", [](Json& d) { d = Json::array(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reading documents --------------------------------------------------------------------------------

std::string unreadable_message_of(const std::function<void()>& read) {
  // Returns "read" when nothing was thrown. That equals none of the expected messages, so a
  // document accepted by mistake shows up in the caller's comparison.
  try {
    read();
  } catch (const ResetProtocolError& e) {
    EXPECT_EQ(e.code(), "unreadable");
    return e.message();
  }
  return "read";
}

TEST(ParseJsonDocument, ReadsExactly65536BytesAndRefusesOneMore) {
  // The object takes 9 bytes and is filled up with 65527 blanks. JSON allows blanks after the
  // value, so the document stays valid and its size alone decides.
  std::string content = R"({"a":"b"})";
  content.append(65536 - content.size(), ' ');
  EXPECT_EQ(parse_json_document(content), Json({{"a", "b"}}));
  // Byte 65537 is one more harmless blank, so the refusal can only come from the limit.
  content.push_back(' ');
  EXPECT_EQ(unreadable_message_of([&] { parse_json_document(content); }),
            "A visszaállítási fájl nem olvasható vagy sérült.");
}

TEST(ParseJsonDocument, RefusesWhatIsNotAJsonObjectInUtf8) {
  // Includes bytes that a lenient reader might let through: a byte-order mark, a lone Latin-2
  // byte, and C0 AF, an overlong form of '/' that UTF-8 forbids. A valid list or text is refused
  // too, since a document has to be an object.
  const std::pair<const char*, std::string> cases[] = {
      {"byte_order_mark", "\xEF\xBB\xBF{\"a\":1}"},
      {"latin2_byte_in_text", "{\"a\":\"\xE9\"}"},
      {"overlong_slash", "{\"a\":\"\xC0\xAF\"}"},
      {"not_json", "format=DORVAS"},
      {"truncated", "{\"a\":"},
      {"array", "[1,2]"},
      {"text", "\"DPS1.abc\""},
      {"empty", ""},
  };
  for (const auto& [name, content] : cases) {
    // Passes its own message to show that the caller's text replaces the default for every kind of
    // failure.
    EXPECT_EQ(unreadable_message_of([&] { parse_json_document(content, "egyéni üzenet"); }), "egyéni üzenet")
        << name;
  }
  // Correct UTF-8 outside ASCII is accepted in names and values, so the refusals above are about
  // bad encoding and not about accented letters.
  EXPECT_EQ(parse_json_document("{\"név\":\"Ő\"}"), Json({{"név", "Ő"}}));
}

TEST(ParseTransferCode, DropsEveryWhiteSpaceAndAcceptsPaddedOrUnpaddedBase64) {
  const Json document{{"a", "ő"}, {"b", 12}};
  const std::string body = base64url_encode(canonical_json(document), Base64Padding::without);
  // The compact JSON has 17 bytes, since "ő" takes two, and encodes to 23 characters. The padded
  // form therefore differs by one '='; with a length divisible by four both variants would be the
  // same text.
  ASSERT_NE(body.size() % 4, 0u);  // padding would be added
  const std::string padded = base64url_encode(canonical_json(document), Base64Padding::with);
  // Imitates a code that was wrapped and indented on its way through a mail or a chat. The breaks
  // fall inside the base64 text, and U+00A0 shows that white space outside ASCII is dropped as
  // well.
  std::string broken =
      "  DPS1." + body.substr(0, 7) + "\r\n" + body.substr(7, 9) + " \t\u00A0" + body.substr(16) + "\n";
  for (const std::string& code : {"DPS1." + body, "DPS1." + padded, broken}) {
    EXPECT_EQ(parse_transfer_code(code, RESPONSE_CODE_PREFIX), document) << code;
  }
  // Without the prefix the text is read as JSON, with its white space removed too.
  EXPECT_EQ(parse_transfer_code("{ \"a\" : \"x\",\n \"b\": 12 }", RESPONSE_CODE_PREFIX),
            Json({{"a", "x"}, {"b", 12}}));
}

TEST(ParseTransferCode, RefusesBadBase64AndARequestCodeAsAResponse) {
  const std::string json_body = base64url_encode(R"({"a":1})", Base64Padding::without);
  // The bytes FB FF at the start of the second case encode to "+/", which makes certain that the
  // standard alphabet differs from the URL one there. A single character, as in "DPS1.A", carries
  // 6 bits and cannot make up a byte. The request code lacks the expected prefix, so it is read as
  // JSON and fails as such.
  const std::string cases[] = {
      "DPS1.***",                                                            // not the alphabet
      "DPS1." + base64_encode("\xfb\xff{\"a\":1}", Base64Padding::without),  // standard alphabet "+" "/"
      "DPS1.A",                                                              // impossible length
      "DPS1." + base64url_encode("[1]", Base64Padding::without),             // decodes to JSON but no object
      "DPR1." + json_body,                                                   // a request code
  };
  for (const std::string& code : cases) {
    EXPECT_EQ(unreadable_message_of(
                  [&] { parse_transfer_code(code, RESPONSE_CODE_PREFIX, UNREADABLE_RESPONSE_CODE_MESSAGE); }),
              "A visszaállítási válaszkód nem olvasható vagy sérült.")
        << code;
  }
}

TEST(ParseTransferCode, RefusesADecodedDocumentOverTheLimit) {
  std::string content = R"({"a":"b"})";
  // The limit applies to the decoded document: 65537 bytes, again made of an object and blanks.
  // The code itself is longer, at 87383 characters after the prefix.
  content.append(65537 - content.size(), ' ');
  const std::string code = "DPS1." + base64url_encode(content, Base64Padding::without);
  EXPECT_EQ(unreadable_message_of([&] { parse_transfer_code(code, RESPONSE_CODE_PREFIX); }),
            std::string(UNREADABLE_RESPONSE_MESSAGE));
}

// ---- Responses ----------------------------------------------------------------------------------------

TEST(CanonicalPayload, SortedCompactUtf8WithoutTheSignature) {
  // The members are out of order, and one value holds quotes, a line end and a letter outside
  // ASCII. The signer and the verifier must build the same bytes from the same response, so any
  // change in sorting, spacing or escaping would make existing signatures fail.
  const Json response{{"signature", "zzz"},
                      {"key_id", "k"},
                      {"format", "F"},
                      {"issued_at", "kedd \"ő\"\n"},
                      {"schema_version", 1}};
  EXPECT_EQ(canonical_payload(response),
            "{\"format\":\"F\",\"issued_at\":\"kedd \\\"ő\\\"\\n\",\"key_id\":\"k\","
            "\"schema_version\":1}");
}

TEST_F(PasswordResetTest, ValidResponseAuthorisesTheRequest) {
  const PasswordResetRequest request = new_request();
  Session s = session();
  // The returned request must equal the committed row in full, so a caller can go on with it and
  // need not read the request again.
  const PasswordResetRequest authorized = verify_reset_response(s, response_to(request), registry_);
  const PasswordResetRequest row = committed(request.request_id);
  EXPECT_EQ(row.status, "authorized");
  EXPECT_TRUE(row.authorized_at.has_value());
  EXPECT_EQ(authorized, row);
}

TEST_F(PasswordResetTest, SignatureWithOrWithoutPaddingAndAPreviousKeyVerify) {
  struct Case {
    const char* name;
    const Ed25519TestKey* key;
    const char* key_id;
    Base64Padding padding;
  };
  // A previous key stays valid for responses as long as they name its own id. The request is new
  // for each case, because one that is already authorised would answer "used".
  for (const Case& c : {Case{"active_unpadded", &active_key(), ACTIVE_KEY_ID, Base64Padding::without},
                        Case{"active_padded", &active_key(), ACTIVE_KEY_ID, Base64Padding::with},
                        Case{"previous_key", &previous_key(), PREVIOUS_KEY_ID, Base64Padding::without}}) {
    Json response = response_to(new_request(), *c.key, c.key_id);
    // response_to() has signed without padding already; signing again changes nothing but the
    // padding.
    sign(response, *c.key, c.padding);
    // Confirms that the case really tests what it says: 64 bytes leave one byte over in the last
    // group, so a padded signature ends in "==".
    EXPECT_EQ(response["signature"].get<std::string>().ends_with("=="), c.padding == Base64Padding::with);
    EXPECT_EQ(outcome(response), "accepted") << c.name;
  }
}

struct ResponseCase {
  const char* name;
  // Changes the signed response; `resign` says whether to sign it again afterwards (so only the change
  // itself can be the reason of the refusal).
  std::function<void(Json&)> change;
  bool resign;
  const char* code;
};
void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ResponseRefusal : public PasswordResetTest, public ::testing::WithParamInterface<ResponseCase> {};

// Each case begins with a response that would be accepted, so the one change is what causes the
// refusal.
TEST_P(ResponseRefusal, RefusesWithTheCodeAndLeavesTheRequestPending) {
  const PasswordResetRequest request = new_request();
  Json response = response_to(request);
  GetParam().change(response);
  if (GetParam().resign) sign(response, active_key());
  EXPECT_EQ(outcome(response), GetParam().code);
  // Compares the whole row and not just the status, so a refusal may not leave a trace in any
  // member.
  EXPECT_EQ(committed(request.request_id), request);
}

// Has the right length and alphabet for an id or a nonce, so the value is refused because it does
// not match and not because of its form.
std::string other_hex(std::size_t length) { return std::string(length, 'f'); }

// The version must be an integer here: 1.0 is refused, while the key registry accepts it.
// missing_signature is not signed again because sign() would put the member back. Where `resign`
// is false in the other cases, the signature itself is the fault, or the payload no longer fits
// it. signature_too_short keeps 80 characters, which is valid base64 but decodes to 60 bytes
// instead of 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseRefusal,
    ::testing::Values(
        ResponseCase{"extra_member", [](Json& r) { r["comment"] = "x"; }, true, "invalid"},
        ResponseCase{"missing_issued_at", [](Json& r) { r.erase("issued_at"); }, true, "invalid"},
        ResponseCase{"missing_signature", [](Json& r) { r.erase("signature"); }, false, "invalid"},
        ResponseCase{"schema_version_as_text", [](Json& r) { r["schema_version"] = "1"; }, true, "invalid"},
        ResponseCase{"schema_version_as_fraction", [](Json& r) { r["schema_version"] = 1.0; }, true,
                     "invalid"},
        ResponseCase{"schema_version_as_boolean", [](Json& r) { r["schema_version"] = true; }, true,
                     "invalid"},
        ResponseCase{"issued_at_as_number", [](Json& r) { r["issued_at"] = 20261215; }, true, "invalid"},
        ResponseCase{"schema_version_two", [](Json& r) { r["schema_version"] = 2; }, true, "invalid"},
        ResponseCase{"request_format", [](Json& r) { r["format"] = REQUEST_FORMAT; }, true, "invalid"},
        ResponseCase{"other_action", [](Json& r) { r["action"] = "RESET"; }, true, "invalid"},
        ResponseCase{"unknown_request", [](Json& r) { r["request_id"] = other_hex(32); }, true, "invalid"},
        ResponseCase{"other_installation", [](Json& r) { r["installation_id"] = other_hex(64); }, true,
                     "invalid"},
        ResponseCase{"wrong_nonce", [](Json& r) { r["request_nonce"] = other_hex(32); }, true, "invalid"},
        ResponseCase{"unknown_key_id", [](Json& r) { r["key_id"] = "support-1999"; }, true, "invalid"},
        ResponseCase{"signed_by_an_untrusted_key", [](Json& r) { sign(r, untrusted_key()); }, false,
                     "invalid"},
        ResponseCase{"signed_by_the_previous_key_under_the_active_id",
                     [](Json& r) { sign(r, previous_key()); }, false, "invalid"},
        ResponseCase{"payload_changed_after_signing",
                     [](Json& r) { r["issued_at"] = "2026-12-16T10:00:00Z"; }, false, "invalid"},
        ResponseCase{"signature_in_standard_alphabet",
                     [](Json& r) {
                       // Turns the signature into the standard alphabet. About one in fifteen
                       // signatures has neither '-' nor '_' and would come out unchanged and
                       // valid, so a '+' is added then to make sure that a forbidden character is
                       // present.
                       std::string s = r["signature"];
                       for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
                       r["signature"] = s + (s.find_first_of("+/") == std::string::npos ? "+" : "");
                     },
                     false, "invalid"},
        ResponseCase{"signature_too_short",
                     [](Json& r) { r["signature"] = r["signature"].get<std::string>().substr(0, 80); }, false,
                     "invalid"},
        ResponseCase{"signature_not_base64", [](Json& r) { r["signature"] = "%%%"; }, false, "invalid"},
        ResponseCase{"empty_signature", [](Json& r) { r["signature"] = ""; }, false, "invalid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordResetTest, ResponseLoadedAgainIsUsedBeforeAndAfterTheNewPassword) {
  const PasswordResetRequest request = new_request();
  const Json response = response_to(request);
  ASSERT_EQ(outcome(response), "accepted");
  // The request is merely authorised at this point and no password has been set, yet the response
  // already counts as used: it can be loaded once.
  EXPECT_EQ(outcome(response), "used");
  Session s = session();
  ProcessSessionStore sessions;
  TimetableHistoryStore history;
  complete_password_reset(s, request.request_id, "Ujjelszo1", "Ujjelszo1", sessions, history);
  EXPECT_EQ(outcome(response), "used");
  // Step 3 comes before the installation check: a used request answers used even for a foreign response.
  Json foreign = response;
  // Signed again after the change, so the signature is valid and the foreign installation is the
  // one thing wrong with the response.
  foreign["installation_id"] = other_hex(64);
  sign(foreign, active_key());
  EXPECT_EQ(outcome(foreign), "used");
}

TEST_F(PasswordResetTest, ResponseToAnOlderRequestIsInvalidAfterANewRequest) {
  const PasswordResetRequest older = new_request();
  const Json response = response_to(older);
  const PasswordResetRequest newer = new_request();
  // An invalidated request answers "invalid" and not "used", although its response is correctly
  // signed. The failed attempt must not touch the newer request either.
  EXPECT_EQ(outcome(response), "invalid");
  EXPECT_EQ(committed(newer.request_id).status, "pending");
  EXPECT_EQ(outcome(response_to(newer)), "accepted");
}

TEST_F(PasswordResetTest, BrokenOrMissingRegistryIsTrustUnavailableAndLogsTheCategory) {
  // Attaches a sink to the module's own logger. The pattern puts the level before the message, so
  // the test can check that the event is logged as a warning.
  auto logger = module_logger("password_reset");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l|%v");
  logger->sinks().push_back(sink);
  const PasswordResetRequest request = new_request();
  const Json response = response_to(request);

  // The registry is read while a response is being verified, so breaking the file after the
  // request was made is enough to cause the failure.
  write_registry("{not json");
  try {
    Session s = session();
    verify_reset_response(s, response, registry_);
    ADD_FAILURE() << "accepted";
  } catch (const ResetProtocolError& e) {
    EXPECT_EQ(e.code(), "trust_unavailable");
    EXPECT_EQ(e.message(),
              "A jelszó-visszaállítás hitelesítési beállítása nem érhető el. Kérjük, forduljon a DORVAS "
              "támogatásához.");
  }
  // A missing file gives the caller the same code as a broken one; the log alone tells the two
  // apart, by their category.
  std::filesystem::remove(registry_);
  EXPECT_EQ(outcome(response), "trust_unavailable");
  // Detached before the attempts further down, so exactly the two failures above are in the
  // buffer.
  logger->sinks().pop_back();
  std::vector<std::string> lines = sink->last_formatted();
  // Stops the test on failure, because both lines are accessed by index next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("warning|support-reset registry unavailable: malformed_json")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning|support-reset registry unavailable: registry_missing"))
      << lines[1];

  // The checks before the registry still decide first; the key lookup only comes after it.
  Json wrong_nonce = response;
  // Not signed again, and the registry file is still missing. The answer is "invalid" because the
  // nonce is compared before either the registry or the signature is needed.
  wrong_nonce["request_nonce"] = other_hex(32);
  EXPECT_EQ(outcome(wrong_nonce), "invalid");
  Json unknown_key = response;
  // Whether a key id is known can be decided only with the registry at hand, so its absence is
  // reported and not the unknown id.
  unknown_key["key_id"] = "support-1999";
  EXPECT_EQ(outcome(unknown_key), "trust_unavailable");
  EXPECT_EQ(committed(request.request_id).status, "pending");

  // Restoring the file is all it takes. The registry is read again for each response, and the
  // failed attempts have left the request pending.
  write_registry(registry_document().dump());
  EXPECT_EQ(outcome(response), "accepted");
}

// Security events written through the authentication logger while `action` runs.
std::vector<std::string> security_lines(const std::function<void()>& action) {
  // Collects the bare messages and detaches the sink afterwards, so calls do not see each other's
  // lines. `action` has to handle its own exceptions, because the sink is removed only after it
  // returns. The buffer keeps the last 8 lines, which is more than any test here writes.
  auto logger = module_logger(std::string(AUTHENTICATION_LOGGER));
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%v");
  logger->sinks().push_back(sink);
  action();
  logger->sinks().pop_back();
  return sink->last_formatted();
}

// Each line ends in "\n" because the sink returns formatted lines with their line end. Comparing
// whole vectors checks the order of the events too, and that no others were logged.
std::vector<std::string> lines_of(std::initializer_list<const char*> events) {
  std::vector<std::string> lines;
  for (const char* event : events) lines.push_back(std::string("security_event=") + event + "\n");
  return lines;
}

TEST_F(PasswordResetTest, ResponseByFileAndByCodeLogsAcceptedOrRejected) {
  const PasswordResetRequest by_file = new_request();
  const Json file_response = response_to(by_file);
  // The first load authorises the request, and the second is refused because the response was
  // already used. The two differ in layout, which the signature does not notice since it covers
  // the canonical payload.
  EXPECT_EQ(security_lines([&] {
              Session s = session();
              EXPECT_EQ(load_reset_response_file(s, file_response.dump(2), registry_).status, "authorized");
              EXPECT_THROW(load_reset_response_file(s, file_response.dump(), registry_), ResetProtocolError);
            }),
            lines_of({"reset_response_accepted", "reset_response_rejected"}));

  // Declared outside the lambda so that the request made while the log is being captured can be
  // used afterwards.
  PasswordResetRequest by_code;
  EXPECT_EQ(security_lines([&] { by_code = new_request(); }), lines_of({"reset_request_created"}));
  const std::string code = encode_transfer_code(response_to(by_code), RESPONSE_CODE_PREFIX);
  EXPECT_EQ(security_lines([&] {
              Session s = session();
              try {
                // A request code pasted by mistake fails while the text is read, before any check
                // of the response, yet it is logged as a rejection all the same. The request stays
                // pending, and the correct code is accepted after it.
                load_reset_response_code(s, request_transfer_code(by_code), registry_);
                ADD_FAILURE() << "a request code was accepted as a response";
              } catch (const ResetProtocolError& e) {
                EXPECT_EQ(e.code(), "unreadable");
                EXPECT_EQ(e.message(), UNREADABLE_RESPONSE_CODE_MESSAGE);
              }
              // Breaks the code after 30 and after 70 characters, as a mail program might, so
              // loading by code must drop white space as the parser does.
              const std::string pasted =
                  code.substr(0, 30) + "\n  " + code.substr(30, 40) + " \r\n" + code.substr(70);
              EXPECT_EQ(load_reset_response_code(s, pasted, registry_).request_id, by_code.request_id);
            }),
            lines_of({"reset_response_rejected", "reset_response_accepted"}));
  EXPECT_EQ(committed(by_code.request_id).status, "authorized");
}

TEST_F(PasswordResetTest, OversizeResponseFileIsUnreadable) {
  const PasswordResetRequest request = new_request();
  std::string content = response_to(request).dump();
  // Line ends fill the file to exactly 65536 bytes. One blank more makes it unreadable, although
  // the response within is still correctly signed.
  content.append(65536 - content.size(), '\n');
  Session s = session();
  std::string oversize = content + " ";
  try {
    load_reset_response_file(s, oversize, registry_);
    ADD_FAILURE() << "accepted";
  } catch (const ResetProtocolError& e) {
    EXPECT_EQ(e.code(), "unreadable");
    EXPECT_EQ(e.message(), UNREADABLE_RESPONSE_MESSAGE);
  }
  // The same response at the limit is accepted, which also shows that the refusal before it left
  // the request pending.
  EXPECT_EQ(load_reset_response_file(s, content, registry_).status, "authorized");
}

// ---- Completing -------------------------------------------------------------------------------------

class CompletionTest : public PasswordResetTest {
 protected:
  // The base fixture has set up the database by now. Each step needs the one before: the old
  // password exists first, then the request is made and authorised, and the reset session carries
  // its id.
  CompletionTest() {
    Session s = session();
    set_password(s, "Regijelszo1", std::nullopt);
    request_ = new_request();
    // Replaces the pending copy with the authorised one, because a later test compares
    // authorized_at with the stored row.
    request_ = verify_reset_response(s, response_to(request_), registry_);
    login_ = sessions_.create(SessionKind::authenticated);
    reset_ = sessions_.create(SessionKind::reset, request_.request_id);
    // Gives the signed-in session one undo step, so the tests can tell a cleared history from one
    // that was never filled.
    history_.record_committed(
        login_, HistoryScope{1, 2},
        TimetableHistoryEntry{new_history_id(), {1, 2}, EditIntent::move, "Áthelyezés", "fp", ""});
  }

  PasswordResetRequest request_;
  ProcessSessionStore sessions_;
  TimetableHistoryStore history_;
  std::string login_;
  std::string reset_;
};

TEST_F(CompletionTest, SetsThePasswordMarksTheRequestUsedAndEndsEverySessionAndHistory) {
  // Captures the log around the whole completion; exactly one event must appear, and only after
  // this are the effects looked at.
  std::vector<std::string> lines = security_lines([&] {
    Session s = session();
    EXPECT_EQ(complete_password_reset(s, request_.request_id, "Ujjelszo1", "Ujjelszo1", sessions_, history_),
              ResetCompletion::completed);
  });
  EXPECT_EQ(lines, lines_of({"password_reset_completed"}));
  Session s = session();
  EXPECT_TRUE(verify_password(s, "Ujjelszo1"));
  EXPECT_FALSE(verify_password(s, "Regijelszo1"));
  const PasswordResetRequest row = committed(request_.request_id);
  EXPECT_EQ(row.status, "used");
  EXPECT_TRUE(row.used_at.has_value());
  // Completing adds used_at and must leave the time of the authorisation as it was.
  EXPECT_EQ(row.authorized_at, request_.authorized_at);
  // Both the signed-in session and the reset session must end, so a login made with the old
  // password does not outlive it.
  EXPECT_EQ(sessions_.identity(login_), std::nullopt);
  EXPECT_EQ(sessions_.identity(reset_), std::nullopt);
  EXPECT_EQ(history_.sizes(login_, HistoryScope{1, 2}), HistoryStackSizes{});
  // The request can be completed once only.
  EXPECT_EQ(
      complete_password_reset(s, request_.request_id, "Masikjelszo1", std::nullopt, sessions_, history_),
      ResetCompletion::request_not_authorized);
  // The refused second attempt carried another new password, which must not have been stored.
  EXPECT_TRUE(verify_password(s, "Ujjelszo1"));
}

TEST_F(CompletionTest, BrokenRuleRollsBackAndLeavesTheRequestAuthorised) {
  Session s = session();
  try {
    // The two passwords differ in the last character, so the confirmation rule fails while the
    // request itself is in order.
    complete_password_reset(s, request_.request_id, "Ujjelszo1", "Ujjelszo2", sessions_, history_);
    ADD_FAILURE() << "saved";
  } catch (const PasswordValidationError& e) {
    EXPECT_EQ(e.message(), PASSWORD_CONFIRMATION_MISMATCH);
  }
  // The failed call has to end its transaction, because the same session is used again for the
  // second attempt below.
  EXPECT_FALSE(s.in_transaction());
  EXPECT_EQ(committed(request_.request_id).status, "authorized");
  EXPECT_TRUE(verify_password(s, "Regijelszo1"));
  // Sessions and history live in memory, where a database rollback does not reach them. They must
  // therefore stay untouched until the new password is accepted.
  EXPECT_TRUE(sessions_.identity(login_).has_value());
  EXPECT_EQ(history_.sizes(login_, HistoryScope{1, 2}).undo_count, 1u);
  // The same reset session may try again.
  EXPECT_EQ(complete_password_reset(s, request_.request_id, "Ujjelszo1", "Ujjelszo1", sessions_, history_),
            ResetCompletion::completed);
}

TEST_F(CompletionTest, RequestThatIsNotAuthorisedIsNotCompleted) {
  const PasswordResetRequest pending = new_request();  // also invalidates request_
  Session s = session();
  // Covers a pending request, an invalidated one, an id that does not exist and an empty id. All
  // give the same result value and no exception, so the caller cannot tell from it which of these
  // it was.
  for (const std::string& id : {pending.request_id, request_.request_id, other_hex(32), std::string()}) {
    EXPECT_EQ(complete_password_reset(s, id, "Ujjelszo1", "Ujjelszo1", sessions_, history_),
              ResetCompletion::request_not_authorized)
        << id;
  }
  // The old password and the login from before must both still work after the four refused
  // attempts.
  EXPECT_TRUE(verify_password(s, "Regijelszo1"));
  EXPECT_TRUE(sessions_.identity(login_).has_value());
}

}  // namespace
}  // namespace dorvas
