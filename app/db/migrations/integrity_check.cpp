#include "app/db/migrations/integrity_check.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_sqlite.h"
#include "app/db/migrations/schema_introspection.h"
#include "app/db/sqlite_statement.h"

namespace dorvas::migration_detail {

namespace {

// Below this size the one pass is quicker than opening connections for the parts: a small school's file
// (0.8 MB) took two and a half times as long in parts, a file of 5 MB a fifth less.
constexpr std::uintmax_t kPartsFromBytes = 4u << 20;

// The largest table's own check is most of the whole (two thirds at a school of 20,000 students): with
// the quick check and the other tables on two more connections it is the whole wait, and a fourth
// connection only took processor time from the others.
constexpr unsigned kMostConnections = 3;

// Mapped, SQLite reads the pages in place instead of copying each through a read call.
constexpr const char* kMapTheFile = "PRAGMA mmap_size=1073741824";

// A table of the check and an estimate of its work: its highest rowid (about its rows, found by one
// descent to its last leaf) times its trees. A table SQLite cannot read a rowid of weighs nothing.
struct CheckedTable {
  std::string name;
  std::int64_t weight = 0;
};

bool is_plain_identifier(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The tables of the main database with their weights, heaviest first; nullopt when a name is not a plain
// identifier.
std::optional<std::vector<CheckedTable>> checked_tables(Connection& connection) {
  std::vector<CheckedTable> tables;
  std::vector<std::int64_t> trees;
  {
    StatementHandle rows(connection,
                         "SELECT t.name, (SELECT count(*) FROM sqlite_master i WHERE i.type = 'index' AND "
                         "i.tbl_name = t.name) FROM sqlite_master t WHERE t.type = 'table' ORDER BY t.rowid");
    while (rows.step()) {
      const std::string name = text_value(read_column(rows.get(), 0));
      if (!is_plain_identifier(name)) return std::nullopt;
      tables.push_back({name, 0});
      trees.push_back(1 + int_value(read_column(rows.get(), 1)));
    }
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    try {
      const std::optional<std::int64_t> last =
          query_int(connection, "SELECT max(rowid) FROM " + quote_identifier(tables[i].name));
      tables[i].weight = last.value_or(0) * trees[i];
    } catch (const DatabaseError& error) {
      if (is_unreadable_database(error)) throw;
    }
  }
  std::stable_sort(tables.begin(), tables.end(),
                   [](const CheckedTable& a, const CheckedTable& b) { return a.weight > b.weight; });
  return tables;
}

// The parts, in the order they are taken: the quick check first, as it reads the whole file, then the
// tables' own checks, heaviest first, so that the last ones taken are short.
std::vector<std::string> check_parts(const std::vector<CheckedTable>& tables) {
  std::vector<std::string> parts = {"PRAGMA quick_check"};
  for (const CheckedTable& table : tables) {
    parts.push_back("PRAGMA integrity_check(" + quote_identifier(table.name) + ")");
  }
  return parts;
}

// What the parts found, in part order, each finding once; {"ok"} when every part said only "ok".
std::vector<std::string> merged_findings(const std::vector<std::vector<std::string>>& found) {
  std::vector<std::string> rows;
  std::unordered_set<std::string> seen;
  for (const std::vector<std::string>& part : found) {
    if (part.size() == 1 && part.front() == "ok") continue;
    for (const std::string& row : part) {
      if (seen.insert(row).second) rows.push_back(row);
    }
  }
  if (rows.empty()) rows.push_back("ok");
  return rows;
}

// Parts run side by side: each connection takes the next part not yet taken until none is left.
class PartsRun {
 public:
  PartsRun(std::vector<std::string> parts, ForeignKeyCheckRead* foreign_keys)
      : parts_(std::move(parts)), found_(parts_.size()), foreign_keys_(foreign_keys) {}

  void work(Connection& connection) {
    for (std::size_t part = next_++; part < jobs() && !failed_; part = next_++) {
      if (part == parts_.size()) {
        read_foreign_keys(connection);
        continue;
      }
      try {
        found_[part] = integrity_check_rows_of(connection, parts_[part]);
      } catch (...) {
        fail(part, std::current_exception());
        return;
      }
    }
  }

  void fail(std::size_t part, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    if (!error_ || part < error_part_) {
      error_ = std::move(error);
      error_part_ = part;
    }
  }

  std::size_t part_count() const { return jobs(); }
  std::exception_ptr error() const { return error_; }
  const std::vector<std::vector<std::string>>& found() const { return found_; }

 private:
  // The parts, and after them the foreign-key check when it is wanted.
  std::size_t jobs() const { return parts_.size() + (foreign_keys_ != nullptr ? 1 : 0); }

  // Its errors are the validation's, which meets them in its own place.
  void read_foreign_keys(Connection& connection) {
    try {
      StatementHandle violations(connection, "PRAGMA foreign_key_check");
      if (violations.step()) foreign_keys_->violation = text_value(read_column(violations.get(), 0));
    } catch (...) {
      foreign_keys_->error = std::current_exception();
    }
    foreign_keys_->read = true;
  }

  static std::vector<std::string> integrity_check_rows_of(Connection& connection, const std::string& sql) {
    std::vector<std::string> rows;
    for (const Row& row : connection.query(sql)) rows.push_back(text_value(row.at(0)));
    return rows;
  }

  const std::vector<std::string> parts_;
  std::vector<std::vector<std::string>> found_;
  ForeignKeyCheckRead* const foreign_keys_;  // written by the one connection that takes it
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;  // guarded by mutex_
  std::size_t error_part_ = 0;
};

// Runs `parts` on `connection` and `helpers` more connections on `database`. Throws the error of the
// first part (in part order) that failed.
std::vector<std::string> run_parts(Connection& connection, const std::filesystem::path& database,
                                   unsigned helpers, std::vector<std::string> parts,
                                   ForeignKeyCheckRead* foreign_keys) {
  PartsRun run(std::move(parts), foreign_keys);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    // A thread the system refuses leaves the parts to the connections that have one.
    try {
      threads.emplace_back([&run, &database] {
        try {
          Connection helper = sqlite_connection(database, ReadOnly::yes, EnforceForeignKeys::no);
          helper.execute_script(kMapTheFile);
          helper.execute_script("BEGIN");
          run.work(helper);
        } catch (...) {
          run.fail(run.part_count(), std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  run.work(connection);
  for (std::thread& thread : threads) thread.join();
  if (run.error()) std::rethrow_exception(run.error());
  return merged_findings(run.found());
}

}  // namespace

unsigned integrity_check_helpers(std::uintmax_t file_bytes, unsigned processors) {
  if (file_bytes < kPartsFromBytes || processors < 2) return 0;
  return std::min(processors, kMostConnections) - 1;
}

std::vector<std::string> integrity_check_rows(Connection& connection, const std::filesystem::path& database,
                                              unsigned helpers, ForeignKeyCheckRead* foreign_keys) {
  if (helpers == 0) return integrity_check_rows(connection);
  // The table list is the first read of the transaction: from here on no writer can commit.
  const std::optional<std::vector<CheckedTable>> tables = checked_tables(connection);
  if (!tables) return integrity_check_rows(connection);
  try {
    return run_parts(connection, database, helpers, check_parts(*tables), foreign_keys);
  } catch (const DatabaseError& error) {
    if (is_unreadable_database(error)) throw;
  }
  return integrity_check_rows(connection);
}

}  // namespace dorvas::migration_detail
