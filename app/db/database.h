#pragma once
// The process-wide engine on DB_PATH and the sessions that requests and start-up open on it.
//
// The engine is created on first use, after the application folders are ensured and a pending database
// deletion is carried out, so a file that is to be deleted is never held open. It then lives for the whole
// process; dispose_engine() (before the database file is restored, replaced or deleted) closes its pooled
// connections, and later sessions open fresh ones on whatever file is then at DB_PATH.
//
// Threads: every function here may be called from any thread; the engine pointer is guarded by a mutex of
// its own, and the engine itself is thread-safe.

#include <memory>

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

// A new session on engine(), without automatic commit. The caller owns it; it rolls back what was not
// committed when destroyed.
Session SessionLocal();

// The per-request session: SessionLocal() pinned by pin_request_session (settings.h). Throws DatabaseError
// when the settings cannot be read.
Session get_db();

}  // namespace dorvas
