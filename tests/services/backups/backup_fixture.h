#pragma once
// An application folder in a temporary directory with a database of the whole schema, its engine, and
// small helpers for the files the backup services read and write.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/db/connection.h"
#include "app/db/engine.h"
#include "app/db/migrations/migration_engine.h"
#include "app/db/session.h"
#include "app/db/settings.h"
#include "tests/support/temp_dir.h"

namespace dorvas::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file time `seconds` after the Unix epoch.
inline fs::file_time_type file_time_at(std::int64_t seconds) {
  return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

// A new database of the current schema at `path`, made by the schema engine, with one setting stored.
// The schema engine's folder for pre-migration backups is `backups_dir` (it makes none for a new file).
inline void write_schema_database(const fs::path& path, const std::string& marker,
                                  const fs::path& backups_dir) {
  initialize_database(path, backups_dir);
  Connection connection = sqlite_connection(path);
  connection.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('marker', ?, ?)",
                     {marker, std::string("2026-01-01 00:00:00.000000")});
}

class BackupEnvironment {
 public:
  BackupEnvironment() : dirs_(AppDirs::under(dir_.path() / "DORVAS")) {
    ensure_app_dirs(dirs_);
    write_schema_database(dirs_.db_path, "current", dirs_.backups_dir);
    engine_ = create_sqlite_engine(dirs_.db_path);
  }

  const AppDirs& dirs() const { return dirs_; }
  const fs::path& root() const { return dir_.path(); }
  const std::shared_ptr<Engine>& engine() const { return engine_; }
  Session session() const { return Session(engine_); }

  std::string setting(const std::string& key, const std::string& fallback = "<missing>") const {
    Session s = session();
    return get_setting(s, key, fallback);
  }

  // The names in `folder`, sorted.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path log_path() const { return dirs_.logs_dir / "backup_log.jsonl"; }

  // A backup file made elsewhere (another computer, an older copy): a database of the current schema
  // outside the application folder.
  fs::path foreign_backup(const std::string& marker) const {
    const fs::path path = dir_.path() / "upload" / "backup.db";
    write_schema_database(path, marker, dir_.path() / "upload" / "schema_engine_backups");
    return path;
  }

 private:
  TempDir dir_;
  AppDirs dirs_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace dorvas::testing
