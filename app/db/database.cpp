#include "app/db/database.h"

#include <mutex>

#include "app/core/app_dirs.h"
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
std::shared_ptr<Engine> load_engine() {
  ensure_app_dirs();
  apply_pending_database_reset();
  return create_sqlite_engine(db_path());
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
    current = holder.engine;
  }
  if (current) current->dispose();
}

void recreate_engine() {
  ProcessEngine& holder = process_engine();
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(holder.mutex);
    old = std::move(holder.engine);
    if (old) old->dispose();
    holder.engine = load_engine();
  }
}

Session SessionLocal() {
  // No scope policy yet: school-year scoping hands its policy to the sessions made here.
  return Session(engine());
}

Session get_db() {
  Session session = SessionLocal();
  pin_request_session(session);
  return session;
}

}  // namespace dorvas
