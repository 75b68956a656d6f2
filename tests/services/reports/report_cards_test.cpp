// The report catalogue's lookups, the availability of a source, the report cards' statuses and the
// overview's metrics.

#include <gtest/gtest.h>

#include <set>

#include "app/services/reports/report_catalogue.h"
#include "app/services/reports/report_data.h"
#include "app/services/reports/report_payloads.h"
#include "app/services/reports/reports_overview.h"
#include "tests/services/reports/reports_fixture.h"

namespace dorvas {
namespace {

using testing::add_batch;
using testing::add_export_row;
using testing::add_source;
using testing::at;
using testing::ExportEnvironment;
using testing::import_sources;

// The catalogue's size and its first and last keys are pinned, so adding, removing or moving a
// report at either end shows up here. The first place matters beyond display, because a lookup of
// an unknown key falls back to it.
TEST(ReportCatalogue, HoldsThirtySevenUniqueReportsWithTheirTexts) {
  const auto& definitions = REPORT_DEFINITIONS();
  // This has to be an assertion that stops the test, since front and back below need a list that
  // is not empty.
  ASSERT_EQ(definitions.size(), 37u);
  std::set<std::string_view> keys;
  for (const ReportDefinition& definition : definitions) keys.insert(definition.key);
  EXPECT_EQ(keys.size(), 37u);
  EXPECT_EQ(definitions.front().key, "institution_summary");
  EXPECT_EQ(definitions.back().key, "free_time");

  // The looked-up reports each carry a different kind of preset: an issue scope, a quick filter, a
  // severity, a card state. A lookup that returned the wrong definition would fail on at least one
  // of them.
  const ReportDefinition& discrepancies = report_definition("kir_kreta_discrepancies");
  EXPECT_EQ(discrepancies.title, "KIR–KRÉTA eltérések teljes listája");
  EXPECT_EQ(discrepancies.group, "KIR–KRÉTA eltérések");
  EXPECT_EQ(discrepancies.issue_scope, "discrepancies");
  EXPECT_EQ(report_kind_name(discrepancies.kind), "issues_filtered");
  EXPECT_EQ(report_definition("active_students").quick_filter, "active");
  EXPECT_EQ(report_definition("warning_issues").severity, "Figyelmeztetés");
  EXPECT_EQ(report_definition("unplaced_cards").card_state, "unplaced");
  EXPECT_EQ(report_kind_name(report_definition("class_students").kind), "not_available");
}

// Lookup is by exact key. A capital letter or a trailing blank is enough to miss, and a miss
// yields the first report instead of an error, so a caller cannot tell a wrong key from a request
// for institution_summary.
TEST(ReportCatalogue, UnknownEmptyOrMiscasedKeyGivesTheFirstReport) {
  for (const std::string_view key : {"", "unknown", "Kirstat", "kirstat "}) {
    EXPECT_EQ(report_definition(key).key, "institution_summary") << key;
  }
  EXPECT_EQ(report_definition("kirstat").key, "kirstat");
}

// An unknown source is labelled by its own key, so a card can still name it.
TEST(ReportCatalogue, SourceLabelOfAnUnknownKeyIsTheKey) {
  EXPECT_EQ(source_label("ttf"), "KRÉTA Tantárgyfelosztás");
  EXPECT_EQ(source_label("valami_mas"), "valami_mas");
}

// One line of the availability table. The numbers in the tuples are a row count and a day of
// September 2025, and the day decides which batch or source is the newest.
struct AvailabilityCase {
  std::string name;
  std::vector<std::tuple<std::string, std::int64_t, unsigned>> batches;  // status, imported, day
  std::vector<std::tuple<std::string, std::int64_t, unsigned>> sources;  // status, rows, day
  bool available;
};

// The newest batch is looked at first and makes the source available if it landed with at least
// one row. Otherwise the newest source file is judged by the same test. Older successes do not
// count: in the last failing pair both day 1 entries are good, but the day 3 ones failed, so the
// answer is no.
TEST(SourceAvailability, OnlyTheNewestBatchCountsThenTheNewestSource) {
  const std::vector<AvailabilityCase> cases = {
      {"nothing", {}, {}, false},
      {"newest batch landed", {{"Importálva", 3, 2}}, {}, true},
      {"landed with errors", {{"Importálva hibákkal", 3, 2}}, {}, true},
      {"landed without rows", {{"Importálva", 0, 2}}, {}, false},
      {"older success behind a newer failure",
       {{"Importálva", 3, 1}, {"Feldolgozás sikertelen", 0, 2}},
       {},
       false},
      {"older failure behind a newer success",
       {{"Feldolgozás sikertelen", 0, 1}, {"Importálva", 3, 2}},
       {},
       true},
      {"failed batch, ready source", {{"Feldolgozás sikertelen", 0, 2}}, {{"Importálva", 4, 2}}, true},
      {"failed batch, newest source failed too",
       {{"Importálva", 3, 1}, {"Nem felismerhető", 0, 3}},
       {{"Importálva", 4, 1}, {"Feldolgozás sikertelen", 4, 3}},
       false},
      {"source without rows", {}, {{"Importálva", 0, 1}}, false},
  };
  for (const AvailabilityCase& c : cases) {
    // Each case gets an environment of its own, since rows left over from an earlier case could
    // become the newest and change the answer.
    ExportEnvironment env;
    Session db = env.session();
    for (const auto& [status, imported, day] : c.batches)
      add_batch(db, "student", status, imported, at(2025, 9, day));
    for (const auto& [status, rows, day] : c.sources)
      add_source(db, "student", status, rows, at(2025, 9, day));
    // This successful batch of another source is newer than every student row in the table. If the
    // lookup ignored the source key, the cases that expect no would turn to yes.
    add_batch(db, "employee", "Importálva", 9, at(2025, 9, 9));
    EXPECT_EQ(_source_is_available(db, "student"), c.available) << c.name;
  }
}

// The batch belongs to a timetable project instead of standing alone, and it still makes the ttf
// source available. The project row is inserted first because the batch needs its id.
TEST(SourceAvailability, ATimetableProjectsBatchCounts) {
  ExportEnvironment env;
  Session db = env.session();
  TimetableWorkspace project;
  project.name = "Órarend";
  const std::int64_t project_id = testing::insert_row(db, project);
  add_batch(db, "ttf", "Importálva", 12, at(2025, 9, 1), project_id);
  EXPECT_TRUE(_source_is_available(db, "ttf"));
}

// In an empty year a report that needs no source is not missing anything, but it has no rows
// either, so its card says "Elérhető". The data quality summary is the exception and stays
// "Generálható" with a row count of 0.
TEST(ReportCards, WithoutAnyDataOnlyTheSourcelessReportsAreReady) {
  ExportEnvironment env;
  Session db = env.session();
  ReportData data(db);
  for (const ReportDefinition& definition : REPORT_DEFINITIONS()) {
    const ReportCard card = _report_card(data, definition);
    std::string expected = "Adatforrás hiányzik";
    // The expected text is worked out from the definition itself, so a report added to the
    // catalogue is checked without a change here.
    if (definition.required_sources.empty())
      expected = definition.key == "data_quality_summary" ? "Generálható" : "Elérhető";
    EXPECT_EQ(card.status, expected) << definition.key;
    EXPECT_EQ(card.row_count, 0) << definition.key;
  }
  const ReportCard quality = _report_card(data, report_definition("data_quality_summary"));
  EXPECT_EQ(quality.source_labels, std::vector<std::string>{"Helyi DORVAS adatbázis"});
  EXPECT_TRUE(quality.can_export);
  EXPECT_FALSE(quality.can_view);  // no "view" output
  const ReportCard critical = _report_card(data, report_definition("critical_issues"));
  EXPECT_EQ(critical.status_class, "ready");
  EXPECT_EQ(critical.explanation, "A riport megnyitható és exportálható, jelenleg nincs hozzá találat.");
  EXPECT_TRUE(critical.can_view);

  const ReportsOverview overview = reports_overview(data);
  ASSERT_EQ(overview.metrics.size(), 5u);
  EXPECT_EQ(overview.metrics[0].label, "Elérhető riportok");
  EXPECT_EQ(std::get<std::int64_t>(overview.metrics[0].value), 37);
  // One card is ready to generate, the data quality summary, and the other 36 of 37 need
  // attention. The cards that are merely "Elérhető" therefore fall into the second number.
  EXPECT_EQ(std::get<std::int64_t>(overview.metrics[1].value), 1);
  EXPECT_EQ(std::get<std::int64_t>(overview.metrics[2].value), 36);
  // The values are a variant, and std::get throws when the held type differs. These lines thus
  // also check that the latest export is a text and the counts are integers.
  EXPECT_EQ(std::get<std::string>(overview.metrics[3].value), "nincs");
  EXPECT_EQ(overview.metrics[3].hint, "Még nincs export");
  EXPECT_EQ(std::get<std::int64_t>(overview.metrics[4].value), 0);
  EXPECT_EQ(overview.metrics[4].hint, "Importok: 0");
}

// The report class_students is of the not_available kind, yet while a required import is missing
// the card asks for that import. Only after all required sources are in does the card turn to
// "Később". It cannot be exported in either state.
TEST(ReportCards, AMissingRequiredSourceBeatsNotAvailable) {
  ExportEnvironment env;
  Session db = env.session();
  import_sources(db, {"student"});
  const ReportCard partial = _report_card(db, report_definition("class_students"));
  EXPECT_EQ(partial.status, "Adatforrás hiányzik");
  EXPECT_EQ(partial.status_class, "missing");
  EXPECT_EQ(partial.explanation,
            "Szükséges import: KRÉTA Tanulók tanügyi adatai, KRÉTA Osztályok minden adata.");
  // The student source is already imported, so only the two sources still to come are listed.
  EXPECT_EQ(partial.missing_sources,
            (std::vector<std::string>{"KRÉTA Tanulók tanügyi adatai", "KRÉTA Osztályok minden adata"}));
  EXPECT_FALSE(partial.can_export);

  import_sources(db, {"kreta_students", "kreta_classes"});
  const ReportCard later = _report_card(db, report_definition("class_students"));
  EXPECT_EQ(later.status, "Később");
  EXPECT_EQ(later.status_class, "later");
  EXPECT_FALSE(later.can_export);
  EXPECT_EQ(later.row_count, 0);
}

// A missing optional source lowers the status but does not block the export. The explanation names
// what is absent, while source_labels holds only the source that is present.
TEST(ReportCards, MissingOptionalSourceIsPartlyComputableAndNamesIt) {
  ExportEnvironment env;
  Session db = env.session();
  import_sources(db, {"student"});
  testing::add_named_student(db, "Kiss Anna");
  const ReportCard card = _report_card(db, report_definition("sni_btmn"));
  EXPECT_EQ(card.status, "Részben számolható");
  EXPECT_EQ(card.status_class, "attention");
  EXPECT_EQ(card.explanation,
            "Az alapriport elkészíthető. Opcionális forrás hiányzik: KRÉTA Tanulók tanügyi adatai, KRÉTA "
            "KIR-STAT teljes export.");
  EXPECT_EQ(card.source_labels, std::vector<std::string>{"KIR tanuló export"});
  // The search text is in lower case and joins the title, description, group and source labels.
  // The two missing sources are included, so a search for either of them still finds this card.
  EXPECT_EQ(card.search_text,
            "sni / btmn lista sni vagy btmn jelöléssel rendelkező tanulók listája kir-stat előkészítéshez. "
            "tanulói riportok kir tanuló export kréta tanulók tanügyi adatai kréta kir-stat teljes export");
  EXPECT_TRUE(card.can_export);

  import_sources(db, {"kreta_students", "kirstat_full"});
  const ReportCard students = _report_card(db, report_definition("student_summary"));
  EXPECT_EQ(students.status, "Generálható");
  EXPECT_EQ(students.row_count, 1);
}

// The July export is the newer of the two and supplies both the time and the name. Had the March
// one been picked, the text would read 03.14. 08:05, as Budapest is one hour ahead of UTC in
// winter and two in summer. The last metric counts both exports, and its hint counts the single
// batch.
TEST(ReportsOverview, NewestExportIsShownInBudapestTimeWithItsName) {
  ExportEnvironment env;
  Session db = env.session();
  add_export_row(db, "tanulok", "regi.xlsx", at(2025, 3, 14, 7, 5));
  add_export_row(db, "riport:kirstat", "uj.xlsx", at(2025, 7, 14, 7, 5));  // 09:05 in summer time
  add_batch(db, "student", "Importálva", 2, at(2025, 1, 1));
  const ReportsOverview overview = reports_overview(db);
  EXPECT_EQ(std::get<std::string>(overview.metrics[3].value), "07.14. 09:05");
  EXPECT_EQ(overview.metrics[3].hint, "uj.xlsx");
  EXPECT_EQ(std::get<std::int64_t>(overview.metrics[4].value), 2);
  EXPECT_EQ(overview.metrics[4].hint, "Importok: 1");
}

}  // namespace
}  // namespace dorvas
