#include "app/db/engine.h"

#include "app/core/logging.h"
#include "app/db/sqlite_statement.h"

namespace dorvas {

PooledConnection::PooledConnection(std::shared_ptr<Engine> engine, std::unique_ptr<Connection> connection,
                                   std::uint64_t generation)
    : engine_(std::move(engine)), connection_(std::move(connection)), generation_(generation) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    engine_ = std::move(other.engine_);
    connection_ = std::move(other.connection_);
    generation_ = other.generation_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { give_back(); }

void PooledConnection::give_back() noexcept {
  if (engine_ && connection_) engine_->give_back(std::move(connection_), generation_);
  engine_.reset();
  connection_.reset();
}

namespace {

// Runs as a write transaction begins to commit; 0 lets the commit go on.
int on_commit(void* engine) {
  static_cast<Engine*>(engine)->note_commit();
  return 0;
}

std::int64_t data_version(Connection& connection) {
  StatementHandle statement(connection, "PRAGMA data_version");
  if (!statement.step()) throw_sqlite_error(connection.handle(), SQLITE_ERROR, "PRAGMA data_version");
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace

Engine::Engine(std::filesystem::path path, EnforceForeignKeys enforce, EngineOptions options)
    : path_(std::move(path)), enforce_(enforce), options_(std::move(options)) {}

void Engine::observe_outside_commits(Connection& connection) {
  const std::int64_t version = data_version(connection);
  std::int64_t& seen = connection.impl().seen_data_version;
  if (version != seen) {
    seen = version;
    note_commit();
  }
}

PooledConnection Engine::connect() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(shared_from_this(), std::move(connection), generation);
    }
  }
  // Opened outside the lock: opening runs the set-up and may wait on the file.
  auto connection =
      std::make_unique<Connection>(Connection::open(path_, ReadOnly::no, enforce_, options_.before_setup));
  // The engine outlives its connections: an idle one is its own, one in use holds the engine.
  sqlite3_commit_hook(connection->handle(), &on_commit, this);
  connection->impl().seen_data_version = data_version(*connection);
  note_commit();  // what happened before this connection watched the file is not known
  return PooledConnection(shared_from_this(), std::move(connection), generation);
}

void Engine::dispose() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    closing.swap(idle_);
  }
  note_commit();  // the file at path() may be another one now
  // `closing` closes the connections here, outside the lock.
}

std::size_t Engine::idle_connections() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void Engine::give_back(std::unique_ptr<Connection> connection, std::uint64_t generation) noexcept {
  if (connection->in_transaction()) {
    try {
      connection->execute_script("ROLLBACK");
    } catch (const std::exception& error) {
      module_logger("db.engine")->warn("closing a connection whose rollback failed: {}", error.what());
      return;  // `connection` closes here
    }
  }
  std::lock_guard lock(mutex_);
  if (generation == generation_ && idle_.size() < options_.max_idle_connections) {
    idle_.push_back(std::move(connection));
  }
  // Otherwise `connection` closes: a parameter is destroyed after the function's locals, so outside the lock.
}

std::shared_ptr<Engine> create_sqlite_engine(const std::filesystem::path& path,
                                             EnforceForeignKeys enforce_foreign_keys, EngineOptions options) {
  return std::make_shared<Engine>(path, enforce_foreign_keys, std::move(options));
}

}  // namespace dorvas
