/*
 * Runs wait_for_server against loopback ports in three states: a server that starts late, a port
 * where nothing listens, and a server that answers only errors. Each of these tests passes a
 * ServerFailures and a time limit, then checks how the wait ended, by a plain return or by a
 * LauncherError with its exact text. DelayedServer plays the late and the failing server and
 * counts the hits on "/ready", so a test can tell that the redirect was followed or the probe
 * repeated.
 */
#include "desktop_launcher/readiness_probe.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "desktop_launcher/failure_report.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::read_file;

std::string base_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A server on `port` that starts listening only after `delay`; "/" redirects to "/ready".
class DelayedServer {
 public:
  DelayedServer(int port, std::chrono::milliseconds delay, int ready_status) {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "/ready");
    });
    server_.Get("/ready", [this, ready_status](const httplib::Request&, httplib::Response& res) {
      ++ready_hits;
      res.status = ready_status;
      res.set_content("ok", "text/plain");
    });
    // The delay runs on the server's own thread, so the constructor returns at once and the probe
    // can begin while nothing listens yet.
    thread_ = std::thread([this, port, delay] {
      std::this_thread::sleep_for(delay);
      server_.listen("127.0.0.1", port);
    });
  }
  // A stop() that came before listen() had begun would have no effect and join() would then block,
  // so wait until the server runs.
  ~DelayedServer() {
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
    server_.stop();
    thread_.join();
  }
  // Raised on the server's threads and read on the test's, hence atomic.
  std::atomic<int> ready_hits{0};

 private:
  httplib::Server server_;
  std::thread thread_;
};

TEST(ReadinessProbe, WaitsForAServerThatStartsLateAndFollowsItsRedirect) {
  const int port = free_loopback_port();
  DelayedServer server(port, 700ms, 200);
  ServerFailures failures;
  const auto started = Clock::now();
  wait_for_server(base_url(port), failures, 20s);
  // The 700 ms began in the constructor, slightly before `started`, so the bound leaves 100 ms of
  // slack.
  EXPECT_GE(Clock::now() - started, 600ms);
  EXPECT_GE(server.ready_hits.load(), 1) << "the redirect from / was followed";
}

TEST(ReadinessProbe, FailedServerThreadEndsTheWaitAtOnce) {
  const int port = free_loopback_port();  // nothing will listen here
  ServerFailures failures;
  std::thread failing([&] {
    std::this_thread::sleep_for(300ms);
    failures.append("kind: std::runtime_error\nmessage: bind failed\n");
  });
  const auto started = Clock::now();
  try {
    wait_for_server(base_url(port), failures, 30s);
    ADD_FAILURE() << "the probe must fail";
  } catch (const LauncherError& e) {
    EXPECT_STREQ(
        e.what(),
        "A DORVAS helyi kiszolgáló hibával leállt:\nkind: std::runtime_error\nmessage: bind failed\n");
  }
  failing.join();
  // The failure arrives after about 300 ms; 3 s allows for a busy machine and is still far below
  // the limit.
  EXPECT_LT(Clock::now() - started, 3s) << "not the 30 s time-out";
}

TEST(ReadinessProbe, ServerAnsweringOnlyErrorsTimesOutAndLogsTheTimeOutText) {
  testing::ScopedLocalAppData local;
  const int port = free_loopback_port();
  DelayedServer server(port, 0ms, 500);
  ServerFailures failures;
  const std::string expected = "A DORVAS helyi kiszolgáló nem indult el időben.\n\nRészletek: " +
                               (local.dorvas() / "logs" / "desktop_launcher_error.log").string();
  try {
    wait_for_server(base_url(port), failures, 1500ms);
    ADD_FAILURE() << "an error status is never ready";
  } catch (const LauncherError& e) {
    EXPECT_EQ(e.what(), expected);
  }
  EXPECT_GE(server.ready_hits.load(), 2) << "probed again after each failure";
  EXPECT_EQ(read_file(launcher_error_log_path()), expected);
}

TEST(FreeLoopbackPort, GivesAPortThatCanBeBound) {
  const int port = free_loopback_port();
  EXPECT_GT(port, 0);
  httplib::Server server;
  EXPECT_TRUE(server.bind_to_port("127.0.0.1", port));
}

}  // namespace
}  // namespace dorvas
