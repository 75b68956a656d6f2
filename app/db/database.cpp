#include "app/db/database.h"

#include <mutex>

#include "app/core/logging.h"
#include "app/db/school_year_scope.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"

namespace dorvas {

namespace {

struct DataStore {
  std::mutex mutex;
  bool pending_reset_done = false;  // guarded by mutex; the pending deletion runs once per process
  std::shared_ptr<Engine> engine;   // guarded by mutex; created once, after the pending deletion
};

DataStore& data_store() {
  static DataStore store;
  return store;
}

// REQUIRES: store.mutex held.
void prepare_locked(DataStore& store) {
  if (store.engine) return;
  const AppDirs& dirs = app_dirs();
  ensure_app_dirs(dirs);
  if (!store.pending_reset_done) {
    store.pending_reset_done = true;
    apply_pending_database_reset(dirs);
  }
  store.engine = create_sqlite_engine(dirs.db_path);
}

}  // namespace

void prepare_data_store() {
  DataStore& store = data_store();
  std::lock_guard lock(store.mutex);
  prepare_locked(store);
}

std::shared_ptr<Engine> engine() {
  DataStore& store = data_store();
  std::lock_guard lock(store.mutex);
  prepare_locked(store);
  return store.engine;
}

Session SessionLocal() { return Session(engine(), school_year_scope_policy()); }

Session get_db() {
  Session session = SessionLocal();
  pin_request_session(session);
  return session;
}

void add_default_settings_and_select_current_year(Session& session) {
  ensure_default_settings(session);
  try {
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

void reset_data_store_for_tests() {
  DataStore& store = data_store();
  std::lock_guard lock(store.mutex);
  if (store.engine) store.engine->dispose();
  store.engine.reset();
  store.pending_reset_done = false;
}

}  // namespace dorvas
