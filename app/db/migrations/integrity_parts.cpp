#include "app/db/migrations/integrity_parts.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/schema_introspection.h"

namespace dorvas::migration_detail {

namespace {

constexpr const char* kWholeCheck = "PRAGMA integrity_check";
constexpr const char* kQuickCheck = "PRAGMA quick_check";

// Connections besides the first: the largest table of a school's file bounds the wait, and the first and two
// more reach it (the largest table on one, the rest beside it).
constexpr unsigned kMaxFurtherConnections = 2;

struct TablePart {
  std::string statement;
  std::int64_t weight = 0;  // about the rows times the trees the part reads
};

// The per-table parts, the heaviest first so that none of them starts last. A table's largest rowid stands
// for its rows (one step down its tree); where that cannot be read, the part simply goes last. Nullopt when a
// table's name cannot be carried by a statement.
std::optional<std::vector<TablePart>> table_parts(Connection& connection) {
  std::map<std::string, std::int64_t> indexes;
  for (const Row& row : connection.query("SELECT tbl_name FROM sqlite_master WHERE type = 'index'")) {
    ++indexes[text_value(row.at(0))];
  }
  std::vector<TablePart> parts;
  for (const auto& [table, count] : indexes) {
    std::string quoted;
    try {
      quoted = quote_identifier(table);
    } catch (const DatabaseMigrationError&) {
      return std::nullopt;
    }
    std::int64_t rows = 0;
    try {
      rows = query_int(connection, "SELECT max(rowid) FROM " + quoted).value_or(0);
    } catch (const DatabaseError&) {
      // a table without rowids; its part tells whatever else is wrong with it
    }
    parts.push_back({"PRAGMA integrity_check(" + quoted + ")", rows * (count + 1)});
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const TablePart& a, const TablePart& b) { return a.weight > b.weight; });
  return parts;
}

struct PartResult {
  std::vector<std::string> rows;
  std::exception_ptr failure;
};

}  // namespace

IntegrityPartsOutcome integrity_check_in_parts(Connection& first,
                                               const std::function<Connection()>& open_connection,
                                               const std::function<void(Connection&)>& alongside) {
  const std::optional<std::vector<TablePart>> tables = table_parts(first);
  // Task 0 is `alongside`, then the table parts; the first connection runs the quick check (or the whole
  // check) and then helps with the tasks left.
  std::vector<std::string> statements;
  if (tables) {
    for (const TablePart& part : *tables) statements.push_back(part.statement);
  }
  const std::size_t tasks = 1 + statements.size();
  std::vector<PartResult> results(tasks);
  std::exception_ptr alongside_failure;
  std::atomic<std::size_t> next{0};

  const auto run_tasks = [&](Connection* connection, std::exception_ptr open_failure) {
    for (std::size_t task = next++; task < tasks; task = next++) {
      if (task == 0) {
        try {
          if (open_failure) std::rethrow_exception(open_failure);
          alongside(*connection);
        } catch (...) {
          alongside_failure = std::current_exception();
        }
        continue;
      }
      PartResult& result = results[task];
      try {
        if (open_failure) std::rethrow_exception(open_failure);
        result.rows = integrity_check_rows_of(*connection, statements[task - 1]);
      } catch (...) {
        result.failure = std::current_exception();
      }
    }
  };
  const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
  const unsigned further =
      std::min<unsigned>({kMaxFurtherConnections, processors - 1, static_cast<unsigned>(tasks)});
  std::vector<std::thread> workers;
  workers.reserve(further);
  for (unsigned w = 0; w < further; ++w) {
    workers.emplace_back([&] {
      std::optional<Connection> connection;
      std::exception_ptr open_failure;
      try {
        connection.emplace(open_connection());
      } catch (...) {
        open_failure = std::current_exception();
      }
      run_tasks(connection ? &*connection : nullptr, open_failure);
    });
  }
  PartResult whole;
  try {
    whole.rows = integrity_check_rows_of(first, tables ? kQuickCheck : kWholeCheck);
  } catch (...) {
    whole.failure = std::current_exception();
  }
  run_tasks(&first, nullptr);
  for (std::thread& worker : workers) worker.join();

  if (whole.failure) std::rethrow_exception(whole.failure);
  for (std::size_t task = 1; task < tasks; ++task) {
    if (results[task].failure) std::rethrow_exception(results[task].failure);
  }
  IntegrityPartsOutcome outcome;
  outcome.alongside_failure = alongside_failure;
  const auto add_findings = [&](const std::vector<std::string>& rows) {
    if (rows.size() == 1 && rows.front() == "ok") return;
    if (rows.empty()) outcome.rows.emplace_back("a part of the check gave no answer");
    outcome.rows.insert(outcome.rows.end(), rows.begin(), rows.end());
  };
  add_findings(whole.rows);
  for (std::size_t task = 1; task < tasks; ++task) add_findings(results[task].rows);
  if (outcome.rows.empty()) outcome.rows.emplace_back("ok");
  return outcome;
}

}  // namespace dorvas::migration_detail
