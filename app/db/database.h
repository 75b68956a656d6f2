#pragma once
// The process-wide data store: the engine on DB_PATH, the session factory that the whole program opens
// its sessions with (every one of them scoped to its school year by school_year_scope.h), and the start-up
// that brings the database to the current schema.
//
// Start-up, in this order:
//   1. prepare_data_store(): ensures the application folders, carries out a pending database deletion
//      (apply_pending_database_reset, once per process) and only then creates the engine, so the deleted
//      file is never held open. The first use of engine(), SessionLocal() or get_db() does this too.
//   2. (the application sets up its page renderer)
//   3. init_db(): the schema is created, validated or migrated under the lock file, then foreign-key
//      enforcement is verified once more.
//   4. add_default_settings_and_select_current_year(): in one session, the missing default settings are
//      added and the current school year, if one exists, is selected again (not made current), so every
//      start begins in the current year; a refused selection is only logged.
// start_data_store() runs 1, 3 and 4 in this order.
//
// Threads: every call may run on any thread; the engine is shared and safe for concurrent use, a session
// belongs to the thread that uses it.

#include <memory>

#include "app/core/app_dirs.h"
#include "app/db/engine.h"
#include "app/db/session.h"

namespace dorvas {

// Step 1 above; later calls do nothing. Throws std::filesystem::filesystem_error when the folders cannot
// be created (a failed deletion is logged to its own log file and retried at the next start).
void prepare_data_store();

// `engine`: the process-wide engine on DB_PATH (prepare_data_store() on first use). Lives for the whole
// process; disposing it (init_db, restore, deletion) makes it open fresh connections on whatever file is
// then at DB_PATH.
std::shared_ptr<Engine> engine();

// A new session on `engine` with the school-year scope policy, unpinned, nothing begun. Start-up, the
// request guards and the database deletion route open their own sessions with it.
Session SessionLocal();

// The per-request session: SessionLocal() pinned by the settings (pin_request_session, settings.h). The
// request owns it; destroying it at the end of the request rolls back what was not committed.
Session get_db();

// Brings the database to the current schema: ensures the folders, disposes the engine so that no pooled
// connection holds the file, runs the schema engine on DB_PATH with BACKUPS_DIR (its
// DatabaseMigrationError passes through unchanged), then opens a connection from the engine and reads the
// foreign-key setting: a value other than 1 throws ForeignKeyEnforcementError
// "foreign_key_startup_check_failed" (a connection whose set-up fails throws its own category).
// Called at start, after a restore and after the database files were deleted.
void init_db();
// The same steps for `engine` and the folders `dirs` (the process-wide call passes engine() and
// app_dirs()).
void init_db(Engine& engine, const AppDirs& dirs);

// Step 4 above in a session of its own (SessionLocal()), closed when done. Database errors pass through.
void add_default_settings_and_select_current_year();
// The same in `session`; a refused selection is logged as the warning "Default school-year workspace could
// not be opened: {code}" and rolled back, and the start goes on.
void add_default_settings_and_select_current_year(Session& session);

// Steps 1, 3 and 4 above, in order.
void start_data_store();

// Tests only: forgets the engine and the pending-deletion mark, so the next use prepares the data store
// again from the folders then in force (call reset_app_dirs_for_tests first). REQUIRES: no session of the
// old engine is used meanwhile by another thread.
void reset_data_store_for_tests();

}  // namespace dorvas
