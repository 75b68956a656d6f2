/*
 * Checks the issue list export from stored findings to the finished file. A test seeds findings
 * through a session and commits them, export_issues writes a workbook and an export log row, and
 * the test reads both back. Every test builds its own ExportEnvironment, so files and log rows
 * from one test cannot reach another. The tests go from sheet layout and cell texts through order,
 * school year and filters to the choice of folder, where the setting has to be stored before the
 * export runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "app/core/app_dirs.h"
#include "app/core/xlsx/styled_writer.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_display.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/issue_export.h"
#include "tests/services/exports_fixture.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::ExportEnvironment;
using testing::finding_of;
using testing::read_first_sheet;
using testing::text_of;
using testing::texts;

// The order counts: the position here is the index used with row.at() in the tests below, from 0
// for column A to 10 for column K.
const std::vector<std::string> kHeaders = {"Érintett típus",
                                           "Rekord sorszáma",
                                           "Súlyosság",
                                           "Állapot",
                                           "Cím",
                                           "Mit találtunk?",
                                           "Miért érdemes ellenőrizni?",
                                           "Javasolt teendő",
                                           "Adat",
                                           "Excelben szereplő adat",
                                           "DORVAS szerint"};

// The entity ids (column B) of the data rows.
std::vector<std::int64_t> exported_ids(const std::filesystem::path& path) {
  const auto rows = read_first_sheet(path);
  std::vector<std::int64_t> ids;
  // Row 0 is the header, so the ids start at row 1. std::get throws unless the cell holds an
  // integer, so this suits only sheets where every finding has an entity id.
  for (std::size_t r = 1; r < rows.size(); ++r) ids.push_back(std::get<std::int64_t>(rows[r].at(1)));
  return ids;
}

TEST(IssueExport, EmptyListHasHeaderFrozenPaneAndFilterOverTheHeaderRow) {
  ExportEnvironment env;
  Session session = env.session();
  const auto path = export_issues(session);

  xlsx::Workbook workbook(path);
  EXPECT_EQ(workbook.sheet_names(), std::vector<std::string>{"Ellenőrzések"});
  const auto rows = read_first_sheet(path);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(texts(rows[0]), kHeaders);
  const xlsx::SheetLayout layout = workbook.sheet_layout(0);
  EXPECT_EQ(layout.frozen_top_left, (xlsx::CellRef{1, 2}));
  // With no findings the filter covers the header row alone; K is the eleventh column, matching
  // the eleven headers.
  EXPECT_EQ(layout.auto_filter, "A1:K1");
}

TEST(IssueExport, FileIsNamedByLocalStampInTheExportsFolderAndLoggedOnce) {
  ExportEnvironment env;
  Session session = env.session();
  const auto path = export_issues(session);

  EXPECT_EQ(path.parent_path(), exports_dir());
  // regex_match has to cover the whole name, so a counter such as "_2" before the extension would
  // fail. None is expected, as this is the first export into a fresh folder.
  EXPECT_TRUE(
      std::regex_match(path.filename().string(), std::regex(R"(\d{8}_\d{6}_adatminosegi_hibalista\.xlsx)")))
      << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  // The test never commits, and the logs are read through another session, so a row is found only
  // if the export commits it itself.
  const auto logs = env.committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "adatminosegi_hibalista");
  EXPECT_EQ(logs[0].filename, path.filename().string());
  EXPECT_EQ(logs[0].path, path.string());
  EXPECT_EQ(logs[0].workspace_id, std::nullopt);
  EXPECT_EQ(logs[0].school_year_workspace_id, env.year());
}

TEST(IssueExport, RowShowsCatalogueTextsCanonicalStatusAndDisplayValues) {
  ExportEnvironment env;
  Session session = env.session();
  // The stored title, description and status all differ from what the sheet should show, so
  // copying them straight into the cells would fail the checks below.
  DataQualityIssue finding = finding_of("student", "missing_gender", "Kritikus", "ELFOGADVA", "régi cím");
  finding.entity_id = 42;
  finding.description = "régi leírás";
  finding.field_name = "gender";
  finding.raw_value = "  ";
  finding.normalized_value = "_finding_context:{\"x\":1}";
  testing::add_finding(session, finding);
  session.commit();

  const auto rows = read_first_sheet(export_issues(session));
  ASSERT_EQ(rows.size(), 2u);
  const auto& row = rows[1];
  // The expected texts are taken from the catalogue, so rewording a rule does not break the test.
  // It does need "missing_gender" to stay in STUDENT_RULES, because the search result is
  // dereferenced at once.
  const CheckRule& rule = *std::find_if(STUDENT_RULES.begin(), STUDENT_RULES.end(),
                                        [](const CheckRule& r) { return r.check_key == "missing_gender"; });
  EXPECT_EQ(text_of(row.at(0)), "Tanuló");
  EXPECT_EQ(row.at(1), Value(std::int64_t{42}));
  EXPECT_EQ(text_of(row.at(2)), "Kritikus");
  // The stored "ELFOGADVA" comes out as "Nem hiba", the canonical status that the filter cases
  // also rely on.
  EXPECT_EQ(text_of(row.at(3)), "Nem hiba");
  EXPECT_EQ(text_of(row.at(4)), rule.title);
  EXPECT_EQ(text_of(row.at(5)), rule.found);
  EXPECT_EQ(text_of(row.at(6)), rule.why);
  EXPECT_EQ(text_of(row.at(7)), rule.action);
  EXPECT_EQ(text_of(row.at(8)), display_field_label(std::string("gender")));
  // Backs up the line before it: if the label lookup handed back the field name unchanged, both
  // sides there would still agree.
  EXPECT_NE(text_of(row.at(8)), "gender");
  // The two blanks survive untrimmed, so the reader sees the source value as it was.
  EXPECT_EQ(text_of(row.at(9)), "  ");
  // The hidden finding context is never shown.
  const Value system_value = row.size() > 10 ? row[10] : Value();
  // The row may be read back with fewer than eleven cells, hence the length check. text_of gives
  // an empty string for a null as well, so a short row and an empty cell both pass.
  EXPECT_EQ(text_of(system_value), "");
}

TEST(IssueExport, FindingWithoutEntityHasAnEmptyRecordCell) {
  ExportEnvironment env;
  Session session = env.session();
  DataQualityIssue finding = finding_of("source_record", "import_header_missing", "Információ");
  // finding_of sets the entity id to 1, so it has to be cleared by hand here.
  finding.entity_id = std::nullopt;
  testing::add_finding(session, finding);
  session.commit();

  const auto rows = read_first_sheet(export_issues(session));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[1].at(0)), "KRÉTA Excel-sor");
  // text_of would not do here, since it also returns an empty string for a number; only is_null
  // shows that no id was written.
  EXPECT_TRUE(is_null(rows[1].at(1)));
}

TEST(IssueExport, OrderIsStoredSeverityThenTitleByCharacterCodes) {
  ExportEnvironment env;
  Session session = env.session();
  struct Seed {
    std::int64_t id;
    const char* severity;
    const char* title;
  };
  // Character-code order puts "Á" (U+00C1) after "Z", and "Figyelmeztetés" before "Kritikus".
  const std::vector<Seed> seeds = {{1, "Kritikus", "B"},       {2, "Információ", "A"},
                                   {3, "Figyelmeztetés", "Á"}, {4, "Gyanús adat", "A"},
                                   {5, "Figyelmeztetés", "Z"}, {6, "Kritikus", "A"}};
  for (const Seed& seed : seeds) {
    DataQualityIssue finding = finding_of("student", "generic_rule", seed.severity, "Hiba", seed.title);
    finding.entity_id = seed.id;
    testing::add_finding(session, finding);
  }
  session.commit();

  // By severity the groups are "Figyelmeztetés" (5, 3), "Gyanús adat" (4), "Információ" (2) and
  // "Kritikus" (6, 1). Within a group the title decides: "Z" before "Á" gives 5, 3 and "A" before
  // "B" gives 6, 1.
  EXPECT_EQ(exported_ids(export_issues(session)), (std::vector<std::int64_t>{5, 3, 4, 2, 6, 1}));
}

TEST(IssueExport, OnlyTheSelectedSchoolYearsFindingsAreExported) {
  ExportEnvironment env;
  {
    Session other = env.other_year_session();
    DataQualityIssue finding = finding_of("student", "missing_gender", "Kritikus");
    finding.entity_id = 99;
    testing::add_finding(other, finding);
    // Without this commit the finding would be missing from the export anyway, and the test would
    // prove nothing about school years.
    other.commit();
  }
  Session session = env.session();
  DataQualityIssue finding = finding_of("student", "missing_gender", "Kritikus");
  finding.entity_id = 7;
  testing::add_finding(session, finding);
  session.commit();

  EXPECT_EQ(exported_ids(export_issues(session)), std::vector<std::int64_t>{7});
}

struct NarrowingCase {
  const char* name;
  IssueExportFilters filters;
  std::set<std::int64_t> expected;
};

class IssueExportNarrowing : public ::testing::TestWithParam<NarrowingCase> {};

// Seven findings, the entity id naming each.
void seed_narrowing_findings(Session& session) {
  struct Seed {
    std::int64_t id;
    const char* entity_type;
    const char* check_key;
    const char* severity;
    const char* status;
  };
  // Several rows belong to more than one scope on purpose. Ids 6 and 8 are employee findings that
  // also count as timetable, 7 is a student finding that also counts as an import, and 3 is both a
  // discrepancy and an import. Id 4 is stored as "Elfogadva" to show that the status filter
  // compares canonical values.
  const std::vector<Seed> seeds = {
      {1, "student", "missing_gender", "Kritikus", "Hiba"},
      {2, "employee", "missing_tax_id", "Figyelmeztetés", "Nem hiba"},
      {3, "source_record", "student_missing_from_kreta", "Figyelmeztetés", "Hiba"},
      {4, "student", "field_conflict_birth_date", "Gyanús adat", "Elfogadva"},
      {5, "timetable", "teacher_overlap", "Kritikus", "Hiba"},
      {6, "employee", "orarend_teacher_missing", "Információ", "Hiba"},
      {7, "student", "import_row_unreadable", "Információ", "Hiba"},
      {8, "employee", "weekly_timetable_gap", "Információ", "Hiba"},
  };
  for (const Seed& seed : seeds) {
    DataQualityIssue finding = finding_of(seed.entity_type, seed.check_key, seed.severity, seed.status);
    finding.entity_id = seed.id;
    testing::add_finding(session, finding);
  }
}

TEST_P(IssueExportNarrowing, KeepsExactlyTheMatchingFindings) {
  const NarrowingCase& c = GetParam();
  ExportEnvironment env;
  Session session = env.session();
  seed_narrowing_findings(session);
  session.commit();

  const auto ids = exported_ids(export_issues(session, c.filters));
  // The set leaves order aside, which has its own test, but it would also hide a repeated id; the
  // size check after it catches a finding exported twice.
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()), c.expected);
  EXPECT_EQ(ids.size(), c.expected.size()) << "one row per finding";
}

IssueExportFilters filters(const char* check_key, const char* entity_type, const char* severity,
                           const char* status, const char* scope) {
  // The braces fill the struct by position, so the arguments must keep the order of its fields. An
  // empty string leaves that filter off.
  return {check_key, entity_type, severity, status, scope};
}

// Filters are combined with "and": scope "students" keeps 1, 4, 7 and status "Nem hiba" keeps 2,
// 4, so together only 4 is left. Values that match nothing behave in two ways: a rule key or
// severity is compared exactly and gives an empty list, while an unknown scope or a status such as
// "nem hiba" or "Vegyes" narrows nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IssueExportNarrowing,
    ::testing::Values(
        NarrowingCase{"none", filters("", "", "", "", ""), {1, 2, 3, 4, 5, 6, 7, 8}},
        NarrowingCase{"rule", filters("missing_gender", "", "", "", ""), {1}},
        NarrowingCase{"rule_is_exact", filters("missing", "", "", "", ""), {}},
        NarrowingCase{"entity_type", filters("", "employee", "", "", ""), {2, 6, 8}},
        NarrowingCase{"severity", filters("", "", "Figyelmeztetés", "", ""), {2, 3}},
        NarrowingCase{"severity_is_exact", filters("", "", "kritikus", "", ""), {}},
        NarrowingCase{"status_error", filters("", "", "", "Hiba", ""), {1, 3, 5, 6, 7, 8}},
        NarrowingCase{"status_not_error_by_canonical_status", filters("", "", "", "Nem hiba", ""), {2, 4}},
        NarrowingCase{"status_lower_case_narrows_nothing",
                      filters("", "", "", "nem hiba", ""),
                      {1, 2, 3, 4, 5, 6, 7, 8}},
        NarrowingCase{
            "status_mixed_narrows_nothing", filters("", "", "", "Vegyes", ""), {1, 2, 3, 4, 5, 6, 7, 8}},
        NarrowingCase{"scope_students", filters("", "", "", "", "students"), {1, 4, 7}},
        NarrowingCase{"scope_employees", filters("", "", "", "", "employees"), {2, 6, 8}},
        NarrowingCase{"scope_discrepancies", filters("", "", "", "", "discrepancies"), {3, 4}},
        NarrowingCase{"scope_timetable", filters("", "", "", "", "timetable"), {5, 6, 8}},
        NarrowingCase{"scope_imports", filters("", "", "", "", "imports"), {3, 7}},
        NarrowingCase{
            "scope_unknown_keeps_all", filters("", "", "", "", "critical"), {1, 2, 3, 4, 5, 6, 7, 8}},
        NarrowingCase{"scope_and_status", filters("", "", "", "Nem hiba", "students"), {4}},
        NarrowingCase{"group_of_the_drill_down",
                      filters("missing_tax_id", "employee", "Figyelmeztetés", "Nem hiba", ""),
                      {2}},
        NarrowingCase{"group_with_other_status",
                      filters("missing_tax_id", "employee", "Figyelmeztetés", "Hiba", ""),
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IssueExportFolder, BlankSettingWritesIntoTheExportsFolder) {
  ExportEnvironment env;
  // Blanks alone count as no setting, not as a folder named by two spaces.
  env.set_export_folder("  ");
  Session session = env.session();
  EXPECT_EQ(export_issues(session).parent_path(), exports_dir());
}

TEST(IssueExportFolder, ConfiguredFolderIsTrimmedAndCreatedWithItsParents) {
  ExportEnvironment env;
  const auto folder = env.home() / "Dokumentumok" / "DORVAS exportok";
  // Only the outer blanks may go; the one inside "DORVAS exportok" is part of the folder name and
  // must stay.
  env.set_export_folder("  " + folder.string() + " ");
  Session session = env.session();
  const auto path = export_issues(session);
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(env.committed_logs().at(0).path, path.string());
}

TEST(IssueExportFolder, FolderThatCannotBeCreatedFallsBackToTheExportsFolder) {
  ExportEnvironment env;
  const auto blocker = env.home() / "not-a-folder";
  // A plain file in the middle of the path makes creating the folder fail whatever rights the test
  // runs with, which changing permissions would not ensure.
  std::ofstream(blocker) << "x";
  env.set_export_folder((blocker / "exports").string());
  Session session = env.session();
  const auto path = export_issues(session);
  EXPECT_EQ(path.parent_path(), exports_dir());
  // The log has to name the place the file really went to, not the configured folder.
  EXPECT_EQ(env.committed_logs().at(0).path, path.string());
}

TEST(IssueExportFailure, UnwritableExportsFolderIsRaisedAndNothingIsLogged) {
  ExportEnvironment env;
  // Both the configured folder and the exports folder are blocked by plain files.
  const auto blocker = env.home() / "blocker";
  std::ofstream(blocker) << "x";
  env.set_export_folder((blocker / "sub").string());
  // The parent must exist first, or the ofstream on the next line would fail silently and leave
  // nothing blocking the exports folder.
  std::filesystem::create_directories(exports_dir().parent_path());
  std::ofstream(exports_dir()) << "x";
  Session session = env.session();
  testing::add_finding(session, finding_of("student", "missing_gender", "Kritikus"));
  session.commit();

  // The fallback is blocked as well, so the error reaches the caller instead of being absorbed as
  // in the test before.
  EXPECT_THROW(export_issues(session), std::filesystem::filesystem_error);
  EXPECT_TRUE(env.committed_logs().empty());
}

}  // namespace
}  // namespace dorvas
