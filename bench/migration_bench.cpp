// Start-up cost of the schema engine: building a new database, and the validation-only start on a
// current database holding 5,000 students.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/core/logging.h"
#include "app/db/migrations/migration_engine.h"
#include "bench/support/bench_app.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScratchPrefix = "dorvas-bench";

void quiet_engine_log() { dorvas::module_logger("migrations")->set_level(spdlog::level::warn); }

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// One school year and `count` students in it, with plain SQL.
void insert_students(const fs::path& database, int count) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  exec(db, "BEGIN");
  exec(db,
       "INSERT INTO school_year_workspaces (id, institution_name, school_year, ktan_import_completed, "
       "kped_import_completed, setup_completed, created_at, last_opened_at) VALUES (1, 'Minta Iskola', "
       "'2025/2026', 1, 1, 1, '2025-09-01 08:00:00.000000', '2025-09-01 08:00:00.000000')");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO students (school_year_workspace_id, education_id, full_name, is_sni, is_btmn, "
      "individual_work_schedule, guest_student, temporary_relationship, raw_data_json, "
      "created_at, updated_at) VALUES (1, ?, ?, 0, 0, 0, 0, 0, '{}', "
      "'2025-09-01 08:00:00.000000', '2025-09-01 08:00:00.000000')",
      -1, &insert, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string education_id = std::to_string(70000000000 + i);
    const std::string name = "Tanuló " + std::to_string(i);
    sqlite3_bind_text(insert, 1, education_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

void BM_CreateNewDatabase(benchmark::State& state) {
  quiet_engine_log();
  dorvas::bench::ScratchFolder folder(kScratchPrefix);
  const fs::path db = folder.path() / "data" / "app.db";
  const fs::path backups = folder.path() / "backups";
  for (auto _ : state) {
    dorvas::initialize_database(db, backups);
    state.PauseTiming();
    fs::remove(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateNewDatabase)->Unit(benchmark::kMillisecond);

void BM_StartCurrentDatabaseWith5000Students(benchmark::State& state) {
  quiet_engine_log();
  dorvas::bench::ScratchFolder folder(kScratchPrefix);
  const fs::path db = folder.path() / "data" / "app.db";
  const fs::path backups = folder.path() / "backups";
  dorvas::initialize_database(db, backups);
  insert_students(db, 5000);
  for (auto _ : state) {
    if (dorvas::initialize_database(db, backups).has_value()) state.SkipWithError("unexpected migration");
  }
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(db));
}
BENCHMARK(BM_StartCurrentDatabaseWith5000Students)->Unit(benchmark::kMillisecond);

}  // namespace
