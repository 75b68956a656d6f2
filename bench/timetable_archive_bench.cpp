// The timetable archive file over the made-up full school (tests/support/timetable_fixture.h, about 1,500
// cards): saving the project, and restoring the file into an empty project of the same year (rolled back
// after each iteration, so every iteration is a whole first restore). The last benchmark reads an archive of
// 100 MiB (the school's cards repeated with new ids) in a child process and reports that child's peak
// resident memory above what it started with.
//
// Run: build/bench/timetable_archive_bench (RelWithDebInfo). Targets: save <= 500 ms, restore <= 500 ms.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/core/app_dirs.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/services/timetable/timetable_archive.h"
#include "app/services/timetable/workspaces.h"
#include "bench/support/bench_app.h"
#include "tests/support/timetable_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

struct ArchiveSchool {
  ArchiveSchool() : folder("dorvas-archive-bench") {
    ::setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    reset_app_dirs_for_tests();
    const fs::path path = folder.path() / "app.db";
    bench::create_year_database(path);
    engine = create_sqlite_engine(path);
    Session session = bench::year_session(engine);
    const testing::TimetableFixture fixture =
        testing::build_timetable_fixture(session, 1, "Minta órarend", testing::FULL_SCHOOL);
    source = fixture.project_id;
    cards = static_cast<std::int64_t>(fixture.card_ids.size());
    session.commit();
    archive = export_dorvas_timetable(session, folder.path() / "minta", source);
    project = create_workspace(session, "Visszatöltött órarend", "manual_empty").id;
  }

  bench::ScratchFolder folder;
  std::shared_ptr<Engine> engine;
  fs::path archive;
  std::int64_t source = 0;
  std::int64_t project = 0;
  std::int64_t cards = 0;
};

ArchiveSchool& archive_school() {
  static ArchiveSchool s;
  return s;
}

void BM_ArchiveSave(benchmark::State& state) {
  ArchiveSchool& s = archive_school();
  Session session = bench::year_session(s.engine);
  for (auto _ : state) {
    benchmark::DoNotOptimize(export_dorvas_timetable(session, s.folder.path() / "saved", s.source));
  }
  state.counters["cards"] = static_cast<double>(s.cards);
  state.counters["MiB"] =
      static_cast<double>(fs::file_size(s.folder.path() / "saved.dorvas-orarend")) / 1048576.0;
}
BENCHMARK(BM_ArchiveSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveRestore(benchmark::State& state) {
  ArchiveSchool& s = archive_school();
  Session session = bench::year_session(s.engine);
  std::int64_t imported = 0;
  for (auto _ : state) {
    imported = import_dorvas_timetable(session, s.archive, s.project, Commit::no).imported_count;
    session.rollback();
  }
  state.counters["imported"] = static_cast<double>(imported);
}
BENCHMARK(BM_ArchiveRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The school's archive with its cards repeated (new ids of the same width, no placements) until the file
// is just under the reader's limit; the rest is filled with blanks, which JSON reads as white space.
fs::path hundred_mib_archive(ArchiveSchool& s) {
  const fs::path path = s.folder.path() / "large.dorvas-orarend";
  if (fs::exists(path)) return path;
  // Built in a child of its own: a heap that once held the 100 MiB document keeps those pages resident, and
  // the reading child forked later would reuse them without its peak showing the read.
  const pid_t builder = fork();
  if (builder != 0) {
    waitpid(builder, nullptr, 0);
    if (!fs::exists(path)) std::abort();
    return path;
  }
  std::ifstream in(s.archive);
  nlohmann::json document = nlohmann::json::parse(in);
  const nlohmann::json cards = document["data"]["lesson_cards"];
  nlohmann::json one_copy = cards;
  std::int64_t next_id = 10'000'000;
  for (nlohmann::json& card : one_copy) card["id"] = next_id++;
  const std::size_t copy_bytes = one_copy.dump().size();  // "[...]": one more than its cards and commas
  const std::size_t base_bytes = document.dump().size();
  const std::size_t copies = (MAX_ARCHIVE_SIZE - base_bytes) / copy_bytes;
  nlohmann::json& list = document["data"]["lesson_cards"];
  for (std::size_t copy = 0; copy < copies; ++copy) {
    for (nlohmann::json card : cards) {
      card["id"] = next_id++;  // eight digits throughout, like the copy measured above
      list.push_back(std::move(card));
    }
  }
  std::string text = document.dump();
  if (text.size() > MAX_ARCHIVE_SIZE) std::abort();
  text.resize(MAX_ARCHIVE_SIZE, ' ');
  std::ofstream(path, std::ios::binary) << text;
  _exit(0);
}

// A line "<name>: <n> kB" of /proc/self/status, in KiB.
long status_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

void BM_ArchiveRead100MiBPeakMemory(benchmark::State& state) {
  ArchiveSchool& s = archive_school();
  const fs::path path = hundred_mib_archive(s);
  double peak_mib = 0;
  for (auto _ : state) {
    int channel[2];
    if (pipe(channel) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      // The child starts with the parent's pages: its peak is reset, and measured above where it starts.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = status_kib("VmRSS");
      const DorvasTimetableInspection inspection = inspect_dorvas_timetable(path);
      benchmark::DoNotOptimize(inspection.row_count);
      const long grown = status_kib("VmHWM") - before;
      (void)!write(channel[1], &grown, sizeof grown);
      _exit(0);
    }
    close(channel[1]);
    long grown = 0;
    (void)!read(channel[0], &grown, sizeof grown);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    peak_mib = static_cast<double>(grown) / 1024.0;
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
  state.counters["peak_MiB"] = peak_mib;
}
BENCHMARK(BM_ArchiveRead100MiBPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace dorvas
