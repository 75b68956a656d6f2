/*
 * Exercises the reading of a workbook's first sheet and the helpers that pick cells out of its
 * rows. The workbook tests write an .xlsx into a temporary directory and read it back through
 * _first_sheet_rows; the first also sends the file through _extract_rows to show where the two
 * readers differ. The helper test needs no file: headers become an index of folded names,
 * _pick_values finds a cell through it, and the parsers turn cell values into numbers.
 */
#include "app/services/timetable/vocabulary/sheet_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/importers/import_validation_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::FixtureSheet;

TEST(FirstSheetRows, DropsRowsOfMissingDataMarkersThatTheGenericReaderKeeps) {
  testing::TempDir dir;
  const auto path = dir.path() / "export.xlsx";
  testing::write_xlsx(path, {FixtureSheet{"Osztályok",
                                          {{std::string("Osztály neve"), Value{}, std::string("Tanév")},
                                           {std::string("5.a"), std::string("x"), std::string("2026")},
                                           {std::string("-"), std::string("nincs"), std::string(" ")},
                                           {std::string("5.b")}}},
                             FixtureSheet{"Munka2", {{std::string("Más")}}}});
  const FirstSheetRows rows = _first_sheet_rows(path);
  EXPECT_EQ(rows.headers, (std::vector<std::string>{"Osztály neve", "", "Tanév"}));
  EXPECT_EQ(rows.sheet_names, (std::vector<std::string>{"Osztályok", "Munka2"}));
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[1].size(), 2u) << "keys are the non-empty headers";
  // The 5.b row ends after its first cell, yet find still gives an entry for "Tanév", so it can be
  // dereferenced.
  EXPECT_EQ(testing::describe_value(*rows.rows[1].find("Tanév")), "missing") << "the row is shorter";
  EXPECT_EQ(_extract_rows(path).rows.size(), 3u) << "the generic reader keeps the row of markers";
}

TEST(FirstSheetRows, AnEmptyFirstSheetFailsWithItsOwnMessage) {
  testing::TempDir dir;
  const auto path = dir.path() / "empty.xlsx";
  testing::write_xlsx(path, {FixtureSheet{"Üres", {}}, FixtureSheet{"Termek", {{std::string("Helyiség")}}}});
  // Caught by hand because EXPECT_THROW would check only the type, not the code.
  try {
    _first_sheet_rows(path);
    FAIL() << "read an empty sheet";
  } catch (const ImportValidationError& e) {
    EXPECT_EQ(e.code(), "empty_sheet");
  }
}

TEST(SheetRowHelpers, HeaderIndexesPickValuesHoursAndWholeNumbers) {
  const std::vector<std::string> headers = {"Tanár neve", "", "Óraszám", "TANÁR-NEVE"};
  // Both spellings of the teacher header fold to "tanar neve" and the blank header gets no entry,
  // so four headers give two keys.
  const auto indexes = _header_indexes(headers);
  EXPECT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes.at("tanar neve"), 3u) << "the later column wins";
  const std::vector<Value> cells = {std::string("Kiss"), Value{}, std::string("2,5")};
  const std::vector<std::string_view> teacher = {"Tanár neve"};
  // "Heti óra" matches no header here, so the second candidate finds column 2.
  const std::vector<std::string_view> hours = {"Heti óra", "óraszám"};
  const std::vector<std::string_view> none = {"Terem"};
  EXPECT_EQ(testing::describe_value(_pick_values(cells, indexes, teacher)), "missing")
      << "column 4 is beyond";
  EXPECT_EQ(testing::describe_value(_pick_values(cells, indexes, hours)), "text:2,5");
  EXPECT_EQ(testing::describe_value(_pick_values(cells, indexes, none)), "missing");

  struct Case {
    Value value;
    std::optional<double> hours;
    std::optional<std::int64_t> whole;
  };
  // Hours take only whole or half values above zero, while the whole number drops the fraction
  // towards zero: 4.25 gives no hours but 4, and -1.5 gives -1.
  const Case cases[] = {
      {std::string("2,5"), 2.5, 2},
      {std::string("4.25"), std::nullopt, 4},
      {std::int64_t{3}, 3.0, 3},
      {-1.5, std::nullopt, -1},
      {std::string("sok"), std::nullopt, std::nullopt},
      {Value{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::describe_value(c.value));
    EXPECT_EQ(_parse_hours(c.value), c.hours);
    EXPECT_EQ(_parse_int(c.value), c.whole);
  }
}

}  // namespace
}  // namespace dorvas
