#pragma once
// The process-wide data store: the engine on DB_PATH, the sessions that requests and start-up open on it
// (every one of them scoped to its school year by school_year_scope.h), and the start-up that brings the
// database to the current schema.
//
// The engine is created on first use, after the application folders are ensured and a pending database
// deletion is carried out, so a file that is to be deleted is never held open. It then lives for the whole
// process; dispose_engine() (before the database file is restored, replaced or deleted, and at the start of
// init_db) closes its pooled connections, and later sessions open fresh ones on whatever file is then at
// DB_PATH.
//
// Start-up of the data store, in this order (start_data_store):
//   1. engine(): folders, pending deletion, engine (the loading of the data store);
//   2. init_db(): the schema is created, validated or migrated under the lock file, and foreign-key
//      enforcement is verified once more;
//   3. add_default_settings_and_select_current_year(): in one session, the missing default settings are
//      added and the current school year, if one exists, is selected again (not made current), so every
//      start begins in the current year; a refused selection is only logged.
// The application may set up its page renderer between 1 and 2.
//
// Threads: every function here may be called from any thread; the engine pointer is guarded by a mutex of
// its own, and the engine itself is thread-safe. A session belongs to the thread that uses it.

#include <memory>

#include "app/core/app_dirs.h"
#include "app/db/engine.h"
#include "app/db/session.h"

namespace dorvas {

// The process-wide engine on db_path() (app/core/app_dirs.h), created on first use as described above.
// Throws std::filesystem::filesystem_error when the folders cannot be created.
std::shared_ptr<Engine> engine();

// Disposes the process-wide engine (a no-op before its first use). Callers close their own session first.
void dispose_engine();

// Disposes the current engine and creates a new one as on first use, on db_path() as it is now (tests
// that change the application folder call it after reset_app_dirs_for_tests).
void recreate_engine();
// The same with the new engine's options (tests: a hook on every connection it opens, such as a page
// limit that makes the database full).
void recreate_engine(EngineOptions options);

// A new session on engine() with the school-year scope policy, unpinned, without automatic commit. The
// caller owns it; it rolls back what was not committed when destroyed.
Session SessionLocal();

// The per-request session: SessionLocal() pinned by pin_request_session (settings.h). Throws DatabaseError
// when the settings cannot be read.
Session get_db();

// Brings the database to the current schema: ensures the folders, disposes the engine so that no pooled
// connection holds the file, runs the schema engine (initialize_database) on DB_PATH with BACKUPS_DIR,
// whose DatabaseMigrationError passes through unchanged, then opens a connection from the engine and reads
// the foreign-key setting: a value other than 1 throws ForeignKeyEnforcementError
// "foreign_key_startup_check_failed" (a connection whose own set-up fails throws its category instead).
// Called at start, after a restore and after the database files were deleted.
void init_db();
// The same steps for `engine` and the folders `dirs`; init_db() passes engine() and app_dirs().
void init_db(Engine& engine, const AppDirs& dirs);

// Step 3 above in a session of its own (SessionLocal()), closed when done. Database errors pass through.
void add_default_settings_and_select_current_year();
// The same in `session`. A refused selection (WorkspaceAccessError) is logged as the warning "Default
// school-year workspace could not be opened: {code}", its work rolled back, and the start goes on.
void add_default_settings_and_select_current_year(Session& session);

// Steps 1 to 3 above, in order. Throws what they throw (DatabaseMigrationError, ForeignKeyEnforcementError,
// std::filesystem::filesystem_error, DatabaseError); the launcher shows the failure and the start ends.
void start_data_store();

}  // namespace dorvas
