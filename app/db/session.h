#pragma once
// A database session: one pooled connection, one transaction, the session information, and the query
// builder that every service uses to read and write the schema's tables.
//
// Transaction. The session takes its connection from the engine at its first statement and keeps it until
// its transaction ends (commit, rollback, close or destruction), when the connection goes back to the
// pool; the next statement takes one again. The transaction itself begins (BEGIN IMMEDIATE) with the
// first write or nested scope; reads before that run on the same connection without holding a lock
// between statements. Why: SQLite does not wait out a lock for a connection that already holds a read
// transaction and then wants to write (it answers SQLITE_BUSY at once), and a request session that only
// read would hold up every other writer's commit. Once the transaction has begun, the session's reads see
// its own writes.
//
// Writes go to SQLite as they are made, inside the transaction, so flush() has nothing to write and is
// free; commit() commits. A session that is destroyed (or closed) without commit rolls back.
//
// If SQLite itself ends the transaction after an error (I/O error, disk full, ...), the session refuses
// every further statement and commit() with DatabaseError until rollback() is called, so lost work is
// never reported as committed.
//
// Scoping. Every statement the builder produces passes through the session's ScopePolicy (scope_policy.h)
// before it runs; raw SQL (the *_unscoped_sql members) does not.
//
// Threads: a session belongs to one thread at a time and is never shared; different sessions on one
// engine may run on different threads at once.
//
// Errors: SQLite failures throw DatabaseError (connection.h), the first connection of a session may throw
// ForeignKeyEnforcementError, an unknown column or an impossible request std::invalid_argument; whatever
// the scope policy throws passes through.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/engine.h"
#include "app/db/query.h"
#include "app/db/row.h"
#include "app/db/scope_policy.h"
#include "app/db/session_info.h"
#include "app/models/schema.h"

namespace dorvas {

class Savepoint;

// One group of Session::count_by: the grouping column's value and its count.
struct GroupCount {
  Value key;
  std::int64_t count = 0;
};

class Session {
 public:
  explicit Session(std::shared_ptr<Engine> engine, std::shared_ptr<const ScopePolicy> policy = nullptr);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  // Rolls back what was not committed and gives the connection back. Never throws.
  ~Session();

  SessionInfo& info() noexcept;
  const SessionInfo& info() const noexcept;
  const std::shared_ptr<Engine>& engine() const noexcept;

  // Commits the transaction (if one is open) and gives the connection back.
  void commit();
  // Rolls back the transaction (if one is open) and gives the connection back.
  void rollback();
  // Writes are already in the database (inside the transaction); nothing to do.
  void flush() noexcept {}
  // rollback(), but never throws (failures are logged). The session stays usable.
  void close() noexcept;
  // True while the session's transaction is open.
  bool in_transaction() const noexcept;

  // The number of statements the session has run since it was made: one per select, count, insert,
  // many-row insert, update, delete and raw statement; transaction control is not counted. Lets a check
  // see that a service reads in a fixed number of queries whatever the data's size.
  std::uint64_t statement_count() const noexcept;

  // A mark of the database state this session reads now (its engine's revision, engine.h, after looking
  // for commits made outside the engine), for keeping what was read between sessions: a value read
  // before a read and equal to one read later means the read still holds. None while the session's open
  // transaction has changed rows, because that state is its own until it commits. Not counted as a
  // statement. Throws DatabaseError.
  std::optional<std::uint64_t> data_revision();
  // The data revision right after this session's last commit, when that commit was the only change to
  // the file from the moment its transaction took the write lock to the moment the commit finished: what
  // the session read in that transaction, with what it wrote, is then the file's whole state at this
  // revision. None when anything else may have been committed in that time or the commit failed, and
  // after a rollback or the next transaction's start.
  std::optional<std::uint64_t> revision_of_commit() const noexcept;
  // The scope policy the session was made with (none: statements run as built).
  const ScopePolicy* scope_policy() const noexcept;

  // Opens a nested scope (a SAVEPOINT), beginning the transaction if needed. See Savepoint.
  Savepoint begin_nested();

  // Lets the session's connection keep up to `kibibytes` of the file's pages in memory for the rest of
  // its transaction, which this begins if needed; when the transaction ends (commit, rollback, close) the
  // connection takes its own size back before it returns to the pool. For a transaction that rewrites a
  // large part of the file: with SQLite's default cache its changed pages would otherwise be written out
  // long before the commit, each time after one more sync of the journal. Never makes the cache smaller.
  // Not counted as a statement. Throws DatabaseError.
  void widen_page_cache(std::int64_t kibibytes);

  // --- Query builder -----------------------------------------------------------------------------------
  // Rows of the query, values converted by the columns' declared types.
  std::vector<Row> select(const Query& query);
  // Runs the query and hands each row, in order, to `on_row` while the statement stands on it; values read
  // from the view are those select() would give. One statement, like select(). What `on_row` throws ends
  // the reading and passes through.
  void select_each(const Query& query, const std::function<void(const RowView&)>& on_row);
  // The first row of the query (LIMIT 1 added), or nullopt.
  std::optional<Row> select_first(const Query& query);
  // The row whose single-column primary key equals `primary_key`, or nullopt.
  std::optional<Row> get(const TableDef& table, const Value& primary_key);
  // The number of rows of the query (limit and offset respected; order ignored).
  std::int64_t count(const Query& query);
  // The query's rows counted per value of `group_column` (missing values form one group), in ascending
  // order of that value; with `distinct_column`, the distinct non-missing values of that column are
  // counted instead of rows. Groups without rows do not appear. The query takes conditions only (no
  // order, limit, offset or columns). The scope policy sees it as a count.
  std::vector<GroupCount> count_by(const Query& query, std::string_view group_column,
                                   std::string_view distinct_column = {});

  // Inserts one row. Columns left out get their defaults: Now / NowOnChange -> the current naive UTC time
  // in the stored form, EmptyObject "{}", EmptyList "[]", Constant its value; others are left to SQLite
  // (NULL, or the new row id for an INTEGER primary key). Returns the new row's rowid (its id).
  std::int64_t insert(const TableDef& table, const Assignments& values);
  // Inserts many rows of one table as insert() would, with one scope-policy check: every row must give
  // the same columns in the same order (std::invalid_argument otherwise), and the policy sees the first
  // row, defaults applied, as the statement for all of them. What it adds or changes there is applied to
  // every row, and every row must agree with the first on those columns and on the school year
  // (std::invalid_argument otherwise), so no row escapes the check the first passed. The rows run through
  // one prepared statement of the connection's cache. Returns the new rows' ids in order; no rows, no work.
  std::vector<std::int64_t> insert_many(const TableDef& table, const std::vector<Assignments>& rows);
  // The same many-row insert of rows that give `shared` alike and then their own values of `columns`
  // (each row aligned with `columns`): row r is `shared` followed by columns[i] = (*rows[r])[i], inserted
  // as insert_many above would insert it. The rows' values are bound where they are, never copied, so a
  // large import does not hold them twice.
  std::vector<std::int64_t> insert_many(const TableDef& table, const Assignments& shared,
                                        const std::vector<std::string>& columns,
                                        const std::vector<const std::vector<Value>*>& rows);
  // Changes one row by primary key; NowOnChange columns (updated_at) not given are set to now. Returns the
  // number of rows changed (0 or 1). An empty `values` writes nothing and returns 0.
  std::int64_t update_row(const TableDef& table, const Value& primary_key, const Assignments& values);
  // Changes every row of the query's table that matches its conditions (order, limit and offset must be
  // unset), refreshing NowOnChange columns. Returns the number of rows changed.
  std::int64_t update_where(const Query& query, const Assignments& values);
  // Deletes one row by primary key; returns the number of rows deleted (0 or 1).
  std::int64_t delete_row(const TableDef& table, const Value& primary_key);
  // Deletes every row matching the query's conditions (order, limit and offset must be unset).
  std::int64_t delete_where(const Query& query);

  // --- Raw SQL: never scoped -------------------------------------------------------------------------
  // For app/db internals (migrations, inspection) and for tables outside school-year scoping. One
  // statement with `?` parameters; it must not contain transaction control (BEGIN, COMMIT, SAVEPOINT ...).
  // A statement that writes begins the session's transaction like a builder write.
  std::vector<Row> query_unscoped_sql(std::string_view sql, const std::vector<Value>& params = {});
  std::int64_t execute_unscoped_sql(std::string_view sql, const std::vector<Value>& params = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A nested scope inside a session's transaction. release() keeps its work in the enclosing transaction;
// rollback() undoes only the work done since the scope opened (the outer work stays), as does destroying
// a scope that was neither released nor rolled back. Scopes nest; releasing or rolling back an outer scope
// ends the inner ones too. A scope whose transaction has ended (commit or rollback of the session) does
// nothing. The Session must outlive its scopes.
class Savepoint {
 public:
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();

  void release();
  void rollback();

 private:
  friend class Session;
  Savepoint(Session::Impl* session, std::uint64_t id, std::uint64_t transaction);

  Session::Impl* session_;
  std::uint64_t id_;
  std::uint64_t transaction_;
  bool done_ = false;
};

}  // namespace dorvas
