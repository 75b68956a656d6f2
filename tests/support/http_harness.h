#pragma once
// The in-process HTTP harness: the real application on a free loopback port, in a temporary application
// folder (LOCALAPPDATA), driven by clients that keep cookies like a browser.
//
//   TestApp app;                                   // fresh database, no password, setup not completed
//   TestClient browser = app.client();             // its own cookie jar
//   browser.log_in_as(SessionKind::authenticated); // a login session without the password round trip
//   Reply reply = browser.get("/dashboard");
//   EXPECT_EQ(reply.status, 200);
//   Reply json = app.client().as_json().post_form("/settings", {{"institution_name", "Minta Iskola"}});
//   EXPECT_EQ(json.json()["error"]["code"], "AUTHENTICATION_REQUIRED");
//
// State set-up goes straight to the database through app.db() (a session with the program's scope
// policy) or the helpers below, which commit.
//
// One TestApp at a time per process: the application folder and the database engine are process-wide.
// Clients may be used from several threads only one client per thread.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app/application.h"
#include "app/db/session.h"
#include "app/services/authentication/session_store.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One answer as the client saw it. Redirects are not followed unless asked.
struct Reply {
  int status = 0;  // 0 when no answer arrived (connection refused, time-out)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (any letter case), "" when absent.
  std::string header(std::string_view name) const;
  // Every header of that name, in order (Set-Cookie).
  std::vector<std::string> headers_named(std::string_view name) const;
  std::string location() const { return header("Location"); }
  std::string content_type() const { return header("Content-Type"); }
  // The body parsed as JSON; a test failure (and a null value) when it is not JSON.
  nlohmann::json json() const;
  bool contains(std::string_view text) const { return body.find(text) != std::string::npos; }
};

// "303 /login", "401 {"error":{"code":"AUTHENTICATION_REQUIRED"}}", "200": a one-line summary for test
// messages and table comparisons (the status, then the Location of a redirect or a JSON body).
std::string summary(const Reply& reply);

// The content type of the workbooks the application sends.
inline constexpr std::string_view kXlsxContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The root the application's pages write static addresses under, "/static/v-<version>" (static_files.h).
std::string served_static_root();

// How many times `needle` stands in `text`, overlapping ones each counted.
std::size_t occurrences(const std::string& text, std::string_view needle);

class TestApp;

class TestClient {
 public:
  // A client of the app's port with an empty cookie jar. Use TestApp::client().
  TestClient(TestApp& app, int port);
  // A client of any server on 127.0.0.1:`port` (log_in_as is not available).
  explicit TestClient(int port);
  ~TestClient();
  TestClient(TestClient&&) noexcept;
  TestClient& operator=(TestClient&&) = delete;

  // Headers sent with every later request of this client (replacing one of the same name). Chain on a
  // fresh client: `TestClient api = app.client().as_json();`.
  TestClient& with_header(std::string name, std::string value) &;
  TestClient&& with_header(std::string name, std::string value) && {
    return std::move(with_header(std::move(name), std::move(value)));
  }
  // The caller kinds of the guards: Accept: application/json, or X-Requested-With: XMLHttpRequest.
  TestClient& as_json() & { return with_header("Accept", "application/json"); }
  TestClient&& as_json() && { return std::move(as_json()); }
  TestClient& as_xhr() & { return with_header("X-Requested-With", "XMLHttpRequest"); }
  TestClient&& as_xhr() && { return std::move(as_xhr()); }

  // Requests. `headers` are added for this request only (and win over the default ones). Set-Cookie
  // answers update the cookie jar; the jar's cookies go with every request.
  Reply get(std::string_view target, const Fields& headers = {});
  Reply head(std::string_view target, const Fields& headers = {});
  Reply del(std::string_view target, const Fields& headers = {});
  // An application/x-www-form-urlencoded POST, as an HTML form sends it.
  Reply post_form(std::string_view target, const Fields& form = {}, const Fields& headers = {});
  // A multipart/form-data POST: text fields, and files as (field, file name, content).
  struct File {
    std::string field;
    std::string filename;
    std::string content;
    std::string content_type = "application/octet-stream";
  };
  Reply post_multipart(std::string_view target, const Fields& fields, const std::vector<File>& files,
                       const Fields& headers = {});
  // A POST with a JSON body (Content-Type: application/json), as page scripts send it.
  Reply post_json(std::string_view target, const nlohmann::json& body, const Fields& headers = {});
  // Any method with a raw body.
  Reply send(std::string_view method, std::string_view target, std::string body,
             std::string_view content_type, const Fields& headers = {});

  // Follows 303/302/301/307/308 answers with GET (at most `limit` hops) and returns the last answer.
  // `visited`, when given, receives every Location in order.
  Reply follow(Reply reply, std::vector<std::string>* visited = nullptr, int limit = 10);
  Reply get_following(std::string_view target, std::vector<std::string>* visited = nullptr);

  // The cookie jar.
  std::optional<std::string> cookie(std::string_view name) const;
  void set_cookie(std::string name, std::string value);
  void clear_cookies();

  // Creates a login session of `kind` in the app's session store and puts its token in the jar (as the
  // login, setup or reset pages would). Returns the token.
  std::string log_in_as(SessionKind kind, std::optional<std::string> request_id = std::nullopt);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TestApp {
 public:
  // Points LOCALAPPDATA at a fresh temporary folder, creates the application (create_app: folders,
  // schema, defaults) and serves it on a free port from a background thread until destroyed. Fails the
  // test (ASSERT) when the start fails.
  TestApp();
  // The same with the server's connection limits given (short deadlines for the slow-client tests).
  explicit TestApp(const ServerLimits& limits);
  // The same with the application's switches given (the deferred modules, the KIR-STAT PDF assistant,
  // its folder and PDF engine); the options' engine must outlive the TestApp.
  explicit TestApp(const AppOptions& options);
  TestApp(const ServerLimits& limits, const AppOptions& options);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  Application& app() { return *app_; }
  FakePlatform& platform() { return platform_; }
  const std::filesystem::path& app_data_dir() const { return app_data_dir_; }

  TestClient client();

  // A session on the app's database with the program's scope policy, pinned as a request's would be.
  Session db() const;

  // State set-up; each commits.
  void set_setting(std::string_view key, std::string_view value);
  // setup_completed "true" / "false".
  void set_setup_completed(bool completed);
  // Stores a password hash placeholder, so `password_is_configured` holds without the cost of hashing
  // (no password verifies against it). Use set_password for a password that logs in.
  void mark_password_configured();
  void set_password(std::string_view password);
  // Adds the school year `label` with the institution name "Teszt Iskola" and both import flags and the
  // setup flag set to `setup_completed`; selects it (and makes it current) when asked. Returns its id.
  std::int64_t add_school_year(std::string_view label, bool setup_completed, bool select = true);
  // Forgets the selection of a school year (the selected and the current one).
  void clear_school_year_selection();

 private:
  TempDir folder_;
  std::filesystem::path app_data_dir_;
  std::optional<std::string> previous_localappdata_;
  FakePlatform platform_;
  std::unique_ptr<Application> app_;
  int port_ = 0;
  struct Server;
  std::unique_ptr<Server> server_;
};

// The options of an application whose KIR-STAT pages are open (not deferred) and read their forms from
// `folder`.
AppOptions open_kirstat_options(const std::filesystem::path& folder);

// Sends `bytes` as they are over a fresh connection to the test server and returns what arrives until the
// server closes or `wait_ms` passes without a byte: for requests whose body is announced but never sent.
std::string raw_exchange(int port, std::string_view bytes, int wait_ms = 1000);

}  // namespace dorvas::testing
