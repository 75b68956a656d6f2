#include "app/importers/timetable_import_recognition.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/xlsx/workbook_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::FixtureSheet;
using testing::TempDir;

TEST(RecognizeTimetableImport, DecidesByTheFileNameWithoutOpeningTheFile) {
  struct Case {
    const char* name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Tantárgyfelosztás 2026.xlsx", "ttf"},
      {"tantargyfelosztas_orarend_ervenyessegi.xlsx", "ttf"},  // the first test that holds decides
      {"OrarendExportErvenyessegiIdovel.xlsx", "existing_timetable"},
      {"Órarend (érvényességi idővel).xlsx", "existing_timetable"},
      {"Alkalmazottak személyi adatai.xlsx", "kreta_teachers"},
      {"Alkalmazottak_munkaugyi_adatai.xlsx", "kreta_employees"},
      {"20260901_101010_Osztályok minden adata.xlsx", "kreta_classes"},
      {"CSOPORTOK MINDEN ADATA.xlsx", "kreta_groups"},
      {"Tantárgyak export.xlsx", "kreta_subjects"},
      {"Termek-export.xlsx", "kreta_rooms"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not a workbook at all: opening it would throw.
    const auto path = dir.path() / c.name;
    std::ofstream(path) << "not a zip archive";
    EXPECT_EQ(recognize_timetable_import(path), c.expected);
  }
}

TEST(RecognizeTimetableImport, OtherwiseDecidesBySheetNamesThenByTheFirstSheetsName) {
  struct Case {
    const char* what;
    std::vector<std::string> sheets;
    std::optional<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"a timetable sheet anywhere", {"Munka1", "Órarend érvényességi idővel"}, "existing_timetable"},
      {"the subject-distribution sheet", {"Munka1", "KRÉTA.NET export"}, "ttf"},
      {"the timetable sheet before the TTF one",
       {"Kréta NET export", "Órarend érvényességi idővel"},
       "existing_timetable"},
      {"a sheet name must be whole", {"Órarend érvényességi idővel (2)"}, std::nullopt},
      {"rooms", {"Termek", "Munka2"}, "kreta_rooms"},
      {"subjects", {"Tantárgyak"}, "kreta_subjects"},
      {"employees", {"Alkalmazottak munkaügyi adatai"}, "kreta_employees"},
      {"classes", {"Osztályok minden adata 2026"}, "kreta_classes"},
      {"groups", {"2026 Csoportok minden adata"}, "kreta_groups"},
      {"subjects before rooms in one name", {"Tantárgyak és termek"}, "kreta_subjects"},
      {"only the first sheet's name counts", {"Munka1", "Termek"}, std::nullopt},
      {"nothing known", {"Munka1"}, std::nullopt},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FixtureSheet> sheets;
    for (const std::string& name : c.sheets) sheets.push_back({name, {}});
    const auto path = dir.path() / "export.xlsx";
    testing::write_xlsx(path, sheets);
    EXPECT_EQ(recognize_timetable_import(path), c.expected);
  }
}

TEST(RecognizeTimetableImport, AnUnreadableFileWhoseNameDoesNotDecideFailsWithTheReadersError) {
  TempDir dir;
  const auto path = dir.path() / "Termek.xlsx";  // "termek" alone is a sheet rule, not a file-name rule
  std::ofstream(path) << "not a zip archive";
  EXPECT_THROW(recognize_timetable_import(path), xlsx::WorkbookReadError);
}

}  // namespace
}  // namespace dorvas
