#pragma once
// The engine: a thread-safe pool of connections to one database file, each opened with the connection
// set-up of connection.h.
//
// Any thread may take a connection; a connection is used by one thread at a time, from connect() until its
// PooledConnection is destroyed. There is no limit on connections in use at once (SQLite serialises the
// writers, and a caller that already holds one may take another without waiting on itself); up to
// EngineOptions::max_idle_connections are kept open for reuse.
//
// dispose() closes the idle connections at once, and every connection in use when it is given back; the
// engine stays usable and opens fresh connections, with the set-up, on whatever file is then at path().
//
// The revision tells whether the file may have changed: it advances whenever one of the engine's
// connections commits a write transaction (SQLite's commit hook, and once more when the commit has
// finished), a connection is opened (it has not watched the file before), dispose() runs, or
// observe_outside_commits() notices a commit made outside the engine (another process, or a connection
// opened directly). So a revision read before a read of the file, and equal when read again later, means
// nothing has been committed to the file in between. It never goes back; any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "app/db/connection.h"

namespace dorvas {

class Engine;

struct EngineOptions {
  std::size_t max_idle_connections = 5;
  // Runs on every newly opened connection before its set-up (a test seam; see ConnectionHook).
  ConnectionHook before_setup;
};

// A connection taken from an engine; gives it back when destroyed. Move-only.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() const noexcept { return *connection_; }
  Connection* operator->() const noexcept { return connection_.get(); }

 private:
  friend class Engine;
  PooledConnection(std::shared_ptr<Engine> engine, std::unique_ptr<Connection> connection,
                   std::uint64_t generation);
  void give_back() noexcept;

  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Connection> connection_;
  std::uint64_t generation_ = 0;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // Use create_sqlite_engine.
  Engine(std::filesystem::path path, EnforceForeignKeys enforce, EngineOptions options);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // An idle connection, or a newly opened one. Throws DatabaseError when the file cannot be opened and
  // ForeignKeyEnforcementError when enforcement cannot be verified on a new connection.
  PooledConnection connect();

  // Closes the idle connections now and each connection in use when it is given back.
  void dispose();

  // See above.
  std::uint64_t revision() const noexcept { return revision_.load(std::memory_order_acquire); }
  // Advances the revision: a commit of ours has finished.
  void note_commit() noexcept { revision_.fetch_add(1, std::memory_order_acq_rel); }
  // Advances the revision when `connection` (one of this engine's, used by the calling thread) sees a
  // commit made outside the engine since it last looked (`PRAGMA data_version`, which a connection's own
  // commits and those of the engine's other connections also move: then it advances once more, which is
  // harmless). Throws DatabaseError.
  void observe_outside_commits(Connection& connection);

  const std::filesystem::path& path() const noexcept { return path_; }
  EnforceForeignKeys enforce_foreign_keys() const noexcept { return enforce_; }
  std::size_t idle_connections() const;

 private:
  friend class PooledConnection;
  // Keeps `connection` for reuse unless it was taken before the last dispose() or the pool is full.
  // A connection still inside a transaction is rolled back first (closed if that fails).
  void give_back(std::unique_ptr<Connection> connection, std::uint64_t generation) noexcept;

  const std::filesystem::path path_;
  const EnforceForeignKeys enforce_;
  const EngineOptions options_;

  std::atomic<std::uint64_t> revision_{0};

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mutex_
  std::uint64_t generation_ = 0;                   // guarded by mutex_; advanced by dispose()
};

// An engine on the database file `path`; its connections enforce foreign keys unless asked otherwise (the
// collation and busy timeout are set up either way). Opens nothing until the first connect().
std::shared_ptr<Engine> create_sqlite_engine(
    const std::filesystem::path& path, EnforceForeignKeys enforce_foreign_keys = EnforceForeignKeys::yes,
    EngineOptions options = {});

}  // namespace dorvas
