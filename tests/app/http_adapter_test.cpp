// The seam to the HTTP library and the test client, against a bare server whose handler echoes what the
// adapter made of each request.

#include "app/app/http_adapter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app/request.h"
#include "app/app/response.h"
#include "tests/support/http_harness.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using nlohmann::ordered_json;
using testing::Reply;
using testing::TestClient;

ordered_json pairs(const QueryParams& params) {
  ordered_json list = ordered_json::array();
  for (const auto& [key, value] : params) list.push_back({key, value});
  return list;
}

// Holds every request for "/slow" in its handler while closed (at most 5 s, so a failing test ends).
struct SlowGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int waiting = 0;
};
SlowGate slow_gate;

Response echo(Request request) {
  if (request.path == "/slow") {
    std::unique_lock lock(slow_gate.mutex);
    ++slow_gate.waiting;
    slow_gate.changed.notify_all();
    slow_gate.changed.wait_for(lock, std::chrono::seconds(5), [] { return slow_gate.open; });
    --slow_gate.waiting;
  }
  if (request.path == "/thread") {
    return Response::text(std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  }
  ordered_json files = ordered_json::array();
  for (const UploadedFile& file : request.files) {
    files.push_back({file.field, file.filename, file.content_type, file.read(1 << 20), file.size});
  }
  Response response = Response::json(ordered_json{{"method", request.method},
                                                  {"path", request.path},
                                                  {"target", request.target},
                                                  {"query", pairs(request.query)},
                                                  {"form", pairs(request.form)},
                                                  {"files", files},
                                                  {"body", request.body},
                                                  {"cookie", request.cookie("jar").value_or("-")}});
  if (request.path == "/set-cookie") {
    response.add_header("Set-Cookie", "jar=filled; HttpOnly; Path=/; SameSite=Strict");
    response.add_header("Set-Cookie", "other=1; Path=/");
  }
  if (request.path == "/clear-cookie") {
    response.add_header("Set-Cookie", "jar=; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/");
  }
  if (request.path == "/redirect") {
    response.status = 303;
    response.set_header("Location", "/landing?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik");
  }
  return response;
}

// Below "/refused" the header step answers 403; file parts are stored up to 8 bytes, bodies up to 64 KiB.
Admission admit(const Request& head) {
  Admission admission{std::nullopt, BodyLimits{64 * 1024, 8}};
  if (head.path.starts_with("/refused")) admission.refusal = Response::text("nem", 403);
  return admission;
}

class EchoServer {
 public:
  explicit EchoServer(ServerLimits limits = {}) : server_(limits, spool_.path() / "incoming", admit, echo) {
    port_ = server_.bind(0);
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  const std::filesystem::path& spool_dir() const { return spool_.path(); }

 private:
  testing::TempDir spool_;
  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpAdapter, QueryInAddressOrderAndTheDecodedPath) {
  EchoServer server;
  TestClient client(server.port());
  const ordered_json echo = client.get("/caf%C3%A9/list?b=2&a=x+y&b=3&c=%2F").json();
  EXPECT_EQ(echo["method"], "GET");
  EXPECT_EQ(echo["path"], "/café/list");
  EXPECT_EQ(echo["target"], "/caf%C3%A9/list?b=2&a=x+y&b=3&c=%2F");
  EXPECT_EQ(echo["query"].dump(), R"([["b","2"],["a","x y"],["b","3"],["c","/"]])");
}

// The path is decoded as a whole: a %00 stays in it as a NUL for the pipeline to refuse, instead of cutting
// it short; "+" is a plus in a path, unlike in a query.
TEST(HttpAdapter, ThePathIsDecodedWholeWithItsNul) {
  EchoServer server;
  TestClient client(server.port());
  struct Case {
    std::string target;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"/cards/2%00", std::string("/cards/2\0", 9)},
      {"/cards/2%00x?a=%00", std::string("/cards/2\0x", 10)},
      // Sent raw, the NUL cuts the target in the library; what followed it is lost, the NUL is kept.
      {std::string("/cards/2\0x", 10), std::string("/cards/2\0", 9)},
      {std::string("/cards/2?a=1\0x", 14), "/cards/2"},
      {"/a+b%2Bc%zz%4", "/a+b+c%zz%4"},
      {"/t%C3%A9rem%FF", "/t\xC3\xA9rem\xFF"},
  };
  for (const Case& c : cases) {
    const Reply reply = client.get(c.target);
    ASSERT_EQ(reply.status, 200) << c.target;
    // The echo's JSON writes a byte that is not UTF-8 as U+FFFD.
    const std::string expected =
        ordered_json(c.path).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    EXPECT_EQ(reply.json()["path"].dump(), expected) << c.target;
  }
}

TEST(HttpAdapter, UrlencodedFormsBecomeFormFields) {
  EchoServer server;
  TestClient client(server.port());
  const ordered_json echo =
      client.post_form("/save?from=query", {{"name", "Kovács Éva"}, {"return_to", "/students?q=a&b"}}).json();
  EXPECT_EQ(echo["form"].dump(), R"([["name","Kovács Éva"],["return_to","/students?q=a&b"]])");
  EXPECT_EQ(echo["query"].dump(), R"([["from","query"]])") << "query and form stay apart";
}

TEST(HttpAdapter, MultipartPartsSplitIntoFieldsAndFiles) {
  EchoServer server;
  TestClient client(server.port());
  const ordered_json echo =
      client
          .post_multipart(
              "/upload", {{"mode", "replace"}},
              {{"file", "tanulók.xlsx", std::string("PK\x03\x04\0binary", 11), "application/zip"}})
          .json();
  EXPECT_EQ(echo["form"].dump(), R"([["mode","replace"]])");
  ASSERT_EQ(echo["files"].size(), 1u);
  EXPECT_EQ(echo["files"][0][0], "file");
  EXPECT_EQ(echo["files"][0][1], "tanulók.xlsx");
  EXPECT_EQ(echo["files"][0][2], "application/zip");
  EXPECT_EQ(echo["files"][0][3].get<std::string>(), std::string("PK\x03\x04\0bin", 8))
      << "stored up to the file limit";
  EXPECT_EQ(echo["files"][0][4], 11) << "the size as sent";
  EXPECT_TRUE(std::filesystem::is_empty(server.spool_dir() / "incoming")) << "spool files are removed";
}

TEST(HttpAdapter, EmptyFieldsAndEmptyFilesArriveAsSent) {
  EchoServer server;
  TestClient client(server.port());
  const ordered_json echo =
      client.post_multipart("/upload", {{"note", ""}, {"mode", "x"}}, {{"file", "ures.xlsx", "", ""}}).json();
  EXPECT_EQ(echo["form"].dump(), R"([["note",""],["mode","x"]])");
  ASSERT_EQ(echo["files"].size(), 1u);
  EXPECT_EQ(echo["files"][0][1], "ures.xlsx");
  EXPECT_EQ(echo["files"][0][4], 0);
}

TEST(HttpAdapter, TheHeaderStepRefusesBeforeTheBodyAndLimitsIt) {
  EchoServer server;
  TestClient client(server.port());
  const Reply refused = client.post_form("/refused", {{"a", "b"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "nem");
  EXPECT_EQ(client.post_form("/ok", {{"a", std::string(100 * 1024, 'x')}}).status, 413);
  EXPECT_EQ(client.get("/ok").status, 200) << "a refusal leaves the server serving";
}

struct BodilessCase {
  std::string method;
  std::string target;
  int status;
  std::string handled_as;  // the method the handler saw, or empty when the header step refused
};

// Requests without a body take the header step and the handler together: the refusal still wins and the
// handler sees the request as sent.
TEST(HttpAdapter, RequestsWithoutABodyAreAdmittedBeforeTheyAreHandled) {
  const std::vector<BodilessCase> cases = {
      {"GET", "/refused/page", 403, ""},  {"HEAD", "/refused", 403, ""},
      {"DELETE", "/refused/7", 403, ""},  {"GET", "/ok?a=1", 200, "GET"},
      {"DELETE", "/ok/7", 200, "DELETE"}, {"POST", "/ok/empty", 200, "POST"},  // Content-Length: 0
  };
  EchoServer server;
  TestClient client(server.port());
  for (const BodilessCase& c : cases) {
    const Reply reply = c.method == "GET"      ? client.get(c.target)
                        : c.method == "HEAD"   ? client.head(c.target)
                        : c.method == "DELETE" ? client.del(c.target)
                                               : client.send(c.method, c.target, "", "text/plain");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    if (c.handled_as.empty()) {
      if (c.method != "HEAD") {
        EXPECT_EQ(reply.body, "nem") << c.method << " " << c.target;
      }
    } else {
      EXPECT_EQ(reply.json()["method"], c.handled_as) << c.target;
      EXPECT_EQ(reply.json()["target"], c.target);
    }
  }
}

// Writes run on the worker threads: while one is held in its handler, pages of other connections are
// answered, even by a single polling thread.
TEST(HttpAdapter, AHeldWriteHoldsUpNoPageOfAnotherConnection) {
  const std::vector<std::string> slow_methods = {"POST", "DELETE"};
  ServerLimits limits;
  limits.polling_threads = 1;
  EchoServer server(limits);
  for (const std::string& method : slow_methods) {
    {
      std::lock_guard lock(slow_gate.mutex);
      slow_gate.open = false;
    }
    int slow_status = 0;
    std::thread slow([&] {
      TestClient client(server.port());
      slow_status =
          method == "POST" ? client.post_form("/slow", {{"a", "b"}}).status : client.del("/slow").status;
    });
    {
      std::unique_lock lock(slow_gate.mutex);
      ASSERT_TRUE(slow_gate.changed.wait_for(lock, std::chrono::seconds(5), [] {
        return slow_gate.waiting > 0;
      })) << method;
    }
    TestClient pages(server.port());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pages.get("/ok").status, 200) << method;
    {
      std::lock_guard lock(slow_gate.mutex);
      EXPECT_EQ(slow_gate.waiting, 1) << method << ": still held while the pages were answered";
      slow_gate.open = true;
    }
    slow_gate.changed.notify_all();
    slow.join();
    EXPECT_EQ(slow_status, 200) << method;
  }
}

// One user's writes come one after another: they keep to one warm worker thread, and a write held in its
// handler leaves the others free for the next.
TEST(HttpAdapter, WritesOneAfterAnotherRunOnOneWorkerAndAHeldOneLeavesTheOthersFree) {
  EchoServer server;
  TestClient client(server.port());
  std::set<std::string> threads;
  for (int i = 0; i < 12; ++i) {
    const Reply reply = client.post_form("/thread", {{"i", std::to_string(i)}});
    ASSERT_EQ(reply.status, 200);
    threads.insert(reply.body);
  }
  // The worker that answered one may not yet be back among the idle when the next arrives, so a second
  // one may take turns with it; handed round in turn they would be twelve.
  EXPECT_LE(threads.size(), 3u) << "writes one after another were handed round the worker threads";

  {
    std::lock_guard lock(slow_gate.mutex);
    slow_gate.open = false;
  }
  int slow_status = 0;
  std::thread slow([&] { slow_status = TestClient(server.port()).post_form("/slow", {{"a", "b"}}).status; });
  {
    std::unique_lock lock(slow_gate.mutex);
    ASSERT_TRUE(
        slow_gate.changed.wait_for(lock, std::chrono::seconds(5), [] { return slow_gate.waiting > 0; }));
  }
  std::set<std::string> while_held;
  for (int i = 0; i < 3; ++i) {
    const Reply reply = client.post_form("/thread", {{"i", std::to_string(i)}});
    EXPECT_EQ(reply.status, 200);
    while_held.insert(reply.body);
  }
  {
    std::lock_guard lock(slow_gate.mutex);
    EXPECT_EQ(slow_gate.waiting, 1) << "still held while the other writes were answered";
    slow_gate.open = true;
  }
  slow_gate.changed.notify_all();
  slow.join();
  EXPECT_EQ(slow_status, 200);
  EXPECT_LE(while_held.size(), 2u);
}

TEST(HttpAdapter, JsonBodiesStayRaw) {
  EchoServer server;
  TestClient client(server.port());
  const ordered_json echo = client.post_json("/api/thing", {{"ok", true}}).json();
  EXPECT_EQ(echo["body"], R"({"ok":true})");
  EXPECT_EQ(echo["form"], ordered_json::array());
}

// A connection to 127.0.0.1:`port` that sends nothing; `error` is the connect's errno (0: connected).
struct IdleConnection {
  int fd = -1;
  int error = 0;
  explicit IdleConnection(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) error = errno;
  }
  ~IdleConnection() {
    if (fd >= 0) ::close(fd);
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
};

// Starts and stops in one run of the clean-stop test: a few for every run of the suite, which stays quick;
// DORVAS_STOP_CYCLES=1000 makes the long run that shows the stop never races the library.
int stop_cycles() {
  const char* value = std::getenv("DORVAS_STOP_CYCLES");
  const int cycles = value ? std::atoi(value) : 0;
  return cycles > 0 ? cycles : 10;
}

// One start and stop of a server with the default polling threads, while a client for each of them fetches
// pages, a write is held in its handler (its connection suspended) and idle connections are open.
void start_and_stop(int cycle, std::atomic<int>& pages_answered) {
  SCOPED_TRACE("cycle " + std::to_string(cycle));
  testing::TempDir spool;
  HttpServer server(ServerLimits{}, spool.path() / "incoming", admit, echo);
  const int port = server.bind(0);
  ASSERT_GT(port, 0);
  std::atomic<bool> serve_returned = false;
  bool served = false;
  std::thread serving([&] {
    served = server.serve();
    serve_returned = true;
  });
  {
    std::lock_guard lock(slow_gate.mutex);
    slow_gate.open = false;
  }
  int held_status = 0;
  std::thread held([&] { held_status = TestClient(port).post_form("/slow", {{"a", "b"}}).status; });
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<IdleConnection>(port));
  std::atomic<bool> fetching = true;
  std::atomic<int> odd_statuses = 0;  // answers other than the page and the stopping notice
  std::vector<std::thread> pages;
  for (unsigned i = 0; i < ServerLimits{}.polling_threads; ++i) {
    pages.emplace_back([&] {
      // A connection of its own for every page, as each new connection wakes every polling thread. The
      // short wait keeps a server that stopped accepting but still listens from holding up the run.
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(std::chrono::seconds(1));
      client.set_read_timeout(std::chrono::seconds(1));
      while (fetching) {
        const httplib::Result page = client.Get("/page");
        if (page && page->status == 200) ++pages_answered;
        if (page && page->status != 200 && page->status != 503) ++odd_statuses;
      }
    });
  }
  bool write_held = false;
  {
    std::unique_lock lock(slow_gate.mutex);
    write_held =
        slow_gate.changed.wait_for(lock, std::chrono::seconds(5), [] { return slow_gate.waiting > 0; });
  }
  server.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(serve_returned) << "serve() returned while a write was still held";
  {
    std::lock_guard lock(slow_gate.mutex);
    slow_gate.open = true;
  }
  slow_gate.changed.notify_all();
  serving.join();
  held.join();
  fetching = false;
  for (std::thread& page : pages) page.join();

  EXPECT_TRUE(write_held);
  EXPECT_TRUE(served);
  EXPECT_EQ(held_status, 200) << "a write in its handler is answered before the server stops";
  EXPECT_EQ(odd_statuses, 0);
  for (const auto& connection : idle) EXPECT_EQ(connection->error, 0);
  EXPECT_EQ(IdleConnection(port).error, ECONNREFUSED) << "the port is closed once serve() returns";
}

// A stop that races the library's polling threads aborts the whole test program, which fails the run.
TEST(HttpAdapter, StopsCleanlyWhileRequestsAreInFlight) {
  const int cycles = stop_cycles();
  std::atomic<int> pages_answered = 0;
  for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle) start_and_stop(cycle, pages_answered);
  EXPECT_GT(pages_answered, 0) << "the stops met no traffic";
}

TEST(TestClientJar, KeepsSetCookiesSendsThemAndForgetsExpiredOnes) {
  EchoServer server;
  TestClient client(server.port());
  EXPECT_EQ(client.get("/").json()["cookie"], "-");
  client.get("/set-cookie");
  EXPECT_EQ(client.cookie("jar"), "filled");
  EXPECT_EQ(client.cookie("other"), "1");
  EXPECT_EQ(client.get("/").json()["cookie"], "filled");
  client.get("/clear-cookie");
  EXPECT_EQ(client.cookie("jar"), std::nullopt);
  EXPECT_EQ(client.get("/").json()["cookie"], "-");
}

TEST(TestClientJar, RedirectsArriveAsSentAndAreFollowedOnRequest) {
  EchoServer server;
  TestClient client(server.port());
  const Reply redirect = client.get("/redirect");
  EXPECT_EQ(redirect.status, 303);
  EXPECT_EQ(redirect.location(), "/landing?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik");
  std::vector<std::string> visited;
  const Reply landed = client.follow(redirect, &visited);
  EXPECT_EQ(visited, std::vector<std::string>{"/landing?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik"});
  EXPECT_EQ(landed.json()["query"].dump(), R"([["toast","Később érkezik"]])");
  EXPECT_EQ(testing::summary(redirect), "303 /landing?toast=K%C3%A9s%C5%91bb+%C3%A9rkezik");
}

}  // namespace
}  // namespace dorvas
