/*
 * Tests how SQLite connections are opened and how Engine pools them. The first group covers what a
 * connection must have before it is handed out, namely the Hungarian collation and enforced
 * foreign keys, and how read-only opening behaves. The second follows connections through the
 * pool: reuse, rollback on return, dispose, and use from many threads. The last group holds a lock
 * from another connection and measures how long a session waits before it gets through or gives
 * up.
 */
#include "app/db/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/db/connection.h"
#include "app/db/session.h"
#include "tests/db/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::items_table;
using testing::TempDir;
using testing::TestDatabase;

constexpr const char* kUserMessage =
    "Az adatbázis biztonsági ellenőrzése nem sikerült. A DORVAS nem indult el; kérjük, forduljon a DORVAS "
    "támogatásához.";

// Hungarian treats "cs" as a letter of its own after "c", so Cukor comes before Csaba, and Ádám
// sorts among the A words. Plain byte order would give Abigél, Csaba, Cukor, Ádám instead. The
// temporary table stays with the connection, so a second call on the same one would fail.
std::vector<std::string> hungarian_sorted(Connection& connection) {
  connection.execute_script(
      "CREATE TEMP TABLE words (w TEXT); INSERT INTO words VALUES ('Csaba'), ('Cukor'), ('Ádám'), "
      "('Abigél');");
  std::vector<std::string> words;
  for (const Row& row : connection.query("SELECT w FROM words ORDER BY w COLLATE HUNGARIAN")) {
    words.push_back(std::get<std::string>(row.at(0)));
  }
  return words;
}

TEST(Connection, EveryConnectionSortsInHungarianOrderAndEnforcesForeignKeys) {
  TestDatabase db;
  Connection raw = sqlite_connection(db.path());
  EXPECT_EQ(foreign_keys_setting(raw), 1);
  EXPECT_THAT(hungarian_sorted(raw), ElementsAre("Abigél", "Ádám", "Cukor", "Csaba"));

  Connection read_only = sqlite_connection(db.path(), ReadOnly::yes);
  EXPECT_EQ(foreign_keys_setting(read_only), 1);

  PooledConnection pooled = db.engine()->connect();
  EXPECT_EQ(foreign_keys_setting(*pooled), 1);
  EXPECT_THAT(hungarian_sorted(*pooled), ElementsAre("Abigél", "Ádám", "Cukor", "Csaba"));
}

TEST(Connection, WithoutEnforcementTheCollationIsStillRegistered) {
  TestDatabase db;
  Connection raw = sqlite_connection(db.path(), ReadOnly::no, EnforceForeignKeys::no);
  EXPECT_EQ(foreign_keys_setting(raw), 0);
  EXPECT_THAT(hungarian_sorted(raw), ElementsAre("Abigél", "Ádám", "Cukor", "Csaba"));

  auto engine = create_sqlite_engine(db.path(), EnforceForeignKeys::no);
  EXPECT_EQ(foreign_keys_setting(*engine->connect()), 0);
}

TEST(Connection, SetsNoPragmaButForeignKeys) {
  TestDatabase db;
  Connection raw = sqlite_connection(db.path());
  EXPECT_EQ(raw.query("PRAGMA journal_mode").front().at(0), Value(std::string("delete")));
  EXPECT_EQ(raw.query("PRAGMA synchronous").front().at(0), Value(std::int64_t{2}));  // FULL, the default
}

// Makes the pragma a no-op the way SQLite does inside a transaction, so enforcement reads back as 0.
void begin_transaction(sqlite3* db) {
  // BEGIN alone is deferred and touches nothing; the SELECT makes the transaction really start
  // reading.
  sqlite3_exec(db, "BEGIN; SELECT 1 FROM sqlite_master;", nullptr, nullptr, nullptr);
}

int deny_pragmas(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_PRAGMA ? SQLITE_DENY : SQLITE_OK;
}
void forbid_pragmas(sqlite3* db) { sqlite3_set_authorizer(db, deny_pragmas, nullptr); }

TEST(Connection, EnforcementReadingBackZeroRefusesEveryConnection) {
  TestDatabase db;
  EngineOptions options;
  options.before_setup = begin_transaction;
  auto engine = create_sqlite_engine(db.path(), EnforceForeignKeys::yes, options);
  // The second attempt shows that the refused connection was not pooled and then given out
  // unchecked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      engine->connect();
      FAIL() << "a connection without enforcement was handed out";
    } catch (const ForeignKeyEnforcementError& error) {
      EXPECT_STREQ(error.what(), "foreign_key_enforcement_disabled");
      EXPECT_EQ(error.code(), "foreign_key_enforcement_disabled");
      EXPECT_EQ(error.user_message(), kUserMessage);
      // The base class view must carry the same code, for callers that catch DorvasError in
      // general.
      const DorvasError& base = error;
      EXPECT_EQ(base.message(), "foreign_key_enforcement_disabled");
    }
  }
  EXPECT_EQ(engine->idle_connections(), 0u);
  Session session(engine);
  // Creating the session does not throw; the refusal arrives with the first query, when a
  // connection is needed.
  EXPECT_THROW(session.count(Query(items_table())), ForeignKeyEnforcementError);
}

TEST(Connection, FailingPragmaIsReportedWithItsCause) {
  TestDatabase db;
  try {
    Connection::open(db.path(), ReadOnly::no, EnforceForeignKeys::yes, forbid_pragmas);
    FAIL() << "the refused pragma went unnoticed";
  } catch (const ForeignKeyEnforcementError& error) {
    EXPECT_STREQ(error.what(), "foreign_key_pragma_failed");
    EXPECT_EQ(error.user_message(), kUserMessage);
    EXPECT_THAT(error.cause(), ::testing::HasSubstr("not authorized"));
  }
}

TEST(Connection, ReadOnlyOpenOfAMissingFileFailsAndCreatesNothing) {
  TempDir dir;
  // Blanks, accents and the characters ?, # and % are tried because the last three have a meaning
  // in URI file names. Taken as such, they would cut or change the path, and another file could be
  // opened or created.
  for (const char* name : {"missing.db", "with blank.db", "odd?name#1%.db", "ékezetes.db"}) {
    const auto path = dir.path() / name;
    EXPECT_THROW(sqlite_connection(path, ReadOnly::yes), DatabaseError) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << name;
  }
  EXPECT_THROW(sqlite_connection(dir.path() / "no_folder" / "x.db", ReadOnly::yes), DatabaseError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Connection, ReadOnlyOpenReadsAndRefusesWrites) {
  TempDir dir;
  for (const char* name : {"plain.db", "odd?name#1%.db", "ékezetes mappa.db"}) {
    const auto path = dir.path() / name;
    // This writable connection creates the file and closes at the end of the statement, so the
    // read-only one finds the table complete.
    sqlite_connection(path).execute_script("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (42);");
    Connection read_only = sqlite_connection(path, ReadOnly::yes);
    EXPECT_EQ(read_only.query("SELECT x FROM t").front().at(0), Value(std::int64_t{42})) << name;
    try {
      read_only.execute("INSERT INTO t VALUES (1)");
      FAIL() << "wrote through a read-only connection: " << name;
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.code(), SQLITE_READONLY) << name;
    }
  }
}

// The connection goes out of scope with its transaction open; a count over a fresh connection must
// then find no row.
TEST(Connection, ClosingRollsBackWhatWasNotCommitted) {
  TestDatabase db;
  {
    Connection raw = sqlite_connection(db.path());
    raw.execute_script("BEGIN");
    raw.execute(
        "INSERT INTO items (id, flag, raw_data_json, tags_json, status, created_at, updated_at) "
        "VALUES (1, 0, '{}', '[]', 'new', '', '')");
  }
  EXPECT_EQ(db.committed_count("items"), 0);
}

TEST(Engine, ReusesGivenBackConnections) {
  TestDatabase db;
  sqlite3* first = nullptr;
  {
    PooledConnection connection = db.engine()->connect();
    // Kept just for comparing addresses: the same handle later means the same connection came back
    // from the pool.
    first = connection->handle();
    EXPECT_EQ(db.engine()->idle_connections(), 0u);
  }
  EXPECT_EQ(db.engine()->idle_connections(), 1u);
  EXPECT_EQ(db.engine()->connect()->handle(), first);
}

// The pool must not pass an open transaction on to the next user. The returned connection is
// rolled back, so the row is gone and the next one taken starts outside a transaction.
TEST(Engine, ConnectionGivenBackInsideATransactionIsRolledBack) {
  TestDatabase db;
  {
    PooledConnection connection = db.engine()->connect();
    connection->execute_script("BEGIN");
    connection->execute(
        "INSERT INTO items (id, flag, raw_data_json, tags_json, status, created_at, updated_at) "
        "VALUES (1, 0, '{}', '[]', 'new', '', '')");
  }
  EXPECT_EQ(db.committed_count("items"), 0);
  EXPECT_FALSE(db.engine()->connect()->in_transaction());
}

// Follows the idle count: two returned connections give 2, one is taken again, and dispose closes
// the other, leaving 0. The connection that was out at that moment belongs to the time before
// dispose, so returning it must not raise the count.
TEST(Engine, DisposeClosesIdleConnectionsNowAndBusyOnesWhenGivenBack) {
  TestDatabase db;
  auto engine = db.engine();
  {
    PooledConnection a = engine->connect();
    PooledConnection b = engine->connect();
  }
  EXPECT_EQ(engine->idle_connections(), 2u);
  PooledConnection busy = engine->connect();
  engine->dispose();
  EXPECT_EQ(engine->idle_connections(), 0u);
  // The right side runs first, so a new connection is open before the old one is given back by the
  // assignment.
  busy = engine->connect();  // gives back the one taken before dispose: closed, not pooled
  EXPECT_EQ(engine->idle_connections(), 0u);
  { PooledConnection gone = std::move(busy); }
  EXPECT_EQ(engine->idle_connections(), 1u);  // taken after dispose: pooled again
}

TEST(Engine, AfterDisposeSessionsSeeTheFileNowAtThePath) {
  TestDatabase db;
  {
    Session session = db.session();
    session.insert(items_table(), {{"name", std::string("before")}});
    session.commit();
  }
  // A restore: another database file takes the place of the old one.
  const auto replacement = db.path().parent_path() / "restored.db";
  {
    Connection other = sqlite_connection(replacement);
    other.execute_script(testing::kTestSchema);
    other.execute_script(
        "INSERT INTO items (name, flag, raw_data_json, tags_json, status, created_at, updated_at) "
        "VALUES ('restored', 0, '{}', '[]', 'new', '', '')");
  }
  // Comes before the rename, so that no idle connection stays open on the file being replaced. The
  // blocks above have already closed their session and the connection to the replacement.
  db.engine()->dispose();
  std::filesystem::rename(replacement, db.path());

  Session session = db.session();
  const auto rows = session.select(Query(items_table()));
  // One row, and that one named "restored", means nothing of the old file is seen.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front()["name"], Value(std::string("restored")));
  EXPECT_EQ(std::get<std::int64_t>(session.query_unscoped_sql("PRAGMA foreign_keys").front().at(0)), 1);
}

TEST(Engine, SessionsOnManyThreadsShareThePool) {
  TestDatabase db;
  constexpr int kThreads = 8;
  // Every commit syncs the journal to disk; a few rounds per thread are enough to share the pool, and
  // many would make eight contending writers wait past the 5 s busy timeout on a slow disk.
  constexpr int kRowsPerThread = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kRowsPerThread; ++i) {
          Session session = db.session();
          session.count(Query(items_table()));
          session.insert(items_table(), {{"name", "t" + std::to_string(t) + "-" + std::to_string(i)}});
          session.commit();
        }
      } catch (const std::exception&) {
        // An exception leaving a thread function would end the whole process, so it is counted
        // here and checked after the join.
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 6 rows each make 48; a lost or doubled commit would change the number.
  EXPECT_EQ(db.committed_count("items"), kThreads * kRowsPerThread);
  // However many threads ran at once, the pool keeps no more idle connections than its limit.
  EXPECT_LE(db.engine()->idle_connections(), EngineOptions{}.max_idle_connections);
}

// Holds an exclusive lock on the database from another connection until `hold` has passed or release()
// is called, whichever comes first.
class LockHolder {
 public:
  // Returns only when the lock is really held: the thread sets `locked_` after BEGIN EXCLUSIVE has
  // succeeded, and the constructor waits for that. Otherwise a test could write before the lock
  // exists.
  LockHolder(const std::filesystem::path& path, std::chrono::milliseconds hold) {
    thread_ = std::thread([this, path, hold] {
      Connection connection = sqlite_connection(path);
      connection.execute_script("BEGIN EXCLUSIVE");
      std::unique_lock lock(mutex_);
      locked_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets the constructor and release() go on. The condition
      // also covers a release that came before the wait, and wake-ups without cause.
      changed_.wait_for(lock, hold, [this] { return released_; });
      connection.execute_script("COMMIT");
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return locked_; });
  }
  ~LockHolder() {
    // Without this the join would last until the full hold time is over. Calling release() a
    // second time does no harm.
    release();
    thread_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool locked_ = false;
  bool released_ = false;
  std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Two seconds are well inside the 5 s busy timeout, so the write succeeds late instead of failing.
// The bound is 1.5 because the clock starts a little after the lock was taken.
TEST(Engine, LockHeldForTwoSecondsIsWaitedOut) {
  TestDatabase db;
  Session session = db.session();
  LockHolder holder(db.path(), std::chrono::seconds(2));
  const auto start = std::chrono::steady_clock::now();
  session.insert(items_table(), {{"name", std::string("patient")}});
  session.commit();
  EXPECT_GE(seconds_since(start), 1.5);
  EXPECT_EQ(db.committed_count("items"), 1);
}

TEST(Engine, LockHeldForEightSecondsFailsAfterAboutFive) {
  TestDatabase db;
  Session session = db.session();
  LockHolder holder(db.path(), std::chrono::seconds(8));
  const auto start = std::chrono::steady_clock::now();
  try {
    session.insert(items_table(), {{"name", std::string("too late")}});
    FAIL() << "the write went through a held lock";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.code(), SQLITE_BUSY);
  }
  const double waited = seconds_since(start);
  // The window brackets the 5 s timeout: at least 4.5 shows that the session did wait, and under 7
  // that it gave up while the 8 s lock was still held.
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 7.0);
  // Ends the hold now, so the test does not sit out the seconds that remain.
  holder.release();
}

// With a rollback journal an exclusive lock keeps readers out too, so a plain count has to wait
// for the 500 ms hold to end.
TEST(Engine, ReadWaitsOutALockToo) {
  TestDatabase db;
  Session session = db.session();
  LockHolder holder(db.path(), std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.count(Query(items_table())), 0);
  EXPECT_GE(seconds_since(start), 0.4);
}

}  // namespace
}  // namespace dorvas
