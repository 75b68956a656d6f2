// A guarded page through the real HTTP stack on loopback: the dashboard requested by a logged-in browser,
// so every request passes the loopback check, both guards (each with its short database session), the
// request's own session and the full page context, and the layout rendering. Measured with 1 and with 8
// concurrent clients on keep-alive connections, and the page rendering alone in process.
//
// Run: build/bench/http_bench --benchmark_min_time=2   (a Release build gives the figures worth quoting)

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app/application.h"
#include "app/app/database_guard_facts.h"
#include "app/app/database_page_context.h"
#include "app/app/page_context.h"
#include "app/app/templates.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/platform/headless_platform.h"
#include "app/services/authentication/authentication.h"

namespace dorvas {
namespace {

// The application in a temporary application folder, set up as a finished installation with a password
// and one school year, served from a background thread for the whole run.
class BenchApp {
 public:
  BenchApp() {
    char pattern[] = "/tmp/dorvas-http-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    ::setenv("LOCALAPPDATA", folder_.c_str(), 1);
    reset_app_dirs_for_tests();
    recreate_engine();
    app_ = create_app(platform_);
    port_ = app_->bind(0);
    thread_ = std::thread([this] { app_->listen(); });

    Session session = SessionLocal();
    set_setting(session, "setup_completed", "true");
    set_setting(session, "institution_name", "Kossuth Lajos Gimnázium");
    authentication_state(session);
    session.update_row(*find_table("application_authentication"), AUTHENTICATION_ROW_ID,
                       {{"password_hash", std::string("bench-placeholder")}});
    session.commit();
    const auto year = create_school_year_workspace(session, "Kossuth Lajos Gimnázium", "2026/2027");
    session.update_row(
        *find_table("school_year_workspaces"), year.workspace.id,
        {{"ktan_import_completed", true}, {"kped_import_completed", true}, {"setup_completed", true}});
    session.commit();
    token_ = app_->sessions().create(SessionKind::authenticated);
  }
  ~BenchApp() {
    app_->stop();
    thread_.join();
    app_.reset();
    dispose_engine();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  std::filesystem::path folder_;
  HeadlessPlatform platform_;
  std::unique_ptr<Application> app_;
  int port_ = 0;
  std::thread thread_;
  std::string token_;
};

BenchApp& bench_app() {
  static BenchApp app;
  return app;
}

// A browser-like keep-alive connection: sends one GET, reads the answer by its Content-Length, and
// reconnects when the server closes the connection (it ends keep-alive after a few requests).
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { close_socket(); }

  // The status of the answer; 0 when the exchange failed.
  int get(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) return 0;
      if (send_all(request)) {
        if (const int status = read_response(); status != 0) return status;
      }
      close_socket();
    }
    return 0;
  }

 private:
  bool open() {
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
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  bool send_all(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int read_response() {
    std::size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    const int status = std::atoi(buffer_.c_str() + 9);
    const std::string head = buffer_.substr(0, header_end);
    std::size_t length = 0;
    if (const std::size_t at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(head.substr(at + 16));
    }
    const bool closes = head.find("Connection: close") != std::string::npos;
    while (buffer_.size() < header_end + 4 + length) {
      if (!fill()) return 0;
    }
    buffer_.erase(0, header_end + 4 + length);
    if (closes) close_socket();
    return status;
  }

  int port_;
  int fd_ = -1;
  std::string buffer_;
};

void BM_GuardedDashboardOverHttp(benchmark::State& state) {
  BenchApp& app = bench_app();
  const std::string request = "GET /dashboard HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                              "\r\nAccept: text/html\r\nCookie: dorvas_session=" + app.token() +
                              "\r\nConnection: keep-alive\r\n\r\n";
  Connection connection(app.port());
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (connection.get(request) != 200) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] =
      benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GuardedDashboardOverHttp)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The dashboard page in process: the page context through a request session and the layout rendering.
void BM_RenderDashboardPage(benchmark::State& state) {
  bench_app();
  const Templates templates(templates_dir());
  const PageRequest request{"/dashboard", {}};
  for (auto _ : state) {
    Session session = get_db();
    DatabasePageContextSources sources(session);
    const nlohmann::json context = _context(request, sources, "dashboard", "Kezdőlap", nullptr);
    benchmark::DoNotOptimize(templates.render_page("dashboard.html", context));
  }
}
BENCHMARK(BM_RenderDashboardPage)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The layout rendering alone, over a context built once.
void BM_RenderLayoutOnly(benchmark::State& state) {
  bench_app();
  const Templates templates(templates_dir());
  Session session = get_db();
  DatabasePageContextSources sources(session);
  const nlohmann::json context =
      _context(PageRequest{"/dashboard", {}}, sources, "dashboard", "Kezdőlap", nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(templates.render_page("dashboard.html", context));
}
BENCHMARK(BM_RenderLayoutOnly)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// What the two guards read for a logged-in page request: two short sessions.
void BM_GuardFactsOfAPageRequest(benchmark::State& state) {
  bench_app();
  for (auto _ : state) {
    DatabaseGuardFacts facts([] { return SessionLocal(); });
    benchmark::DoNotOptimize(facts.school_year());
    benchmark::DoNotOptimize(facts.login());
  }
}
BENCHMARK(BM_GuardFactsOfAPageRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dorvas
