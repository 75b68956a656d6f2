// The timetable archive file over the made-up full school (tests/support/timetable_fixture.h, about 1,500
// cards): saving the project, and restoring the file into an empty project of the same year (rolled back
// after each iteration, so every iteration is a whole first restore). Then crafted archives (too many
// cards or placements, a huge text, deep nesting, a 100 MiB file), each imported in a bounded child
// process that reports its wall time, its peak resident memory above what it started with, and how the
// import ended.
//
// Run: build/bench/timetable_archive_bench (RelWithDebInfo). Targets: save <= 500 ms, restore <= 500 ms;
// each crafted archive refused within 2 s and 256 MiB of growth, and one holding in each slot of a week as
// many lessons of one class, teacher and room as an import takes (crowded_800) imported with its conflicts
// within the same.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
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
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/imports/timetable_archive.h"
#include "app/services/timetable/projects/projects.h"
#include "bench/support/bench_app.h"
#include "bench/support/child_process.h"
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

// ---- Crafted archives ----
//
// What a careless user or a hostile local program might hand the import: each file is built once in a
// child of its own (a heap that once held a large document keeps its pages resident, and the importing
// child forked later would reuse them without its peak showing the import), then imported (Commit::no) in
// another child on a fresh engine. That child is bounded to kChildMemoryCap of address space above where
// it starts and kChildSeconds of wall time, since without the archive's bounds some of these ran past
// 15 GB; the outcome (imported, refused with its message, out of memory, killed) is the label.

constexpr rlim_t kChildMemoryCap = rlim_t{3} * 1024 * 1024 * 1024;
constexpr unsigned kChildSeconds = 60;

enum class Crafted {
  cards_15000,              // the school's cards repeated to 15,000: the most a file may hold
  cards_50000,              // ... to 50,000 (28 MiB)
  cards_100000,             // ... and to 100,000 (56 MiB)
  empty_placements_30MB,    // 10 million placements "{}"
  empty_placements_99MB,    // 33 million
  teacher_name_20MB,        // one card whose teacher is named by 20 MB of text
  target_name_60000_deep,   // one target whose name is a list nested 60,000 levels deep
  target_name_200000_deep,  // ... and 200,000
  cards_to_100MiB,          // the school's cards repeated until the file is 100 MiB
  crowded_1000,             // 1,000 lessons of one class, teacher and room in the 40 slots of a week
  crowded_2000,             // ... 2,000
  crowded_4000,             // ... 4,000
  crowded_800,              // 800: as many in each slot as an import takes
};

// An archive of `lessons` one-hour lessons of one class, teacher and room spread evenly over the 40
// slots of a week (five days, eight periods), every one a collision with every other of its slot.
std::string crowded_text(std::size_t lessons) {
  static constexpr std::string_view kDays[] = {"Hétfő", "Kedd", "Szerda", "Csütörtök", "Péntek"};
  nlohmann::json cards = nlohmann::json::array();
  nlohmann::json placements = nlohmann::json::array();
  for (std::size_t i = 0; i < lessons; ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    cards.push_back({{"id", id},
                     {"schedule_target_id", 1},
                     {"teacher_name", "Minta Tanár"},
                     {"subject_name", "Matematika"},
                     {"class_name", "5.a"},
                     {"weekly_hours", 1},
                     {"weekly_weight", 1},
                     {"lesson_length", 1}});
    placements.push_back({{"id", id},
                          {"lesson_card_id", id},
                          {"schedule_target_id", 1},
                          {"week_type", "Minden héten"},
                          {"day", kDays[i % 5]},
                          {"period", static_cast<std::int64_t>(1 + (i / 5) % 8)},
                          {"room_name", "101"}});
  }
  nlohmann::json document = {
      {"format", "dorvas_timetable"},
      {"schema_version", 1},
      {"workspace", {{"name", "x"}, {"school_year", nullptr}, {"source_version", nullptr}, {"settings", {}}}},
      {"data",
       {{"schedule_targets", {{{"id", 1}, {"target_type", "class"}, {"name", "5.a"}, {"kreta_name", "5.a"}}}},
        {"lesson_cards", std::move(cards)},
        {"placements", std::move(placements)}}}};
  return document.dump();
}

std::string fixture_text(const ArchiveSchool& s) {
  std::ifstream in(s.archive, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` with its one `placeholder` replaced by `by`.
void replace_once(std::string& text, std::string_view placeholder, std::string_view by) {
  const std::size_t at = text.find(placeholder);
  if (at == std::string::npos) std::abort();
  text.replace(at, placeholder.size(), by);
}

// The school's archive with its cards repeated after them (new ids, eight digits throughout, no
// placements) until `cards` cards, or, with `bytes` given, until the file is just under that size (the rest
// blanks, which JSON reads as white space).
std::string repeated_cards(const std::string& fixture, std::size_t cards, std::size_t bytes = 0) {
  nlohmann::json document = nlohmann::json::parse(fixture);
  const nlohmann::json originals = document["data"]["lesson_cards"];
  document["data"]["lesson_cards"] = "@@CARDS@@";
  std::string text = document.dump();
  std::string list = originals.dump();
  list.pop_back();  // the closing bracket
  std::int64_t next_id = 10'000'000;
  std::size_t count = originals.size();
  const std::size_t frame = text.size() - std::string_view("\"@@CARDS@@\"").size() + 2;
  for (bool full = false; !full;) {
    for (nlohmann::json card : originals) {
      card["id"] = next_id++;
      const std::string item = card.dump();
      if ((bytes != 0 && frame + list.size() + item.size() + 1 > bytes) || (bytes == 0 && count == cards)) {
        full = true;
        break;
      }
      if (count++ != 0) list += ',';
      list += item;
    }
  }
  list += ']';
  replace_once(text, "\"@@CARDS@@\"", list);
  if (bytes != 0) text.resize(bytes, ' ');
  return text;
}

std::string crafted_text(const ArchiveSchool& s, Crafted kind) {
  const std::string fixture = fixture_text(s);
  switch (kind) {
    case Crafted::cards_15000:
      return repeated_cards(fixture, 15'000);
    case Crafted::cards_100000:
      return repeated_cards(fixture, 100'000);
    case Crafted::cards_to_100MiB:
      return repeated_cards(fixture, 0, 104'857'600);
    case Crafted::cards_50000:
      return repeated_cards(fixture, 50'000);
    case Crafted::crowded_1000:
      return crowded_text(1'000);
    case Crafted::crowded_2000:
      return crowded_text(2'000);
    case Crafted::crowded_4000:
      return crowded_text(4'000);
    case Crafted::crowded_800:
      return crowded_text(800);
    case Crafted::empty_placements_30MB:
    case Crafted::empty_placements_99MB: {
      std::string text =
          R"({"format":"dorvas_timetable","schema_version":1,"exported_at":"2026-01-01T00:00:00+00:00",)"
          R"("workspace":{"name":"x","school_year":null,"source_version":null,"settings":{}},)"
          R"("data":{"placements":[)";
      const std::size_t placements = kind == Crafted::empty_placements_30MB ? 10'000'000 : 33'000'000;
      text.reserve(text.size() + 3 * placements + 4);
      for (std::size_t i = 0; i < placements; ++i) text += i == 0 ? "{}" : ",{}";
      return text + "]}}";
    }
    case Crafted::teacher_name_20MB: {
      nlohmann::json document = nlohmann::json::parse(fixture);
      document["data"]["lesson_cards"][0]["teacher_name"] = std::string(20'000'000, 'a');
      return document.dump();
    }
    case Crafted::target_name_60000_deep:
    case Crafted::target_name_200000_deep: {
      const std::size_t depth = kind == Crafted::target_name_60000_deep ? 60'000 : 200'000;
      nlohmann::json document = nlohmann::json::parse(fixture);
      document["data"]["schedule_targets"][0]["name"] = "@@DEEP@@";
      std::string text = document.dump();
      replace_once(text, "\"@@DEEP@@\"", std::string(depth, '[') + std::string(depth, ']'));
      return text;
    }
  }
  std::abort();
}

fs::path crafted_archive(ArchiveSchool& s, Crafted kind, std::string_view name) {
  const fs::path path = s.folder.path() / (std::string(name) + ".dorvas-orarend");
  if (fs::exists(path)) return path;
  bench::run_in_child([&] { std::ofstream(path, std::ios::binary) << crafted_text(s, kind); });
  if (!fs::exists(path)) std::abort();
  return path;
}

struct ChildOutcome {
  double seconds = 0;
  double grown_mib = 0;
  std::string label;
};

// Imports `path` into the empty project in a bounded child and reports how it went.
ChildOutcome import_in_child(const ArchiveSchool& s, const fs::path& path) {
  const bench::BoundedChildResult result =
      bench::run_bounded_child({kChildMemoryCap, kChildSeconds}, [&]() -> std::string {
        try {
          // What the upload and the commit of the file do: the review's inspection, the import and the
          // conflicts of the imported project.
          benchmark::DoNotOptimize(inspect_dorvas_timetable(path).row_count);
          Session session = bench::year_session(create_sqlite_engine(s.folder.path() / "app.db"));
          const ImportBatch batch = import_dorvas_timetable(session, path, s.project, Commit::no);
          regenerate_timetable_conflicts(session, s.project, Commit::no);
          session.rollback();
          return "imported " + std::to_string(batch.imported_count) + " cards";
        } catch (const std::bad_alloc&) {
          return "out of memory";
        } catch (const std::exception& e) {
          return std::string("refused: ") + e.what();
        }
      });
  ChildOutcome out;
  out.seconds = result.seconds;
  out.grown_mib = static_cast<double>(result.peak_rss_kib - result.start_rss_kib) / 1024.0;
  std::string label = result.report;
  if (result.signal != 0) {
    label = result.signal == SIGALRM ? "still running after " + std::to_string(kChildSeconds) + " s"
                                     : "killed by signal " + std::to_string(result.signal);
  }
  out.label = label.substr(0, 120);
  return out;
}

void BM_CraftedArchiveImport(benchmark::State& state, Crafted kind, std::string_view name) {
  ArchiveSchool& s = archive_school();
  const fs::path path = crafted_archive(s, kind, name);
  ChildOutcome outcome;
  for (auto _ : state) outcome = import_in_child(s, path);
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
  state.counters["seconds"] = outcome.seconds;
  state.counters["grown_MiB"] = outcome.grown_mib;
  state.SetLabel(outcome.label);
}

#define DORVAS_CRAFTED(kind)                                             \
  BENCHMARK_CAPTURE(BM_CraftedArchiveImport, kind, Crafted::kind, #kind) \
      ->Unit(benchmark::kMillisecond)                                    \
      ->UseRealTime()                                                    \
      ->Iterations(1)
DORVAS_CRAFTED(cards_15000);
DORVAS_CRAFTED(cards_50000);
DORVAS_CRAFTED(cards_100000);
DORVAS_CRAFTED(empty_placements_30MB);
DORVAS_CRAFTED(empty_placements_99MB);
DORVAS_CRAFTED(teacher_name_20MB);
DORVAS_CRAFTED(target_name_60000_deep);
DORVAS_CRAFTED(target_name_200000_deep);
DORVAS_CRAFTED(cards_to_100MiB);
DORVAS_CRAFTED(crowded_1000);
DORVAS_CRAFTED(crowded_2000);
DORVAS_CRAFTED(crowded_4000);
DORVAS_CRAFTED(crowded_800);
#undef DORVAS_CRAFTED

}  // namespace
}  // namespace dorvas
