// The launcher's start on a current database: from starting the built desktop_launcher (browser mode, no
// display) until it prints the start-up address, which it does right after its first successful
// readiness probe (GET "/" following redirects: "/" -> "/login" on a set-up installation). Each iteration
// is one whole start, measured from the spawn; the launcher is then stopped with SIGTERM.
//
//   BM_LauncherStartToFirstSuccessfulProbe              a small installation: a password and one school year
//   BM_LauncherStartToFirstSuccessfulProbe_LargeSchool  the browser tests' school (write_app_folder: a whole
//                                                       timetable of about 1,500 lesson cards) with 5,000
//                                                       students, one in four with a finding
//   BM_LauncherStartToFirstSuccessfulProbe_LargeSchool_x4  the same school with 20,000 students (a file of
//                                                       about 45 MB), so the growth with the file's size
//                                                       reads in one run
//
// Each database is prepared once, so every start finds the schema current and migrates nothing.
// Counters: p50_ms and p95_ms of the 20 starts; cpu_p50_ms and cpu_p95_ms, the processor time of the
// launcher's whole run (all its threads, also those that ended before it was ready, from wait4's account;
// it ends at once on the SIGTERM sent when it is ready, which adds its stop), which a busy machine stretches
// far less than the wall time; shared_libraries, the shared libraries the ready launcher has mapped (from
// /proc/<pid>/maps), the loader's work before the program's own code runs; db_bytes, the size of the
// database file.
//
// Run: build/bench/launcher_readiness_bench   (the launcher is found at ../desktop_launcher/ beside the
// bench folder, or at $DORVAS_LAUNCHER, so one bench program measures any build of the launcher)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/application.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/tables.h"
#include "app/models/registry_rows.h"
#include "app/platform/headless_platform.h"
#include "bench/support/bench_app.h"
#include "bench/support/child_process.h"
#include "tests/support/app_folder_command.h"

extern char** environ;

namespace dorvas {
namespace {

namespace fs = std::filesystem;

fs::path launcher_path() {
  if (const char* given = std::getenv("DORVAS_LAUNCHER"); given != nullptr && *given != '\0') return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "desktop_launcher" /
         "desktop_launcher";
}

// A temporary application folder holding a current, set-up database; removed at the end of the run.
class CurrentDatabase {
 public:
  CurrentDatabase() : folder_("dorvas-launcher-bench") {
    bench::use_application_folder(folder_.path());
    {
      HeadlessPlatform platform;
      auto app = create_app(platform);
      Session session = SessionLocal();
      const std::int64_t year = bench::make_finished_installation(session, "Kossuth Lajos Gimnázium");
      select_school_year_workspace(session, year, MakeCurrent::yes);
    }
    dispose_engine();
  }
  const fs::path& folder() const { return folder_.path(); }

 private:
  bench::ScratchFolder folder_;
};

// `count` students in school year `year`, each with the stored row of a registry export, one in four with
// a finding; committed.
void add_large_school_students(Session& session, std::int64_t year, int count) {
  const TableDef& students = require_table("students");
  const TableDef& findings = require_table("data_quality_issues");
  for (int i = 0; i < count; ++i) {
    Student student;
    student.school_year_workspace_id = year;
    student.education_id = std::to_string(72000000000LL + i);
    student.full_name = "Tanuló " + std::to_string(i);
    student.mother_name = "Anyja " + std::to_string(i);
    student.birth_date =
        Date{2008 + i % 10, static_cast<unsigned>(1 + i % 12), static_cast<unsigned>(1 + i % 28)};
    student.gender = i % 2 ? "Fiú" : "Lány";
    student.relationship_status = "Jogviszonyban áll";
    student.relationship_type = "Tanuló";
    student.relationship_start_date = Date{2020, 9, 1};
    // The stored row of the export's 31 columns, about as long as a real one.
    std::string raw = "{\"Oktatási azonosító\":\"" + *student.education_id + "\",\"Viselt név\":\"" +
                      *student.full_name + "\"";
    for (int column = 3; column <= 31; ++column) {
      raw += ",\"Oszlop " + std::to_string(column) + "\":\"1111 Budapest, Fő utca " + std::to_string(i % 97) +
             ".\"";
    }
    student.raw_data_json = raw + "}";
    const std::int64_t id = session.insert(students, to_insert_values(student));
    if (i % 4 == 0) {
      DataQualityIssue finding;
      finding.entity_type = "student";
      finding.entity_id = id;
      finding.check_key = "missing_education_id";
      finding.severity = "Figyelmeztetés";
      finding.title = "Hiányzó adat";
      finding.description = "Hiányzó adat";
      session.insert(findings, to_insert_values(finding));
    }
  }
  session.commit();
}

// The large school in a temporary application folder: what write_app_folder writes for the browser tests
// (a finished installation, its school year selected, a whole timetable) and `students` students. Written in
// a child process, as the folder command runs once per process.
class LargeSchoolDatabase {
 public:
  explicit LargeSchoolDatabase(int students) : folder_("dorvas-launcher-bench-large") {
    const bool written = bench::run_in_child([this, students] {
      try {
        std::ostringstream out;
        std::ostringstream err;
        if (testing::run_app_folder_command("launcher_readiness_bench", {folder_.path().string()}, out,
                                            err) != 0) {
          throw std::runtime_error(err.str());
        }
        const std::int64_t year = nlohmann::json::parse(out.str()).at("school_year_id").get<std::int64_t>();
        bench::use_application_folder(folder_.path());
        Session session = SessionLocal();
        add_large_school_students(session, year, students);
        dispose_engine();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "writing the large school failed: %s\n", error.what());
        throw;
      }
    });
    if (!written) throw std::runtime_error("the large school could not be written");
  }
  const fs::path& folder() const { return folder_.path(); }

 private:
  bench::ScratchFolder folder_;
};

// The shared libraries process `pid` has mapped.
std::size_t mapped_shared_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) libraries.insert(path);
  }
  return libraries.size();
}

// The processor time of a child that has ended, in seconds: all its threads, those that ended early too
// (the kernel's account of them, in microseconds).
double processor_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct LauncherReadyStart {
  double seconds = 0;
  double processor_seconds = 0;
  std::size_t shared_libraries = 0;
};

// Starts the launcher without a display and waits for the address line. Returns the seconds from the
// spawn to that line, the processor time and the libraries mapped then; stops the launcher either way. Throws
// when it does not get there within 60 s.
LauncherReadyStart start_until_ready(const fs::path& launcher, const fs::path& local) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = {"LOCALAPPDATA=" + local.string(), "HOME=" + local.string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = launcher.string();
  char* argv[] = {program.data(), nullptr};

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }

  std::string seen;
  bool ready = false;
  const auto deadline = started + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    ready = seen.find("/startup\n") != std::string::npos;
  }
  LauncherReadyStart start;
  start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (ready) start.shared_libraries = mapped_shared_libraries(pid);
  ::kill(pid, SIGTERM);
  rusage usage{};
  ::wait4(pid, nullptr, 0, &usage);
  start.processor_seconds = processor_seconds(usage);
  ::close(out[0]);
  if (!ready) throw std::runtime_error("the launcher did not become ready: " + seen);
  return start;
}

// The value below which `share` of the sorted `values` lie (nearest rank).
double nearest_rank(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Every iteration is one start; besides the mean, p50_ms and p95_ms of the starts are reported, as a busy
// machine stretches a few starts far beyond the rest.
void measure_launcher_starts(benchmark::State& state, const fs::path& folder) {
  const fs::path launcher = launcher_path();
  std::size_t libraries = 0;
  std::vector<double> milliseconds;
  std::vector<double> processor_milliseconds;
  for (auto _ : state) {
    try {
      const LauncherReadyStart start = start_until_ready(launcher, folder);
      state.SetIterationTime(start.seconds);
      milliseconds.push_back(start.seconds * 1000);
      processor_milliseconds.push_back(start.processor_seconds * 1000);
      libraries = start.shared_libraries;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.counters["p50_ms"] = nearest_rank(milliseconds, 0.5);
  state.counters["p95_ms"] = nearest_rank(milliseconds, 0.95);
  state.counters["cpu_p50_ms"] = nearest_rank(processor_milliseconds, 0.5);
  state.counters["cpu_p95_ms"] = nearest_rank(processor_milliseconds, 0.95);
  state.counters["shared_libraries"] = static_cast<double>(libraries);
  std::error_code ec;
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(folder / "DORVAS" / "data" / "app.db", ec));
}

// The databases, the large schools first: their child processes must not inherit the small installation's
// selected school year.
struct LauncherBenchDatabases {
  LargeSchoolDatabase large{5000};
  LargeSchoolDatabase larger{20000};
  CurrentDatabase small;
};

const LauncherBenchDatabases& launcher_bench_databases() {
  static const LauncherBenchDatabases databases;
  return databases;
}

void BM_LauncherStartToFirstSuccessfulProbe(benchmark::State& state) {
  measure_launcher_starts(state, launcher_bench_databases().small.folder());
}
BENCHMARK(BM_LauncherStartToFirstSuccessfulProbe)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_LauncherStartToFirstSuccessfulProbe_LargeSchool(benchmark::State& state) {
  measure_launcher_starts(state, launcher_bench_databases().large.folder());
}
BENCHMARK(BM_LauncherStartToFirstSuccessfulProbe_LargeSchool)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_LauncherStartToFirstSuccessfulProbe_LargeSchool_x4(benchmark::State& state) {
  measure_launcher_starts(state, launcher_bench_databases().larger.folder());
}
BENCHMARK(BM_LauncherStartToFirstSuccessfulProbe_LargeSchool_x4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace dorvas
