#pragma once
// What the benchmark programs share: a scratch folder, the application served on loopback from a
// temporary application folder set up as a finished installation, and a browser-like keep-alive client.
//
// Everything here runs on the benchmark's own threads; a Connection belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/app/application.h"
#include "app/db/connection.h"
#include "app/db/session.h"
#include "app/platform/headless_platform.h"

namespace dorvas::bench {

// A new, empty folder "<system temp>/<prefix>-XXXXXX"; removed with everything in it by the destructor.
// Throws std::runtime_error when it cannot be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the application folder (LOCALAPPDATA) at `folder` and opens a fresh database engine there.
void use_application_folder(const std::filesystem::path& folder);

// Marks the database a finished installation: setup completed, a password set (a placeholder hash) and
// one school year "2026/2027" of `institution` with both registry imports and its setup completed.
// Commits; returns the school year's id. The year is not selected.
std::int64_t make_finished_installation(Session& session, std::string_view institution);

// Inside the open transaction of `connection`: every table of the schema and school year 1 ("Minta
// Iskola", "2025/2026") with both registry imports and its setup completed. The caller commits.
void create_schema_and_year(dorvas::Connection& connection);

// The id of the school year create_schema_and_year writes.
inline constexpr std::int64_t kYear = 1;

// A new database file at `path` holding what create_schema_and_year writes, committed.
void create_year_database(const std::filesystem::path& path);

// A session of `engine` in school year 1, with the school-year scoping of the running program.
Session year_session(const std::shared_ptr<Engine>& engine);

// The application in its own scratch application folder, bound to a loopback port and served from a
// background thread until destruction (which stops it, disposes the engine and removes the folder).
// The database is created by the application; the caller seeds it, then calls log_in().
class ServedApp {
 public:
  explicit ServedApp(std::string_view folder_prefix);
  ~ServedApp();
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  // A new authenticated login session; its token is the cookie of every later request().
  void log_in();

  const std::filesystem::path& folder() const { return folder_.path(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // A keep-alive GET of `target` with the login cookie.
  std::string request(std::string_view target, std::string_view accept = "text/html") const;
  // Keep-alive POSTs with the login cookie, as a page script sends them: a form-encoded body (the
  // fields already encoded, "a=1&b=x%20y") and a JSON body. Both ask for JSON.
  std::string form_post(std::string_view target, std::string_view encoded_form) const;
  std::string json_post(std::string_view target, std::string_view json_body) const;

 private:
  ScratchFolder folder_;
  HeadlessPlatform platform_;
  std::unique_ptr<Application> app_;
  int port_ = 0;
  std::thread thread_;
  std::string token_;
};

// The status and body size of one answer; status 0 when the exchange failed.
struct Answer {
  int status = 0;
  std::size_t body_bytes = 0;
};

// One answer with its text: the status line and headers, and the body.
struct AnswerText {
  int status = 0;
  std::string head;
  std::string body;

  // The value of header `name` as sent (exact letter case), "" when absent.
  std::string header(std::string_view name) const;
};

// A browser-like keep-alive connection to 127.0.0.1:port: sends one request, reads the answer by its
// Content-Length, and reconnects (once per request) when the server has closed the connection.
class HttpConnection {
 public:
  explicit HttpConnection(int port) : port_(port) {}
  ~HttpConnection() { close_socket(); }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends one request text (of any method) and reads its answer; exchange() keeps the answer's text.
  Answer get(const std::string& request);
  AnswerText exchange(const std::string& request);

 private:
  bool open();
  void close_socket();
  bool send_all(const std::string& data);
  bool fill();
  Answer read_response(AnswerText* text);

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace dorvas::bench
