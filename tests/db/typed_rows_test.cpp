#include "app/db/typed_rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/db/connection.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "tests/support/db_fixture.h"
#include "tests/support/row_types.h"

namespace dorvas {
namespace {

using testing::AllRows;
using testing::for_each_row_type;
using testing::SchemaDatabase;

// How a stored row fills its columns. The stored forms are what SQLite hands back, so each variant puts
// a different storage class or text shape under the declared types.
enum class Fill {
  nulls,        // every nullable column NULL
  typical,      // every column a value of its type; times with microseconds
  stored_forms  // booleans and floats stored as whole numbers, times without a fraction, empty texts
};

Value stored_value(const ColumnDef& column, Fill fill, std::int64_t id) {
  if (column.name == "id") return id;
  if (fill == Fill::nulls && column.nullable) return Value();
  const bool typical = fill != Fill::stored_forms;
  switch (column.type) {
    case SqlType::Integer:
      return typical ? 100 + id : std::int64_t{9007199254740993};  // the latter not exact as a double
    case SqlType::Varchar:
    case SqlType::Text:  // unique per row: some tables have unique texts
      return typical ? Value("Kovács Éva " + column.name + " " + std::to_string(id)) : Value(std::string());
    case SqlType::Boolean:
      return typical ? Value(true) : Value(std::int64_t{0});
    case SqlType::Float:
      return typical ? Value(2.75) : Value(std::int64_t{3});
    case SqlType::Date:
      return std::string(typical ? "2026-09-01" : "2027-02-28");
    case SqlType::DateTime:
      return std::string(typical ? "2026-09-01 08:15:30.000123" : "2027-02-28 23:59:59");
  }
  return Value();
}

// Writes rows through a raw connection without foreign keys, so each table is filled on its own and
// every value is stored exactly as given.
void store(const SchemaDatabase& db, const TableDef& table, const std::vector<std::vector<Value>>& rows) {
  std::string sql = "INSERT INTO \"" + table.name + "\" (";
  std::string marks;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    sql += (i > 0 ? ",\"" : "\"") + table.columns[i].name + "\"";
    marks += i > 0 ? ",?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  Connection connection = sqlite_connection(db.path(), ReadOnly::no, EnforceForeignKeys::no);
  for (const std::vector<Value>& row : rows) connection.execute(sql, row);
}

template <class Row>
std::vector<Row> rows_from_select(Session& session, const Query& query) {
  std::vector<Row> out;
  for (const dorvas::Row& row : session.select(query)) out.push_back(from_row<Row>(row.values()));
  return out;
}

TEST(TypedRows, EveryTableReadsAsFromRowReadsItsSelect) {
  SchemaDatabase db;
  for_each_row_type([&]<class Row>(std::size_t position) {
    const TableDef& table = schema_tables()[position];
    std::vector<std::vector<Value>> stored;
    std::int64_t id = 0;
    for (const Fill fill : {Fill::nulls, Fill::typical, Fill::stored_forms}) {
      std::vector<Value> values;
      for (const ColumnDef& column : table.columns) values.push_back(stored_value(column, fill, ++id));
      stored.push_back(std::move(values));
    }
    store(db, table, stored);

    Session session = db.unscoped_session();
    const Query query = Query(table).order_by(table.primary_key.front());
    const std::uint64_t before = session.statement_count();
    const std::vector<Row> typed = rows_as<Row>(session, query);
    EXPECT_EQ(session.statement_count() - before, 1u) << table.name;
    const std::vector<Row> expected = rows_from_select<Row>(session, query);
    ASSERT_EQ(typed.size(), 3u) << table.name;
    ASSERT_EQ(expected.size(), 3u) << table.name;
    for (std::size_t i = 0; i < typed.size(); ++i)
      EXPECT_TRUE(typed[i] == expected[i]) << table.name << " #" << i;
    // The three stored rows differ from each other, so equal results are not equal by accident.
    EXPECT_FALSE(typed[0] == typed[1]) << table.name;
    EXPECT_FALSE(typed[1] == typed[2]) << table.name;
  });
}

// The kinds of value a timetable row holds, read back one by one (the table test above compares the two
// readers; this one pins what both give).
TEST(TypedRows, ValuesArriveInTheirDeclaredTypes) {
  SchemaDatabase db;
  const TableDef& cards = require_table("timetable_lesson_cards");
  std::vector<Value> row;
  for (const ColumnDef& column : cards.columns) row.push_back(stored_value(column, Fill::nulls, 1));
  std::vector<Value> forms;
  for (const ColumnDef& column : cards.columns) forms.push_back(stored_value(column, Fill::stored_forms, 2));
  store(db, cards, {row, forms});

  Session session = db.unscoped_session();
  const auto read = rows_as<TimetableLessonCard>(session, Query(cards).order_by("id"));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].teacher_id, std::nullopt);
  EXPECT_EQ(read[0].note, std::nullopt);
  EXPECT_EQ(read[0].weekly_hours, 2.75);
  EXPECT_TRUE(read[0].is_locked);
  EXPECT_EQ(read[0].created_at, (DateTime{{2026, 9, 1}, 8, 15, 30, 123}));
  EXPECT_EQ(read[1].teacher_id, 9007199254740993);
  EXPECT_EQ(read[1].weekly_hours, 3.0);
  EXPECT_FALSE(read[1].is_locked);
  EXPECT_EQ(read[1].note, std::string());
  EXPECT_EQ(read[1].updated_at, (DateTime{{2027, 2, 28}, 23, 59, 59, 0}));
}

TEST(TypedRows, SelectedColumnsFillOnlyTheirMembers) {
  SchemaDatabase db;
  const TableDef& placements = require_table("timetable_placements");
  std::vector<Value> row;
  for (const ColumnDef& column : placements.columns) row.push_back(stored_value(column, Fill::typical, 4));
  store(db, placements, {row});

  Session session = db.unscoped_session();
  Query query(placements);
  query.select_columns({"period", "id", "room_name"});
  const auto read = rows_as<TimetablePlacement>(session, query);
  ASSERT_EQ(read.size(), 1u);
  TimetablePlacement expected;
  expected.id = 4;
  expected.period = 104;
  expected.room_name = "Kovács Éva room_name 4";
  EXPECT_TRUE(read[0] == expected);
}

// A stored value that its member cannot hold is a data fault: both readers refuse it the same way.
TEST(TypedRows, AValueThatDoesNotFitIsRefusedAsFromRowRefusesIt) {
  struct Case {
    const char* column;
    Value stored;
  };
  const std::vector<Case> cases = {
      {"period", std::string("harmadik")},    // text in a whole-number column
      {"created_at", std::string("tegnap")},  // no time in a DATETIME column
      {"period", 2.5},                        // a fraction in a whole-number column
  };
  for (const Case& c : cases) {
    SchemaDatabase db;
    const TableDef& placements = require_table("timetable_placements");
    std::vector<Value> row;
    for (const ColumnDef& column : placements.columns) {
      row.push_back(column.name == c.column ? c.stored : stored_value(column, Fill::typical, 1));
    }
    store(db, placements, {row});
    Session session = db.unscoped_session();
    EXPECT_THROW(rows_from_select<TimetablePlacement>(session, Query(placements)), RowMappingError)
        << c.column;
    EXPECT_THROW(rows_as<TimetablePlacement>(session, Query(placements)), RowMappingError) << c.column;
  }
}

// A statement run again is told how many rows it gave last time, so a reader reserves once; a result much
// smaller than the last one keeps no more than twice its room.
TEST(TypedRows, AResultIsSizedByTheStatementsLastRun) {
  SchemaDatabase db;
  const TableDef& placements = require_table("timetable_placements");
  std::vector<std::vector<Value>> stored;
  for (std::int64_t id = 1; id <= 40; ++id) {
    std::vector<Value> row;
    for (const ColumnDef& column : placements.columns) row.push_back(stored_value(column, Fill::typical, id));
    stored.push_back(std::move(row));
  }
  store(db, placements, stored);
  Session session = db.unscoped_session();
  const auto from = [&](std::int64_t first) {
    Query query(placements);
    query.where("id", Op::ge, first).order_by("id");
    return query;
  };
  const auto expected_on_first_row = [&](const Query& query) {
    std::size_t expected = 99;
    session.select_each(query, [&](const RowView& row) {
      if (expected == 99) expected = row.expected_rows();
    });
    return expected;
  };
  EXPECT_EQ(expected_on_first_row(from(1)), 0u);  // never run
  EXPECT_EQ(expected_on_first_row(from(1)), 40u);
  EXPECT_EQ(expected_on_first_row(from(38)), 40u);  // the same statement, other values
  EXPECT_EQ(expected_on_first_row(from(1)), 3u);

  const std::vector<TimetablePlacement> all = rows_as<TimetablePlacement>(session, from(1));
  ASSERT_EQ(all.size(), 40u);
  EXPECT_EQ(all.capacity(), 40u);
  const std::vector<TimetablePlacement> few = rows_as<TimetablePlacement>(session, from(38));
  ASSERT_EQ(few.size(), 3u);
  EXPECT_EQ(few.back().id, 40);
  EXPECT_LE(few.capacity(), 6u);
  ASSERT_EQ(session.select(from(1)).size(), 40u);
  const std::vector<Row> selected = session.select(from(38));
  EXPECT_EQ(selected.size(), 3u);
  EXPECT_LE(selected.capacity(), 6u);
}

TEST(TypedRows, AQueryOverAnotherTableIsRefused) {
  SchemaDatabase db;
  Session session = db.unscoped_session();
  EXPECT_THROW(rows_as<TimetablePlacement>(session, Query(require_table("timetable_lesson_cards"))),
               RowMappingError);
}

}  // namespace
}  // namespace dorvas
