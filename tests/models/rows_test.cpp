/*
 * Checks that the row structs and the table definitions describe the same columns, and that values
 * survive the trip between struct and column list. The first two tests visit the row types by
 * position, so AllRows and schema_tables() must keep the same order. The rest use chosen rows to
 * show what an insert leaves out, which stored forms are converted on reading, and which values
 * are refused with what message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"
#include "tests/support/row_types.h"

namespace dorvas {
namespace {

using testing::AllRows;
using ::testing::ElementsAre;
using testing::for_each_row_type;
using ::testing::Pair;

// Says which C++ field kind may hold a column of the given SQL type. Varchar and Text share one
// kind, since both are read as strings; the other types map one to one.
bool kind_fits(FieldKind kind, SqlType type) {
  // Has no default label, so compilers that warn about unhandled enumerators can point here when a
  // new SqlType is added. The return after the switch covers values that match no case.
  switch (type) {
    case SqlType::Integer:
      return kind == FieldKind::Integer;
    case SqlType::Varchar:
    case SqlType::Text:
      return kind == FieldKind::Text;
    case SqlType::Boolean:
      return kind == FieldKind::Boolean;
    case SqlType::Float:
      return kind == FieldKind::Float;
    case SqlType::Date:
      return kind == FieldKind::Date;
    case SqlType::DateTime:
      return kind == FieldKind::DateTime;
  }
  return false;
}

TEST(RowMapping, EveryTableHasAStructWhoseFieldsAreItsColumns) {
  // Fatal, because the lambda below indexes schema_tables() with the position of the row type.
  ASSERT_EQ(std::tuple_size_v<AllRows>, schema_tables().size());
  // The ASSERT macros inside return from this lambda only, so a mismatch in one table does not
  // keep the remaining row types from being checked.
  for_each_row_type([]<class Row>(std::size_t position) {
    const RowMapping<Row>& mapping = row_mapping<Row>();
    const TableDef& table = schema_tables()[position];
    // Confirms that struct and table at this position belong together. Without it, a wrong order
    // would appear as a long list of column mismatches.
    ASSERT_EQ(mapping.table, table.name);
    ASSERT_EQ(mapping.fields.size(), table.columns.size()) << table.name;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const ColumnDef& column = table.columns[i];
      const RowField<Row>& field = mapping.fields[i];
      EXPECT_EQ(field.name, column.name) << table.name << " #" << i;
      EXPECT_EQ(field.nullable, column.nullable) << table.name << "." << column.name;
      EXPECT_TRUE(kind_fits(field.kind, column.type)) << table.name << "." << column.name;
    }
  });
}

// A struct's initial values are what the data layer would insert for an omitted column, so a row built
// in code and one read back after an insert with defaults agree.
TEST(RowMapping, InitialValuesAreTheInsertDefaults) {
  for_each_row_type([]<class Row>(std::size_t position) {
    const TableDef& table = schema_tables()[position];
    const ColumnValues values = to_values(Row{});
    ASSERT_EQ(values.size(), table.columns.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const ColumnDef& column = table.columns[i];
      const Value& value = values[i].second;
      const std::string where = table.name + "." + column.name;
      // Tested first, so a nullable column must start as NULL even if it also declares a default.
      if (column.nullable) {
        EXPECT_TRUE(is_null(value)) << where;
      } else if (column.default_kind == DefaultKind::Constant) {
        EXPECT_EQ(value, column.default_value) << where;
      } else if (column.default_kind == DefaultKind::EmptyObject) {
        // Empty objects and lists are held as JSON text, so the expected value is the string "{}"
        // or "[]", not NULL or an empty string.
        EXPECT_EQ(value, Value(std::string("{}"))) << where;
      } else if (column.default_kind == DefaultKind::EmptyList) {
        EXPECT_EQ(value, Value(std::string("[]"))) << where;
      } else {
        // Without a declared default there is no exact value to compare; the struct only has to
        // start with something other than NULL, such as 0 for an id.
        EXPECT_FALSE(is_null(value)) << where;
      }
    }
  });
}

TEST(RowMapping, InsertValuesLeaveOutTheRowIdAndUnsetStamps) {
  Student fresh;
  fresh.full_name = "Kovács Anna";
  std::vector<std::string> names;
  for (const auto& [name, value] : to_insert_values(fresh)) names.push_back(name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "id"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "created_at"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "updated_at"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "full_name"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "school_year_workspace_id"), 1);  // given as NULL
  // The three columns missing are id, created_at and updated_at. Other columns are passed on even
  // when unset.
  EXPECT_EQ(names.size(), require_table("students").columns.size() - 3);

  // Once the id and both stamps are set, nothing is left out and the insert list equals the full
  // value list.
  Student stored = fresh;
  stored.id = 7;
  stored.created_at = DateTime{{2026, 9, 1}, 7, 30, 0, 0};
  stored.updated_at = DateTime{{2026, 9, 2}, 8, 0, 0, 5};
  EXPECT_EQ(to_insert_values(stored), to_values(stored));

  // A text key is always given; the settings row's stamp is supplied when unset.
  AppSetting setting;
  setting.key = "school_year";
  EXPECT_THAT(to_insert_values(setting),
              ElementsAre(Pair("key", Value(std::string("school_year"))), Pair("value", Value())));
  // The single authentication row carries its fixed id.
  ApplicationAuthentication authentication;
  EXPECT_EQ(to_insert_values(authentication).front(), (std::pair<std::string, Value>("id", std::int64_t{1})));
}

// Mixes the value types in one row: a leap day, flags, non-ASCII text, JSON text and a stamp with
// microseconds. Some fields, such as mother_name, stay unset so that NULL takes part in the round
// trip as well.
Student sample_student() {
  Student student;
  student.id = 12;
  student.school_year_workspace_id = 3;
  student.education_id = "72345678901";
  student.full_name = "Őri Ödön";
  student.birth_date = Date{2012, 2, 29};
  student.age = 14;
  student.is_sni = true;
  student.relationship_end_date = Date{2027, 6, 18};
  student.raw_data_json = R"({"Név":"Őri Ödön"})";
  student.created_at = DateTime{{2026, 9, 1}, 7, 30, 0, 123456};
  student.updated_at = DateTime{{2026, 9, 1}, 7, 30, 1, 0};
  return student;
}

TEST(RowMapping, ValuesRoundTripByNameAndByPosition) {
  const Student student = sample_student();
  const ColumnValues values = to_values(student);
  EXPECT_EQ(from_values<Student>(values), student);

  std::vector<Value> positional;
  for (const auto& [name, value] : values) positional.push_back(value);
  // Works because to_values() lists the columns in mapping order, which is the order from_row()
  // expects.
  EXPECT_EQ(from_row<Student>(positional), student);

  // Reversing the list proves that from_values() goes by name and ignores the position.
  ColumnValues reversed(values.rbegin(), values.rend());
  EXPECT_EQ(from_values<Student>(reversed), student);

  TimetableLessonCard card;
  card.id = 5;
  card.weekly_hours = 2.5;
  card.series_id = "s-1";
  card.is_locked = true;
  EXPECT_EQ(from_values<TimetableLessonCard>(to_values(card)), card);
}

TEST(RowMapping, TypedValuesOfAStruct) {
  const ColumnValues values = to_values(sample_student());
  // Returns a marker text for a missing column. A plain Value() would be NULL and could not be
  // told from the NULL expected for mother_name.
  auto value_of = [&](const std::string& name) {
    for (const auto& [column, value] : values) {
      if (column == name) return value;
    }
    return Value(std::string("<absent>"));
  };
  EXPECT_EQ(value_of("id"), Value(std::int64_t{12}));
  EXPECT_EQ(value_of("is_sni"), Value(true));
  EXPECT_EQ(value_of("is_btmn"), Value(false));
  EXPECT_EQ(value_of("birth_date"), Value(Date{2012, 2, 29}));
  EXPECT_EQ(value_of("mother_name"), Value());
  EXPECT_EQ(value_of("full_name"), Value(std::string("Őri Ödön")));
  EXPECT_EQ(value_of("created_at"), Value(DateTime{{2026, 9, 1}, 7, 30, 0, 123456}));
}

TEST(RowMapping, ColumnsLeftOutKeepTheirInitialValues) {
  // The struct's own initial values fill the gaps, so a partial column list is valid input and not
  // an error.
  const Student student = from_values<Student>({{"full_name", std::string("Kiss Béla")}});
  EXPECT_EQ(student.full_name, "Kiss Béla");
  EXPECT_EQ(student.raw_data_json, "{}");
  EXPECT_EQ(student.id, 0);
}

TEST(RowMapping, StoredFormsOfFlagsAndWholeNumbersAreAccepted) {
  // Flags may arrive as integers 1 and 0, and a whole number is accepted for a floating-point
  // column: 40 becomes 40.0.
  const InstitutionSite site = from_values<InstitutionSite>({{"is_headquarters", std::int64_t{1}},
                                                             {"is_active", std::int64_t{0}},
                                                             {"school_year_workspace_id", std::int64_t{4}}});
  EXPECT_TRUE(site.is_headquarters);
  EXPECT_FALSE(site.is_active);
  const Employee employee = from_values<Employee>({{"weekly_hours", std::int64_t{40}}});
  EXPECT_EQ(employee.weekly_hours, 40.0);
}

TEST(RowMapping, ValuesThatDoNotFitAreRefusedWithTheColumn) {
  struct Case {
    ColumnValues values;
    std::string message;
  };
  // Marks the limits of those conversions: 2 is no flag, and 14.0 is refused for an integer column
  // although the opposite direction works. Dates are not parsed from text, and a date does not
  // widen to a date with time.
  const std::vector<Case> cases = {
      {{{"nope", std::int64_t{1}}}, "students: no column nope"},
      {{{"is_sni", Value()}}, "students.is_sni: NULL in a not-null column"},
      {{{"is_sni", std::int64_t{2}}}, "students.is_sni: value of another type"},
      {{{"full_name", std::int64_t{5}}}, "students.full_name: value of another type"},
      {{{"age", 14.0}}, "students.age: value of another type"},
      {{{"birth_date", std::string("2012-02-29")}}, "students.birth_date: value of another type"},
      {{{"created_at", Date{2026, 9, 1}}}, "students.created_at: value of another type"},
      {{{"id", Value()}}, "students.id: NULL in a not-null column"},
  };
  for (const Case& c : cases) {
    try {
      from_values<Student>(c.values);
      // Reached only if nothing was thrown; without it an accepted value would let the case pass
      // silently.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const RowMappingError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(RowMapping, PositionalRowOfTheWrongWidthIsRefused) {
  // Three NULL values for a table of five columns. The expected message speaks of the width, so
  // the count has to be checked before the single values are.
  const std::vector<Value> values(3);
  try {
    from_row<ParallelBlockItem>(values);
    ADD_FAILURE() << "accepted three values";
  } catch (const RowMappingError& error) {
    EXPECT_EQ(std::string(error.what()), "parallel_block_items: 3 values for 5 columns");
  }
}

}  // namespace
}  // namespace dorvas
