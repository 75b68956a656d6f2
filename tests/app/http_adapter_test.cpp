// The seam to the HTTP library and the test client, against a bare server whose handler echoes what the
// adapter made of each request.

#include "app/app/http_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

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

TEST(HttpAdapter, JsonBodiesStayRaw) {
  EchoServer server;
  TestClient client(server.port());
  const ordered_json echo = client.post_json("/api/thing", {{"ok", true}}).json();
  EXPECT_EQ(echo["body"], R"({"ok":true})");
  EXPECT_EQ(echo["form"], ordered_json::array());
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
