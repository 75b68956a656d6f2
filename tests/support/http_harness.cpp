/*
 * Builds HTTP/1.1 requests by hand, sends each over a loopback socket of its own and parses the
 * bytes that come back into a Reply. The request methods of a client end in Impl::send, which
 * merges headers, adds the jar's cookies, calls exchange and then stores cookies from the answer
 * for the next request. TestApp runs the application on a background thread against a temporary
 * folder, and its helpers change state through database sessions rather than over HTTP. Start and
 * stop follow a strict order, because the environment variable and the database engine belong to
 * the whole process.
 */
#include "tests/support/http_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "app/app/page_request.h"
#include "app/app/static_files.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/authentication/authentication.h"
#include "tests/support/db_fixture.h"

namespace dorvas::testing {
namespace {

// The four-iterator std::equal also compares lengths, so "Host" does not match "Hos". Only A-Z are
// folded, which keeps the result independent of the locale.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Strips spaces but not tabs or line ends. The result is a view into the caller's text and must
// not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Pairs keep their order and repeated keys are all written: {a,1},{a,2} gives "a=1&a=2". Encoding
// each part before joining keeps a '&' or '=' inside a value from being read as a separator.
std::string form_encode_pairs(const Fields& fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += form_encode(key);
    body += '=';
    body += form_encode(value);
  }
  return body;
}

}  // namespace

// ---- Reply ---------------------------------------------------------------------------------------------

std::string Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

std::vector<std::string> Reply::headers_named(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) values.push_back(value);
  }
  return values;
}

nlohmann::json Reply::json() const {
  // The last argument turns parse exceptions off, so bad input comes back as a discarded value.
  // ADD_FAILURE then marks the test as failed without ending it, and the caller goes on with null.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "not a JSON body (" << status << "): " << body;
    return nullptr;
  }
  return parsed;
}

// The search resumes one character after each hit, so "aa" in "aaaa" counts 3. An empty needle
// matches at each position and at the end, giving the length plus one.
std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::string served_static_root() { return versioned_static_root(static_version_of(static_dir())); }

// The redirect test comes first, so a 3xx answer shows its Location even when its body is JSON. A
// 3xx without that header gives the status and a trailing space. starts_with lets a charset
// parameter follow the JSON type.
std::string summary(const Reply& reply) {
  std::string text = std::to_string(reply.status);
  if (reply.status >= 300 && reply.status < 400) return text + " " + reply.location();
  if (reply.content_type().starts_with("application/json")) return text + " " + reply.body;
  return text;
}

// ---- TestClient ----------------------------------------------------------------------------------------

namespace {

// One request on a connection of its own, read back byte for byte. (The HTTP library's client decodes
// %XX escapes in every response header, Location included, which would hide what the server sent.)
Reply exchange(int port, const std::string& request, bool head) {
  // Returned as it stands when the socket, the connection, the sending or the status line fails,
  // which is how status 0 comes to mean no answer.
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  // Closes the socket on each of the return paths below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The 60 seconds limit a single blocking call, not the whole exchange, so a server that keeps
  // sending slowly can take longer.
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return reply;
  for (std::size_t sent = 0; sent < request.size();) {
    // One send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return; without it SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return reply;
    sent += static_cast<std::size_t>(n);
  }
  std::string data;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    // The end of the answer is the server closing the connection, which send asks for with
    // "Connection: close". A time-out also ends the loop, and whatever arrived by then is still
    // parsed.
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t header_end = data.find("\r\n\r\n");
  if (header_end == std::string::npos) return reply;
  const std::string_view head_part = std::string_view(data).substr(0, header_end);
  std::size_t line_end = head_part.find("\r\n");
  const std::string_view status_line = head_part.substr(0, line_end);
  const std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return reply;
  // Takes the three characters after the first space: "HTTP/1.1 303 See Other" gives 303.
  reply.status = std::atoi(std::string(status_line.substr(space + 1, 3)).c_str());
  // line_end stands on the line break before the next header, so the header starts two characters
  // later. For "HTTP/1.1 200 OK", a line break and "A: b", line_end is 15 and the header starts at
  // 17. The last header has no break after it within head_part, so next becomes npos and ends the
  // loop.
  while (line_end != std::string_view::npos) {
    const std::size_t next = head_part.find("\r\n", line_end + 2);
    const std::string_view line = head_part.substr(
        line_end + 2, next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
    // Splitting at the first colon keeps later ones in the value, as in a host with a port. A line
    // without a colon is skipped.
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      reply.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
    }
    line_end = next;
  }
  std::string body = data.substr(header_end + 4);
  // An answer to HEAD may announce a Content-Length although no body follows, so the body is left
  // empty before any framing is looked at.
  if (head) return reply;
  if (same_name(reply.header("Transfer-Encoding"), "chunked")) {
    std::string decoded;
    std::size_t at = 0;
    // Each round reads a hexadecimal size line, copies that many bytes and steps over the line
    // break behind them. With a first chunk "5" holding "hello", size_end is 1, the data starts at
    // 3 and the next size line at 1+2+5+2 = 10. A size of 0 ends the body.
    while (at < body.size()) {
      const std::size_t size_end = body.find("\r\n", at);
      if (size_end == std::string::npos) break;
      const std::size_t size = std::stoul(body.substr(at, size_end - at), nullptr, 16);
      if (size == 0) break;
      decoded += body.substr(size_end + 2, size);
      at = size_end + 2 + size + 2;
    }
    body = std::move(decoded);
  } else if (const std::string length = reply.header("Content-Length"); !length.empty()) {
    // Cuts off bytes beyond the announced length. The minimum keeps a body that arrived short from
    // being padded with zero bytes.
    body.resize(std::min<std::size_t>(body.size(), std::stoul(length)));
  }
  reply.body = std::move(body);
  return reply;
}

}  // namespace

struct TestClient::Impl {
  Impl(TestApp* app, int port) : app(app), port(port) {}

  TestApp* app;  // none for a client of another server
  int port;
  Fields default_headers;
  // One value per name; the map's order makes the Cookie header come out sorted by name.
  std::map<std::string, std::string> cookies;

  // Reads the name=value pair before the first semicolon, and Max-Age=0 as the order to delete.
  // Other attributes such as Path or Expires have no effect here, so a stored cookie goes to every
  // target. "a=b=c" gives the name "a" and the value "b=c".
  void remember_cookies(const Reply& reply) {
    for (const std::string& set_cookie : reply.headers_named("Set-Cookie")) {
      const std::string_view line = set_cookie;
      const std::size_t semicolon = line.find(';');
      const std::string_view pair = trim(line.substr(0, semicolon));
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      std::string name(trim(pair.substr(0, equals)));
      const std::string value(trim(pair.substr(equals + 1)));
      const bool expired = line.find("Max-Age=0") != std::string_view::npos;
      if (expired) {
        cookies.erase(name);
      } else {
        cookies[std::move(name)] = value;
      }
    }
  }

  Reply send(std::string_view method, std::string_view target, std::string body,
             std::string_view content_type, const Fields& headers) {
    Fields all = default_headers;
    for (const auto& header : headers) {
      // Erasing before adding lets a request header replace a default one whatever its letter
      // case. It also means that of two headers with the same name in `headers`, the last one
      // remains.
      std::erase_if(all, [&](const auto& existing) { return same_name(existing.first, header.first); });
      all.push_back(header);
    }
    auto has = [&](std::string_view name) {
      return std::any_of(all.begin(), all.end(),
                         [&](const auto& header) { return same_name(header.first, name); });
    };
    if (!has("Host")) all.emplace(all.begin(), "Host", "127.0.0.1:" + std::to_string(port));
    // A Cookie header given by the caller or set as a default replaces the jar's cookies for the
    // request instead of being joined with them.
    if (!cookies.empty() && !has("Cookie")) {
      std::string line;
      for (const auto& [name, value] : cookies) {
        if (!line.empty()) line += "; ";
        line += name + "=" + value;
      }
      all.emplace_back("Cookie", line);
    }
    if (!content_type.empty()) all.emplace_back("Content-Type", std::string(content_type));
    // These methods announce a length even for an empty body, so the server reads "Content-Length:
    // 0" and does not have to guess whether a body follows.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      all.emplace_back("Content-Length", std::to_string(body.size()));
    }
    // exchange reads until the connection closes; on a connection kept open it would wait for its
    // receive time-out.
    all.emplace_back("Connection", "close");
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& [name, value] : all) request += name + ": " + value + "\r\n";
    request += "\r\n";
    request += body;
    // The method is passed on because the answer's headers alone do not tell that its body was
    // left out.
    Reply reply = exchange(port, request, method == "HEAD");
    remember_cookies(reply);
    return reply;
  }
};

TestClient::TestClient(TestApp& app, int port) : impl_(std::make_unique<Impl>(&app, port)) {}
TestClient::TestClient(int port) : impl_(std::make_unique<Impl>(nullptr, port)) {}
// The destructor and the move constructor are defined here, where Impl is complete; unique_ptr
// needs the full type to delete it.
TestClient::~TestClient() = default;
TestClient::TestClient(TestClient&&) noexcept = default;

TestClient& TestClient::with_header(std::string name, std::string value) & {
  // The erase compares against `name`, so it must run before the next statement moves `name` away.
  std::erase_if(impl_->default_headers,
                [&](const auto& existing) { return same_name(existing.first, name); });
  impl_->default_headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply TestClient::get(std::string_view target, const Fields& headers) {
  return impl_->send("GET", target, "", "", headers);
}

Reply TestClient::head(std::string_view target, const Fields& headers) {
  return impl_->send("HEAD", target, "", "", headers);
}

Reply TestClient::del(std::string_view target, const Fields& headers) {
  return impl_->send("DELETE", target, "", "", headers);
}

Reply TestClient::post_form(std::string_view target, const Fields& form, const Fields& headers) {
  return impl_->send("POST", target, form_encode_pairs(form), "application/x-www-form-urlencoded", headers);
}

Reply TestClient::post_multipart(std::string_view target, const Fields& fields,
                                 const std::vector<File>& files, const Fields& headers) {
  // The boundary is fixed, so no field or file content in a test may contain it as a delimiter
  // line, or the part would end there.
  const std::string boundary = "----dorvas-test-boundary-7c1f0e";
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
            "\r\n";
  }
  for (const File& file : files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file.field + "\"; filename=\"" +
            file.filename + "\"\r\nContent-Type: " + file.content_type + "\r\n\r\n" + file.content + "\r\n";
  }
  // The two dashes after the boundary mark the end of the whole body; the earlier delimiters only
  // start a part.
  body += "--" + boundary + "--\r\n";
  return impl_->send("POST", target, std::move(body), "multipart/form-data; boundary=" + boundary, headers);
}

Reply TestClient::post_json(std::string_view target, const nlohmann::json& body, const Fields& headers) {
  return impl_->send("POST", target, body.dump(), "application/json", headers);
}

Reply TestClient::send(std::string_view method, std::string_view target, std::string body,
                       std::string_view content_type, const Fields& headers) {
  return impl_->send(method, target, std::move(body), content_type, headers);
}

Reply TestClient::follow(Reply reply, std::vector<std::string>* visited, int limit) {
  for (int hop = 0; hop < limit; ++hop) {
    const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 ||
                          reply.status == 307 || reply.status == 308;
    // A redirect status without a Location is handed back as the final answer, since there is
    // nowhere to go.
    if (!redirect || reply.location().empty()) return reply;
    const std::string location = reply.location();
    if (visited != nullptr) visited->push_back(location);
    // The Location is used as the request target unchanged, so each hop goes to this client's own
    // port. Cookies set by one hop are already in the jar for the next.
    reply = get(location);
  }
  ADD_FAILURE() << "more than " << limit << " redirects";
  return reply;
}

Reply TestClient::get_following(std::string_view target, std::vector<std::string>* visited) {
  return follow(get(target), visited);
}

std::optional<std::string> TestClient::cookie(std::string_view name) const {
  const auto found = impl_->cookies.find(std::string(name));
  if (found == impl_->cookies.end()) return std::nullopt;
  return found->second;
}

void TestClient::set_cookie(std::string name, std::string value) {
  impl_->cookies[std::move(name)] = std::move(value);
}

void TestClient::clear_cookies() { impl_->cookies.clear(); }

std::string TestClient::log_in_as(SessionKind kind, std::optional<std::string> request_id) {
  // A client built from a port alone has no application whose session store could be reached, so
  // this is refused before a token is made.
  if (impl_->app == nullptr) throw std::logic_error("log_in_as needs a client of a TestApp");
  std::string token = impl_->app->app().sessions().create(kind, std::move(request_id));
  set_cookie("dorvas_session", token);
  return token;
}

// ---- TestApp -------------------------------------------------------------------------------------------

struct TestApp::Server {
  std::thread thread;
};

TestApp::TestApp() : TestApp(ServerLimits{}) {}

TestApp::TestApp(const ServerLimits& limits) : TestApp(limits, AppOptions{}) {}

TestApp::TestApp(const AppOptions& options) : TestApp(ServerLimits{}, options) {}

AppOptions open_kirstat_options(const std::filesystem::path& folder) {
  AppOptions options;
  options.deferred_prefixes.clear();
  options.kirstat_pdf_dir = folder;
  return options;
}

// LOCALAPPDATA must point at the temporary folder before the folders are reset, the engine
// recreated and the application created, or these steps could work on the environment's own
// folder.
TestApp::TestApp(const ServerLimits& limits, const AppOptions& options)
    : app_data_dir_(folder_.path() / "LocalAppData") {
  // Copied before setenv overwrites it. An empty optional records that the variable was not set,
  // so the destructor can unset it again.
  if (const char* previous = std::getenv("LOCALAPPDATA")) previous_localappdata_ = previous;
  ::setenv("LOCALAPPDATA", app_data_dir_.c_str(), 1);
  reset_app_dirs_for_tests();
  recreate_engine();
  try {
    app_ = create_app(platform_, limits, options);
    // Binding before the thread starts means port_ is set once the constructor returns, and a
    // failed bind is reported on the test's own thread.
    port_ = app_->bind(0);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the application did not start: " << error.what();
    throw;
  }
  server_ = std::make_unique<Server>();
  server_->thread = std::thread([this] {
    // An exception leaving a thread's function would terminate the process, so it is turned into a
    // test failure here.
    try {
      app_->listen();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the server stopped: " << error.what();
    }
  });
}

// Stopping the application lets listen return, and the join waits for that. Only then may app_ be
// released, because the thread uses it through `this`.
TestApp::~TestApp() {
  if (app_) app_->stop();
  if (server_ && server_->thread.joinable()) server_->thread.join();
  app_.reset();
  // The engine keeps pointing at the removed folder until the next TestApp recreates it; recreating it
  // here would create the folders of the restored environment (the user's own application folder).
  dispose_engine();
  if (previous_localappdata_) {
    ::setenv("LOCALAPPDATA", previous_localappdata_->c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
  // Comes after the variable is restored, so that folders looked up later follow the restored
  // environment.
  reset_app_dirs_for_tests();
}

std::string TestApp::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

TestClient TestApp::client() { return TestClient(*this, port_); }

Session TestApp::db() const { return get_db(); }

void TestApp::set_setting(std::string_view key, std::string_view value) {
  Session session = SessionLocal();
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // session.
  dorvas::set_setting(session, key, value);
}

void TestApp::set_setup_completed(bool completed) {
  set_setting("setup_completed", completed ? "true" : "false");
}

void TestApp::mark_password_configured() {
  Session session = SessionLocal();
  authentication_state(session);
  session.update_row(require_table("application_authentication"), AUTHENTICATION_ROW_ID,
                     {{"password_hash", std::string("test-placeholder-not-a-hash")}});
  session.commit();
}

void TestApp::set_password(std::string_view password) {
  Session session = SessionLocal();
  dorvas::set_password(session, password, password);
}

std::int64_t TestApp::add_school_year(std::string_view label, bool setup_completed, bool select) {
  Session session = SessionLocal();
  // Qualified because the member of the same name hides the namespace function. The year is
  // committed before the optional selection, so with `select` false it is stored and the current
  // selection stays as it was.
  const std::int64_t id = testing::add_school_year(session, std::string(label), setup_completed);
  session.commit();
  if (select) select_school_year_workspace(session, id, MakeCurrent::yes);
  return id;
}

// Both settings are written in one session and covered by a single commit.
void TestApp::clear_school_year_selection() {
  Session session = SessionLocal();
  write_setting(session, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID, "");
  write_setting(session, setting_keys::CURRENT_SCHOOL_YEAR_WORKSPACE_ID, "");
  session.commit();
}

std::string raw_exchange(int port, std::string_view bytes, int wait_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Leaves the sending loop only. A server may answer and close before taking all the bytes,
      // and that answer is still read below.
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    char buffer[4096];
    pollfd watch{fd, POLLIN, 0};
    // The wait starts afresh after each piece received: with 1000 ms, a server sending something
    // every 900 ms keeps the loop going. A result of 0 is the time-out, and a closed connection
    // shows up as a recv of 0.
    while (::poll(&watch, 1, wait_ms) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

}  // namespace dorvas::testing
