/*
 * Turns builder queries and row writes into SQLite SQL and runs them on one pooled connection,
 * inside a transaction that the first write opens. A builder statement is first described as a
 * TableStatement and shown to the scope policy, then rendered to text with positional parameters,
 * then bound and run through guarded(), which notices when SQLite has dropped the transaction.
 * Reads take a connection but open no transaction; commit() and rollback() end the work and give
 * the connection back to the pool. After a lost transaction the session refuses further work until
 * rollback() is called. Nested scopes are SQLite savepoints whose handles point at the session's
 * Impl and carry the serial of their transaction, so a handle left over from an ended transaction
 * does nothing.
 */
#include "app/db/session.h"

#include <algorithm>
#include <stdexcept>

#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/db/sqlite_statement.h"

namespace dorvas {

// Holds the whole state of a session on the heap, so its address stays the same when the Session
// object is moved; Savepoint handles rely on that. Between transactions both flags are false;
// transaction_open and transaction_lost are not true together, since note_failure() swaps one for
// the other.
struct Session::Impl {
  Session* owner = nullptr;  // the Session holding this Impl; handed to the scope policy
  std::shared_ptr<Engine> engine;
  std::shared_ptr<const ScopePolicy> policy;
  // Not touched by commit or rollback, so what is kept here, such as a pinned school year,
  // outlasts the transaction.
  SessionInfo info;
  std::optional<PooledConnection> connection;
  bool transaction_open = false;          // we issued BEGIN and it has not ended
  bool transaction_lost = false;          // SQLite ended it after an error; cleared by rollback()
  // A Savepoint keeps the value it was created under; a different value here tells that its
  // transaction is over.
  std::uint64_t transaction_serial = 0;   // advanced whenever a transaction ends
  std::vector<std::uint64_t> savepoints;  // open nested scopes, innermost last
  // Not reset between transactions, so a savepoint name such as sp_7 is used once per session.
  std::uint64_t next_savepoint = 0;
  std::uint64_t statements = 0;       // see Session::statement_count
  std::int64_t changes_at_begin = 0;  // the connection's total changes when the transaction began
  // The engine's revision as the transaction took the write lock (none: not known), and what the last
  // commit left (see Session::revision_of_commit).
  std::optional<std::uint64_t> revision_at_begin;
  std::optional<std::uint64_t> revision_of_commit;
  // The connection's own page cache size (PRAGMA cache_size) while widen_page_cache has widened it.
  std::optional<std::int64_t> own_page_cache;

  // The way statements reach the connection: it is taken from the engine on first use and then
  // kept until end_transaction(). The refusal matters because after a lost transaction the next
  // write would otherwise begin a new one, and a later commit would save only the second half of
  // the work.
  Connection& connect() {
    note_failure();  // SQLite may have ended the transaction without a failing statement of ours
    if (transaction_lost) {
      throw DatabaseError(
          "the session's transaction was rolled back after an earlier error; roll back the session",
          SQLITE_ABORT, SQLITE_ABORT);
    }
    if (!connection) connection.emplace(engine->connect());
    return **connection;
  }

  // Notices when SQLite has ended the transaction itself (after a failed statement, for example).
  void note_failure() noexcept {
    // Asks SQLite itself instead of trusting our flag: if we believe a transaction is open but the
    // connection is back in autocommit mode, the earlier writes are gone. The savepoints went with
    // it, and the new serial disarms their handles.
    if (transaction_open && connection && !(*connection)->in_transaction()) {
      transaction_open = false;
      transaction_lost = true;
      savepoints.clear();
      ++transaction_serial;
    }
  }

  // Runs `f` and passes its result or its exception through unchanged; on an exception it first
  // checks whether the transaction survived, so the loss is recorded at the moment of the error.
  template <class F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (...) {
      note_failure();
      throw;
    }
  }

  // Called before each write and does nothing when a transaction is already open. The flag is set
  // only after BEGIN succeeded, so a busy database leaves the session without a transaction, and
  // the call can be tried again.
  void begin_transaction() {
    Connection& c = connect();
    if (transaction_open) return;
    // IMMEDIATE takes the write lock now, while the busy timeout still applies (see session.h).
    c.execute_script("BEGIN IMMEDIATE");
    transaction_open = true;
    // Reference point for data_revision(): as long as the connection's total still equals this
    // number, the transaction has changed no row.
    changes_at_begin = sqlite3_total_changes64(c.handle());
    revision_of_commit.reset();
    revision_at_begin.reset();
    try {
      // Under the write lock nobody else can commit; what another connection committed before it is
      // counted now, so that it does not show up as a change during this transaction.
      engine->observe_outside_commits(c);
      revision_at_begin = engine->revision();
    } catch (...) {
      // Not known: the commit then reports no revision of its own.
    }
  }

  // Shared end of commit and rollback. The cache size has to be restored while the connection is
  // still held, because after the reset it belongs to the pool and may serve another session.
  void end_transaction() noexcept {
    transaction_open = false;
    savepoints.clear();
    ++transaction_serial;
    restore_page_cache();
    connection.reset();  // back to the pool
  }

  // The connection takes its own page cache size back, which frees the pages beyond it.
  void restore_page_cache() noexcept {
    if (!own_page_cache) return;
    const std::int64_t size = *own_page_cache;
    own_page_cache.reset();
    if (!connection) return;
    const std::string sql = "PRAGMA cache_size=" + std::to_string(size);
    if (sqlite3_exec((*connection)->handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Only memory is at stake: the pages stay cached until the connection closes.
      module_logger("db.session")
          ->warn("the page cache size could not be restored: {}", sqlite3_errmsg((*connection)->handle()));
    }
  }

  void apply_policy(TableStatement& statement) {
    if (policy) policy->before_statement(*owner, statement);
  }

  void release_savepoint(std::uint64_t id, std::uint64_t serial, bool roll_back);
};

namespace {

// Wraps a name in double quotes and doubles those inside it, so a"b becomes "a""b" and cannot end
// the identifier early.
std::string quote_identifier(std::string_view identifier) {
  std::string out = "\"";
  for (const char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Looks the name up in the table definition and throws for an unknown one, so the column names
// that end up in SQL text are declared ones. The reference points into `table`, which has to
// outlive it.
const ColumnDef& require_column(const TableDef& table, std::string_view name) {
  for (const ColumnDef& column : table.columns) {
    if (column.name == name) return column;
  }
  throw std::invalid_argument("unknown column " + table.name + "." + std::string(name));
}

// Row operations by key need exactly one key column; a table with a composite key or none is
// refused here, before any SQL is built.
const ColumnDef& primary_key_column(const TableDef& table) {
  if (table.primary_key.size() != 1) {
    throw std::invalid_argument("table " + table.name + " has no single-column primary key");
  }
  return require_column(table, table.primary_key.front());
}

// Renders SQL for builder statements, running the scope policy for every table it reads from.
class Renderer {
 public:
  explicit Renderer(Session::Impl& session) : session_(session) {}

  std::string sql;
  std::vector<Value> params;

  // An empty list adds nothing, so the statement then covers the whole table. The policy has to
  // have seen the list before this call, because what it appends is rendered here with the rest.
  void conditions(const TableDef& table, const std::vector<Condition>& conditions) {
    if (conditions.empty()) return;
    sql += " WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i > 0) sql += " AND ";
      condition(table, conditions[i]);
    }
  }

  // SELECT of `columns` (all of the table's when empty) for `query`, after the policy saw it as `kind`.
  void select(const Query& query, const std::vector<const ColumnDef*>& columns) {
    TableStatement statement;
    statement.kind = StatementKind::select;
    statement.table = &query.table();
    // The policy works on a copy of the conditions, so what it appends lands in this SQL but not
    // in the caller's Query, which can be run again under another pin.
    statement.conditions = query.conditions();
    statement.include_all_workspaces = query.all_workspaces();
    session_.apply_policy(statement);
    select_body(query, statement.conditions, columns);
  }

  void select_body(const Query& query, const std::vector<Condition>& conditions,
                   const std::vector<const ColumnDef*>& columns) {
    const TableDef& table = query.table();
    sql += "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql += ',';
      sql += quote_identifier(columns[i]->name);
    }
    sql += " FROM ";
    sql += quote_identifier(table.name);
    this->conditions(table, conditions);
    if (!query.order().empty()) {
      sql += " ORDER BY ";
      for (std::size_t i = 0; i < query.order().size(); ++i) {
        const OrderTerm& term = query.order()[i];
        if (i > 0) sql += ',';
        // Order columns are checked against the table as well, since they go into the text and
        // cannot be bound as parameters.
        sql += quote_identifier(require_column(table, term.column).name);
        if (term.collation == Collation::hungarian) sql += " COLLATE HUNGARIAN";
        if (term.collation == Collation::nocase) sql += " COLLATE NOCASE";
        sql += term.direction == Direction::desc ? " DESC" : " ASC";
      }
    }
    limit(query);
  }

  // SQLite accepts OFFSET only after LIMIT, and a limit of -1 means no limit. A query with just an
  // offset of 20 therefore becomes LIMIT -1 OFFSET 20. The clause must be rendered after the
  // conditions so that its parameters come last.
  void limit(const Query& query) {
    if (!query.limit_count() && !query.offset_count()) return;
    sql += " LIMIT ?";
    params.emplace_back(query.limit_count().value_or(-1));
    if (query.offset_count()) {
      sql += " OFFSET ?";
      params.emplace_back(*query.offset_count());
    }
  }

 private:
  // Writes the question mark and stores its value in one step. Parameters are matched by position,
  // so adding one without the other would shift every later value.
  void placeholder(const Value& value) {
    sql += '?';
    params.push_back(value);
  }

  void condition(const TableDef& table, const Condition& condition) {
    // The alternatives are rendered recursively, and the parentheses keep their OR from mixing
    // with the AND around them: x AND (a OR b). With no alternatives the condition is the constant
    // 0, which matches no row.
    if (condition.op == Op::any_of) {
      if (condition.alternatives.empty()) {
        sql += "0";
        return;
      }
      sql += '(';
      for (std::size_t i = 0; i < condition.alternatives.size(); ++i) {
        if (i > 0) sql += " OR ";
        this->condition(table, condition.alternatives[i]);
      }
      sql += ')';
      return;
    }
    const std::string column = quote_identifier(require_column(table, condition.column).name);
    switch (condition.op) {
      case Op::eq:
      case Op::ne:
      case Op::lt:
      case Op::le:
      case Op::gt:
      case Op::ge:
      case Op::like:
      case Op::contains: {
        if (condition.values.size() != 1) throw std::invalid_argument("comparison needs one value");
        const Value& value = condition.values.front();
        // In SQL a comparison with NULL is never true, so = and <> with a null value are turned
        // into IS NULL and IS NOT NULL. A <> with an ordinary value keeps the SQL meaning and
        // leaves out rows whose column is NULL.
        if (is_null(value)) {
          if (condition.op == Op::eq) {
            sql += column + " IS NULL";
          } else if (condition.op == Op::ne) {
            sql += column + " IS NOT NULL";
          } else {
            throw std::invalid_argument("only = and <> compare with a missing value");
          }
          return;
        }
        // Both sides pass through CASEFOLD, so upper and lower case compare alike; the percent
        // signs are joined on in SQL, which leaves the bound value itself unchanged.
        if (condition.op == Op::contains) {
          sql += "CASEFOLD(" + column + ") LIKE '%' || CASEFOLD(";
          placeholder(value);
          sql += ") || '%'";
          return;
        }
        // Indexed by the numeric value of the operator, so the order of the entries must match the
        // order of the enumerators eq, ne, lt, le, gt, ge and like. Reordering either one alone
        // would silently swap comparisons.
        static constexpr const char* kOperators[] = {" = ", " <> ", " < ", " <= ", " > ", " >= ", " LIKE "};
        sql += column;
        sql += kOperators[static_cast<int>(condition.op)];
        placeholder(value);
        return;
      }
      case Op::in:
      case Op::not_in:
        // An empty list is answered with a constant: `in` matches no row, `not_in` matches every
        // row, including those where the column is NULL.
        if (condition.values.empty()) {
          sql += condition.op == Op::in ? "0" : "1";
          return;
        }
        sql += column;
        sql += condition.op == Op::in ? " IN (" : " NOT IN (";
        for (std::size_t i = 0; i < condition.values.size(); ++i) {
          if (i > 0) sql += ',';
          placeholder(condition.values[i]);
        }
        sql += ')';
        return;
      case Op::is_null:
        sql += column + " IS NULL";
        return;
      case Op::is_not_null:
        sql += column + " IS NOT NULL";
        return;
      case Op::in_query: {
        if (!condition.subquery) throw std::invalid_argument("in_query without a subquery");
        const ColumnDef& inner = require_column(condition.subquery->table(), condition.subquery_column);
        sql += column + " IN (";
        // Goes through select() and not select_body(), so the policy sees the inner table as a
        // statement of its own and can scope it too. The inner parameters are added at this point,
        // in step with their placeholders.
        select(*condition.subquery, {&inner});
        sql += ')';
        return;
      }
      case Op::any_of:
        break;
    }
  }

  Session::Impl& session_;
};

// The pointers refer to the query's table definition, in the order the query names the columns, or
// in table order when it names none. That order is also the index order of RowView.
std::vector<const ColumnDef*> query_columns(const Query& query) {
  std::vector<const ColumnDef*> columns;
  if (query.selected_columns().empty()) {
    for (const ColumnDef& column : query.table().columns) columns.push_back(&column);
  } else {
    for (const std::string& name : query.selected_columns())
      columns.push_back(&require_column(query.table(), name));
  }
  return columns;
}

// Checks two things at once: each name belongs to the table, and none occurs twice. Callers run it
// again after the policy, because the policy may have added columns of its own.
void check_unique_columns(const TableDef& table, const Assignments& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    require_column(table, values[i].first);
    for (std::size_t j = 0; j < i; ++j) {
      if (values[j].first == values[i].first) {
        throw std::invalid_argument("column " + table.name + "." + values[i].first + " given twice");
      }
    }
  }
}

bool assigns(const Assignments& values, std::string_view column) {
  return std::any_of(values.begin(), values.end(), [&](const auto& entry) { return entry.first == column; });
}

// Appends to `values` the default of every column of `table` that `given` leaves out: Now / NowOnChange
// the current time (read once, only when a column needs it), EmptyObject "{}", EmptyList "[]", Constant
// its value; columns without a default stay out (SQLite's NULL or the new row id).
void append_column_defaults(const TableDef& table, const Assignments& given, Assignments& values) {
  std::optional<DateTime> now;
  for (const ColumnDef& column : table.columns) {
    if (assigns(given, column.name)) continue;
    switch (column.default_kind) {
      case DefaultKind::None:
        break;
      case DefaultKind::Constant:
        values.emplace_back(column.name, column.default_value);
        break;
      case DefaultKind::Now:
      case DefaultKind::NowOnChange:
        if (!now) now = now_utc();
        values.emplace_back(column.name, *now);
        break;
      case DefaultKind::EmptyObject:
        values.emplace_back(column.name, std::string("{}"));
        break;
      case DefaultKind::EmptyList:
        values.emplace_back(column.name, std::string("[]"));
        break;
    }
  }
}

// INSERT INTO "table" ("a","b") VALUES (?,?), or DEFAULT VALUES without columns.
std::string insert_sql(const TableDef& table, const Assignments& values) {
  std::string sql = "INSERT INTO " + quote_identifier(table.name);
  if (values.empty()) return sql + " DEFAULT VALUES";
  std::string placeholders;
  sql += " (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      sql += ',';
      placeholders += ',';
    }
    sql += quote_identifier(values[i].first);
    placeholders += '?';
  }
  return sql + ") VALUES (" + placeholders + ')';
}

// `values` plus now for every NowOnChange column they leave out.
Assignments with_change_stamps(const TableDef& table, const Assignments& values) {
  Assignments result = values;
  std::optional<DateTime> now;
  for (const ColumnDef& column : table.columns) {
    // A value given by the caller wins over the stamp. Columns of kind Now are not touched here,
    // so a creation time stays as the insert wrote it.
    if (column.default_kind == DefaultKind::NowOnChange && !assigns(values, column.name)) {
      if (!now) now = now_utc();
      result.emplace_back(column.name, *now);
    }
  }
  return result;
}

// The bulk statements render nothing but conditions. An order, limit or column list would be
// dropped without notice, and a delete meant for 10 rows would hit every match, so such a query is
// refused.
void check_bulk(const Query& query, const char* what) {
  if (query.limit_count() || query.offset_count() || !query.order().empty() ||
      !query.selected_columns().empty()) {
    throw std::invalid_argument(std::string(what) +
                                " takes conditions only (no order, limit, offset or columns)");
  }
}

}  // namespace

// Values that do not fit the column's type (a text in a DATE column that is no date, ...) come back by
// storage class, as read_column gives them. This runs for every column of every row read, so the column is
// fetched once and read through its sqlite3_value (the connection is used by one thread at a time: see
// connection.cpp).
ValueView RowView::view(std::size_t index) const {
  const SqlType type = (*columns_)[index]->type;
  sqlite3_value* column = sqlite3_column_value(statement_, static_cast<int>(index));
  const int storage = sqlite3_value_type(column);
  switch (storage) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER: {
      const std::int64_t whole = sqlite3_value_int64(column);
      // Any integer other than 0 reads as true, and in a Float column a stored integer is widened,
      // so 3 comes back as 3.0.
      if (type == SqlType::Boolean) return whole != 0;
      if (type == SqlType::Float) return static_cast<double>(whole);
      return whole;
    }
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(column);
      if (type == SqlType::Boolean) return real != 0.0;
      return real;
    }
    default: {
      // A BLOB reads as its bytes, as read_column gives it, and is never a date.
      const bool text_class = storage == SQLITE_TEXT;
      // The text is fetched before its length, because sqlite3_value_text may convert the value
      // and the byte count has to describe the converted form. The resulting view points into
      // SQLite's memory and holds only until the statement is stepped or reset.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(column));
      const std::string_view stored(text != nullptr ? text : "",
                                    static_cast<std::size_t>(sqlite3_value_bytes(column)));
      // A text that does not parse falls through to the return below and comes back as stored, so
      // one odd value does not stop the reading of the whole row.
      if (text_class && type == SqlType::Date) {
        if (auto date = parse_stored_date(stored)) return *date;
      } else if (text_class && type == SqlType::DateTime) {
        if (auto value = parse_stored_datetime(stored)) return *value;
      }
      return stored;
    }
  }
}

// --- Session -----------------------------------------------------------------------------------------------

Session::Session(std::shared_ptr<Engine> engine, std::shared_ptr<const ScopePolicy> policy)
    : impl_(std::make_unique<Impl>()) {
  if (!engine) throw std::invalid_argument("a session needs an engine");
  // The policy receives the Session through this pointer, so both move operations have to set it
  // again.
  impl_->owner = this;
  impl_->engine = std::move(engine);
  impl_->policy = std::move(policy);
}

// Only ownership of the Impl changes hands; an open transaction and its Savepoint handles go on
// working. The source is left without an Impl and can then only be destroyed, closed or assigned
// to.
Session::Session(Session&& other) noexcept : impl_(std::move(other.impl_)) {
  if (impl_) impl_->owner = this;
}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    // Our own uncommitted work is rolled back before the Impl is replaced. Savepoints taken from
    // the old Impl must have been ended by then, since they hold a plain pointer to it.
    close();
    impl_ = std::move(other.impl_);
    if (impl_) impl_->owner = this;
  }
  return *this;
}

Session::~Session() { close(); }

SessionInfo& Session::info() noexcept { return impl_->info; }
const SessionInfo& Session::info() const noexcept { return impl_->info; }
const std::shared_ptr<Engine>& Session::engine() const noexcept { return impl_->engine; }
bool Session::in_transaction() const noexcept { return impl_->transaction_open; }
std::uint64_t Session::statement_count() const noexcept { return impl_->statements; }

// Makes the pending work permanent and gives the connection back. Without an open transaction
// there is nothing to write, but a connection that reads have taken still returns to the pool. If
// COMMIT fails the exception leaves before end_transaction(), so connection and transaction are
// kept.
void Session::commit() {
  Impl& impl = *impl_;
  impl.note_failure();
  if (impl.transaction_lost) impl.connect();  // throws: the work is gone, it must not look committed
  impl.revision_of_commit.reset();
  if (impl.transaction_open) {
    // A failed COMMIT (e.g. SQLITE_BUSY) leaves the transaction open for a retry or a rollback.
    impl.guarded([&] { (*impl.connection)->execute_script("COMMIT"); });
    // The commit hook advanced the revision as the commit began; a reader that took that revision
    // before the commit was visible must not take it for the new state.
    impl.engine->note_commit();
    // The hook's step and the one above, and nothing else since the write lock was taken: this commit was
    // the only change to the file in that time. Looked at on the committing connection; anyone else's
    // commit since would have moved the revision further.
    if (impl.revision_at_begin) {
      try {
        impl.engine->observe_outside_commits(**impl.connection);
        const std::uint64_t now = impl.engine->revision();
        // With revision 40 at the start, the commit hook makes it 41 and note_commit() 42, which
        // equals 40 + 2, so 42 is reported. Had another commit been counted meanwhile, the number
        // would be 43 or more and no revision is reported.
        if (now == *impl.revision_at_begin + 2) impl.revision_of_commit = now;
      } catch (...) {
        // Not known: none.
      }
    }
  }
  impl.revision_at_begin.reset();
  impl.end_transaction();
}

std::optional<std::uint64_t> Session::revision_of_commit() const noexcept {
  return impl_->revision_of_commit;
}

const ScopePolicy* Session::scope_policy() const noexcept { return impl_->policy.get(); }

// Gives the revision that the session's reads correspond to, or nullopt once its own transaction
// has changed rows, because uncommitted changes belong to no revision that others could share.
std::optional<std::uint64_t> Session::data_revision() {
  Impl& impl = *impl_;
  Connection& connection = impl.connect();
  if (impl.transaction_open && sqlite3_total_changes64(connection.handle()) != impl.changes_at_begin) {
    return std::nullopt;
  }
  // Commits by connections outside the engine are counted first; otherwise the number returned
  // could still stand for the state before them.
  impl.guarded([&] { impl.engine->observe_outside_commits(connection); });
  return impl.engine->revision();
}

// Ends the transaction and is the one operation that clears transaction_lost. It may be called at
// any time, also with no transaction or no connection.
void Session::rollback() {
  Impl& impl = *impl_;
  impl.transaction_lost = false;
  impl.revision_of_commit.reset();
  impl.revision_at_begin.reset();
  // SQLite is asked and not our flag: after a lost transaction there is nothing left to roll back,
  // and a ROLLBACK would itself fail.
  if (impl.connection && (*impl.connection)->in_transaction()) {
    try {
      (*impl.connection)->execute_script("ROLLBACK");
    } catch (...) {
      impl.end_transaction();  // the pool rolls back again or closes the connection
      throw;
    }
  }
  impl.end_transaction();
}

// Discards uncommitted work. A session that was moved from has no Impl and is skipped; a failure
// is logged and not thrown, because the destructor calls this. The Impl stays in place, so the
// session can be used again afterwards.
void Session::close() noexcept {
  if (!impl_) return;
  try {
    rollback();
  } catch (const std::exception& error) {
    module_logger("db.session")->warn("rollback while closing a session failed: {}", error.what());
  }
}

// Raises the cache of the current connection for the rest of the transaction and never lowers it.
// A transaction is begun first so that the connection stays with the session until
// end_transaction() puts the old size back.
void Session::widen_page_cache(std::int64_t kibibytes) {
  Impl& impl = *impl_;
  impl.guarded([&] {
    impl.begin_transaction();
    Connection& connection = **impl.connection;
    const std::vector<Row> rows = connection.query("PRAGMA cache_size");
    const Value current = rows.empty() ? Value() : rows.front().at(0);
    const auto* pages_or_kib = std::get_if<std::int64_t>(&current);
    if (pages_or_kib == nullptr) {
      throw DatabaseError("PRAGMA cache_size gave no size", SQLITE_ERROR, SQLITE_ERROR);
    }
    // A positive size counts pages, a negative one kibibytes.
    const std::int64_t page_size = std::get<std::int64_t>(connection.query("PRAGMA page_size").at(0).at(0));
    // Brings both forms to kibibytes before comparing: -2000 is 2000 KiB, and 500 pages of 4096
    // bytes are 500 * 4096 / 1024 = 2000 KiB as well.
    const std::int64_t current_kib = *pages_or_kib < 0 ? -*pages_or_kib : *pages_or_kib * page_size / 1024;
    if (kibibytes <= current_kib) return;
    // Only the first widening records the size. Going from -2000 to 64000 and then to 128000 KiB
    // still restores -2000, in the form in which it was read.
    if (!impl.own_page_cache) impl.own_page_cache = *pages_or_kib;
    connection.execute_script("PRAGMA cache_size=-" + std::to_string(kibibytes));
  });
}

// Opens a transaction if needed, so the nested scope always lies inside one that commit() or
// rollback() ends. The id is listed only after SAVEPOINT succeeded. The returned handle must not
// outlive the session's Impl.
Savepoint Session::begin_nested() {
  Impl& impl = *impl_;
  impl.begin_transaction();
  const std::uint64_t id = ++impl.next_savepoint;
  impl.guarded([&] { (*impl.connection)->execute_script("SAVEPOINT sp_" + std::to_string(id)); });
  impl.savepoints.push_back(id);
  return Savepoint(&impl, id, impl.transaction_serial);
}

// Ends one nested scope for its handle, keeping or undoing its work. A handle from an earlier
// transaction is ignored: created under serial 4, it finds serial 5 after the commit and returns.
void Session::Impl::release_savepoint(std::uint64_t id, std::uint64_t serial, bool roll_back) {
  if (serial != transaction_serial || !transaction_open) return;
  const auto it = std::find(savepoints.begin(), savepoints.end(), id);
  if (it == savepoints.end()) return;  // an enclosing scope already ended it
  const std::string name = "sp_" + std::to_string(id);
  // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so RELEASE follows in
  // both cases to remove it.
  guarded([&] {
    if (roll_back) (*connection)->execute_script("ROLLBACK TO " + name);
    (*connection)->execute_script("RELEASE " + name);
  });
  // SQLite ends the inner savepoints together with the outer one, and the list follows: ending 4
  // in [3, 4, 5] leaves [3], and the handle of 5 later finds nothing to do.
  savepoints.erase(it, savepoints.end());
}

// Streams the rows to `on_row` without collecting them. The policy runs while the SQL is rendered,
// so a refusal comes before the statement is prepared. The same RowView serves each row, so the
// callback has to copy what it wants to keep.
void Session::select_each(const Query& query, const std::function<void(const RowView&)>& on_row) {
  Impl& impl = *impl_;
  const std::vector<const ColumnDef*> columns = query_columns(query);
  Renderer renderer(impl);
  renderer.select(query, columns);
  ++impl.statements;
  impl.guarded([&] {
    StatementHandle statement(impl.connect(), renderer.sql);
    statement.bind_all(renderer.params);
    const RowView view(statement.get(), columns, statement.rows_last_run());
    std::size_t rows = 0;
    while (statement.step()) {
      on_row(view);
      ++rows;
    }
    // Reached only when all rows were read; a callback that throws leaves no partial count behind.
    statement.record_rows(rows);
  });
}

std::vector<Row> Session::select(const Query& query) {
  std::shared_ptr<std::vector<std::string>> names;
  std::vector<Row> rows;
  select_each(query, [&](const RowView& view) {
    // The name list is built on the first row and shared by all rows of the result, so the names
    // are not stored again per row; an empty result builds none.
    if (!names) {
      rows.reserve(view.expected_rows());
      names = std::make_shared<std::vector<std::string>>();
      names->reserve(view.size());
      for (std::size_t i = 0; i < view.size(); ++i) names->push_back(view.column(i).name);
    }
    std::vector<Value> values;
    values.reserve(view.size());
    for (std::size_t i = 0; i < view.size(); ++i) values.push_back(view.value(i));
    rows.emplace_back(names, std::move(values));
  });
  // Gives memory back when the expected row count was far too high: with room for 1000 rows, a
  // result of 300 is shrunk and one of 600 keeps its space.
  if (rows.size() < rows.capacity() / 2) rows.shrink_to_fit();
  return rows;
}

std::optional<Row> Session::select_first(const Query& query) {
  // The limit is set on a copy, so the caller's query keeps its own.
  Query first = query;
  first.limit(1);
  auto rows = select(first);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Built as an ordinary query, so the policy's conditions apply to it: a row they exclude looks the
// same as a row that does not exist.
std::optional<Row> Session::get(const TableDef& table, const Value& primary_key) {
  return select_first(Query(table).where_eq(primary_key_column(table).name, primary_key));
}

std::int64_t Session::count(const Query& query) {
  Impl& impl = *impl_;
  TableStatement statement;
  statement.kind = StatementKind::count;
  statement.table = &query.table();
  statement.conditions = query.conditions();
  statement.include_all_workspaces = query.all_workspaces();
  impl.apply_policy(statement);
  Renderer renderer(impl);
  // A limit or offset has to act on the rows before they are counted, hence the inner select. With
  // 100 matching rows, limit 30 and offset 90, the result is 10. The order is left out because it
  // cannot change the count.
  if (query.limit_count() || query.offset_count()) {
    renderer.sql = "SELECT count(*) FROM (SELECT 1 FROM " + quote_identifier(query.table().name);
    renderer.conditions(query.table(), statement.conditions);
    renderer.limit(query);
    renderer.sql += ')';
  } else {
    renderer.sql = "SELECT count(*) FROM " + quote_identifier(query.table().name);
    renderer.conditions(query.table(), statement.conditions);
  }
  ++impl.statements;
  return impl.guarded([&] {
    StatementHandle handle(impl.connect(), renderer.sql);
    handle.bind_all(renderer.params);
    // An aggregate without GROUP BY yields exactly one row, also for an empty table, so one step
    // is enough.
    handle.step();
    return static_cast<std::int64_t>(sqlite3_column_int64(handle.get(), 0));
  });
}

// Counts rows per value of `group_column`, or the different values of `distinct_column` when one
// is named. As usual in SQL, rows with a NULL key form one group of their own, and NULLs are not
// counted by DISTINCT.
std::vector<GroupCount> Session::count_by(const Query& query, std::string_view group_column,
                                          std::string_view distinct_column) {
  Impl& impl = *impl_;
  check_bulk(query, "count_by");
  const ColumnDef& group = require_column(query.table(), group_column);
  const std::string counted =
      distinct_column.empty()
          ? std::string("*")
          : "DISTINCT " + quote_identifier(require_column(query.table(), distinct_column).name);
  TableStatement statement;
  statement.kind = StatementKind::count;
  statement.table = &query.table();
  statement.conditions = query.conditions();
  statement.include_all_workspaces = query.all_workspaces();
  impl.apply_policy(statement);
  Renderer renderer(impl);
  const std::string key = quote_identifier(group.name);
  renderer.sql = "SELECT " + key + ",count(" + counted + ") FROM " + quote_identifier(query.table().name);
  renderer.conditions(query.table(), statement.conditions);
  renderer.sql += " GROUP BY " + key + " ORDER BY " + key;
  ++impl.statements;
  return impl.guarded([&] {
    StatementHandle handle(impl.connect(), renderer.sql);
    handle.bind_all(renderer.params);
    std::vector<GroupCount> groups;
    // The view covers the key column only, so the key is converted by its declared type while the
    // count is read directly from the second result column. The vector must outlive the view,
    // which refers to it.
    const std::vector<const ColumnDef*> key_column{&group};
    const RowView row(handle.get(), key_column);
    while (handle.step()) groups.push_back({row.value(0), sqlite3_column_int64(handle.get(), 1)});
    return groups;
  });
}

// Adds one row and returns its row id. Defaults are filled in before the policy runs, so the
// policy judges and stamps the row as it would be written.
std::int64_t Session::insert(const TableDef& table, const Assignments& values) {
  Impl& impl = *impl_;
  check_unique_columns(table, values);
  TableStatement statement;
  statement.kind = StatementKind::insert;
  statement.table = &table;
  statement.values = values;
  append_column_defaults(table, values, statement.values);
  impl.apply_policy(statement);
  check_unique_columns(table, statement.values);

  const std::string sql = insert_sql(table, statement.values);
  std::vector<Value> params;
  params.reserve(statement.values.size());
  // The values are moved out because the statement is not needed any more; the SQL text was built
  // from the column names before this.
  for (auto& entry : statement.values) params.push_back(std::move(entry.second));
  ++impl.statements;
  return impl.guarded([&] {
    impl.begin_transaction();
    Connection& connection = **impl.connection;
    connection.execute(sql, params);
    return connection.last_insert_rowid();
  });
}

namespace {

// The many-row insert of `count` rows whose columns are those of `first` (the first row), in its order:
// value_at(r, i) is row r's value of column first[i]. See Session::insert_many.
template <class ValueAt>
std::vector<std::int64_t> insert_rows(Session::Impl& impl, const TableDef& table, const Assignments& first,
                                      std::size_t count, const ValueAt& value_at) {
  // The first row with its defaults, as insert() builds it; the defaults are the same for every row.
  TableStatement statement;
  statement.kind = StatementKind::insert;
  statement.table = &table;
  statement.values = first;
  append_column_defaults(table, first, statement.values);
  // Kept to find out what the policy changed. The policy sees the first row only, so anything it
  // added or altered has to hold for the others too.
  const Assignments before = statement.values;
  impl.apply_policy(statement);
  check_unique_columns(table, statement.values);

  // Columns of the statement: the given ones at their positions, then what defaults and policy added.
  // For each, where a row takes its value: its own (index into the row) or the statement's (npos).
  constexpr std::size_t kShared = static_cast<std::size_t>(-1);
  std::vector<std::size_t> source(statement.values.size(), kShared);
  // For a column the policy judged on the first row: where the rows give it, each must carry the same.
  std::vector<std::size_t> must_agree;
  for (std::size_t i = 0; i < statement.values.size(); ++i) {
    const std::string& name = statement.values[i].first;
    const auto given =
        std::find_if(first.begin(), first.end(), [&](const auto& e) { return e.first == name; });
    const auto seen =
        std::find_if(before.begin(), before.end(), [&](const auto& e) { return e.first == name; });
    // True when the policy added the column or replaced its value.
    const bool changed = seen == before.end() || seen->second != statement.values[i].second;
    if (given != first.end()) {
      const std::size_t index = static_cast<std::size_t>(given - first.begin());
      // Such a column is written from the statement for all rows, never from the row itself. If
      // every row gives a null school_year_workspace_id and the policy stamps 7, all are written
      // with 7; a row giving 8 differs from the first row and is refused below. The column is
      // compared even when the policy left it alone, because the policy judged just the first
      // row's year.
      if (changed || name == "school_year_workspace_id") {
        must_agree.push_back(index);
      } else {
        // An ordinary given column is read from each row. For rows giving name and
        // school_year_workspace_id in a table that adds a created_at default, `source` becomes 0,
        // shared, shared, and `must_agree` holds index 1.
        source[i] = index;
      }
    }
  }
  // All rows are compared before any SQL runs, so a mismatch in the last row leaves nothing
  // written.
  for (std::size_t r = 0; r < count; ++r) {
    for (const std::size_t index : must_agree) {
      if (value_at(r, index) != first[index].second) {
        throw std::invalid_argument("insert_many: rows differ in " + table.name + "." + first[index].first);
      }
    }
  }

  const std::string sql = insert_sql(table, statement.values);
  ++impl.statements;
  return impl.guarded([&] {
    impl.begin_transaction();
    Connection& connection = **impl.connection;
    StatementHandle handle(connection, sql);
    const int parameters = sqlite3_bind_parameter_count(handle.get());
    // The values are bound one by one here, so the number of placeholders is checked once up front
    // against the number of values.
    if (parameters != static_cast<int>(statement.values.size())) {
      throw DatabaseError("bind: statement takes " + std::to_string(parameters) + " parameters, " +
                              std::to_string(statement.values.size()) + " given",
                          SQLITE_RANGE, SQLITE_RANGE);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(count);
    // The statement is prepared once and run per row. If a row fails, the rows before it remain in
    // the open transaction; a caller that wants all or nothing rolls back or uses a nested scope.
    for (std::size_t r = 0; r < count; ++r) {
      // Texts are bound without a copy: unbind before their strings change.
      sqlite3_reset(handle.get());
      sqlite3_clear_bindings(handle.get());
      for (std::size_t i = 0; i < statement.values.size(); ++i) {
        bind_value(handle.get(), static_cast<int>(i + 1),
                   source[i] == kShared ? statement.values[i].second : value_at(r, source[i]));
      }
      while (handle.step()) {
      }
      // Read straight after each step, because the next insert overwrites it; the ids therefore
      // come back in the order of the rows.
      ids.push_back(connection.last_insert_rowid());
    }
    // No binding outlives the rows it points into.
    sqlite3_clear_bindings(handle.get());
    return ids;
  });
}

}  // namespace

std::vector<std::int64_t> Session::insert_many(const TableDef& table, const std::vector<Assignments>& rows) {
  if (rows.empty()) return {};
  const Assignments& first = rows.front();
  check_unique_columns(table, first);
  // Later rows are read by position, so they must give the same columns as the first one and in
  // the same order; the same names in another order are refused.
  for (const Assignments& row : rows) {
    if (row.size() != first.size()) throw std::invalid_argument("insert_many: rows give different columns");
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i].first != first[i].first)
        throw std::invalid_argument("insert_many: rows give different columns");
    }
  }
  // The reader returns a reference and not a copy: texts are bound without copying, so a temporary
  // would be gone before the statement runs.
  return insert_rows(*impl_, table, first, rows.size(),
                     [&](std::size_t r, std::size_t i) -> const Value& { return rows[r][i].second; });
}

// Variant for rows that share some values: `shared` is given once, and each row lists only the
// values of `columns`. The row pointers must not be null, and the rows have to stay alive during
// the call.
std::vector<std::int64_t> Session::insert_many(const TableDef& table, const Assignments& shared,
                                               const std::vector<std::string>& columns,
                                               const std::vector<const std::vector<Value>*>& rows) {
  if (rows.empty()) return {};
  for (const std::vector<Value>* row : rows) {
    if (row->size() != columns.size())
      throw std::invalid_argument("insert_many: a row's values do not match its columns");
  }
  // The first row is put together as the shared values followed by its own, which fixes the index
  // scheme the reader below uses.
  Assignments first = shared;
  first.reserve(shared.size() + columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) first.emplace_back(columns[i], (*rows.front())[i]);
  check_unique_columns(table, first);
  const std::size_t own = shared.size();
  return insert_rows(*impl_, table, first, rows.size(), [&](std::size_t r, std::size_t i) -> const Value& {
    // With 2 shared values and 3 columns, index 1 reads the shared value 1, and index 3 reads the
    // row's value 3 - 2 = 1.
    return i < own ? shared[i].second : (*rows[r])[i - own];
  });
}

namespace {

// Common part of update_row and update_where. The policy runs first and may add to both the values
// and the conditions, so the columns are checked again before the SQL is built.
std::int64_t run_update(Session::Impl& impl, TableStatement& statement) {
  impl.apply_policy(statement);
  const TableDef& table = *statement.table;
  check_unique_columns(table, statement.values);
  Renderer renderer(impl);
  renderer.sql = "UPDATE " + quote_identifier(table.name) + " SET ";
  for (std::size_t i = 0; i < statement.values.size(); ++i) {
    if (i > 0) renderer.sql += ',';
    renderer.sql += quote_identifier(statement.values[i].first) + "=?";
    // The SET values go in before the conditions are rendered, matching the order of the
    // placeholders in the text.
    renderer.params.push_back(statement.values[i].second);
  }
  renderer.conditions(table, statement.conditions);
  ++impl.statements;
  return impl.guarded([&] {
    impl.begin_transaction();
    return (*impl.connection)->execute(renderer.sql, renderer.params);
  });
}

// Common part of delete_row and delete_where. The policy sees the statement before rendering, so
// its added conditions narrow the delete; a refusal leaves the transaction untouched.
std::int64_t run_delete(Session::Impl& impl, TableStatement& statement) {
  impl.apply_policy(statement);
  Renderer renderer(impl);
  renderer.sql = "DELETE FROM " + quote_identifier(statement.table->name);
  renderer.conditions(*statement.table, statement.conditions);
  ++impl.statements;
  return impl.guarded([&] {
    impl.begin_transaction();
    return (*impl.connection)->execute(renderer.sql, renderer.params);
  });
}

}  // namespace

std::int64_t Session::update_row(const TableDef& table, const Value& primary_key, const Assignments& values) {
  check_unique_columns(table, values);
  // Decided before the stamps are added: an update without values must not turn into one that only
  // moves the change time.
  if (values.empty()) return 0;
  TableStatement statement;
  statement.kind = StatementKind::update_row;
  statement.table = &table;
  statement.conditions.push_back(Condition::eq(primary_key_column(table).name, primary_key));
  statement.values = with_change_stamps(table, values);
  // Passed separately from the condition, so a policy can look up the row's current values without
  // taking the condition apart.
  statement.primary_key = primary_key;
  return run_update(*impl_, statement);
}

std::int64_t Session::update_where(const Query& query, const Assignments& values) {
  check_bulk(query, "update_where");
  check_unique_columns(query.table(), values);
  if (values.empty()) return 0;
  TableStatement statement;
  statement.kind = StatementKind::update_where;
  statement.table = &query.table();
  statement.conditions = query.conditions();
  statement.values = with_change_stamps(query.table(), values);
  // Carried over from the query so the policy can tell an update meant for all years from one
  // confined to the pinned year.
  statement.include_all_workspaces = query.all_workspaces();
  return run_update(*impl_, statement);
}

std::int64_t Session::delete_row(const TableDef& table, const Value& primary_key) {
  TableStatement statement;
  statement.kind = StatementKind::delete_row;
  statement.table = &table;
  statement.conditions.push_back(Condition::eq(primary_key_column(table).name, primary_key));
  statement.primary_key = primary_key;
  return run_delete(*impl_, statement);
}

std::int64_t Session::delete_where(const Query& query) {
  // With order and limit refused, the conditions alone decide what is deleted; a query without any
  // covers the table, apart from what the policy adds.
  check_bulk(query, "delete_where");
  TableStatement statement;
  statement.kind = StatementKind::delete_where;
  statement.table = &query.table();
  statement.conditions = query.conditions();
  statement.include_all_workspaces = query.all_workspaces();
  return run_delete(*impl_, statement);
}

std::vector<Row> Session::query_unscoped_sql(std::string_view sql, const std::vector<Value>& params) {
  Impl& impl = *impl_;
  ++impl.statements;
  return impl.guarded([&] {
    StatementHandle statement(impl.connect(), sql);
    // SQLite tells after preparing whether the statement writes. A read runs without taking the
    // write lock; a writing one gets its transaction before the first step, so a later rollback
    // covers it.
    if (!statement.read_only()) impl.begin_transaction();
    statement.bind_all(params);
    const int count = sqlite3_column_count(statement.get());
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i) names->emplace_back(sqlite3_column_name(statement.get(), i));
    std::vector<Row> rows;
    while (statement.step()) {
      std::vector<Value> values;
      values.reserve(static_cast<std::size_t>(count));
      // There are no column definitions for free SQL, so values come back by how they are stored;
      // a date column, for example, gives its text.
      for (int i = 0; i < count; ++i) values.push_back(read_column(statement.get(), i));
      rows.emplace_back(names, std::move(values));
    }
    return rows;
  });
}

std::int64_t Session::execute_unscoped_sql(std::string_view sql, const std::vector<Value>& params) {
  Impl& impl = *impl_;
  ++impl.statements;
  return impl.guarded([&] {
    Connection& connection = impl.connect();
    StatementHandle statement(connection, sql);
    if (!statement.read_only()) impl.begin_transaction();
    statement.bind_all(params);
    // Runs the statement to its end; rows it may return are dropped.
    while (statement.step()) {
    }
    // SQLite reports the rows of the connection's latest INSERT, UPDATE or DELETE, so the number
    // says something only when `sql` was one of these.
    return static_cast<std::int64_t>(sqlite3_changes64(connection.handle()));
  });
}

// --- Savepoint ---------------------------------------------------------------------------------------------

Savepoint::Savepoint(Session::Impl* session, std::uint64_t id, std::uint64_t transaction)
    : session_(session), id_(id), transaction_(transaction) {}

// The source is marked done, so its destructor does not roll back the scope that the new handle
// now owns.
Savepoint::Savepoint(Savepoint&& other) noexcept
    : session_(other.session_), id_(other.id_), transaction_(other.transaction_), done_(other.done_) {
  other.done_ = true;
}

// A scope left without release(), for instance through an exception, is undone here. The error is
// logged because a destructor must not throw.
Savepoint::~Savepoint() {
  if (done_) return;
  try {
    rollback();
  } catch (const std::exception& error) {
    module_logger("db.session")->warn("rolling back a nested scope failed: {}", error.what());
  }
}

void Savepoint::release() {
  if (done_) return;
  // Set before the call, so a failing release is not followed by a rollback from the destructor;
  // the error goes to the caller, who still has the whole transaction to roll back.
  done_ = true;
  session_->release_savepoint(id_, transaction_, false);
}

// Undoes the work since begin_nested() and leaves the rest of the transaction as it was. A second
// call, or one after release(), has no effect.
void Savepoint::rollback() {
  if (done_) return;
  done_ = true;
  session_->release_savepoint(id_, transaction_, true);
}

}  // namespace dorvas
