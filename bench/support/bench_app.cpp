/*
 * Prepares databases and a running application for the benchmarks, and talks to it over a plain
 * socket. ServedApp switches the process to its own scratch folder, then creates the application,
 * binds a port and starts the listening thread. After the caller has seeded the database, log_in()
 * stores the token that the request texts carry as their cookie. Those texts go to HttpConnection,
 * which keeps received bytes in buffer_ and cuts one answer at a time from it; a failed connect,
 * send or receive ends as status 0.
 */
#include "bench/support/bench_app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/session_info.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/sites/sites.h"

namespace dorvas::bench {

ScratchFolder::ScratchFolder(std::string_view prefix) {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
  // and path_ is taken from it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void use_application_folder(const std::filesystem::path& folder) {
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  reset_app_dirs_for_tests();
  recreate_engine();
}

std::int64_t make_finished_installation(Session& session, std::string_view institution) {
  set_setting(session, "setup_completed", "true");
  authentication_state(session);
  session.update_row(require_table("application_authentication"), AUTHENTICATION_ROW_ID,
                     {{"password_hash", std::string("bench-placeholder")}});
  session.commit();
  const auto year = create_school_year_workspace(session, std::string(institution), "2026/2027");
  session.update_row(
      require_table("school_year_workspaces"), year.workspace.id,
      {{"ktan_import_completed", true}, {"kped_import_completed", true}, {"setup_completed", true}});
  session.commit();
  return year.workspace.id;
}

void create_schema_and_year(dorvas::Connection& connection) {
  for (const TableDef& table : schema_tables()) {
    for (const std::string& statement : table_ddl(table)) connection.execute_script(statement);
  }
  // The id is written out as 1 because year_session pins that same id and kYear names it; the
  // three change together.
  connection.execute(
      "INSERT INTO school_year_workspaces (id, institution_name, school_year, ktan_import_completed, "
      "kped_import_completed, setup_completed, created_at, last_opened_at) VALUES (1, 'Minta Iskola', "
      "'2025/2026', 1, 1, 1, '2025-09-01 08:00:00.000000', '2025-09-01 08:00:00.000000')");
}

void create_year_database(const std::filesystem::path& path) {
  Connection connection = sqlite_connection(path);
  connection.execute_script("BEGIN");
  create_schema_and_year(connection);
  connection.execute_script("COMMIT");
}

Session year_session(const std::shared_ptr<Engine>& engine) {
  Session session(engine, school_year_scope_policy());
  session.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, std::int64_t{1});
  return session;
}

ServedApp::ServedApp(std::string_view folder_prefix) : folder_(folder_prefix) {
  use_application_folder(folder_.path());
  app_ = create_app(platform_);
  // Port 0 lets the system pick a free port; port_ holds the pick before the thread starts, so
  // request texts can name it as soon as the constructor returns.
  port_ = app_->bind(0);
  thread_ = std::thread([this] { app_->listen(); });
}

ServedApp::~ServedApp() {
  // The thread uses app_, so it is stopped and joined before app_ is destroyed; the engine goes
  // next, and folder_ is removed after this body, when the members are destroyed.
  app_->stop();
  thread_.join();
  app_.reset();
  dispose_engine();
}

void ServedApp::log_in() { token_ = app_->sessions().create(SessionKind::authenticated); }

std::string ServedApp::request(std::string_view target, std::string_view accept) const {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
         "\r\nAccept: " + std::string(accept) + "\r\nCookie: dorvas_session=" + token_ +
         "\r\nConnection: keep-alive\r\n\r\n";
}

namespace {

std::string post_text(int port, const std::string& token, std::string_view target,
                      std::string_view content_type, std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: application/json\r\nCookie: dorvas_session=" + token +
         "\r\nContent-Type: " + std::string(content_type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
         std::string(body);
}

}  // namespace

std::string ServedApp::form_post(std::string_view target, std::string_view encoded_form) const {
  return post_text(port_, token_, target, "application/x-www-form-urlencoded", encoded_form);
}

std::string ServedApp::json_post(std::string_view target, std::string_view json_body) const {
  return post_text(port_, token_, target, "application/json", json_body);
}

std::string AnswerText::header(std::string_view name) const {
  // The leading line break ties the match to the start of a line, so "Length" does not match
  // within "Content-Length: 5".
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  const std::size_t end = head.find("\r\n", start);
  return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Answer HttpConnection::get(const std::string& request) {
  // The first attempt may use a kept socket that the server has closed since; the second starts on
  // a new one. A failed open() is not retried.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !open()) return {};
    if (send_all(request)) {
      if (const Answer answer = read_response(nullptr); answer.status != 0) return answer;
    }
    close_socket();
  }
  return {};
}

AnswerText HttpConnection::exchange(const std::string& request) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !open()) return {};
    AnswerText text;
    if (send_all(request) && read_response(&text).status != 0) return text;
    close_socket();
  }
  return {};
}

bool HttpConnection::open() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close_socket();
    return false;
  }
  return true;
}

void HttpConnection::close_socket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Leftover bytes of the old connection would otherwise be read as the start of the next answer.
  buffer_.clear();
}

bool HttpConnection::send_all(const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    // send may take only part of the data, so the loop goes on from sent; MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE that ends the process.
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool HttpConnection::fill() {
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

Answer HttpConnection::read_response(AnswerText* text) {
  std::size_t header_end;
  while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return {};
  }
  // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
  const int status = std::atoi(buffer_.c_str() + 9);
  const std::string head = buffer_.substr(0, header_end);
  std::size_t length = 0;
  if (const std::size_t at = head.find("Content-Length: "); at != std::string::npos) {
    length = std::stoul(head.substr(at + 16));
  }
  const bool closes = head.find("Connection: close") != std::string::npos;
  // header_end is where the blank line's four bytes begin: with header_end 120 and a length of 42,
  // the answer is complete at 166 bytes. Without a Content-Length the length stays 0.
  while (buffer_.size() < header_end + 4 + length) {
    if (!fill()) return {};
  }
  if (text != nullptr) *text = AnswerText{status, head, buffer_.substr(header_end + 4, length)};
  buffer_.erase(0, header_end + 4 + length);
  if (closes) close_socket();
  return {status, length};
}

}  // namespace dorvas::bench
