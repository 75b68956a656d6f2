// The import centre's whole road for a KIR student export of 5,000 and of 20,000 rows over real HTTP on
// loopback: the multipart upload (stored, recognised, recorded as pending) and the import (re-check,
// pre-flight of every row, the automatic backup of the database, the import with its quality rules and
// findings, the commit, the completion mark and the result message), as a logged-in browser sends them.
// The figure is the time from the upload's first byte to the import's answer.
//
//   BM_UploadAndImport/replace/N   every round replaces the students of the previous one (N removed and N
//                                  created, findings recomputed)
//   BM_UploadAndImport/again/N     every round imports the same file again (N persons confirmed)
//   BM_UploadOnly/N                the upload alone (multipart parsing, the stored copy, the recognition)
//
// Each size runs in an application of its own, so the 20,000-row rounds never meet the smaller file's
// students. Run: build/bench/import_centre_bench   (a Release build gives the figures worth quoting)

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/db/database.h"
#include "bench/support/bench_app.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

// The application in a temporary application folder: a finished installation with a password and one
// school year, served from a background thread for the whole run.
class BenchApp {
 public:
  explicit BenchApp(int students) : served_("dorvas-import-centre-bench"), students_(students) {
    Session session = SessionLocal();
    bench::make_finished_installation(session, "Kossuth Lajos Gimnázium");
    served_.log_in();
    export_ = student_export();
  }

  int port() const { return served_.port(); }
  const std::string& token() const { return served_.token(); }
  const std::string& workbook() const { return export_; }

 private:
  // Students 1..N with every column of the export; one in ten still active with an end date, so the
  // quality rules find something to record.
  std::string student_export() const {
    std::vector<std::vector<Value>> rows = {testing::kir_header_row(KirKind::student)};
    for (int n = 1; n <= students_; ++n) {
      std::vector<Value> row;
      for (const KirColumn& column : STUDENT_COLUMN_MAP) {
        Value value = testing::kir_sample_value(KirKind::student, column.field, n);
        if (column.field == "relationship_end_date" && n % 10 != 0) value = Value();
        row.push_back(std::move(value));
      }
      rows.push_back(std::move(row));
    }
    const std::filesystem::path path = served_.folder() / "ktan_export.xlsx";
    testing::write_xlsx(path, {{"Oldal1", rows}});
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bench::ServedApp served_;
  int students_;
  std::string export_;
};

// One application per size, made on first use; only one is served at a time, the previous one being
// stopped when the next size starts.
BenchApp& import_centre_app(int students) {
  static std::unique_ptr<BenchApp> app;
  static int size = 0;
  if (!app || size != students) {
    app.reset();
    app = std::make_unique<BenchApp>(students);
    size = students;
    // The process's database engine is a static made inside the first app, after `app`, so at exit it
    // would go first and the app's stop would dispose of a destroyed engine (a crash that also left the
    // scratch folder behind). A handler registered now runs before the engine's destructor.
    [[maybe_unused]] static const bool stopped_at_exit = (std::atexit([] { app.reset(); }), true);
  }
  return *app;
}

// Sends one request on a new connection and answers the status line's code (0 on failure) and the
// Location header.
struct Answer {
  int status = 0;
  std::string location;
};

Answer exchange(int port, const std::string& request) {
  Answer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) ::close(fd);
    return answer;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return answer;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (head.size() > 12) answer.status = std::atoi(head.c_str() + 9);
  if (const std::size_t at = head.find("Location: "); at != std::string::npos) {
    answer.location = head.substr(at + 10, head.find("\r\n", at) - at - 10);
  }
  return answer;
}

std::string post(const BenchApp& app, const std::string& path, const std::string& content_type,
                 const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
         "\r\nCookie: dorvas_session=" + app.token() + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string upload_request(const BenchApp& app) {
  const std::string boundary = "----dorvas-bench-boundary";
  std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"return_to\"\r\n\r\nimports\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ktan_export.xlsx\"\r\n"
      "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\r\n\r\n" +
      app.workbook() + "\r\n--" + boundary + "--\r\n";
  return post(app, "/uploads/student", "multipart/form-data; boundary=" + boundary, std::move(body));
}

void BM_UploadAndImport(benchmark::State& state, const std::string form) {
  const int students = static_cast<int>(state.range(0));
  BenchApp& app = import_centre_app(students);
  const std::string upload = upload_request(app);
  const std::string import = post(app, "/imports/student/import", "application/x-www-form-urlencoded", form);
  // A first import, so every measured round meets the stored students.
  exchange(app.port(), upload);
  exchange(app.port(), import);
  std::int64_t failures = 0;
  for (auto _ : state) {
    const Answer uploaded = exchange(app.port(), upload);
    const Answer imported = exchange(app.port(), import);
    if (uploaded.location != "/imports?preview=student" &&
        uploaded.location.rfind("/imports?preview=student&", 0) != 0)
      ++failures;
    if (imported.status != 303 || imported.location != "/imports") ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["rows"] = students;
}
BENCHMARK_CAPTURE(BM_UploadAndImport, replace, std::string("return_to=imports&replace=1"))
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UploadAndImport, again, std::string("return_to=imports"))
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_UploadOnly(benchmark::State& state) {
  BenchApp& app = import_centre_app(static_cast<int>(state.range(0)));
  const std::string upload = upload_request(app);
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (exchange(app.port(), upload).status != 303) ++failures;
  }
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_UploadOnly)->Arg(5000)->Arg(20000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvas
