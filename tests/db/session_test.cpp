#include "app/db/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/time.h"
#include "tests/db/db_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::items_table;
using testing::parts_table;
using testing::TestDatabase;

std::vector<std::string> names_of(const std::vector<Row>& rows) {
  std::vector<std::string> names;
  for (const Row& row : rows) names.push_back(row.get<std::string>("name").value_or("<null>"));
  return names;
}

std::int64_t insert_item(Session& session, const std::string& name, Assignments more = {}) {
  more.emplace_back("name", name);
  return session.insert(items_table(), more);
}

TEST(Session, DestroyedWithoutCommitRollsBack) {
  TestDatabase db;
  {
    Session session = db.session();
    insert_item(session, "Anna");
    EXPECT_TRUE(session.in_transaction());
    EXPECT_EQ(session.count(Query(items_table())), 1);  // the session sees its own write
  }
  EXPECT_EQ(db.committed_count("items"), 0);
  EXPECT_EQ(db.engine()->idle_connections(), 1u);  // the connection went back to the pool
}

TEST(Session, CommitMakesWritesDurableAndGivesTheConnectionBack) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "Anna");
  session.commit();
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(db.committed_count("items"), 1);
  EXPECT_EQ(db.engine()->idle_connections(), 1u);
  // The session goes on with a new transaction on its next write; rollback undoes only that.
  insert_item(session, "Béla");
  session.rollback();
  EXPECT_EQ(db.committed_count("items"), 1);
}

TEST(Session, SavepointRollbackKeepsTheOuterWork) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "outer");
  {
    Savepoint scope = session.begin_nested();
    insert_item(session, "inner");
    EXPECT_EQ(session.count(Query(items_table())), 2);
  }  // destroyed without release: rolled back
  insert_item(session, "after");
  session.commit();
  Session reader = db.session();
  EXPECT_THAT(names_of(reader.select(Query(items_table()).order_by("id"))), ElementsAre("outer", "after"));
}

TEST(Session, NestedScopesReleaseAndRollBackTogether) {
  TestDatabase db;
  Session session = db.session();
  {
    Savepoint outer = session.begin_nested();
    insert_item(session, "a");
    Savepoint inner = session.begin_nested();
    insert_item(session, "b");
    inner.release();  // b stays in outer
    Savepoint second = session.begin_nested();
    insert_item(session, "c");
    outer.rollback();  // undoes a, b and the still open c; `second` is ended with it
    second.release();  // nothing left to release: no error
  }
  insert_item(session, "d");
  {
    Savepoint kept = session.begin_nested();
    insert_item(session, "e");
    kept.release();
  }
  session.commit();
  Session reader = db.session();
  EXPECT_THAT(names_of(reader.select(Query(items_table()).order_by("id"))), ElementsAre("d", "e"));
}

TEST(Session, ScopeOutlivingItsTransactionDoesNothing) {
  TestDatabase db;
  Session session = db.session();
  {
    Savepoint scope = session.begin_nested();
    insert_item(session, "committed inside the scope");
    session.commit();
    insert_item(session, "next transaction");
  }  // the scope belonged to the committed transaction: the new one is untouched
  session.commit();
  EXPECT_EQ(db.committed_count("items"), 2);
}

TEST(Session, InsertAppliesDefaultsAndStampsTheStoredTimeText) {
  TestDatabase db;
  Session session = db.session();
  const DateTime before = now_utc();
  const std::int64_t id = insert_item(session, "Anna");
  session.commit();

  auto raw = sqlite_connection(db.path(), ReadOnly::yes);
  const Row row =
      raw.query(
             "SELECT flag, typeof(flag), raw_data_json, tags_json, status, created_at, updated_at "
             "FROM items WHERE id = ?",
             {id})
          .front();
  EXPECT_EQ(row.at(0), Value(std::int64_t{0}));
  EXPECT_EQ(row.at(1), Value(std::string("integer")));
  EXPECT_EQ(row.at(2), Value(std::string("{}")));
  EXPECT_EQ(row.at(3), Value(std::string("[]")));
  EXPECT_EQ(row.at(4), Value(std::string("new")));
  const std::string created = std::get<std::string>(row.at(5));
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})"))) << created;
  EXPECT_EQ(row.at(6), row.at(5));  // one stamp per insert
  const DateTime stamped = *parse_stored_datetime(created);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, now_utc());
}

TEST(Session, ExplicitValuesWinOverDefaults) {
  TestDatabase db;
  Session session = db.session();
  const DateTime created{Date{2020, 1, 2}, 3, 4, 5, 6};
  const auto id = insert_item(session, "Anna", {{"status", std::string("old")}, {"created_at", created}});
  const Row row = *session.get(items_table(), id);
  EXPECT_EQ(row["status"], Value(std::string("old")));
  EXPECT_EQ(row["created_at"], Value(created));
}

TEST(Session, ValuesBindByTypeAndReadBackByDeclaredType) {
  TestDatabase db;
  Session session = db.session();
  const Date born{2011, 2, 28};
  const DateTime seen{Date{2026, 9, 1}, 7, 30, 0, 0};
  const auto id =
      insert_item(session, "Anna", {{"flag", true}, {"born", born}, {"seen_at", seen}, {"weight", 2.5}});

  const auto stored =
      session.query_unscoped_sql("SELECT flag, born, seen_at, weight FROM items WHERE id = ?", {id});
  EXPECT_THAT(stored.front().values(),
              ElementsAre(Value(std::int64_t{1}), Value(std::string("2011-02-28")),
                          Value(std::string("2026-09-01 07:30:00.000000")), Value(2.5)));

  const Row row = *session.get(items_table(), id);
  EXPECT_EQ(row["flag"], Value(true));
  EXPECT_EQ(row["born"], Value(born));
  EXPECT_EQ(row["seen_at"], Value(seen));
  EXPECT_EQ(row["weight"], Value(2.5));
  EXPECT_EQ(row["id"], Value(id));
  EXPECT_TRUE(is_null(row["school_year_workspace_id"]));
}

TEST(Session, StoredTextsThatAreNoDateComeBackAsText) {
  TestDatabase db;
  Session session = db.session();
  const auto id = insert_item(session, "Anna");
  session.execute_unscoped_sql("UPDATE items SET born = '2011.02.28', seen_at = 'soon' WHERE id = ?", {id});
  const Row row = *session.get(items_table(), id);
  EXPECT_EQ(row["born"], Value(std::string("2011.02.28")));
  EXPECT_EQ(row["seen_at"], Value(std::string("soon")));
}

TEST(Session, UpdateRefreshesUpdatedAtAndRawSqlLeavesIt) {
  TestDatabase db;
  Session session = db.session();
  const auto id = insert_item(session, "Anna");
  const std::string old_stamp = "2000-01-01 00:00:00.000000";
  session.execute_unscoped_sql("UPDATE items SET created_at = ?, updated_at = ? WHERE id = ?",
                               {old_stamp, old_stamp, id});

  EXPECT_EQ(session.update_row(items_table(), id, {{"name", std::string("Anna Mária")}}), 1);
  Row row = *session.get(items_table(), id);
  EXPECT_EQ(row["name"], Value(std::string("Anna Mária")));
  EXPECT_EQ(row["created_at"], Value(*parse_stored_datetime(old_stamp)));
  const auto refreshed = row.get<DateTime>("updated_at");
  ASSERT_TRUE(refreshed);
  EXPECT_GT(*refreshed, *parse_stored_datetime(old_stamp));

  session.execute_unscoped_sql("UPDATE items SET name = 'raw' WHERE id = ?", {id});
  row = *session.get(items_table(), id);
  EXPECT_EQ(row["name"], Value(std::string("raw")));
  EXPECT_EQ(row.get<DateTime>("updated_at"), refreshed);

  session.execute_unscoped_sql("UPDATE items SET updated_at = ? WHERE id = ?", {old_stamp, id});
  EXPECT_EQ(session.update_where(Query(items_table()).where_eq("name", std::string("raw")), {{"flag", true}}),
            1);
  EXPECT_GT(*session.get(items_table(), id)->get<DateTime>("updated_at"), *parse_stored_datetime(old_stamp));
}

TEST(Session, UpdateAndDeleteByIdAndByFilter) {
  TestDatabase db;
  Session session = db.session();
  const auto anna = insert_item(session, "Anna");
  insert_item(session, "Béla", {{"flag", true}});
  insert_item(session, "Csaba", {{"flag", true}});

  EXPECT_EQ(session.update_row(items_table(), std::int64_t{999}, {{"name", std::string("x")}}), 0);
  EXPECT_EQ(session.update_row(items_table(), anna, {}), 0);  // nothing to write
  EXPECT_EQ(
      session.update_where(Query(items_table()).where_eq("flag", true), {{"status", std::string("done")}}),
      2);
  EXPECT_EQ(session.count(Query(items_table()).where_eq("status", std::string("done"))), 2);

  EXPECT_EQ(session.delete_row(items_table(), anna), 1);
  EXPECT_EQ(session.delete_row(items_table(), anna), 0);
  EXPECT_FALSE(session.get(items_table(), anna));
  EXPECT_EQ(session.delete_where(Query(items_table()).where_eq("name", std::string("Béla"))), 1);
  EXPECT_THAT(names_of(session.select(Query(items_table()))), ElementsAre("Csaba"));
}

TEST(Session, OrderByHungarianCollation) {
  TestDatabase db;
  Session session = db.session();
  for (const char* name : {"Dzsungel", "Csaba", "Ádám", "Dzéta", "Cukor", "Dorka", "Abigél", ""}) {
    insert_item(session, name);
  }
  // Binary order would put Csaba before Cukor and Ádám last; the empty text sorts after every name.
  EXPECT_THAT(
      names_of(session.select(Query(items_table()).order_by("name", Direction::asc, Collation::hungarian))),
      ElementsAre("Abigél", "Ádám", "Cukor", "Csaba", "Dorka", "Dzéta", "Dzsungel", ""));
  EXPECT_THAT(
      names_of(session.select(
          Query(items_table()).order_by("name", Direction::desc, Collation::hungarian).limit(2).offset(1))),
      ElementsAre("Dzsungel", "Dzéta"));
}

struct FilterCase {
  const char* behaviour;
  std::function<void(Query&)> filter;
  std::vector<std::string> expected;  // names, in id order
};

TEST(Session, FiltersSelectTheMatchingRows) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "Anna", {{"flag", true}, {"weight", 1.5}, {"born", Date{2010, 5, 1}}});
  insert_item(session, "Béla", {{"weight", 2.5}, {"born", Date{2012, 1, 1}}});
  insert_item(session, "Csaba", {{"flag", true}, {"weight", 3.5}});
  session.insert(items_table(), {{"weight", 4.5}});  // no name
  insert_item(session, "50%_off");

  const std::vector<FilterCase> cases = {
      {"equality", [](Query& q) { q.where_eq("name", std::string("Béla")); }, {"Béla"}},
      {"equality with a missing value is IS NULL", [](Query& q) { q.where_eq("name", Value{}); }, {"<null>"}},
      {"inequality with a missing value is IS NOT NULL",
       [](Query& q) { q.where("name", Op::ne, Value{}); },
       {"Anna", "Béla", "Csaba", "50%_off"}},
      {"Boolean column", [](Query& q) { q.where_eq("flag", true); }, {"Anna", "Csaba"}},
      {"range",
       [](Query& q) { q.where("weight", Op::gt, 1.5).where("weight", Op::le, 3.5); },
       {"Béla", "Csaba"}},
      {"date comparison",
       [](Query& q) {
         q.where("born", Op::lt, Date{2011, 1, 1});
       },
       {"Anna"}},
      {"IN list",
       [](Query& q) {
         q.where_in("name", {std::string("Anna"), std::string("Csaba")});
       },
       {"Anna", "Csaba"}},
      {"empty IN list matches nothing", [](Query& q) { q.where_in("name", {}); }, {}},
      {"NOT IN list",
       [](Query& q) { q.where(Condition::not_in("name", {std::string("Anna")})); },
       {"Béla", "Csaba", "50%_off"}},
      {"empty NOT IN list matches every row",
       [](Query& q) { q.where(Condition::not_in("weight", {})); },
       {"Anna", "Béla", "Csaba", "<null>", "50%_off"}},
      {"IS NULL", [](Query& q) { q.where_null("born"); }, {"Csaba", "<null>", "50%_off"}},
      {"IS NOT NULL", [](Query& q) { q.where_not_null("born"); }, {"Anna", "Béla"}},
      {"LIKE", [](Query& q) { q.where("name", Op::like, std::string("B%")); }, {"Béla"}},
      {"contains folds A-Z", [](Query& q) { q.where("name", Op::contains, std::string("SAB")); }, {"Csaba"}},
      {"contains folds every letter",
       [](Query& q) { q.where("name", Op::contains, std::string("BÉL")); },
       {"Béla"}},
      {"contains keeps accents apart",
       [](Query& q) { q.where("name", Op::contains, std::string("bel")); },
       {}},
      {"contains lets % act as wildcard",
       [](Query& q) { q.where("name", Op::contains, std::string("0%o")); },
       {"50%_off"}},
      {"any of",
       [](Query& q) {
         q.where(Condition::any_of({Condition::eq("name", std::string("Anna")), Condition::is_null("name")}));
       },
       {"Anna", "<null>"}},
      {"empty any of matches nothing", [](Query& q) { q.where(Condition::any_of({})); }, {}},
      {"conditions combine with AND",
       [](Query& q) { q.where_eq("flag", true).where("weight", Op::ge, 2.0); },
       {"Csaba"}},
  };
  for (const FilterCase& c : cases) {
    Query query(items_table());
    c.filter(query);
    query.order_by("id");
    EXPECT_THAT(names_of(session.select(query)), ElementsAreArray(c.expected)) << c.behaviour;
    EXPECT_EQ(session.count(query), static_cast<std::int64_t>(c.expected.size())) << c.behaviour;
  }
}

TEST(Session, SubqueryFilterAndProjection) {
  TestDatabase db;
  Session session = db.session();
  const auto anna = insert_item(session, "Anna");
  insert_item(session, "Béla");
  session.insert(parts_table(), {{"item_id", anna}, {"label", std::string("wheel")}});

  const auto rows =
      session.select(Query(items_table())
                         .where(Condition::in_query(
                             "id", Query(parts_table()).where_eq("label", std::string("wheel")), "item_id"))
                         .select_columns({"name", "flag"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows.front().columns(), ElementsAre("name", "flag"));
  EXPECT_EQ(rows.front()["name"], Value(std::string("Anna")));
  EXPECT_EQ(rows.front()["flag"], Value(false));
}

TEST(Session, CountRespectsLimitAndOffset) {
  TestDatabase db;
  Session session = db.session();
  for (int i = 0; i < 5; ++i) insert_item(session, "n" + std::to_string(i));
  EXPECT_EQ(session.count(Query(items_table())), 5);
  EXPECT_EQ(session.count(Query(items_table()).limit(3)), 3);
  EXPECT_EQ(session.count(Query(items_table()).offset(4)), 1);
  EXPECT_EQ(session.count(Query(items_table()).limit(10).offset(2)), 3);
  EXPECT_THAT(names_of(session.select(Query(items_table()).order_by("id").offset(3))),
              ElementsAre("n3", "n4"));
}

struct GroupCountCase {
  std::string behaviour;
  std::function<void(Query&)> filter;
  std::string group_column;
  std::string distinct_column;
  std::vector<std::pair<Value, std::int64_t>> expected;  // in the grouping column's order
};

std::vector<std::pair<Value, std::int64_t>> pairs_of(const std::vector<GroupCount>& groups) {
  std::vector<std::pair<Value, std::int64_t>> out;
  for (const GroupCount& group : groups) out.emplace_back(group.key, group.count);
  return out;
}

TEST(Session, CountByGroupsRowsOrDistinctValues) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "Anna", {{"status", std::string("done")}, {"weight", 1.0}});
  insert_item(session, "Anna", {{"status", std::string("done")}, {"weight", 2.0}});
  insert_item(session, "Béla", {{"status", std::string("done")}, {"weight", 2.0}});
  insert_item(session, "Csaba", {{"status", std::string("new")}});
  session.insert(items_table(), {{"status", std::string("new")}});  // no name
  session.insert(items_table(), {{"status", std::string("open")}, {"flag", true}});

  const std::vector<GroupCountCase> cases = {
      {"rows per value, in the value's order",
       [](Query&) {},
       "status",
       "",
       {{std::string("done"), 3}, {std::string("new"), 2}, {std::string("open"), 1}}},
      {"distinct values per group, a repeated value once",
       [](Query&) {},
       "status",
       "name",
       {{std::string("done"), 2}, {std::string("new"), 1}, {std::string("open"), 0}}},
      {"missing values form one group", [](Query&) {}, "weight", "", {{Value{}, 3}, {1.0, 1}, {2.0, 2}}},
      {"the key comes back by the column's declared type",
       [](Query&) {},
       "flag",
       "",
       {{false, 5}, {true, 1}}},
      {"conditions narrow the rows and a group without rows is left out",
       [](Query& q) { q.where_not_null("weight"); },
       "status",
       "name",
       {{std::string("done"), 2}}},
      {"nothing matches: no groups", [](Query& q) { q.where_in("name", {}); }, "status", "", {}},
  };
  for (const GroupCountCase& c : cases) {
    Query query(items_table());
    c.filter(query);
    EXPECT_THAT(pairs_of(session.count_by(query, c.group_column, c.distinct_column)),
                ElementsAreArray(c.expected))
        << c.behaviour;
  }
  EXPECT_THROW(session.count_by(Query(items_table()), "nope"), std::invalid_argument);
  EXPECT_THROW(session.count_by(Query(items_table()), "status", "nope"), std::invalid_argument);
  EXPECT_THROW(session.count_by(Query(items_table()).limit(1), "status"), std::invalid_argument);
  EXPECT_THROW(session.count_by(Query(items_table()).order_by("id"), "status"), std::invalid_argument);
}

TEST(Session, UnknownColumnsAndImpossibleRequestsAreRefused) {
  TestDatabase db;
  Session session = db.session();
  EXPECT_THROW(session.select(Query(items_table()).where_eq("nope", std::int64_t{1})), std::invalid_argument);
  EXPECT_THROW(session.select(Query(items_table()).order_by("nope")), std::invalid_argument);
  EXPECT_THROW(session.select(Query(items_table()).select_columns({"nope"})), std::invalid_argument);
  EXPECT_THROW(session.insert(items_table(), {{"nope", std::int64_t{1}}}), std::invalid_argument);
  EXPECT_THROW(insert_item(session, "x", {{"name", std::string("twice")}}), std::invalid_argument);
  EXPECT_THROW(session.update_row(items_table(), std::int64_t{1}, {{"nope", true}}), std::invalid_argument);
  EXPECT_THROW(session.update_where(Query(items_table()).limit(1), {{"flag", true}}), std::invalid_argument);
  EXPECT_THROW(session.delete_where(Query(items_table()).order_by("id")), std::invalid_argument);
  EXPECT_THROW(session.select(Query(items_table()).where("weight", Op::lt, Value{})), std::invalid_argument);
  EXPECT_FALSE(session.in_transaction());  // nothing was written
}

TEST(Session, ForeignKeyViolationFailsTheStatementAndKeepsTheTransaction) {
  TestDatabase db;
  Session session = db.session();
  const auto anna = insert_item(session, "Anna");
  try {
    session.insert(parts_table(), {{"item_id", std::int64_t{999}}});
    FAIL() << "the missing parent was accepted";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
  }
  session.insert(parts_table(), {{"item_id", anna}});
  EXPECT_THROW(session.delete_row(items_table(), anna), DatabaseError);  // still referred to: no cascade
  session.commit();
  EXPECT_EQ(db.committed_count("items"), 1);
  EXPECT_EQ(db.committed_count("parts"), 1);
}

TEST(Session, TransactionEndedBySqliteIsNeverReportedAsCommitted) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "lost");
  // Stands in for SQLite rolling the transaction back by itself (I/O error, disk full).
  session.execute_unscoped_sql("ROLLBACK");
  EXPECT_THROW(session.commit(), DatabaseError);
  EXPECT_THROW(insert_item(session, "refused"), DatabaseError);
  session.rollback();
  insert_item(session, "fresh");
  session.commit();
  Session reader = db.session();
  EXPECT_THAT(names_of(reader.select(Query(items_table()))), ElementsAre("fresh"));
}

// A commit names the revision it left only when nothing else can have changed the file from the write
// lock to the commit's end: what the session read and wrote is then the whole state at that revision.
TEST(Session, ACommitNamesItsRevisionOnlyWhenItWasTheOnlyChange) {
  struct Case {
    std::string name;
    std::function<void(TestDatabase&, Session&)> during;  // between the first write and the commit
    bool named;
  };
  const std::vector<Case> cases = {
      {"nothing else", [](TestDatabase&, Session&) {}, true},
      {"more writes and a savepoint rolled back",
       [](TestDatabase&, Session& s) {
         insert_item(s, "Béla");
         Savepoint inner = s.begin_nested();
         insert_item(s, "Cecil");
         inner.rollback();
       },
       true},
      {"another connection of the engine opened",
       [](TestDatabase& db, Session&) { PooledConnection extra = db.engine()->connect(); }, false},
      {"the engine disposed", [](TestDatabase& db, Session&) { db.engine()->dispose(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    {
      // A commit from outside the engine before the transaction: seen as the lock is taken, not as a
      // change during it.
      Connection outside = sqlite_connection(db.path());
      outside.execute_script("CREATE TABLE written_outside (x INTEGER)");
    }
    Session session = db.session();
    insert_item(session, "Anna");
    EXPECT_EQ(session.revision_of_commit(), std::nullopt);  // none before the commit
    c.during(db, session);
    session.commit();
    if (c.named) {
      ASSERT_TRUE(session.revision_of_commit());
      EXPECT_EQ(session.revision_of_commit(), session.data_revision());
    } else {
      EXPECT_EQ(session.revision_of_commit(), std::nullopt);
    }
  }
}

TEST(Session, ARollbackOrTheNextTransactionForgetsTheCommitsRevision) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "Anna");
  session.commit();
  ASSERT_TRUE(session.revision_of_commit());
  insert_item(session, "Béla");
  EXPECT_EQ(session.revision_of_commit(), std::nullopt);
  session.rollback();
  EXPECT_EQ(session.revision_of_commit(), std::nullopt);
  session.commit();  // nothing open: no commit of its own
  EXPECT_EQ(session.revision_of_commit(), std::nullopt);
}

// A raw connection that gives up at once on a lock.
Connection impatient_connection(const std::filesystem::path& path) {
  Connection connection = sqlite_connection(path);
  sqlite3_busy_timeout(connection.handle(), 0);
  return connection;
}

TEST(Session, ReadsBeforeTheFirstWriteHoldNoLockAndTheFirstWriteTakesIt) {
  TestDatabase db;
  Session session = db.session();
  insert_item(session, "Anna");
  session.commit();
  EXPECT_EQ(session.count(Query(items_table())), 1);
  EXPECT_FALSE(session.in_transaction());

  Connection other = impatient_connection(db.path());
  other.execute_script("BEGIN EXCLUSIVE; COMMIT;");  // possible only while the session holds no lock

  insert_item(session, "Béla");
  EXPECT_TRUE(session.in_transaction());
  try {
    other.execute_script("BEGIN EXCLUSIVE");
    FAIL() << "the session's write transaction did not hold the lock";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.code(), SQLITE_BUSY);
  }
}

// Appends school_year_workspace_id = 1 to every statement, stamps inserts and refuses deletes of whole
// filters; records what it saw.
class YearOnePolicy : public ScopePolicy {
 public:
  mutable std::vector<StatementKind> seen;

  void before_statement(Session& session, TableStatement& statement) const override {
    seen.push_back(statement.kind);
    EXPECT_EQ(session.info().integer("marker"), 7);
    if (statement.include_all_workspaces || !statement.table->school_year_scoped) return;
    if (statement.kind == StatementKind::delete_where) throw std::runtime_error("refused");
    if (statement.kind == StatementKind::insert) {
      statement.values.emplace_back("school_year_workspace_id", std::int64_t{1});
    } else {
      statement.conditions.push_back(Condition::eq("school_year_workspace_id", std::int64_t{1}));
    }
  }
};

TEST(Session, ScopePolicySeesEveryBuilderStatementAndRawSqlBypassesIt) {
  TestDatabase db;
  auto policy = std::make_shared<YearOnePolicy>();
  Session session = db.session(policy);
  session.info().set("marker", std::int64_t{7});
  session.execute_unscoped_sql(
      "INSERT INTO items (id, school_year_workspace_id, name, flag, raw_data_json, "
      "tags_json, status, created_at, updated_at) VALUES (100, 2, 'other year', 0, "
      "'{}', '[]', 'new', '', '')");
  EXPECT_TRUE(policy->seen.empty());

  const auto mine = insert_item(session, "mine");
  EXPECT_EQ(session.get(items_table(), mine)->get<std::int64_t>("school_year_workspace_id"), 1);
  EXPECT_THAT(names_of(session.select(Query(items_table()))), ElementsAre("mine"));
  EXPECT_THAT(names_of(session.select(Query(items_table()).include_all_workspaces().order_by("id"))),
              ElementsAre("other year", "mine"));
  EXPECT_FALSE(session.get(items_table(), std::int64_t{100}));
  EXPECT_EQ(session.count(Query(items_table())), 1);
  EXPECT_THAT(pairs_of(session.count_by(Query(items_table()), "status")),
              ElementsAre(std::pair<Value, std::int64_t>{std::string("new"), 1}));
  EXPECT_EQ(session.update_where(Query(items_table()), {{"status", std::string("seen")}}), 1);
  EXPECT_EQ(session.update_row(items_table(), std::int64_t{100}, {{"status", std::string("seen")}}), 0);
  EXPECT_EQ(session.delete_row(items_table(), std::int64_t{100}), 0);

  // A subquery over a scoped table is filtered too: the part of the other year's item is not found.
  session.insert(parts_table(), {{"item_id", std::int64_t{100}}});
  EXPECT_TRUE(
      session.select(Query(parts_table()).where(Condition::in_query("item_id", Query(items_table()), "id")))
          .empty());

  EXPECT_THROW(session.delete_where(Query(items_table())), std::runtime_error);
  EXPECT_EQ(session.query_unscoped_sql("SELECT count(*) FROM items").front().at(0), Value(std::int64_t{2}));

  EXPECT_THAT(policy->seen,
              ElementsAre(StatementKind::insert, StatementKind::select, StatementKind::select,
                          StatementKind::select, StatementKind::select, StatementKind::count,
                          StatementKind::count, StatementKind::update_where, StatementKind::update_row,
                          StatementKind::delete_row, StatementKind::insert, StatementKind::select,
                          StatementKind::select, StatementKind::delete_where));
  const auto other = session.query_unscoped_sql("SELECT status FROM items WHERE id = 100");
  EXPECT_EQ(other.front().at(0), Value(std::string("new")));
}

TEST(Session, InsertManyChecksOnceAndStampsEveryRow) {
  TestDatabase db;
  auto policy = std::make_shared<YearOnePolicy>();
  Session session = db.session(policy);
  session.info().set("marker", std::int64_t{7});
  const std::vector<std::int64_t> ids =
      session.insert_many(items_table(), {{{"name", std::string("Anna")}, {"flag", true}},
                                          {{"name", std::string("Béla")}, {"flag", false}},
                                          {{"name", std::string("Cecília")}, {"flag", true}}});
  EXPECT_THAT(policy->seen, ElementsAre(StatementKind::insert));
  ASSERT_EQ(ids.size(), 3u);
  const auto rows = session.query_unscoped_sql(
      "SELECT id, school_year_workspace_id, name, flag, status, raw_data_json FROM items ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  const char* const names[] = {"Anna", "Béla", "Cecília"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at(0), Value(ids[i]));
    EXPECT_EQ(rows[i].at(1), Value(std::int64_t{1})) << "stamped like the first row";
    EXPECT_EQ(rows[i].at(2), Value(std::string(names[i])));
    EXPECT_EQ(rows[i].at(3), Value(std::int64_t{i == 1 ? 0 : 1}));
    EXPECT_EQ(rows[i].at(5), Value(std::string("{}"))) << "defaults for every row";
  }
  EXPECT_TRUE(session.insert_many(items_table(), {}).empty());
  EXPECT_EQ(policy->seen.size(), 1u);
}

// Stamps year 1 on an insert that names no year and refuses one that names another, as a school-year
// policy does.
class StampOrRefusePolicy : public ScopePolicy {
 public:
  void before_statement(Session&, TableStatement& statement) const override {
    if (statement.kind != StatementKind::insert) return;
    for (const auto& [column, value] : statement.values) {
      if (column == "school_year_workspace_id") {
        if (value != Value(std::int64_t{1})) throw std::runtime_error("another year");
        return;
      }
    }
    statement.values.emplace_back("school_year_workspace_id", std::int64_t{1});
  }
};

TEST(Session, InsertManyRefusesRowsThePolicyCheckWouldNotCover) {
  TestDatabase db;
  Session session = db.session(std::make_shared<StampOrRefusePolicy>());
  // Another school year on a later row: only the first row is shown to the policy.
  EXPECT_THROW(
      session.insert_many(items_table(),
                          {{{"name", std::string("a")}, {"school_year_workspace_id", std::int64_t{1}}},
                           {{"name", std::string("b")}, {"school_year_workspace_id", std::int64_t{2}}}}),
      std::invalid_argument);
  EXPECT_THROW(session.insert_many(items_table(), {{{"name", std::string("a")}},
                                                   {{"name", std::string("b")}, {"flag", true}}}),
               std::invalid_argument);
  EXPECT_THROW(session.insert_many(items_table(), {{{"name", std::string("a")}, {"flag", true}},
                                                   {{"flag", true}, {"name", std::string("b")}}}),
               std::invalid_argument);
  EXPECT_THROW(session.insert_many(items_table(), {{{"name", std::string("a")},
                                                    {"school_year_workspace_id", std::int64_t{2}}}}),
               std::runtime_error);
  EXPECT_EQ(session.query_unscoped_sql("SELECT count(*) FROM items").front().at(0), Value(std::int64_t{0}));
  // Agreeing rows that name the checked year pass.
  EXPECT_EQ(session
                .insert_many(items_table(),
                             {{{"name", std::string("a")}, {"school_year_workspace_id", std::int64_t{1}}},
                              {{"name", std::string("b")}, {"school_year_workspace_id", std::int64_t{1}}}})
                .size(),
            2u);
}

// The same rows through both forms of the many-row insert, each into a database of its own: the stored
// rows are alike column for column, ids included.
TEST(Session, InsertManyOfSharedAndOwnValuesStoresWhatTheAssignmentsFormStores) {
  const std::vector<std::string> columns = {"name", "flag", "born", "weight", "raw_data_json"};
  const std::vector<std::vector<Value>> values = {
      {std::string("Anna"), true, Date{2010, 5, 1}, 1.5, std::string(R"({"a":1})")},
      {std::string("Béla"), false, Value(), std::int64_t{2}, std::string(3000, 'x')},
      {Value(), true, Date{2011, 12, 31}, Value(), std::string("{}")},
  };
  TestDatabase by_assignments, by_columns;
  auto first_policy = std::make_shared<YearOnePolicy>();
  auto second_policy = std::make_shared<YearOnePolicy>();
  Session first = by_assignments.session(first_policy);
  Session second = by_columns.session(second_policy);
  first.info().set("marker", std::int64_t{7});
  second.info().set("marker", std::int64_t{7});

  std::vector<Assignments> rows;
  std::vector<const std::vector<Value>*> pointers;
  for (const std::vector<Value>& row : values) {
    Assignments assignments = {{"status", std::string("shared")}};
    for (std::size_t i = 0; i < columns.size(); ++i) assignments.emplace_back(columns[i], row[i]);
    rows.push_back(std::move(assignments));
    pointers.push_back(&row);
  }
  const std::vector<std::int64_t> ids = first.insert_many(items_table(), rows);
  EXPECT_EQ(second.insert_many(items_table(), {{"status", std::string("shared")}}, columns, pointers), ids);
  EXPECT_THAT(second_policy->seen, ElementsAre(StatementKind::insert));

  const std::string stored =
      "SELECT id, school_year_workspace_id, name, flag, born, weight, status, raw_data_json, tags_json "
      "FROM items ORDER BY id";
  const std::vector<Row> expected = first.query_unscoped_sql(stored);
  const std::vector<Row> actual = second.query_unscoped_sql(stored);
  ASSERT_EQ(actual.size(), values.size());
  ASSERT_EQ(expected.size(), values.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i].values(), expected[i].values()) << i;
  EXPECT_TRUE(second.insert_many(items_table(), {}, columns, {}).empty());
}

TEST(Session, InsertManyOfSharedAndOwnValuesRefusesWhatTheAssignmentsFormRefuses) {
  TestDatabase db;
  Session session = db.session(std::make_shared<StampOrRefusePolicy>());
  const std::vector<std::string> columns = {"name", "school_year_workspace_id"};
  const std::vector<Value> year_one = {std::string("a"), std::int64_t{1}};
  const std::vector<Value> year_two = {std::string("b"), std::int64_t{2}};
  const std::vector<Value> short_row = {std::string("c")};
  // A later row in another school year, a row that does not match its columns, a column given twice.
  EXPECT_THROW(session.insert_many(items_table(), {}, columns, {&year_one, &year_two}),
               std::invalid_argument);
  EXPECT_THROW(session.insert_many(items_table(), {}, columns, {&year_one, &short_row}),
               std::invalid_argument);
  EXPECT_THROW(session.insert_many(items_table(), {{"name", std::string("x")}}, columns, {&year_one}),
               std::invalid_argument);
  EXPECT_THROW(session.insert_many(items_table(), {}, columns, {&year_two}), std::runtime_error);
  EXPECT_EQ(session.query_unscoped_sql("SELECT count(*) FROM items").front().at(0), Value(std::int64_t{0}));
  EXPECT_EQ(session.insert_many(items_table(), {}, columns, {&year_one, &year_one}).size(), 2u);
}

std::int64_t page_cache_setting(Session& session) {
  return std::get<std::int64_t>(session.query_unscoped_sql("PRAGMA cache_size").front().at(0));
}

enum class Ending { commit, rollback, destruction };

// However the transaction ends, the pooled connection the next session takes has its own size again.
TEST(Session, AWidenedPageCacheLastsUntilTheTransactionEnds) {
  for (const Ending ending : {Ending::commit, Ending::rollback, Ending::destruction}) {
    SCOPED_TRACE(static_cast<int>(ending));
    TestDatabase db;
    std::int64_t own = 0;
    {
      Session before = db.session();
      own = page_cache_setting(before);
      before.rollback();
    }
    {
      Session session = db.session();
      session.widen_page_cache(32 * 1024);
      EXPECT_TRUE(session.in_transaction());
      EXPECT_EQ(page_cache_setting(session), -32 * 1024);
      session.widen_page_cache(48 * 1024);  // wider still; the own size is still the one to restore
      EXPECT_EQ(page_cache_setting(session), -48 * 1024);
      insert_item(session, "Anna");
      if (ending == Ending::commit) session.commit();
      if (ending == Ending::rollback) session.rollback();
    }
    EXPECT_EQ(db.committed_count("items"), ending == Ending::commit ? 1 : 0);
    ASSERT_EQ(db.engine()->idle_connections(), 1u);
    Session next = db.session();
    EXPECT_EQ(page_cache_setting(next), own);
  }
}

TEST(Session, APageCacheIsNeverNarrowed) {
  TestDatabase db;
  Session session = db.session();
  const std::int64_t own = page_cache_setting(session);
  session.widen_page_cache(16);
  EXPECT_EQ(page_cache_setting(session), own);
  session.execute_unscoped_sql("PRAGMA cache_size=-4096");  // set by hand: not the session's to restore
  session.commit();
  Session next = db.session();
  EXPECT_EQ(page_cache_setting(next), -4096);
}

TEST(SessionInfo, HoldsNamedValuesAndObjects) {
  SessionInfo info;
  EXPECT_FALSE(info.contains(info_keys::SCHOOL_YEAR_WORKSPACE_ID));
  info.set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, std::int64_t{3});
  info.set(info_keys::WORKSPACE_GUARD_BYPASS, true);
  info.set(info_keys::WORKSPACE_MIGRATION_REQUIRED, std::string("school_year_missing"));
  EXPECT_EQ(info.integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), 3);
  EXPECT_TRUE(info.flag(info_keys::WORKSPACE_GUARD_BYPASS));
  EXPECT_FALSE(info.flag(info_keys::WORKSPACE_GUARD_CHECKING));
  EXPECT_EQ(info.text(info_keys::WORKSPACE_MIGRATION_REQUIRED), "school_year_missing");
  EXPECT_EQ(info.text(info_keys::SCHOOL_YEAR_WORKSPACE_ID), std::nullopt);

  info.set_object(info_keys::FINDING_REGENERATION_PRESERVATION, std::vector<int>{1, 2});
  ASSERT_NE(info.object<std::vector<int>>(info_keys::FINDING_REGENERATION_PRESERVATION), nullptr);
  EXPECT_EQ(info.object<std::string>(info_keys::FINDING_REGENERATION_PRESERVATION), nullptr);
  EXPECT_TRUE(info.erase(info_keys::FINDING_REGENERATION_PRESERVATION));
  EXPECT_FALSE(info.contains(info_keys::FINDING_REGENERATION_PRESERVATION));
}

}  // namespace
}  // namespace dorvas
