/*
 * Pins down how an uploaded timetable workbook is given an import kind such as "ttf" or
 * "kreta_rooms". The tests follow the decision in its order: the file name first, then the sheet
 * names, and an empty optional when neither settles it. A file whose name settles nothing has to
 * be opened, so an unreadable one raises the reader's error at that point. A separate table covers
 * what is looked up from a kind afterwards: whether it is a project import, its master item type
 * and its label.
 */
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

// The content could not be opened as a workbook, so a returned kind proves that the name alone
// decided. The names also vary accents, letter case, separators and a leading time stamp, and none
// of these may change the result.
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
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is examined.
    std::ofstream(path) << "not a zip archive";
    EXPECT_EQ(recognize_timetable_import(path), c.expected);
  }
}

// The files here are all called export.xlsx, a name that matches no file-name rule, so the sheets
// have to decide.
TEST(RecognizeTimetableImport, OtherwiseDecidesBySheetNamesThenByTheFirstSheetsName) {
  struct Case {
    const char* what;
    std::vector<std::string> sheets;
    std::optional<std::string_view> expected;
  };
  // The timetable sheet wins even from second place behind a TTF sheet. Its name must match whole,
  // so a "(2)" suffix gives nothing, while the class and group names may sit inside a longer one
  // such as "2026 Csoportok minden adata".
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
    // The sheets get names but no rows, so cell content can't influence the result.
    for (const std::string& name : c.sheets) sheets.push_back({name, {}});
    const auto path = dir.path() / "export.xlsx";
    testing::write_xlsx(path, sheets);
    EXPECT_EQ(recognize_timetable_import(path), c.expected);
  }
}

TEST(RecognizeTimetableImport, TheUploadsOwnNameDecidesOverTheStoredOne) {
  // A stored upload has its accented letters replaced, so its name alone no longer reads as the export's.
  struct Case {
    const char* stored;
    std::optional<std::string_view> original;
    std::optional<std::string_view> expected;
  };
  // In the last row the stored name reads like a rooms export, yet the result is empty: once an
  // original name is given, there is no falling back to the stored one.
  const Case cases[] = {
      {"20260901_101010_Tant_rgyfeloszt_s 2026.xlsx", "Tantárgyfelosztás 2026.xlsx", "ttf"},
      {"20260901_101010_Tant_rgyfeloszt_s 2026.xlsx", std::nullopt, std::nullopt},
      {"20260901_101010_Alkalmazottak szem_lyi adatai.xlsx", "Alkalmazottak személyi adatai.xlsx",
       "kreta_teachers"},
      {"20260901_101010_Termek export.xlsx", "Munka.xlsx", std::nullopt},  // the upload's name only
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto path = dir.path() / c.stored;
    // A real workbook is needed because the rows without a deciding name get opened; the sheet
    // name Munka1 then decides nothing either.
    testing::write_xlsx(path, {FixtureSheet{"Munka1", {}}});
    EXPECT_EQ(recognize_timetable_import(path, c.original), c.expected);
  }
}

TEST(TimetableImportKinds, ProjectKindsAndMasterItemTypes) {
  struct Case {
    std::string_view kind;
    bool project;
    std::optional<std::string_view> item_type;
    std::optional<std::string_view> label;
  };
  // The three answers are independent of each other: kreta_teachers has an item type but no label,
  // ttf has a label but no item type. The unknown kind "student" gives false and two empty
  // optionals, not an error.
  const Case cases[] = {
      {"kreta_employees", false, "teacher", "KRÉTA Alkalmazottak munkaügyi adatai"},
      {"kreta_teachers", false, "teacher", std::nullopt},
      {"kreta_classes", true, "class", "KRÉTA Osztályok minden adata"},
      {"kreta_groups", true, "group", "KRÉTA Csoportok minden adata"},
      {"kreta_subjects", true, "subject", "KRÉTA Tantárgyak export"},
      {"kreta_rooms", true, "room", "KRÉTA Termek export"},
      {"ttf", true, std::nullopt, "KRÉTA Tantárgyfelosztás export"},
      {"existing_timetable", true, std::nullopt, "Meglévő órarend"},
      {"student", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(is_project_import_kind(c.kind), c.project);
    EXPECT_EQ(master_type_for_import(c.kind), c.item_type);
    EXPECT_EQ(timetable_import_label(c.kind), c.label);
  }
}

// The exception passes through instead of becoming an empty optional, so a caller can tell a
// damaged file from a workbook of unknown kind.
TEST(RecognizeTimetableImport, AnUnreadableFileWhoseNameDoesNotDecideFailsWithTheReadersError) {
  TempDir dir;
  const auto path = dir.path() / "Termek.xlsx";  // "termek" alone is a sheet rule, not a file-name rule
  std::ofstream(path) << "not a zip archive";
  EXPECT_THROW(recognize_timetable_import(path), xlsx::WorkbookReadError);
}

}  // namespace
}  // namespace dorvas
