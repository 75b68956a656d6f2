// The password reset through support as pages, through the real HTTP server: the request and its file,
// a response by file and by code, the refusals as they reach the browser, the new password, and the end
// of every login session. Key pairs and the registry are the test's own: the program's resource root
// points at a temporary folder that shares the real templates and static files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/crypto.h"
#include "app/services/authentication/authentication.h"
#include "app/services/password_reset/password_reset.h"
#include "app/services/timetable/editing/history_store.h"
#include "tests/support/ed25519_test_keys.h"
#include "tests/support/http_harness.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;
using testing::active_key;
using testing::Ed25519TestKey;
using testing::previous_key;
using testing::Reply;
using testing::TempDir;
using testing::TestApp;
using testing::TestClient;

// A response names its signing key by id, so these ids have to match between the registry and
// response_to.
constexpr const char* kActiveKeyId = "support-2026";
constexpr const char* kPreviousKeyId = "support-2025";

// The key is generated once and kept for the whole run. It is left out of registry_text, so its
// signatures match no key listed there.
const Ed25519TestKey& stranger_key() {
  static const Ed25519TestKey key = Ed25519TestKey::generate();
  return key;
}

// Lists two keys, one active and one previous, with the active one also named as the expected
// production key. The tests accept responses signed by either.
std::string registry_text() {
  auto entry = [](const char* id, const char* status, const Ed25519TestKey& key) {
    return Json{{"key_id", id},
                {"status", status},
                {"algorithm", "Ed25519"},
                {"public_key_b64", key.public_key_b64()}};
  };
  return Json{{"schema_version", 1},
              {"expected_production_key_id", kActiveKeyId},
              {"keys", Json::array({entry(kActiveKeyId, "active", active_key()),
                                    entry(kPreviousKeyId, "previous", previous_key())})}}
      .dump(2);
}

// Points the resource root at a temporary folder for the object's life: templates and static files are
// links to the real ones, the registry is a file the test writes.
class TemporaryResourceRoot {
 public:
  // The real root has to be read before the variable changes, otherwise the links would point into
  // the temporary folder itself.
  TemporaryResourceRoot() {
    const std::filesystem::path real = resource_root();
    // The value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* previous = std::getenv("DORVAS_RESOURCE_ROOT")) previous_ = previous;
    std::filesystem::create_directories(dir_.path() / "app" / "resources");
    std::filesystem::create_directory_symlink(real / "app" / "templates", dir_.path() / "app" / "templates");
    std::filesystem::create_directory_symlink(real / "app" / "static", dir_.path() / "app" / "static");
    ::setenv("DORVAS_RESOURCE_ROOT", dir_.path().c_str(), 1);
    // Has the application directories worked out anew, so that the variable set just above takes
    // effect.
    reset_app_dirs_for_tests();
  }
  // Restores the variable, or removes it if there was none before, so later tests in the same
  // process see the root they started with. This body runs before dir_ is destroyed, so the root
  // has moved away by the time the folder goes.
  ~TemporaryResourceRoot() {
    if (previous_) {
      ::setenv("DORVAS_RESOURCE_ROOT", previous_->c_str(), 1);
    } else {
      ::unsetenv("DORVAS_RESOURCE_ROOT");
    }
    reset_app_dirs_for_tests();
  }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the new text is written out before the caller sends its next request.
  void write_registry(const std::string& text) const {
    std::ofstream(dir_.path() / "app" / "resources" / "support_reset_public_keys.json", std::ios::binary)
        << text;
  }

 private:
  TempDir dir_;
  // Empty when the variable was not set, which differs from being set to an empty text.
  std::optional<std::string> previous_;
};

// Gives each test a finished setup, one school year, the password Regi1234 and a registry with two
// known keys. Tests drive the routes through browsers made by app_.client() and look at the stored
// result through sessions from app_.db().
class PasswordResetRoutesTest : public ::testing::Test {
 protected:
  PasswordResetRoutesTest() {
    resources_.write_registry(registry_text());
    app_.set_setup_completed(true);
    app_.add_school_year("2026/2027", true);
    app_.set_password("Regi1234");
  }

  // Creates a request as the reset page's button does and returns it.
  PasswordResetRequest new_request(TestClient& browser) {
    // The redirect is checked first, then the request is read back from the database, because the
    // reply itself does not carry it. value() throws if no request is active, which fails the test
    // at once.
    EXPECT_EQ(summary(browser.post_form("/auth/reset/request")), "303 /auth/reset");
    Session session = app_.db();
    return active_request(session).value();
  }

  // Opens a new session on each call, so the status is read from the database after the server's
  // own changes and not from rows loaded earlier.
  std::string status_of(const std::string& request_id) {
    Session session = app_.db();
    return find_reset_request(session, request_id).value().status;
  }

  // Builds a signed answer to the given request, copying its installation id, request id and
  // nonce. The key and the key id are separate arguments so that a test can claim one key and sign
  // with another.
  static Json response_to(const PasswordResetRequest& request, const Ed25519TestKey& key = active_key(),
                          const char* key_id = kActiveKeyId, Base64Padding padding = Base64Padding::without) {
    Json response{{"format", RESPONSE_FORMAT},
                  {"schema_version", 1},
                  {"installation_id", request.installation_id},
                  {"request_id", request.request_id},
                  {"request_nonce", request.request_nonce},
                  {"action", RESET_ACTION},
                  {"issued_at", "2026-12-15T10:00:00Z"},
                  {"key_id", key_id},
                  {"signature", ""}};
    // The payload is taken while the signature member is still empty, and the result is filled in
    // afterwards. A member changed after this point is not covered by the signature, which the
    // refusal tests use.
    const std::vector<unsigned char> raw = key.sign(canonical_payload(response));
    response["signature"] = base64url_encode(std::string(raw.begin(), raw.end()), padding);
    return response;
  }

  // Sends the text as the form part named file, the name the route expects; a form without it gets
  // a 422.
  static Reply upload(TestClient& browser, const std::string& content) {
    return browser.post_multipart(
        "/auth/reset/response", {},
        {{"file", "dorvas-password-reset-response.json", content, "application/json"}});
  }

  // A code as a mail program might break it: a line end every 40 characters and blanks around it.
  static std::string broken_into_lines(const std::string& code) {
    // For a code of 100 characters this gives two leading blanks, then pieces of 40, 40 and 20,
    // each followed by a line end and a blank.
    std::string text = "  ";
    for (std::size_t i = 0; i < code.size(); i += 40) text += code.substr(i, 40) + "\r\n ";
    return text;
  }

  // Must stay declared before app_: members are built in order and destroyed in reverse, so the
  // resource root is in place before the application starts and lasts until it has stopped.
  TemporaryResourceRoot resources_;
  TestApp app_;
};

TEST_F(PasswordResetRoutesTest, TheRequestPageAndFileNeedAPasswordAndARequest) {
  TestClient browser = app_.client();
  // With no request yet there is nothing to download, so the route sends the browser back to the
  // reset page.
  EXPECT_EQ(summary(browser.get("/auth/reset/request-file")), "303 /auth/reset");
  const Reply page = browser.get("/auth/reset");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("Visszaállítási kérés létrehozása"));
  Session session = app_.db();
  EXPECT_TRUE(page.contains(installation_display_id(session)));
  EXPECT_FALSE(page.contains("/auth/reset/response")) << "no response form before a request exists";

  // Without a password hash there is no password to reset, and the page redirects to the start.
  // The commit is needed for the server, which works in its own session, to see the change.
  session.execute_unscoped_sql("UPDATE application_authentication SET password_hash = NULL");
  session.commit();
  EXPECT_EQ(summary(browser.get("/auth/reset")), "303 /");
}

TEST_F(PasswordResetRoutesTest, ARequestIsOfferedAsAFileAndAsACode) {
  TestClient browser = app_.client();
  const PasswordResetRequest request = new_request(browser);
  const Reply page = browser.get("/auth/reset");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains(request_transfer_code(request)));
  EXPECT_TRUE(page.contains("action=\"/auth/reset/response\""));
  EXPECT_TRUE(page.contains("action=\"/auth/reset/response-code\""));

  const Reply file = browser.get("/auth/reset/request-file");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.content_type(), "application/json; charset=utf-8");
  EXPECT_EQ(file.header("Content-Disposition"),
            "attachment; filename=\"dorvas-password-reset-request.json\"");
  // The download is compared byte for byte with the service's text, then parsed and validated as a
  // request document.
  EXPECT_EQ(file.body, request_file_text(request));
  const Json document = Json::parse(file.body);
  EXPECT_NO_THROW(validate_request_document(document));
  EXPECT_EQ(document["request_id"], request.request_id);

  // A second request replaces the first: the older one becomes invalidated and the download
  // switches to the new id.
  const PasswordResetRequest replacement = new_request(browser);
  EXPECT_EQ(status_of(request.request_id), RESET_STATUS_INVALIDATED);
  EXPECT_EQ(Json::parse(browser.get("/auth/reset/request-file").body)["request_id"], replacement.request_id);
}

// The whole road, by file and by code: afterwards every browser must log in again and the undo history
// of earlier timetable changes is gone.
TEST_F(PasswordResetRoutesTest, AnAcceptedResponseLetsTheNewPasswordEndEverySession) {
  struct Case {
    const char* name;
    bool by_code;
    std::string password;
  };
  // Both rounds run against the same application, so the second one starts from the password that
  // the first one set. Each round logs in new browsers because the round before ended the earlier
  // sessions.
  const Case cases[] = {{"response file", false, "Elso-uj-1"}, {"response code", true, "Masodik-uj-2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient other = app_.client();
    const std::string other_token = other.log_in_as(SessionKind::authenticated);
    TestClient browser = app_.client();
    const std::string own_token = browser.log_in_as(SessionKind::authenticated);
    const HistoryScope scope{1, 2};
    // Puts an entry into the other browser's undo history, so that the empty sizes checked at the
    // end show a removal and not a history that was empty all along.
    app_.app().timetable_history().record_committed(other_token, scope,
                                                    TimetableHistoryEntry{new_history_id(), scope});

    const PasswordResetRequest request = new_request(browser);
    const Json response = response_to(request);
    const Reply loaded =
        c.by_code ? browser.post_form(
                        "/auth/reset/response-code",
                        {{"response_code", broken_into_lines(encode_transfer_code(response, "DPS1."))}})
                  : upload(browser, response.dump(2));
    EXPECT_EQ(summary(loaded), "303 /auth/reset/password");
    ASSERT_TRUE(browser.cookie("dorvas_session"));
    EXPECT_NE(*browser.cookie("dorvas_session"), own_token) << "the reset session replaces the cookie";
    // Loading the response only authorises the request; it becomes used once the new password is
    // saved.
    EXPECT_EQ(status_of(request.request_id), RESET_STATUS_AUTHORIZED);
    EXPECT_EQ(browser.get("/auth/reset/password").status, 200);
    EXPECT_EQ(summary(browser.get("/settings")), "303 /login") << "a reset session opens nothing else";

    const Reply saved =
        browser.post_form("/auth/reset/password", {{"password", c.password}, {"confirmation", c.password}});
    EXPECT_EQ(summary(saved), "303 /login?success=reset");
    // The cookie is deleted by sending it with an empty value and an age of 0, and no second
    // Set-Cookie may put a session back.
    const std::vector<std::string> cookies = saved.headers_named("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_TRUE(cookies[0].starts_with("dorvas_session=;")) << cookies[0];
    EXPECT_TRUE(cookies[0].find("Max-Age=0") != std::string::npos) << cookies[0];
    EXPECT_EQ(status_of(request.request_id), RESET_STATUS_USED);

    EXPECT_EQ(summary(other.get("/settings")), "303 /login");
    // The browser has lost its cookie by now, so the old token is put back by hand. This shows
    // that the server itself refuses the token, where a missing cookie would redirect just the
    // same.
    browser.set_cookie("dorvas_session", own_token);
    EXPECT_EQ(summary(browser.get("/settings")), "303 /login") << "the resetting browser's old login too";
    EXPECT_EQ(app_.app().timetable_history().sizes(other_token, scope), HistoryStackSizes{});
    Session session = app_.db();
    EXPECT_TRUE(verify_password(session, c.password));
  }
}

TEST_F(PasswordResetRoutesTest, AResponseLoadedAgainIsUsedBeforeAndAfterTheNewPassword) {
  TestClient browser = app_.client();
  const PasswordResetRequest request = new_request(browser);
  const std::string document = response_to(request).dump();
  // The first upload moves the request from pending to authorised, and that alone uses up the
  // response: the second browser is refused although no new password has been saved yet.
  EXPECT_EQ(summary(upload(browser, document)), "303 /auth/reset/password");
  TestClient second = app_.client();
  EXPECT_EQ(summary(upload(second, document)), "303 /auth/reset?error=used");
  EXPECT_FALSE(second.cookie("dorvas_session")) << "a refusal opens no session";
  // Saving the password moves the request to used, and the same document still gets the same
  // refusal.
  browser.post_form("/auth/reset/password", {{"password", "Ujjelszo1"}, {"confirmation", "Ujjelszo1"}});
  EXPECT_EQ(summary(upload(second, document)), "303 /auth/reset?error=used");
  EXPECT_TRUE(
      second.get("/auth/reset?error=used").contains("Ez a visszaállítási válasz már nem használható."));
}

TEST_F(PasswordResetRoutesTest, RefusedResponsesLeaveTheRequestPending) {
  TestClient browser = app_.client();
  // Creating the second request invalidates this one, so a correctly signed response to it must be
  // refused later on.
  const PasswordResetRequest older = new_request(browser);
  const PasswordResetRequest request = new_request(browser);
  // The length of this text sets the padding below: text and blanks together come to the limit
  // plus one byte.
  const std::string valid = response_to(request).dump();
  // Blanks after the document keep it JSON; the route reads one byte beyond the limit.
  const std::string oversize = valid + std::string(MAX_RESET_DOCUMENT_BYTES + 1 - valid.size(), ' ');
  // Both variants are altered after signing: one gains a member, the other holds the text 1 where
  // a number belongs. They are readable JSON, so the expected code is invalid and not unreadable.
  Json extra_member = response_to(request);
  extra_member["note"] = "x";
  Json text_version = response_to(request);
  text_version["schema_version"] = "1";
  struct Case {
    const char* name;
    bool by_code;
    std::string content;
    const char* code;
  };
  // The codes split by stage: unreadable stands for input that is too long or does not yield a
  // response document, invalid for a document that was read but does not fit the request, the keys
  // or the expected form.
  const Case cases[] = {
      {"file one byte over the limit", false, oversize, "unreadable"},
      {"file that is not JSON", false, "DPS1.not-json", "unreadable"},
      {"file holding a list", false, "[1, 2]", "unreadable"},
      {"request code pasted as a response", true, request_transfer_code(request), "unreadable"},
      {"code that is not Base64", true, "DPS1.***", "unreadable"},
      {"response to the older request", false, response_to(older).dump(), "invalid"},
      {"key unknown to the registry", false, response_to(request, stranger_key(), "support-2024").dump(),
       "invalid"},
      {"active key id signed by another key", false, response_to(request, stranger_key()).dump(), "invalid"},
      {"empty code", true, "", "unreadable"},
      {"one member too many", false, extra_member.dump(), "invalid"},
      {"schema_version written as text", false, text_version.dump(), "invalid"},
  };
  // A new browser per case keeps the cookie check meaningful. The cases share one request, so it
  // has to be pending after each refusal for the next case to test what it names.
  for (const Case& c : cases) {
    TestClient stranger = app_.client();
    const Reply reply = c.by_code
                            ? stranger.post_form("/auth/reset/response-code", {{"response_code", c.content}})
                            : upload(stranger, c.content);
    EXPECT_EQ(summary(reply), std::string("303 /auth/reset?error=") + c.code) << c.name;
    EXPECT_FALSE(stranger.cookie("dorvas_session")) << c.name;
    EXPECT_EQ(status_of(request.request_id), RESET_STATUS_PENDING) << c.name;
  }
  EXPECT_TRUE(browser.get("/auth/reset?error=invalid")
                  .contains("A visszaállítási válasz nem érvényes ehhez a telepítéshez vagy kéréshez."));
  EXPECT_TRUE(browser.get("/auth/reset?error=unreadable")
                  .contains("A visszaállítási fájl nem olvasható vagy sérült."));
  EXPECT_EQ(browser.post_multipart("/auth/reset/response", {{"note", "x"}}, {}).status, 422)
      << "no file part: refused before anything is read";
}

TEST_F(PasswordResetRoutesTest, ResponsesAtTheLimitWithPaddingOrFromThePreviousKeyAreAccepted) {
  struct Case {
    const char* name;
    // A function and not a ready text, because the response can be built only after the loop has
    // created the request it answers.
    std::string (*content)(const PasswordResetRequest&);
  };
  const Case cases[] = {
      {"file of exactly the limit",
       [](const PasswordResetRequest& r) {
         // Fills the text up to the limit exactly. Together with the refusal at one byte more,
         // this fixes the limit as inclusive.
         const std::string text = response_to(r).dump();
         return text + std::string(MAX_RESET_DOCUMENT_BYTES - text.size(), '\n');
       }},
      {"signature with its padding",
       [](const PasswordResetRequest& r) {
         // response_to leaves the Base64 padding off by default; here it stays on, and both forms
         // must pass.
         return response_to(r, active_key(), kActiveKeyId, Base64Padding::with).dump();
       }},
      {"previous key",
       [](const PasswordResetRequest& r) { return response_to(r, previous_key(), kPreviousKeyId).dump(); }},
  };
  for (const Case& c : cases) {
    TestClient browser = app_.client();
    // Each round needs its own request, since a response is bound to one request and an authorised
    // request takes no second response.
    const PasswordResetRequest request = new_request(browser);
    EXPECT_EQ(summary(upload(browser, c.content(request))), "303 /auth/reset/password") << c.name;
    EXPECT_EQ(status_of(request.request_id), RESET_STATUS_AUTHORIZED) << c.name;
  }
}

TEST_F(PasswordResetRoutesTest, ABrokenRegistryRefusesEveryResponseUntilItIsRepaired) {
  TestClient browser = app_.client();
  const PasswordResetRequest request = new_request(browser);
  const std::string document = response_to(request).dump();
  // The JSON breaks off after its first member, so no key can be read from it. This is reported as
  // trust_unavailable, apart from the errors that blame the response.
  resources_.write_registry("{\"schema_version\": 1,");
  EXPECT_EQ(summary(upload(browser, document)), "303 /auth/reset?error=trust_unavailable");
  EXPECT_EQ(status_of(request.request_id), RESET_STATUS_PENDING);
  EXPECT_TRUE(browser.get("/auth/reset?error=trust_unavailable")
                  .contains("A jelszó-visszaállítás hitelesítési beállítása nem érhető el."));
  EXPECT_EQ(browser.get("/auth/reset").status, 200) << "the application runs on";

  // The document refused before is accepted now, which works because the failed attempt left the
  // request pending and the registry is read again for this upload.
  resources_.write_registry(registry_text());
  EXPECT_EQ(summary(upload(browser, document)), "303 /auth/reset/password") << "read again, no restart";
}

TEST_F(PasswordResetRoutesTest, TheNewPasswordNeedsAnAuthorisedRequestAndKeepsItOnARuleBreak) {
  TestClient browser = app_.client();
  const PasswordResetRequest request = new_request(browser);
  EXPECT_EQ(summary(browser.get("/auth/reset/password")), "303 /login") << "no reset session";
  // A reset session is made directly, without a response. The session kind is not enough: its
  // request must also be authorised, for showing the form and for saving alike.
  browser.log_in_as(SessionKind::reset, request.request_id);
  EXPECT_EQ(summary(browser.get("/auth/reset/password")), "303 /login") << "its request is only pending";
  EXPECT_EQ(summary(browser.post_form("/auth/reset/password", {{"password", "Ujjelszo1"}})), "303 /login");

  // The accepted upload replaces the session made by hand with one whose request is authorised, so
  // the form opens from here on.
  EXPECT_EQ(summary(upload(browser, response_to(request).dump())), "303 /auth/reset/password");
  struct Case {
    const char* password;
    const char* confirmation;
    const char* location;
    const char* shown;
  };
  // Each password breaks the rule it is listed for: rovid has 5 characters, kisbetus1 is long
  // enough but has no capital, and Ujjelszo1 is accepted elsewhere but gets an empty confirmation
  // here.
  const Case cases[] = {
      {"rovid", "rovid",
       "/auth/reset/password?error=A+jelsz%C3%B3nak+legal%C3%A1bb+8+karakterb%C5%91l+kell+%C3%A1llnia.",
       "A jelszónak legalább 8 karakterből kell állnia."},
      {"kisbetus1", "kisbetus1",
       "/auth/reset/password?error=A+jelsz%C3%B3nak+legal%C3%A1bb+egy+nagybet%C5%B1t+kell+tartalmaznia.",
       "A jelszónak legalább egy nagybetűt kell tartalmaznia."},
      {"Ujjelszo1", "", "/auth/reset/password?error=A+k%C3%A9t+jelsz%C3%B3+nem+egyezik.",
       "A két jelszó nem egyezik."},
  };
  for (const Case& c : cases) {
    // The message travels form-encoded in the redirect, and the page reached by following it must
    // show the decoded text.
    const Reply reply = browser.post_form("/auth/reset/password",
                                          {{"password", c.password}, {"confirmation", c.confirmation}});
    EXPECT_EQ(summary(reply), std::string("303 ") + c.location) << c.password;
    EXPECT_TRUE(browser.get(c.location).contains(c.shown)) << c.password;
    // The request stays authorised after a rule break, so the next case, like a user trying again,
    // needs no new response.
    EXPECT_EQ(status_of(request.request_id), RESET_STATUS_AUTHORIZED) << c.password;
  }
  EXPECT_TRUE(browser.get("/auth/reset/password?error=save").contains("Az új jelszó mentése nem sikerült."));
  // Opened after the last attempt, so the check reads the stored password as those attempts left
  // it.
  Session session = app_.db();
  EXPECT_TRUE(verify_password(session, "Regi1234")) << "no rule break changed the password";
}

}  // namespace
}  // namespace dorvas
