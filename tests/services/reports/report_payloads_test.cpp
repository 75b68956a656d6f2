// The report payloads: the finding filters and scopes, the person lists and their cell display, the
// timetable tables and their orders, the summaries, the KIR-STAT table, and the cards' row counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/services/reports/report_catalogue.h"
#include "app/services/reports/report_data.h"
#include "app/services/reports/report_payloads.h"
#include "app/services/reports/reports_overview.h"
#include "tests/services/reports/reports_fixture.h"

namespace dorvas {
namespace {

using testing::add_assignment;
using testing::add_card;
using testing::add_conflict;
using testing::add_employee;
using testing::add_named_student;
using testing::at;
using testing::ExportEnvironment;
using testing::finding_of;
using testing::import_sources;
using testing::insert_row;

// Text comes back as it is, while other types become the index of their Value alternative in angle
// brackets. A null cell therefore reads "<0>" and can't be confused with an empty text cell, which
// reads "".
std::string payload_text(const Value& value) {
  if (const auto* t = std::get_if<std::string>(&value)) return *t;
  return "<" + std::to_string(value.index()) + ">";
}

// Column `column` of every row.
std::vector<Value> column(const ReportPayload& payload, std::size_t column) {
  std::vector<Value> out;
  // Uses at(), so a row with too few cells throws and fails the test instead of reading past its
  // end.
  for (const auto& row : payload.rows) out.push_back(row.at(column));
  return out;
}

std::vector<std::string> payload_texts(const std::vector<Value>& values) {
  std::vector<std::string> out;
  for (const Value& value : values) out.push_back(payload_text(value));
  return out;
}

// Seeds eight findings and checks which of them each issue report picks and in what order. The
// entity id is the handle: it comes back in column 1, so the expectations can be written as short
// lists of ids.
TEST(ReportFindingFilters, EachIssueReportKeepsItsOpenFindings) {
  ExportEnvironment env;
  Session db = env.session();
  struct Seed {
    std::int64_t id;  // the finding's entity id names it in the expectations
    std::string check_key;
    std::string severity;
    std::string status;
    std::string title;
  };
  // Seeds 6 and 7 have severities and keys that would fit several reports, but their status is not
  // "Hiba", so they may appear in none. Seed 8 is open yet matches no filter. Seed 5 has a neutral
  // check key, so only its upper-case title can bring it into the missing-data report.
  const std::vector<Seed> seeds = {
      {1, "student_missing_from_kreta", "Kritikus", "Hiba", "Hiányzik a KRÉTA-ból"},
      {2, "field_conflict_gender", "Figyelmeztetés", "Hiba", "Eltérő nem"},
      {3, "duplicate_education_id", "Kritikus", "Hiba", "Ismétlődő azonosító"},
      {4, "date_check", "Gyanús adat", "Hiba", "Gyanús dátum"},
      {5, "name_check", "Figyelmeztetés", "Hiba", "Névből HIÁNYZÓ rész"},
      {6, "field_conflict_name", "Kritikus", "Nem hiba", "Eltérő név"},
      {7, "missing_birth_date", "Figyelmeztetés", "elfogadva", "Születési dátum"},
      {8, "other_check", "Információ", "Hiba", "Egyéb"},
  };
  for (const Seed& seed : seeds) {
    DataQualityIssue finding = finding_of("student", seed.check_key, seed.severity, seed.status, seed.title);
    // Overwrites whatever entity finding_of set, because the comparison below needs an id that is
    // different for each seed.
    finding.entity_id = seed.id;
    testing::add_finding(db, finding);
  }
  import_sources(db, {"student", "employee", "kreta_students", "kreta_employees"});

  // In the findings export's order: severity, then title, by character codes.
  const std::map<std::string, std::vector<std::int64_t>> expected = {
      {"critical_issues", {1, 3}},
      {"warning_issues", {2, 5}},
      {"kir_kreta_discrepancies", {2, 1}},
      {"missing_data_issues", {5, 1}},
      {"duplicate_suspicious_records", {4, 3}},
  };
  // Severity sorts as text, not by seriousness: "Figyelmeztetés" precedes "Gyanús adat", which
  // precedes "Kritikus". So kir_kreta_discrepancies gives 2 before 1, and the duplicates give 4
  // before 3. Inside one severity the title decides, as with "Hiányzik…" (1) before "Ismétlődő…"
  // (3).
  for (const auto& [key, ids] : expected) {
    const ReportPayload payload = report_payload(db, key);
    std::vector<std::int64_t> got;
    for (const Value& value : column(payload, 1)) got.push_back(std::get<std::int64_t>(value));
    EXPECT_EQ(got, ids) << key;
    // An ASSERT, since the checks that follow index up to header 10 and would read out of bounds
    // on a shorter list.
    ASSERT_EQ(payload.headers.size(), 11u);
    EXPECT_EQ(payload.headers[0], "Érintett típus");
    EXPECT_EQ(payload.headers[10], "DORVAS szerint");
    for (const Value& status : column(payload, 3)) EXPECT_EQ(payload_text(status), "Hiba") << key;
  }
}

TEST(ReportSummaries, ReviewedFindingsLeaveTheErrorCountsButStayInTheWorkflowBlock) {
  ExportEnvironment env;
  Session db = env.session();
  add_named_student(db, "Kiss Anna", "Aktív");
  add_named_student(db, "Nagy Béla", "Megszűnt");
  add_employee(db, "Tóth Csaba");
  testing::add_finding(db, finding_of("student", "a", "Kritikus", "Hiba"));
  testing::add_finding(db, finding_of("student", "b", "Figyelmeztetés", "Hiba"));
  // Critical but already reviewed. If it were counted as an error, the summary would show 4 errors
  // and 3 critical ones instead of 3 and 2.
  testing::add_finding(db, finding_of("student", "c", "Kritikus", "Nem hiba"));
  testing::add_finding(db, finding_of("student", "d", "Kritikus", "Hiba"));
  // One batch with two imported rows: "Importok" must come out as 1, as it counts batches and not
  // the rows in them.
  testing::add_batch(db, "student", "Importálva", 2, at(2025, 9, 1));
  add_conflict(db, "Kritikus", "Tanárütközés", at(2025, 9, 1));

  const ReportPayload summary = report_payload(db, "institution_summary");
  EXPECT_EQ(summary.headers, (std::vector<std::string>{"Mutató", "Érték", "Megjegyzés"}));
  std::vector<std::pair<std::string, std::int64_t>> got;
  // std::get also pins the cell type: a count delivered as text or as a floating-point number
  // would throw here.
  for (const auto& row : summary.rows) got.emplace_back(payload_text(row[0]), std::get<std::int64_t>(row[1]));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"Tanulók", 2},
                                                                    {"Aktív tanulók", 1},
                                                                    {"Alkalmazottak", 1},
                                                                    {"Aktív alkalmazottak", 1},
                                                                    {"Adatminőségi hibák", 3},
                                                                    {"Kritikus hibák", 2},
                                                                    {"Importok", 1},
                                                                    {"Órarendi ütközések", 1}}));

  const ReportPayload quality = report_payload(db, "data_quality_summary");
  std::vector<std::string> rows;
  for (const auto& row : quality.rows)
    rows.push_back(payload_text(row[0]) + "|" + payload_text(row[1]) + "|" +
                   std::to_string(std::get<std::int64_t>(row[2])));
  // The two blocks have different totals on purpose. The severity block covers the open findings,
  // 2 + 1 = 3, while the workflow block covers all four, 3 + 1, and is the place where the
  // reviewed one still shows.
  EXPECT_EQ(rows,
            (std::vector<std::string>{"Súlyosság|Kritikus|2", "Súlyosság|Figyelmeztetés|1",
                                      "Munkafolyamat státusz|Hiba|3", "Munkafolyamat státusz|Nem hiba|1"}));
}

// Covers the student and employee lists together: the order of names, the conversion of dates and
// flags to text, and the filter behind each list key. Each person is set up to fall inside some
// lists and outside others.
TEST(ReportPersonLists, CellsFollowTheDisplayRuleAndTheQuickFilters) {
  ExportEnvironment env;
  Session db = env.session();
  Student anna;
  anna.full_name = "Ádám Anna";
  anna.relationship_status = "Aktív";
  anna.is_sni = true;
  anna.birth_date = Date{2012, 3, 4};
  anna.relationship_start_date = Date{2025, 9, 1};
  anna.age = 13;
  insert_row(db, anna);
  add_named_student(db, "Zsolt Zoé", "Megszűnt");
  // Inserted after Zsolt though listed before him, so a list left in insertion order would fail.
  // Plain byte order would fail too, as the UTF-8 bytes of "Á" come after "Z" and would put Ádám
  // Anna last.
  add_named_student(db, "Csonka Cecil", "Aktív");
  Employee teacher;
  teacher.full_name = "Bodnár Béla";
  // The "nincs megadva" ending must be cut from the displayed cell, which is expected to read
  // "Pedagógus -", while the person still counts as a teacher.
  teacher.job_category = "Pedagógus - nincs megadva";
  insert_row(db, teacher);
  add_employee(db, "Antal Aladár", "Technikai dolgozó");

  const ReportPayload all = report_payload(db, "student_summary");
  ASSERT_EQ(all.headers.size(), 11u);
  EXPECT_EQ(all.headers[1], "Viselt név");
  // Hungarian order: "Cs" is a letter of its own after "C".
  EXPECT_EQ(payload_texts(column(all, 1)),
            (std::vector<std::string>{"Ádám Anna", "Csonka Cecil", "Zsolt Zoé"}));
  const auto& first = all.rows.front();
  // The id was never set, and payload_text would print a null as "<0>". The empty text thus shows
  // that the person list itself replaces nulls.
  EXPECT_EQ(payload_text(first[0]), "");             // no education id
  EXPECT_EQ(payload_text(first[3]), "2012.03.04.");  // birth date
  // Age remains an integer cell, unlike the dates and flags in the same row, which arrive as
  // finished text.
  EXPECT_EQ(std::get<std::int64_t>(first[4]), 13);
  EXPECT_EQ(payload_text(first[8]), "Igen");  // SNI
  EXPECT_EQ(payload_text(first[9]), "Nem");   // BTMN
  EXPECT_EQ(payload_text(first[10]), "2025.09.01.");

  EXPECT_EQ(payload_texts(column(report_payload(db, "active_students"), 1)),
            (std::vector<std::string>{"Ádám Anna", "Csonka Cecil"}));
  EXPECT_EQ(payload_texts(column(report_payload(db, "sni_btmn"), 1)), std::vector<std::string>{"Ádám Anna"});

  const ReportPayload teachers = report_payload(db, "teacher_jobs");
  EXPECT_EQ(teachers.headers.size(), 16u);
  // The job category divides the two employees: the "Pedagógus" one belongs to teacher_jobs and
  // the "Technikai dolgozó" one to noks_jobs, and neither may show up in both.
  EXPECT_EQ(payload_texts(column(teachers, 1)), std::vector<std::string>{"Bodnár Béla"});
  EXPECT_EQ(payload_text(teachers.rows.front()[9]), "Pedagógus -");
  EXPECT_EQ(payload_texts(column(report_payload(db, "noks_jobs"), 1)),
            std::vector<std::string>{"Antal Aladár"});
}

// Checks how weekly hours are summed per teacher and per target, and how the assignment list is
// ordered. The hours are all multiples of one half, so the sums are exact and can be compared as
// six-decimal text.
TEST(ReportTimetable, HourSumsRunHighestFirstWithTiesInOrderOfFirstOccurrence) {
  ExportEnvironment env;
  Session db = env.session();
  add_assignment(db, "B", "Matematika", 2.5, "9.a");
  // Has both a class and a group. Its 2.0 hours go to the group only, which leaves "9.a" with just
  // the 2.5 hours of teacher B.
  add_assignment(db, "A", "Fizika", 2.0, "9.a", "9.a csoport");
  add_assignment(db, "C", "Kémia", 4.0);
  // Brings teacher A to 2.0 + 0.5 = 2.5, level with B. B was inserted first and so stays ahead. It
  // also repeats A's subject, which leaves only the id to order A's two rows in the assignment
  // list.
  add_assignment(db, "A", "Fizika", 0.5, "10.b");
  add_assignment(db, "", "Ének", 1.0, "10.b");

  const ReportPayload teachers = report_payload(db, "teacher_hours");
  std::vector<std::string> got;
  for (const auto& row : teachers.rows)
    got.push_back(payload_text(row[0]) + " " + std::to_string(std::get<double>(row[1])));
  // The empty teacher name is gathered under "Nincs tanár", a label the sums supply. The
  // assignment list further down shows the same name as an empty cell.
  EXPECT_EQ(got,
            (std::vector<std::string>{"C 4.000000", "B 2.500000", "A 2.500000", "Nincs tanár 1.000000"}));

  const ReportPayload targets = report_payload(db, "target_hours");
  got.clear();
  for (const auto& row : targets.rows)
    got.push_back(payload_text(row[0]) + " " + std::to_string(std::get<double>(row[1])));
  EXPECT_EQ(got, (std::vector<std::string>{"Nincs célcsoport 4.000000", "9.a 2.500000",
                                           "9.a csoport 2.000000", "10.b 1.500000"}));

  // Teacher, then subject in Hungarian order; equal keys in id order.
  const ReportPayload assignments = report_payload(db, "timetable_preparation");
  // The row without a teacher comes last, although an empty string would sort first in a plain
  // comparison.
  EXPECT_EQ(payload_texts(column(assignments, 0)), (std::vector<std::string>{"A", "A", "B", "C", ""}));
  // Column 2 is the class. Teacher C's assignment has none, and this report leaves the null in
  // place, hence "<0>" where the person lists would give an empty text.
  EXPECT_EQ(payload_texts(column(assignments, 2)),
            (std::vector<std::string>{"9.a", "10.b", "9.a", "<0>", "10.b"}));
}

TEST(ReportTimetable, UnplacedCardsAndConflictsInTheirOrders) {
  ExportEnvironment env;
  Session db = env.session();
  add_card(db, "Zita", "Ének", false);
  add_card(db, "Ábel", "Rajz", true);
  // Same teacher as the placed card, so the filter has to look at the card and not at the teacher.
  // It is also inserted after Zita's card but expected before it.
  add_card(db, "Ábel", "Biológia", false);
  const ReportPayload cards = report_payload(db, "unplaced_cards");
  EXPECT_EQ(payload_texts(column(cards, 1)), (std::vector<std::string>{"Biológia", "Ének"}));
  // The flag is still a bool here. This table keeps raw values, and a cell already turned into
  // "Nem" would make std::get throw.
  EXPECT_EQ(std::get<bool>(cards.rows.front()[4]), false);

  add_conflict(db, "Kritikus", "Teremütközés", at(2025, 3, 1, 23, 30));  // 00:30 on 2 March in Budapest
  // The severity text sorts first, which puts this "Figyelmeztetés" row on top although it was
  // inserted second.
  add_conflict(db, "Figyelmeztetés", "Tanárütközés", at(2025, 3, 1, 10));
  add_conflict(db, "Kritikus", "Osztályütközés", at(2025, 3, 1, 10));
  const ReportPayload conflicts = report_payload(db, "timetable_conflicts");
  EXPECT_EQ(conflicts.headers.back(), "Dátum");
  EXPECT_EQ(payload_texts(column(conflicts, 2)),
            (std::vector<std::string>{"Tanárütközés", "Osztályütközés", "Teremütközés"}));
  // The stored time is UTC, and the report converts it to Budapest time before taking the date.
  // Without the conversion this cell would read "2025.03.01.".
  EXPECT_EQ(payload_text(conflicts.rows.back()[7]), "2025.03.02.");
  // Every row shows when its project's conflicts were last regenerated: the newest stamp among them.
  EXPECT_EQ(payload_texts(column(conflicts, 7)),
            (std::vector<std::string>{"2025.03.02.", "2025.03.02.", "2025.03.02."}));
}

TEST(ReportKirstat, GroupedCountsBecomeOneTextAndAttentionLeavesTheCalculableItems) {
  ExportEnvironment env;
  Session db = env.session();
  for (const char* name : {"A", "B", "C"}) add_named_student(db, name, "Aktív", "Nő");
  for (const char* name : {"D", "E"}) add_named_student(db, name, "Aktív", "Férfi");

  const ReportPayload all = report_payload(db, "kirstat");
  EXPECT_EQ(all.headers, (std::vector<std::string>{"Lap", "Kód", "Megnevezés", "Érték", "Státusz",
                                                   "Forrásmezők", "Magyarázat", "Hiányzó export"}));
  // Finds the row by its code in column 1, so the test doesn't depend on where the item stands in
  // the table.
  const auto gender = std::find_if(all.rows.begin(), all.rows.end(),
                                   [](const auto& row) { return std::get<std::string>(row[1]) == "a04t16"; });
  // Must stop the test on failure, because the next lines dereference the iterator.
  ASSERT_NE(gender, all.rows.end());
  EXPECT_EQ(payload_text((*gender)[3]), "Nő: 3, Férfi: 2");
  EXPECT_EQ(payload_text((*gender)[5]), "Nem");

  const ReportPayload attention = report_payload(db, "kirstat_missing_sources");
  std::size_t calculable = 0;
  for (const auto& row : all.rows) calculable += payload_text(row[4]) == "Számolható";
  // Guards the comparison that follows: with no calculable item at all, an attention list that
  // filtered nothing would pass as well.
  EXPECT_GT(calculable, 0u);
  EXPECT_EQ(attention.row_count, all.row_count - calculable);
  for (const auto& row : attention.rows) EXPECT_NE(payload_text(row[4]), "Számolható");
}

// Compares two ways to the same number: the row count on a report's card and the length of the
// table the report yields. The seeds must give each generatable report at least one row, so a new
// report usually needs a seed here too.
TEST(ReportCards, RowCountOfEveryGeneratableReportIsItsPayloads) {
  ExportEnvironment env;
  Session db = env.session();
  import_sources(db, {"student", "employee", "kreta_students", "kreta_employees", "kirstat_full", "ttf",
                      "kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"});
  add_named_student(db, "Kiss Anna", "Aktív", "Nő");
  // One student carrying the guest, BTMN and individual schedule flags, so that lists filtering on
  // any of them have a row to show.
  Student guest;
  guest.full_name = "Vendég Vilma";
  guest.guest_student = true;
  guest.is_btmn = true;
  guest.individual_work_schedule = true;
  insert_row(db, guest);
  add_employee(db, "Tóth Tamás", "Pedagógus");
  Employee leader;
  leader.full_name = "Vezető Vera";
  leader.is_leader = true;
  insert_row(db, leader);
  testing::add_finding(db, finding_of("student", "student_missing_from_kreta", "Kritikus"));
  testing::add_finding(db, finding_of("student", "duplicate_x", "Figyelmeztetés"));
  add_assignment(db, "Tóth Tamás", "Matematika", 3, "9.a");
  add_card(db, "Tóth Tamás", "Matematika", false);
  add_conflict(db, "Kritikus", "Ütközés", at(2025, 9, 1));

  ReportData data(db);
  std::size_t generatable = 0;
  for (const ReportDefinition& definition : REPORT_DEFINITIONS()) {
    const ReportCard card = _report_card(data, definition);
    // The skip comes after the card is built, so _report_card also runs for definitions that have
    // no table.
    if (definition.kind == ReportKind::not_available) continue;
    ++generatable;
    EXPECT_EQ(card.row_count, static_cast<std::int64_t>(report_payload(db, definition.key).row_count))
        << definition.key;
    // Without this, a report that found nothing on both sides would pass as 0 == 0.
    EXPECT_GT(card.row_count, 0) << definition.key;
  }
  // Pins the number of reports that went through the loop. Adding one to the catalogue, or
  // changing its kind to or from not_available, means changing this number.
  EXPECT_EQ(generatable, 23u);
}

TEST(ReportPayload, NotAvailableHasNoTableAndAnUnknownKeyIsTheFirstReport) {
  ExportEnvironment env;
  Session db = env.session();
  const ReportPayload later = report_payload(db, "free_time");
  EXPECT_EQ(later.definition.key, "free_time");
  EXPECT_TRUE(later.headers.empty());
  EXPECT_TRUE(later.rows.empty());
  const ReportPayload unknown = report_payload(db, "nincs_ilyen");
  EXPECT_EQ(unknown.definition.key, "institution_summary");
  // The summary has its eight indicator rows even in a school year without any records, so the row
  // count doesn't depend on the data.
  EXPECT_EQ(unknown.row_count, 8u);
}

TEST(ReportsOverviewCharts, SevenMostFrequentLabelsAsSharesOfAllRecords) {
  ExportEnvironment env;
  Session db = env.session();
  // Ten statuses; "S0" three times, "S1" twice, the rest once; one student without a status.
  for (int i = 0; i < 10; ++i) add_named_student(db, "T" + std::to_string(i), "S" + std::to_string(i));
  add_named_student(db, "U1", "S0");
  add_named_student(db, "U2", "S0");
  add_named_student(db, "U3", "S1");
  // Only spaces, which has to count as no status. The student still belongs to the 14 that the
  // percentages are taken from.
  add_named_student(db, "U4", std::string("  "));
  add_employee(db, "Részes", "Pedagógus - nincs megadva", "Részmunkaidő");
  // The shortened form of the category on the line above. Both must end up under one label,
  // "Pedagógus -", with a count of 2.
  add_employee(db, "Teljes", "Pedagógus -", "Teljes munkaidő", 40);
  add_employee(db, "Óraszám", "", "", 20);

  const ReportsOverview overview = reports_overview(db);
  ASSERT_EQ(overview.charts.size(), 5u);
  const ReportChart& statuses = overview.charts[0];
  EXPECT_EQ(statuses.title, "Tanulók jogviszony szerint");
  // Eleven labels compete for seven places. S0 and S1 lead by count and S2 to S6 fill the rest, so
  // S7 to S9 and the blank status drop out.
  ASSERT_EQ(statuses.rows.size(), 7u);
  EXPECT_EQ(statuses.rows[0].label, "S0");
  EXPECT_EQ(statuses.rows[0].count, 3);
  EXPECT_DOUBLE_EQ(statuses.rows[0].percentage, 21.4);  // 3 of 14 students
  EXPECT_EQ(statuses.rows[1].label, "S1");
  EXPECT_EQ(statuses.rows[2].label, "S2");  // ties in order of first occurrence
  // One of 14 is 7.14 percent, rounded to one decimal. The dropped labels still count in the
  // divisor, so the shown shares need not add up to 100.
  EXPECT_DOUBLE_EQ(statuses.rows[2].percentage, 7.1);

  const ReportChart& jobs = overview.charts[2];
  ASSERT_EQ(jobs.rows.size(), 2u);
  EXPECT_EQ(jobs.rows[0].label, "Pedagógus -");
  EXPECT_EQ(jobs.rows[0].count, 2);
  EXPECT_EQ(jobs.rows[1].label, "Nincs adat");

  const ReportChart& work = overview.charts[4];
  EXPECT_EQ(work.title, "Munkaidő gyors bontás");
  ASSERT_EQ(work.rows.size(), 2u);
  // This chart isn't ordered by frequency: the full-time row comes first with 1 against 2. The
  // second row takes in both the part-time employee and the one with only 20 weekly hours, 2 of 3
  // or 66.7 percent.
  EXPECT_EQ(work.rows[0].label, "Teljes munkaidős");
  EXPECT_EQ(work.rows[0].count, 1);
  EXPECT_EQ(work.rows[1].count, 2);
  EXPECT_DOUBLE_EQ(work.rows[1].percentage, 66.7);
  EXPECT_EQ(overview.students, 14);
  EXPECT_EQ(overview.employees, 3);
}

TEST(ReportDisplay, BooleansDatesAndEmptyValues) {
  EXPECT_EQ(std::get<std::string>(_display(Value(true))), "Igen");
  EXPECT_EQ(std::get<std::string>(_display(Value(false))), "Nem");
  EXPECT_EQ(std::get<std::string>(_display(Value(Date{2025, 9, 1}))), "2025.09.01.");
  // No time zone shift at this level: read as UTC, 23:59 would already be 2 September in Budapest.
  // A caller that wants the local date has to convert before calling _display.
  EXPECT_EQ(std::get<std::string>(_display(Value(DateTime{Date{2024, 9, 1}, 23, 59, 0, 0}))), "2024.09.01.");
  // _display passes a null through, and report_cell_display is the step that turns it into an
  // empty text. Numbers pass through _display unchanged as well.
  EXPECT_TRUE(is_null(_display(Value())));
  EXPECT_EQ(std::get<std::string>(report_cell_display(Value())), "");
  EXPECT_EQ(std::get<double>(_display(Value(2.5))), 2.5);
}

}  // namespace
}  // namespace dorvas
