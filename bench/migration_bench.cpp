// Start-up cost of the schema engine: building a new database, the validation-only start on a current
// database holding 5,000 students, and the full migration of a version 3 database of 52,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/core/logging.h"
#include "app/db/migrations/migration_engine.h"
#include "app/db/migrations/migration_plan.h"
#include "app/models/schema.h"
#include "bench/support/bench_app.h"

namespace {

namespace fs = std::filesystem;

// Three benchmarks time initialize_database from different starting points: no database file, a
// current one and a version 3 one. The call returns a value when a migration ran, and the last two
// benchmarks use that to check that they measured the intended path. Test data goes in through the
// plain SQLite API, with exec() for fixed statements and prepared inserts for the bulk rows. Setup
// comes before the timed loop; where an iteration changes the database, it is put back with the
// timer paused.
constexpr const char* kScratchPrefix = "dorvas-bench";

void quiet_engine_log() { dorvas::module_logger("migrations")->set_level(spdlog::level::warn); }

// Turns an SQLite failure into an exception. The message is allocated by SQLite, so it is copied
// into a string before sqlite3_free releases it.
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
  // One transaction holds all the inserts; without it SQLite would commit each row separately,
  // which makes filling a large table far slower.
  exec(db, "BEGIN");
  // The school year gets the fixed id 1, which the student rows below and the export log rows of
  // the version 3 database refer to.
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
    // The literal does not fit in 32 bits, so the sum is computed in 64 bits: i = 42 gives
    // 70000000042.
    const std::string education_id = std::to_string(70000000000 + i);
    const std::string name = "Tanuló " + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text. The bindings survive sqlite3_reset, while the
    // two strings end with each pass.
    sqlite3_bind_text(insert, 1, education_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // The statement is finalized before the close, as sqlite3_close refuses a connection that still
  // has open statements.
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
    // Without the file the next iteration builds the schema from nothing again. Only the file
    // goes, so folders created in the first iteration are still there in later ones.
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
  // This untimed call creates the tables that insert_students needs and brings the schema up to
  // date, so the timed calls should find nothing to migrate.
  dorvas::initialize_database(db, backups);
  insert_students(db, 5000);
  for (auto _ : state) {
    if (dorvas::initialize_database(db, backups).has_value()) state.SkipWithError("unexpected migration");
  }
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(db));
}
BENCHMARK(BM_StartCurrentDatabaseWith5000Students)->Unit(benchmark::kMillisecond);

// A version 3 database as older releases left it: no sites table, the students without the key on
// their import batch and the export log without its project key (so step 0004 rebuilds both), and an
// export-log column of an older release that holds a value in every row.
void write_version_three_database(const fs::path& database, int students, int export_logs) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  exec(db, "BEGIN");
  for (const dorvas::TableDef& original : dorvas::schema_tables()) {
    if (original.name == "institution_sites") continue;
    // The older layout is derived from the current schema by editing a copy of each table, so the
    // shared definitions stay unchanged. A later change to the current schema therefore also shows
    // up in this version 3 database, unless it is taken out here.
    dorvas::TableDef table = original;
    if (table.name == "students") {
      std::erase_if(table.foreign_keys,
                    [](const auto& fk) { return fk.columns.front() == "import_batch_id"; });
    }
    if (table.name == "export_logs") {
      // Only the key to the school year is kept; the erased ones are those that point at other
      // tables.
      std::erase_if(table.foreign_keys,
                    [](const auto& fk) { return fk.ref_table != "school_year_workspaces"; });
      table.columns.push_back(dorvas::ColumnDef{"legacy_printed", dorvas::SqlType::Text});
    }
    for (const std::string& statement : dorvas::table_ddl(table)) exec(db, statement.c_str());
  }
  exec(db,
       "CREATE TABLE schema_migrations (migration_id TEXT NOT NULL PRIMARY KEY, schema_version INTEGER NOT "
       "NULL UNIQUE, checksum TEXT NOT NULL, applied_at_utc TEXT NOT NULL)");
  for (const dorvas::MigrationRecord& record : dorvas::expected_history(dorvas::registered_migrations())) {
    // The history stops at version 3 but carries the identifiers and checksums of the registered
    // migrations, so the later steps count as not yet applied.
    if (record.schema_version > 3) continue;
    const std::string sql = "INSERT INTO schema_migrations VALUES ('" + record.migration_id + "', " +
                            std::to_string(record.schema_version) + ", '" + record.checksum +
                            "', '2025-09-01T08:00:00Z')";
    exec(db, sql.c_str());
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
  // insert_students opens its own connection, so the tables must be committed first. It also adds
  // school year 1, which the export logs below need.
  insert_students(database, students);

  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO export_logs (school_year_workspace_id, export_type, filename, path, "
                     "created_at, legacy_printed) VALUES (1, 'tanulok', ?, ?, '2025-09-01 08:00:00.000000', "
                     "'nyomtatva')",
                     -1, &insert, nullptr);
  for (int i = 0; i < export_logs; ++i) {
    // For i = 7 the name is 20250901_080000_tanulok_7.xlsx, stored with the path
    // /exports/20250901_080000_tanulok_7.xlsx. These are only row values; no such file is written.
    const std::string name = "20250901_080000_tanulok_" + std::to_string(i) + ".xlsx";
    const std::string path = "/exports/" + name;
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

void BM_MigrateVersion3DatabaseWith52000Rows(benchmark::State& state) {
  quiet_engine_log();
  // This has to follow quiet_engine_log(), which would set the level back to warn.
  dorvas::module_logger("migrations")->set_level(spdlog::level::err);  // one line per dropped column
  dorvas::bench::ScratchFolder folder(kScratchPrefix);
  const fs::path original = folder.path() / "version3.db";
  // The 52,000 rows are 50,000 students and 2,000 export logs. The file is built once and serves
  // as the master copy for the iterations.
  write_version_three_database(original, 50000, 2000);
  const fs::path db = folder.path() / "data" / "app.db";
  const fs::path backups = folder.path() / "backups";
  for (auto _ : state) {
    state.PauseTiming();
    // A migrated database cannot be migrated again, so each iteration clears the data and backup
    // folders and starts from a new copy. The data folder must be recreated first, as copy_file
    // does not create missing parent folders.
    fs::remove_all(db.parent_path());
    fs::remove_all(backups);
    fs::create_directories(db.parent_path());
    fs::copy_file(original, db);
    state.ResumeTiming();
    if (!dorvas::initialize_database(db, backups).has_value()) state.SkipWithError("no migration ran");
  }
  // This is the size before the migration, taken from the untouched master copy.
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(original));
}
BENCHMARK(BM_MigrateVersion3DatabaseWith52000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
