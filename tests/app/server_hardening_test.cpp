// The served application against hostile clients over real loopback sockets: idle and slow connections,
// bodies refused from their headers, bodies too large to hold, and the headers of every answer. The
// server's deadlines are shortened through its limits, so each case takes a few seconds at most.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app/http_adapter.h"
#include "app/db/settings.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;
using Clock = std::chrono::steady_clock;

ServerLimits short_limits() {
  ServerLimits limits;
  limits.header_deadline = 1000ms;
  limits.idle_timeout = 1s;
  return limits;
}

// A raw loopback connection: what a browser or a hostile program may send, byte by byte.
class RawSocket {
 public:
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(RawSocket&& other) noexcept : fd_(other.fd_), connected_(other.connected_) { other.fd_ = -1; }
  RawSocket(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What arrives until the peer closes or `wait` passes without a byte.
  std::string receive(std::chrono::milliseconds wait) {
    std::string received;
    char buffer[4096];
    pollfd watch{fd_, POLLIN, 0};
    while (::poll(&watch, 1, static_cast<int>(wait.count())) > 0) {
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }
  // True once the server has closed the connection (waiting at most `wait`).
  bool closed_by_server(std::chrono::milliseconds wait) {
    receive(wait);
    return closed_;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string host_of(const TestApp& app) { return "127.0.0.1:" + std::to_string(app.port()); }

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(ServerHardening, IdleAndDrippingConnectionsNeitherStarveOthersNorStayOpen) {
  TestApp app(short_limits());
  app.mark_password_configured();
  std::vector<RawSocket> idle;
  for (int i = 0; i < 200; ++i) {
    idle.emplace_back(app.port());
    ASSERT_TRUE(idle.back().connected());
  }
  std::vector<RawSocket> dripping;
  for (int i = 0; i < 50; ++i) dripping.emplace_back(app.port());
  const std::string header = "GET /login HTTP/1.1\r\nHost: " + host_of(app) + "\r\nX-Slow: ";
  for (std::size_t step = 0; step < 3; ++step) {
    for (RawSocket& socket : dripping) socket.send(header.substr(step, 1));
    std::this_thread::sleep_for(50ms);
  }

  const Clock::time_point start = Clock::now();
  const Reply reply = app.client().get("/login");
  const auto took = Clock::now() - start;
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(took, 1s) << "answered in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";

  // Bounded drip: a byte every 200 ms for 2.5 s, well past the 1 s header deadline.
  std::size_t sent = 3;
  for (int round = 0; round < 12; ++round) {
    for (RawSocket& socket : dripping) socket.send(header.substr(sent % header.size(), 1));
    ++sent;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(idle.front().closed_by_server(500ms)) << "an idle connection is closed after the deadline";
  EXPECT_TRUE(idle.back().closed_by_server(500ms));
  EXPECT_TRUE(dripping.front().closed_by_server(500ms)) << "a header that never ends is cut off";
  EXPECT_EQ(app.client().get("/login").status, 200);
}

TEST(ServerHardening, AKeepAliveConnectionServesRequestsAndClosesWhenLeftIdle) {
  TestApp app(short_limits());
  app.mark_password_configured();
  RawSocket socket(app.port());
  const std::string request = "GET /login HTTP/1.1\r\nHost: " + host_of(app) + "\r\n\r\n";
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(socket.send(request));
    EXPECT_EQ(status_line(socket.receive(300ms)), "HTTP/1.1 200 OK") << "request " << i;
  }
  EXPECT_TRUE(socket.closed_by_server(2500ms));
}

struct HeaderRefusalCase {
  std::string name;
  std::string method_and_path;
  bool logged_in;
  std::string content_length;
  std::string expected_status;
  std::string content_type = "multipart/form-data; boundary=x";
};

// Each request is refused from its header. One that declares a huge body and sends none of it gets its
// answer from the header alone; a small one (16 MiB at most) is answered once its body, thrown away, is in.
TEST(ServerHardening, RequestsAreRefusedFromTheirHeadersBeforeTheBody) {
  constexpr std::string_view kForm = "application/x-www-form-urlencoded";
  const std::vector<HeaderRefusalCase> cases = {
      {"restore without a session", "POST /data/restore", false, "314572800", "HTTP/1.1 303 See Other"},
      {"upload without a session", "POST /uploads/student", false, "2147483648", "HTTP/1.1 303 See Other"},
      {"upload beyond every limit", "POST /uploads/student", true, "3221225472",
       "HTTP/1.1 413 Content Too Large"},
      {"form beyond its limit", "POST /settings", true, "104857600", "HTTP/1.1 413 Content Too Large"},
      // The upload routes take a file in a multipart form and nothing else, whatever its size.
      {"plain upload", "POST /uploads/student", true, "2147483648", "HTTP/1.1 415 Unsupported Media Type",
       "application/octet-stream"},
      {"form to an upload", "POST /uploads/student", true, "100", "HTTP/1.1 415 Unsupported Media Type",
       std::string(kForm)},
      {"plain restore", "POST /data/restore", true, "2147483648", "HTTP/1.1 415 Unsupported Media Type",
       std::string(kForm)},
      {"plain timetable source", "POST /timetable/import/ttf", true, "2147483648",
       "HTTP/1.1 415 Unsupported Media Type", "application/json"},
      {"upload without a content type", "POST /uploads/student", true, "2147483648",
       "HTTP/1.1 415 Unsupported Media Type", ""},
      // Any other body that is no multipart form is a form or JSON of a page script, and small.
      {"form beyond the plain limit", "POST /settings", true, "1048577", "HTTP/1.1 413 Content Too Large",
       std::string(kForm)},
      {"JSON beyond the plain limit", "POST /api/timetable/edit/availability", true, "2147483648",
       "HTTP/1.1 413 Content Too Large", "application/json"},
  };
  TestApp app(short_limits());
  app.mark_password_configured();
  app.set_setup_completed(true);
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  const std::string token = browser.log_in_as(SessionKind::authenticated);
  for (const HeaderRefusalCase& c : cases) {
    RawSocket socket(app.port());
    std::string head = c.method_and_path + " HTTP/1.1\r\nHost: " + host_of(app) +
                       "\r\nContent-Length: " + c.content_length + "\r\n";
    if (!c.content_type.empty()) head += "Content-Type: " + c.content_type + "\r\n";
    if (c.logged_in) head += "Cookie: dorvas_session=" + token + "\r\n";
    head += "\r\n";
    if (const std::uint64_t length = std::stoull(c.content_length); length <= 16 * 1024 * 1024)
      head += std::string(length, 'a');
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(socket.send(head));
    const std::string answer = socket.receive(1000ms);
    EXPECT_EQ(status_line(answer), c.expected_status) << c.name;
    EXPECT_LT(Clock::now() - start, 2s) << c.name;
  }
}

TEST(ServerHardening, AChunkedBodyWithoutEndIsCutOffAtItsLimit) {
  TestApp app(short_limits());
  app.mark_password_configured();
  app.set_setup_completed(true);
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  const std::string token = browser.log_in_as(SessionKind::authenticated);
  RawSocket socket(app.port());
  ASSERT_TRUE(socket.send("POST /settings HTTP/1.1\r\nHost: " + host_of(app) +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
                          "chunked\r\nCookie: dorvas_session=" +
                          token + "\r\n\r\n"));
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
  int sent_mib = 0;
  while (sent_mib < 64 && socket.send(chunk)) ++sent_mib;  // 64 MiB at most, the limit is 1
  EXPECT_LT(sent_mib, 64) << "the server kept reading";
  EXPECT_TRUE(socket.closed_by_server(1000ms));
  EXPECT_EQ(app.client().get("/login").status, 200);
}

struct WholeBodyRefusalCase {
  std::string name;
  std::string head;  // the request line and the headers but Host, Content-Length and the cookie
  bool logged_in;
  std::string expected_status;
};

// A client that sends its whole body before it reads its answer (as plain HTTP clients do) must read the
// refusal, every time: answered in the middle of the body and closed, the connection was reset under it.
TEST(ServerHardening, ARefusalReachesAClientThatSendsItsWholeBodyFirst) {
  const std::vector<WholeBodyRefusalCase> cases = {
      {"JSON beyond the plain limit",
       "POST /api/timetable/edit/availability HTTP/1.1\r\nContent-Type: application/json\r\n", true,
       "HTTP/1.1 413 Content Too Large"},
      {"form from another site",
       "POST /settings HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Sec-Fetch-Site: cross-site\r\n",
       true, "HTTP/1.1 403 Forbidden"},
      {"form without a session",
       "POST /settings HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n", false,
       "HTTP/1.1 303 See Other"},
  };
  TestApp app;
  app.mark_password_configured();
  app.set_setup_completed(true);
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  const std::string token = browser.log_in_as(SessionKind::authenticated);
  // A form whose one field would change a setting, padded beyond the 1 MiB limit of a plain body.
  const std::string body = "institution_name=Idegen&padding=" + std::string(2 * 1024 * 1024, 'a');
  for (const WholeBodyRefusalCase& c : cases) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      RawSocket socket(app.port());
      ASSERT_TRUE(socket.connected());
      std::string request =
          c.head + "Host: " + host_of(app) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
      if (c.logged_in) request += "Cookie: dorvas_session=" + token + "\r\n";
      request += "Connection: close\r\n\r\n" + body;
      EXPECT_TRUE(socket.send(request)) << c.name << ", attempt " << attempt << ": the body was cut off";
      EXPECT_EQ(status_line(socket.receive(2000ms)), c.expected_status) << c.name << ", attempt " << attempt;
    }
  }
  Session session = app.db();
  EXPECT_NE(get_setting(session, "institution_name", ""), "Idegen") << "no refused form was taken";
}

// A chunked body that outgrows its limit is refused as one declared too large, once it has ended.
TEST(ServerHardening, AChunkedBodyBeyondItsLimitIsAnsweredWhenItEnds) {
  TestApp app(short_limits());
  app.mark_password_configured();
  app.set_setup_completed(true);
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  const std::string token = browser.log_in_as(SessionKind::authenticated);
  RawSocket socket(app.port());
  std::string request = "POST /settings HTTP/1.1\r\nHost: " + host_of(app) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
                        "chunked\r\nCookie: dorvas_session=" +
                        token + "\r\n\r\n";
  for (int i = 0; i < 2; ++i) request += "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
  request += "0\r\n\r\n";
  ASSERT_TRUE(socket.send(request));
  EXPECT_EQ(status_line(socket.receive(2000ms)), "HTTP/1.1 413 Content Too Large");
}

TEST(ServerHardening, AnOversizedWorkbookGetsItsMessageAndIsNotKept) {
  TestApp app;
  app.mark_password_configured();
  app.set_setup_completed(true);
  app.add_school_year("2025/2026", true);
  TestClient browser = app.client();
  browser.log_in_as(SessionKind::authenticated);
  const std::string workbook(26 * 1024 * 1024, 'x');
  const Reply reply =
      browser.post_multipart("/uploads/student", {}, {{"file", "tanulok.xlsx", workbook, ""}});
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(reply.location(), "/imports");
  Session session = app.db();
  EXPECT_EQ(get_setting(session, "import_last_message", ""),
            "A kiválasztott fájl túl nagy: legfeljebb 25 MB tölthető fel.");
  EXPECT_TRUE(std::filesystem::is_empty(app.app_data_dir() / "DORVAS" / "uploads"));
  EXPECT_TRUE(std::filesystem::is_empty(app.app_data_dir() / "DORVAS" / "incoming"));
}

TEST(ServerHardening, PagesAndJsonAnswersCarryTheSecurityHeaders) {
  TestApp app;
  app.mark_password_configured();
  const std::vector<Reply> replies = {app.client().get("/login"), app.client().as_json().get("/dashboard")};
  ASSERT_EQ(replies[0].status, 200);
  ASSERT_EQ(replies[1].status, 401);
  ASSERT_THAT(replies[1].content_type(), ::testing::StartsWith("application/json"));
  for (const Reply& reply : replies) {
    EXPECT_EQ(
        reply.header("Content-Security-Policy"),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
        "frame-ancestors 'none'");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  }
  const Reply style = app.client().get("/static/css/base.css");
  EXPECT_EQ(style.header("X-Content-Type-Options"), "nosniff");
  // Our own files hold no personal data: kept by the browser, and under their plain address asked for again.
  EXPECT_EQ(style.header("Cache-Control"), "no-cache");
}

}  // namespace
}  // namespace dorvas
