/*
 * Keeps one shared engine for the process and builds sessions and start-up on it. Callers get a
 * shared_ptr copy, so an engine stays alive while someone still uses it, even after
 * recreate_engine has replaced it. The holder's mutex guards the pointer and also covers loading,
 * so concurrent first callers get the same engine.
 */
#include "app/db/database.h"

#include <mutex>

#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/db/migrations/migration_engine.h"
#include "app/db/school_year_scope.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"

namespace dorvas {
namespace {

struct ProcessEngine {
  std::mutex mutex;
  std::shared_ptr<Engine> engine;  // guarded by mutex
};

ProcessEngine& process_engine() {
  static ProcessEngine holder;
  return holder;
}

// The loading steps of the data store's connection unit.
std::shared_ptr<Engine> load_engine(EngineOptions options = {}) {
  // Runs with the holder's mutex locked; nothing called from here may call engine(), since
  // std::mutex is not recursive.
  ensure_app_dirs();
  apply_pending_database_reset();
  return create_sqlite_engine(db_path(), EnforceForeignKeys::yes, std::move(options));
}

}  // namespace

std::shared_ptr<Engine> engine() {
  ProcessEngine& holder = process_engine();
  std::lock_guard lock(holder.mutex);
  if (!holder.engine) holder.engine = load_engine();
  return holder.engine;
}

void dispose_engine() {
  ProcessEngine& holder = process_engine();
  std::shared_ptr<Engine> current;
  {
    std::lock_guard lock(holder.mutex);
    // Copied under the lock and disposed outside it, so closing connections does not block callers
    // of engine().
    current = holder.engine;
  }
  if (current) current->dispose();
}

void recreate_engine() { recreate_engine(EngineOptions{}); }

void recreate_engine(EngineOptions options) {
  ProcessEngine& holder = process_engine();
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(holder.mutex);
    // Leaves the holder empty: if loading throws, the next engine() call tries again with default
    // options.
    old = std::move(holder.engine);
    if (old) old->dispose();
    holder.engine = load_engine(std::move(options));
  }
}

Session SessionLocal() { return Session(engine(), school_year_scope_policy()); }

Session get_db() {
  Session session = SessionLocal();
  pin_request_session(session);
  return session;
}

void init_db(Engine& engine, const AppDirs& dirs) {
  ensure_app_dirs(dirs);
  engine.dispose();  // the schema engine swaps the file; no pooled connection may hold the old one
  initialize_database(dirs.db_path, dirs.backups_dir);
  // Opened after the schema work, so the check reads a fresh connection to the resulting file.
  PooledConnection connection = engine.connect();
  if (foreign_keys_setting(*connection) != 1) {
    throw ForeignKeyEnforcementError(FOREIGN_KEY_STARTUP_CHECK_FAILED);
  }
}

void init_db() { init_db(*engine(), app_dirs()); }

void start_data_store() {
  engine();
  init_db();
  add_default_settings_and_select_current_year();
}

void add_default_settings_and_select_current_year(Session& session) {
  ensure_default_settings(session);
  try {
    // Without a current year nothing is selected.
    if (const auto current = current_school_year_workspace(session)) {
      select_school_year_workspace(session, current->id);
    }
  } catch (const WorkspaceAccessError& error) {
    module_logger("db.database")->warn("Default school-year workspace could not be opened: {}", error.code());
    session.rollback();
  }
}

void add_default_settings_and_select_current_year() {
  Session session = SessionLocal();
  add_default_settings_and_select_current_year(session);
}

}  // namespace dorvas
