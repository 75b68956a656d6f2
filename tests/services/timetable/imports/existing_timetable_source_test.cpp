#include "app/services/timetable/imports/existing_timetable_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/xlsx/workbook_reader.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/values.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using Cells = std::vector<Value>;
using testing::kNone;
using testing::text;

Cells export_headers() {
  Cells headers;
  for (std::string_view header : TIMETABLE_EXPORT_HEADERS) headers.emplace_back(std::string(header));
  return headers;
}

// A lesson row in the export's column order.
Cells lesson(Value start, Value end, Value week, Value day, Value period, Value class_name, Value group,
             Value subject, Value teacher, Value room = kNone) {
  return {start, end, week, day, period, class_name, group, subject, teacher, room};
}

Cells plain(const char* day, Value period, const char* subject = "Matematika",
            const char* teacher = "Kiss Anna") {
  return lesson(text("2026.09.01"), text("2027.06.18"), text("Minden héten"), text(day), period, text("9.A"),
                kNone, text(subject), text(teacher), text("101"));
}

class ExistingTimetableSourceTest : public ::testing::Test {
 protected:
  std::filesystem::path workbook(const std::vector<testing::FixtureSheet>& sheets) {
    const auto path = dir_.path() / ("book" + std::to_string(++files_) + ".xlsx");
    testing::write_xlsx(path, sheets);
    return path;
  }
  ExistingTimetableSource parse(std::vector<Cells> rows, std::vector<testing::FixtureSheet> more = {}) {
    std::vector<testing::FixtureSheet> sheets = {{std::string(TIMETABLE_EXPORT_SHEET), std::move(rows)}};
    for (auto& sheet : more) sheets.push_back(std::move(sheet));
    return _parse_existing_timetable_source(workbook(sheets));
  }

  testing::TempDir dir_;
  int files_ = 0;
};

TEST_F(ExistingTimetableSourceTest, ReadsTheMainSheetByItsCanonicalNameElseTheFirstSheet) {
  const Cells other = {text("Nem órarend")};
  const auto named = _parse_existing_timetable_source(workbook(
      {{"Munka1", {other, other}}, {"ORAREND ervenyessegi idovel", {export_headers(), plain("Kedd", 2)}}}));
  ASSERT_EQ(named.rows.size(), 1u);
  EXPECT_EQ(named.rows[0].day, "Kedd");
  EXPECT_EQ(named.sheet_names, (std::vector<std::string>{"Munka1", "ORAREND ervenyessegi idovel"}));

  const auto first = _parse_existing_timetable_source(
      workbook({{"Export", {export_headers(), plain("Szerda", 3)}}, {"Munka2", {other}}}));
  ASSERT_EQ(first.rows.size(), 1u);
  EXPECT_EQ(first.rows[0].day, "Szerda");
  EXPECT_EQ(first.headers.size(), TIMETABLE_EXPORT_HEADERS.size());
}

TEST_F(ExistingTimetableSourceTest, FindsColumnsByCanonicalHeaderInAnyOrderTheLaterOfTwoWinning) {
  // Capitals without accents, another order, an extra column, "Tanár" twice, no "Helyiség" column.
  const Cells headers = {text("TANAR"),
                         text("Megjegyzés"),
                         text("NAP"),
                         text("ORA (ADOTT NAPON BELUL)"),
                         text("OSZTALY"),
                         text("TANTARGY"),
                         text("tanár"),
                         text("ora ervenyessegenek kezdete"),
                         text("Óra érvényességének vége")};
  const Cells row = {text("Régi Név"),       text("bármi"),      text("Péntek"),
                     Value(std::int64_t{4}), text("10.B"),       text("Kémia"),
                     text("Nagy Béla"),      text("2026.09.01"), text("2027.06.18")};
  const auto source = parse({headers, row});
  ASSERT_EQ(source.rows.size(), 1u);
  const ExistingTimetableRow& lesson_row = source.rows[0];
  EXPECT_EQ(lesson_row.source_row, 2);
  EXPECT_EQ(lesson_row.teacher, "Nagy Béla");
  EXPECT_EQ(lesson_row.subject, "Kémia");
  EXPECT_EQ(lesson_row.class_name, "10.B");
  EXPECT_EQ(lesson_row.group_name, std::nullopt);
  EXPECT_EQ(lesson_row.room_name, std::nullopt) << "a missing column reads empty";
  EXPECT_EQ(lesson_row.period, 4);
  EXPECT_EQ(lesson_row.week_type, "Minden héten") << "no week type column: every week";
  EXPECT_EQ(lesson_row.validity_start, "2026.09.01");
  EXPECT_EQ(source.headers[1], "Megjegyzés");
}

TEST_F(ExistingTimetableSourceTest, EmptyAndMarkerOnlyRowsArePassedOverAndLaterRowsKeepTheirNumbers) {
  const auto source = parse({export_headers(),
                             {},
                             {text("-"), text("nincs"), kNone, text("  ")},
                             plain("Hétfő", 1),
                             {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, text("-")},
                             plain("Kedd", 5)});
  ASSERT_EQ(source.rows.size(), 2u);
  EXPECT_EQ(source.rows[0].source_row, 4);
  EXPECT_EQ(source.rows[1].source_row, 6);
  EXPECT_TRUE(source.skipped_rows.empty());
}

TEST_F(ExistingTimetableSourceTest, SkippedRowsNameTheirMissingFieldsInOrderWithSummaryAndExplanation) {
  const auto source =
      parse({export_headers(), plain("Szombat", 2),
             lesson(text("2026.09.01"), kNone, kNone, text("Hétfő"), Value(std::int64_t{1}), text("9.A"),
                    kNone, kNone, kNone),
             lesson(kNone, kNone, kNone, kNone, kNone, kNone, kNone, text("Rajz"), text("Kiss Anna"))});
  ASSERT_TRUE(source.rows.empty());
  ASSERT_EQ(source.skipped_rows.size(), 3u);
  const ExistingTimetableSkippedRow& saturday = source.skipped_rows[0];
  EXPECT_EQ(saturday.row_number, 2);
  EXPECT_EQ(saturday.reason, "Hiányzó vagy hibás mező: érvényes nap");
  EXPECT_EQ(saturday.source_summary,
            "Tantárgy: Matematika · Tanár: Kiss Anna · Cél: 9.A · Nap: Szombat · Óra: 2");
  EXPECT_EQ(saturday.explanation,
            "A Nap mező üres vagy nem támogatott értéket tartalmaz; csak a hét napjai importálhatók.");

  const ExistingTimetableSkippedRow& nameless = source.skipped_rows[1];
  EXPECT_EQ(nameless.reason, "Hiányzó vagy hibás mező: tanár, tantárgy");
  EXPECT_EQ(nameless.source_summary, "Cél: 9.A · Nap: Hétfő · Óra: 1");
  EXPECT_EQ(nameless.explanation,
            "A Tanár mező üres, ezért az óra nem kapcsolható pedagógushoz. A Tantárgy mező üres, ezért nem "
            "hozható létre órakártya.");

  const ExistingTimetableSkippedRow& bare = source.skipped_rows[2];
  EXPECT_EQ(bare.reason, "Hiányzó vagy hibás mező: osztály/csoport, érvényes nap, érvényes óraszám");
  EXPECT_EQ(bare.source_summary, "Tantárgy: Rajz · Tanár: Kiss Anna · Nap: üres · Óra: üres");
}

TEST_F(ExistingTimetableSourceTest, PeriodsAreWholeNumbersFromZeroToTwelveReadFromNumbersOrTexts) {
  struct Case {
    Value cell;
    std::optional<int> period;  // none: skipped
    std::string summary_tail;
  };
  const std::vector<Case> cases = {
      {Value(std::int64_t{13}), std::nullopt, "Óra: 13"},
      {Value(std::int64_t{0}), 0, ""},
      {Value(std::int64_t{12}), 12, ""},
      {text("3,0"), 3, ""},
      {Value(2.7), 2, ""},
      {text("4.9"), 4, ""},
      {Value(-1.0), std::nullopt, "Óra: -1"},
      {text("harmadik"), std::nullopt, "Óra: üres"},
      {Value(true), std::nullopt, "Óra: üres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::describe_value(c.cell));
    const auto source = parse({export_headers(), plain("Csütörtök", c.cell)});
    if (c.period) {
      ASSERT_EQ(source.rows.size(), 1u);
      EXPECT_EQ(source.rows[0].period, *c.period);
    } else {
      ASSERT_EQ(source.skipped_rows.size(), 1u);
      EXPECT_EQ(source.skipped_rows[0].reason, "Hiányzó vagy hibás mező: érvényes óraszám");
      EXPECT_TRUE(source.skipped_rows[0].source_summary.ends_with(c.summary_tail));
    }
  }
}

TEST_F(ExistingTimetableSourceTest, LookupSheetsGiveTheWrittenNamesAndDropNamesTheyLack) {
  const Cells group_row =
      lesson(text("2026.09.01"), text("2027.06.18"), kNone, text("Hétfő"), Value(std::int64_t{1}), kNone,
             text("9.A angol 1"), text("Angol"), text("Kiss Anna"));
  const Cells unknown_group =
      lesson(text("2026.09.01"), text("2027.06.18"), kNone, text("Hétfő"), Value(std::int64_t{2}), kNone,
             text("Ismeretlen"), text("Angol"), text("Kiss Anna"));
  const Cells both =
      lesson(text("2026.09.01"), text("2027.06.18"), kNone, text("Kedd"), Value(std::int64_t{1}), text("9.a"),
             text("Ismeretlen"), text("Angol"), text("Kiss Anna"));
  const auto source = parse({export_headers(), group_row, unknown_group, both},
                            {{"Hetirend", {{text("Minden héten")}}},
                             {"Osztály", {{kNone, text("9.A")}, {text("9.B")}}},
                             {"csoport", {{text("9.A ANGOL 1")}, {text("9.A angol 1")}}}});
  ASSERT_EQ(source.rows.size(), 2u);
  EXPECT_EQ(source.rows[0].group_name, "9.A ANGOL 1") << "the lookup's first written form";
  EXPECT_EQ(source.rows[1].class_name, "9.A");
  EXPECT_EQ(source.rows[1].group_name, std::nullopt);
  ASSERT_EQ(source.skipped_rows.size(), 1u);
  EXPECT_EQ(source.skipped_rows[0].row_number, 3);
  EXPECT_EQ(source.skipped_rows[0].reason, "Hiányzó vagy hibás mező: osztály/csoport");

  // A lookup sheet that exists but is empty filters nothing.
  const auto unfiltered = parse({export_headers(), unknown_group}, {{"Csoport", {{kNone}, {text("-")}}}});
  ASSERT_EQ(unfiltered.rows.size(), 1u);
  EXPECT_EQ(unfiltered.rows[0].group_name, "Ismeretlen");
}

// Date-typed validity cells in timetable workbooks are read as dates.
TEST_F(ExistingTimetableSourceTest, ValidityDateCellsGiveTheirDayWithOrWithoutATimeOfDay) {
  const std::vector<std::pair<Value, Value>> cells = {
      {text("2024.09.02"), text("2025.06.13")},
      {Value(Date{2024, 9, 2}), Value(Date{2025, 6, 13})},
      {Value(DateTime{{2024, 9, 2}, 0, 0, 0, 0}), Value(DateTime{{2025, 6, 13}, 14, 30, 0, 0})},
      {text("2024-09-02"), text("13.06.2025")},
  };
  for (const auto& [start, end] : cells) {
    SCOPED_TRACE(testing::describe_value(start));
    const auto source =
        parse({export_headers(), lesson(start, end, text("Hét A"), text("Hétfő"), Value(std::int64_t{1}),
                                        text("9.A"), kNone, text("Matematika"), text("Kiss Anna"))});
    ASSERT_EQ(source.rows.size(), 1u);
    const auto interval = existing_row_interval(source.rows[0]);
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->start, (Date{2024, 9, 2}));
    EXPECT_EQ(interval->end, (Date{2025, 6, 13}));
    EXPECT_EQ(source.rows[0].week_type, "Hét A");
  }
}

TEST_F(ExistingTimetableSourceTest, RowsEndingInTheLastColumnAreReadInTheTimeOfTheirCells) {
  // 4,000 lessons, each row with a stray cell in XFD: the header keeps its ten columns and every lesson is
  // read as if the stray cell were not there.
  std::string data = testing::row_xml(1, export_headers());
  for (std::uint32_t r = 2; r < 4002; ++r) {
    data += testing::row_xml(r, plain("Kedd", std::int64_t{r % 8 + 1}, "Fizika"),
                             {{xlsx::kMaxColumns, text("x")}});
  }
  const auto path = dir_.path() / "wide.xlsx";
  testing::write_raw_xlsx(path, {{{std::string(TIMETABLE_EXPORT_SHEET), data, ""}}});
  const auto start = std::chrono::steady_clock::now();
  const ExistingTimetableSource source = _parse_existing_timetable_source(path);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  EXPECT_EQ(source.headers.size(), TIMETABLE_EXPORT_HEADERS.size());
  ASSERT_EQ(source.rows.size(), 4000u);
  EXPECT_TRUE(source.skipped_rows.empty());
  const ExistingTimetableRow& last = source.rows.back();
  EXPECT_EQ(last.source_row, 4001);
  EXPECT_EQ(last.subject, "Fizika");
  EXPECT_EQ(last.room_name, "101");
  EXPECT_EQ(last.period, 4001 % 8 + 1);
}

TEST_F(ExistingTimetableSourceTest, AFileThatIsNoWorkbookFailsWithTheReadersError) {
  const auto path = dir_.path() / "nem.xlsx";
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fputs("nem munkafüzet", file);
  std::fclose(file);
  EXPECT_THROW(_parse_existing_timetable_source(path), xlsx::WorkbookReadError);
}

// ---- Rows in memory ----

ExistingTimetableRow row(std::int64_t number, std::string subject, std::optional<std::string> start,
                         std::optional<std::string> end, std::string target = "9.A",
                         std::string day = "Hétfő", int period = 1) {
  ExistingTimetableRow out;
  out.source_row = number;
  out.teacher = "Kiss Anna";
  out.subject = std::move(subject);
  out.class_name = std::move(target);
  out.day = std::move(day);
  out.period = period;
  out.validity_start = std::move(start);
  out.validity_end = std::move(end);
  return out;
}

TEST(ExistingTimetableRowDecisionsTest, OneOffRowsFormDecisionsOffByDefault) {
  std::vector<ExistingTimetableRow> rows = {
      row(2, "Matematika", "2026.09.01", "2027.06.18"),
      row(3, "Osztályfőnöki", "2026.09.01", "2026.09.04", "9.B"),  // 3 days: the first-day block
      row(4, "Osztályfőnöki", "2026.09.01", "2026.09.05", "9.C"),  // 4 days: none
      row(5, "Zánka kirándulás", "2026.10.05", "2026.10.09"),      // two terms: the earlier
      row(6, "Tanulmányi kirándulás", "2026.11.03", "2026.11.03", "9.B"),
      row(7, "Kompetenciamérés", "2027.05.20", "2027.05.20"),  // one word: no term
      row(8, "Kompetencia mérés", "2027.05.21", "2027.05.21"),
      row(9, "Tanulmányi kirándulás", "2026.10.01", "2026.10.01", ""),
      row(10, "Osztályfőnöki", "2026.09.02", "2026.09.03"),  // not the first day
  };
  rows[7].class_name.reset();
  rows[1].group_name = "9.B osztályfőnöki";

  const auto decisions = _existing_timetable_row_decisions(rows);
  ASSERT_EQ(decisions.size(), 4u);
  EXPECT_EQ(decisions[0].key, "first-day-class-teacher");
  EXPECT_EQ(decisions[0].title, "Első napi osztályfőnöki blokk");
  EXPECT_EQ(decisions[0].row_numbers, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(decisions[0].targets, (std::vector<std::string>{"9.B osztályfőnöki"}));
  EXPECT_EQ(decisions[0].dates, (std::vector<std::string>{"2026.09.01"}));
  // Then by title in Hungarian order: Kirándulás, Kompetenciamérés, Zánka.
  EXPECT_EQ(decisions[1].key, "event-kirandulas");
  EXPECT_EQ(decisions[1].title, "Kirándulás");
  EXPECT_EQ(decisions[1].row_numbers, (std::vector<std::int64_t>{6, 9}));
  EXPECT_EQ(decisions[1].targets, (std::vector<std::string>{"—", "9.B"})) << "a dash sorts before digits";
  EXPECT_EQ(decisions[1].dates, (std::vector<std::string>{"2026.10.01", "2026.11.03"}));
  EXPECT_EQ(decisions[1].row_count, 2);
  EXPECT_EQ(decisions[2].key, "event-kompetenciameres");
  EXPECT_EQ(decisions[2].row_numbers, (std::vector<std::int64_t>{8}));
  EXPECT_EQ(decisions[3].key, "event-zanka");
  EXPECT_EQ(decisions[3].row_numbers, (std::vector<std::int64_t>{5}));
  for (const auto& decision : decisions) EXPECT_FALSE(decision.default_include) << decision.key;
}

TEST(ExistingTimetableRowDecisionsTest, TheNamedNationalProgrammeIsTriedFifth) {
  const auto decisions = _existing_timetable_row_decisions(
      {row(2, "Lázár Ervin Program - Határtalanul", "2026.09.10", "2026.09.10"),
       row(3, "Lázár Ervin Program kirándulás", "2026.09.11", "2026.09.11")});
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].key, "event-hatartalanul");
  EXPECT_EQ(decisions[1].key, "event-lazar-ervin-program");
  EXPECT_EQ(decisions[1].title, "Lázár Ervin Program");
}

TEST(ExistingTimetableSnapshotTest, TheLatestFullStateIsTakenOneRowPerLesson) {
  const std::vector<ExistingTimetableRow> rows = {
      row(2, "Matematika", "2026.09.01", "2027.06.18"),
      row(3, "Matematika", "2027.01.10", "2027.06.18"),  // the same lesson, later start: kept
      row(4, "Fizika", "2026.09.01", "2026.12.20", "9.B"),
      row(5, "Kémia", "2027.01.10", "2027.06.18", "9.C"),
  };
  // 9.A and 9.B on the days up to 2026.12.19, 9.A and 9.C later: two each, the latest day wins.
  const auto snapshot = _existing_timetable_effective_snapshot(rows);
  ASSERT_TRUE(snapshot.day);
  EXPECT_EQ(*snapshot.day, (Date{2027, 6, 17}));
  ASSERT_EQ(snapshot.rows.size(), 2u);
  EXPECT_EQ(snapshot.rows[0].source_row, 3);
  EXPECT_EQ(snapshot.rows[1].source_row, 5);
  EXPECT_TRUE(snapshot.rows[0].target_full_year_validity);

  const auto chosen = _existing_timetable_effective_snapshot(rows, Value(std::string("2026.10.01")));
  ASSERT_EQ(chosen.rows.size(), 2u);
  EXPECT_EQ(chosen.rows[0].source_row, 2);
  EXPECT_EQ(chosen.rows[1].source_row, 4);
  const auto as_date = _existing_timetable_effective_snapshot(rows, Value(Date{2026, 10, 1}));
  EXPECT_EQ(as_date.rows, chosen.rows);

  try {
    _existing_timetable_effective_snapshot(rows, Value(std::string("2027.08.01")));
    FAIL() << "found";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "A kiválasztott órarendi állapot nem található a forrásfájlban.");
  }
  // A text that is no date counts as not given.
  EXPECT_EQ(_existing_timetable_effective_snapshot(rows, Value(std::string("holnap"))).rows, snapshot.rows);
}

TEST(ExistingTimetableSnapshotTest, RowsWithoutReadableValidityAreAllTakenWithoutADay) {
  const std::vector<ExistingTimetableRow> rows = {row(2, "Matematika", std::nullopt, std::nullopt),
                                                  row(3, "Matematika", "2026.09.01", "rossz"),
                                                  row(4, "Fizika", std::nullopt, "2027.06.18")};
  const auto snapshot = _existing_timetable_effective_snapshot(rows);
  EXPECT_FALSE(snapshot.day);
  ASSERT_EQ(snapshot.rows.size(), 2u) << "rows 2 and 3 are one lesson";
  EXPECT_EQ(snapshot.rows[0].source_row, 3) << "a readable start is later than none";
  EXPECT_EQ(snapshot.rows[1].source_row, 4);
  EXPECT_TRUE(_existing_timetable_snapshot_options(rows).empty());
  EXPECT_TRUE(_existing_timetable_effective_snapshot({}).rows.empty());
}

TEST(ExistingTimetableSnapshotOptionsTest, EachDistinctStateIsOneOptionLatestFirst) {
  const std::vector<ExistingTimetableRow> same = {row(2, "Matematika", "2026.09.01", "2027.06.18"),
                                                  row(3, "Fizika", "2026.09.01", "2027.06.18", "9.B")};
  const auto one = _existing_timetable_snapshot_options(same);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (ExistingTimetableSnapshotOption{2, 2, "2027.06.17", "2026.09.01", "2027.06.17", true,
                                                     "Legutolsó teljes órarend"}));

  const std::vector<ExistingTimetableRow> history = {row(2, "Matematika", "2026.09.01", "2027.06.18"),
                                                     row(3, "Fizika", "2026.09.01", "2027.01.10", "9.B"),
                                                     row(4, "Kémia", "2026.09.01", "2027.01.10", "9.C"),
                                                     row(5, "Biológia", "2027.01.10", "2027.06.18", "9.B")};
  const auto options = _existing_timetable_snapshot_options(history);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (ExistingTimetableSnapshotOption{2, 2, "2027.06.17", "2027.01.10", "2027.06.17",
                                                         false, "Korábbi órarendi állapot"}));
  EXPECT_EQ(options[1], (ExistingTimetableSnapshotOption{3, 3, "2027.01.09", "2026.09.01", "2027.01.09", true,
                                                         "Legutolsó teljes órarend"}));
}

TEST(ExistingTimetableValidityTest, SourceRangesMoveIntoTheProjectsSchoolYear) {
  const std::pair<std::string, std::string> project{"2026.09.01", "2027.06.18"};
  struct Case {
    std::optional<std::string> start, end;
    std::pair<std::string, std::string> target;
    std::pair<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"2024.09.02", "2025.06.13", project, {"2026.09.02", "2027.06.13"}},
      {"2024.02.29", "2024.06.10", {"2024.09.01", "2025.06.20"}, {"2025.02.28", "2025.06.10"}},
      {"2025.08.20", "2026.07.10", project, {"2026.09.01", "2027.06.18"}},  // clamped at both ends
      {"2026.09.01", "2026.08.01", project, project},                       // end before start
      {std::nullopt, "2025.06.13", project, project},
      {"2024.09.02", "rossz", project, project},
      {"2024.07.01", "2024.07.31", project, project},  // moved into July: misses the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.value_or("-") + " " + c.end.value_or("-"));
    ExistingTimetableRow source = row(2, "Matematika", c.start, c.end);
    EXPECT_EQ(_target_validity_for_row(c.target, source), c.expected);
  }
  ExistingTimetableRow full_year = row(2, "Matematika", "2024.09.02", "2025.06.13");
  full_year.target_full_year_validity = true;
  EXPECT_EQ(_target_validity_for_row(project, full_year), project);
}

TEST(ExistingTimetableValidityTest, AProjectRangeThatIsNoRangeIsRefused) {
  const ExistingTimetableRow source = row(2, "Matematika", "2024.09.02", "2025.06.13");
  for (const auto& range : std::vector<std::pair<std::string, std::string>>{
           {"2027.06.18", "2026.09.01"}, {"szeptember", "2027.06.18"}, {"2026.09.01", ""}}) {
    SCOPED_TRACE(range.first + " " + range.second);
    try {
      _target_validity_for_row(range, source);
      FAIL() << "mapped";
    } catch (const TimetableError& e) {
      EXPECT_STREQ(e.what(), "A célórarend érvényességi időszaka hibás.");
    }
  }
}

}  // namespace
}  // namespace dorvas
