// The checks pages through the real HTTP stack on loopback, over a school year of 5,000 students and
// 20,000 findings (four rules per student, one in five reviewed as "Nem hiba"): the overview, which reads
// every finding of the year; a drill-down page in the middle of a 5,000-record group; the record list
// JSON of a page script; and a search of that group with an accented, upper-case query (folded on both
// sides in process).
//
// Run: build/bench/checks_bench --benchmark_min_time=2   (a Release build gives the figures worth quoting)

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app/application.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/platform/headless_platform.h"
#include "app/services/authentication/authentication.h"
#include "app/services/findings/finding_lifecycle.h"

namespace dorvas {
namespace {

constexpr int kStudents = 5000;
constexpr const char* kGroupPath = "/checks/detail/missing_gender";
constexpr const char* kGroupQuery = "entity_type=student&severity=Kritikus";

const char* const kSurnames[] = {"Kiss", "Nagy", "Szabó", "Tóth", "Horváth", "Varga", "Kovács", "Molnár"};
const char* const kGivenNames[] = {"Éva", "Ádám", "Ödön", "Anna", "Béla", "Zsófia", "Gergő", "Júlia"};

// The application in a temporary folder: a finished installation with one school year holding the
// students and findings above, served from a background thread for the whole run.
class BenchApp {
 public:
  BenchApp() {
    char pattern[] = "/tmp/dorvas-checks-bench-XXXXXX";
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
    authentication_state(session);
    session.update_row(*find_table("application_authentication"), AUTHENTICATION_ROW_ID,
                       {{"password_hash", std::string("bench-placeholder")}});
    session.commit();
    const auto year = create_school_year_workspace(session, "Kossuth Lajos Gimnázium", "2026/2027");
    session.update_row(
        *find_table("school_year_workspaces"), year.workspace.id,
        {{"ktan_import_completed", true}, {"kped_import_completed", true}, {"setup_completed", true}});
    session.commit();
    seed();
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
  std::string request(const std::string& target, const char* accept = "text/html") const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nAccept: " + accept + "\r\nCookie: dorvas_session=" + token_ +
           "\r\nConnection: keep-alive\r\n\r\n";
  }

 private:
  void seed() {
    Session session = get_db();
    const TableDef& students = *find_table("students");
    const TableDef& findings = *find_table("data_quality_issues");
    for (int i = 0; i < kStudents; ++i) {
      const std::string name =
          std::string(kSurnames[i % 8]) + " " + kGivenNames[(i / 8) % 8] + " " + std::to_string(i);
      const std::int64_t id = session.insert(
          students, {{"full_name", name}, {"education_id", std::to_string(71000000000LL + i)}, {"age", 45}});
      add_finding(session, "student", id, "missing_gender", "Kritikus", "gender");
      add_finding(session, "student", id, "missing_service_type", "Figyelmeztetés", "service_type");
      add_finding(session, "student", id, "unusual_age", "Gyanús adat", "age", Value(),
                  Value{std::int64_t{45}});
      const auto suspicious = add_finding(session, "student", id, "suspicious_date_value", "Gyanús adat",
                                          "birth_date", Value{std::string("40")});
      if (i % 5 == 0) session.update_row(findings, suspicious.id, {{"status", std::string("Nem hiba")}});
    }
    session.commit();
  }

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
// reconnects when the server closes the connection.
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

void run(benchmark::State& state, const std::string& target, const char* accept = "text/html") {
  BenchApp& app = bench_app();
  const std::string request = app.request(target, accept);
  Connection connection(app.port());
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (connection.get(request) != 200) ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_ChecksOverview(benchmark::State& state) { run(state, "/checks"); }
BENCHMARK(BM_ChecksOverview)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksOverviewFiltered(benchmark::State& state) { run(state, "/checks?scope=students&status=Hiba"); }
BENCHMARK(BM_ChecksOverviewFiltered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksDrillDownPage(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "?" + kGroupQuery + "&detail_page=50");
}
BENCHMARK(BM_ChecksDrillDownPage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksRecordListJson(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "/data?" + kGroupQuery + "&detail_page=80&record_status=Hiba",
      "application/json");
}
BENCHMARK(BM_ChecksRecordListJson)->UseRealTime()->Unit(benchmark::kMillisecond);

// "ÉVA": every record of the group is folded and compared, and the owners' names with them.
void BM_ChecksDrillDownSearch(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "/data?" + kGroupQuery + "&q=%C3%89VA", "application/json");
}
BENCHMARK(BM_ChecksDrillDownSearch)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ChecksDrillDownSearchPage(benchmark::State& state) {
  run(state, std::string(kGroupPath) + "?" + kGroupQuery + "&q=kiss&detail_page=3");
}
BENCHMARK(BM_ChecksDrillDownSearchPage)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
