/*
 * Runs master-data imports on small workbooks written into a temporary directory and checks what
 * ends up committed: rows matched, added, updated or retired, batch status and counts, raw JSON
 * and refusal messages. A test builds a workbook, imports it through the fixture's helper,
 * directly through import_kreta_master_data or through import_timetable_file, then reads the
 * tables back with the fixture's query helpers. The fixture holds a current project, and the
 * helpers import into it and filter by it, so moving to a fresh project isolates one case from the
 * next within a test. Refusals are checked by comparing the error text and, mostly, the stored
 * state before and after.
 */
#include "app/services/timetable/imports/kreta_master_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/xlsx/workbook_reader.h"
#include "app/importers/import_validation_error.h"
#include "app/services/timetable/imports/timetable_import.h"
#include "app/services/timetable/vocabulary/timetable_error.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::FixtureSheet;
using testing::TimetableProjectTest;

// One master row as committed, for comparisons.
struct Stored {
  // Field order matters: the expected rows are written as positional initialisers, for example
  // {"5.a", true, 2, 0, "101", std::nullopt}, so a new field belongs at the end or every such list
  // must change.
  std::string name;
  bool active = true;
  // Empty for a row that no import wrote, such as the hand-made subject.
  std::optional<std::int64_t> batch;
  // Empty for rows shared by the whole year, as teachers are.
  std::optional<std::int64_t> project;
  std::optional<std::string> external_id;
  std::optional<std::string> category;
  bool operator==(const Stored&) const = default;
};

// GoogleTest prints rows through this when a comparison fails. An absent batch or project shows as
// 0 and absent text as "-", so the output alone does not tell an empty value from a real 0 or "-".
std::ostream& operator<<(std::ostream& out, const Stored& row) {
  return out << row.name << (row.active ? " active" : " inactive") << " batch " << row.batch.value_or(0)
             << " project " << row.project.value_or(0) << " ext " << row.external_id.value_or("-") << " cat "
             << row.category.value_or("-");
}

// Tests run against the current project, project_, which import() writes to and stored() filters
// by. Both read it at call time, so a test that calls next_project() sees only the new project's
// rows afterwards, plus those shared by the year.
class KretaMasterImportTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    // The base set-up has to come first, because creating a project needs its session.
    next_project();
  }

  // A new empty project to import into from now on (the earlier ones keep their rows).
  void next_project() {
    Session s = session();
    // The counter gives each project of a test its own name: "Órarend 1" from SetUp, "Órarend 2"
    // after the next call.
    project_ = create_workspace(s, "Órarend " + std::to_string(++projects_), "manual_empty").id;
    // Without the commit the project would be lost with this session, and the imports run in
    // sessions of their own.
    s.commit();
  }

  // Takes the rows by value and moves them into the sheet; the first row is the header. The same
  // file name gives the same path, so a later call in one test reuses it.
  std::filesystem::path workbook(const std::string& file, std::vector<std::vector<Value>> rows,
                                 const std::string& sheet = "Munka1") {
    const auto path = dir_.path() / file;
    testing::write_xlsx(path, {FixtureSheet{sheet, std::move(rows)}});
    return path;
  }

  // Opens a session for this one import and does not commit it. The tests then find the rows
  // through committed reads, so the import has to commit its own work.
  TimetableImportResult import(const std::filesystem::path& path, std::string_view kind,
                               std::string_view strategy = "replace") {
    Session s = session();
    return import_kreta_master_data(s, path, kind, project_, strategy);
  }

  // The rows of the kind in the current project or shared by the year; with `all`, every project's.
  std::vector<Stored> stored(std::string_view item_type, bool all = false) const {
    std::vector<Stored> out;
    // The second parameter switches the project filter off: when it is true the OR holds for every
    // row. Ordering by id gives insertion order, which the tests rely on when they index rows[0],
    // rows[1] and so on.
    for (const Row& row : db_.committed("SELECT name, active, import_batch_id, workspace_id, external_id, "
                                        "category FROM kreta_master_data WHERE item_type = ? AND (? OR "
                                        "workspace_id IS NULL OR workspace_id = ?) ORDER BY id",
                                        {std::string(item_type), all, project_})) {
      Stored stored;
      stored.name = std::get<std::string>(row.at(0));
      stored.active = std::get<std::int64_t>(row.at(1)) != 0;
      // A NULL column holds no integer or string, so get_if returns a null pointer and the
      // optional stays empty. The name and active columns are read with std::get instead, which
      // throws if they are NULL.
      if (const auto* id = std::get_if<std::int64_t>(&row.at(2))) stored.batch = *id;
      if (const auto* id = std::get_if<std::int64_t>(&row.at(3))) stored.project = *id;
      if (const auto* text = std::get_if<std::string>(&row.at(4))) stored.external_id = *text;
      if (const auto* text = std::get_if<std::string>(&row.at(5))) stored.category = *text;
      out.push_back(stored);
    }
    return out;
  }

  // Expects the batch to exist: at(0) throws for an unknown id.
  std::string batch_status(std::int64_t id) const {
    return std::get<std::string>(
        db_.committed("SELECT status FROM import_batches WHERE id = ?", {id}).at(0).at(0));
  }

  testing::TempDir dir_;
  std::int64_t project_ = 0;
  int projects_ = 0;
};

using Cells = std::vector<Value>;
// A number in the Naplószám column becomes the row's external_id, which is what lets a class be
// matched after its name changes.
const Cells kClassHeader = {std::string("Osztály neve"), std::string("Naplószám"), std::string("Tanév")};
// Subjects have no identifier column here, so their external_id stays empty and they are matched
// by name.
const Cells kSubjectHeader = {std::string("Tantárgy neve"), std::string("Tantárgy-kategória")};

// Each case imports two files into one fresh project and checks the second summary and the rows
// left. The summary lists new, updated, unchanged, invalid and the row count. In the last case
// Fizika gets a new category (updated), "nincs" counts as no name (invalid) and " FIZIKA " matches
// the same row despite its case and spaces (updated again), giving {0, 2, 0, 1, 3} with a single
// row stored under the trimmed name. Retired rows are not counted anywhere in the summary.
TEST_F(KretaMasterImportTest, ASecondImportMatchesRowsByStableKeyAndTheStrategyDecidesOverUnseenOnes) {
  struct Case {
    const char* what;
    std::string kind;
    std::vector<Cells> first;
    std::vector<Cells> second;
    std::string strategy;
    MasterImportSummary summary;  // of the second import
    std::vector<Stored> rows;     // batch 1 or 2 stands for the first or second import's batch
  };
  const std::vector<Case> cases = {
      {"the same class export twice: unchanged, the second batch is theirs",
       "kreta_classes",
       {kClassHeader, {std::string("5.a"), std::int64_t{101}, std::string("2026/2027")}},
       {kClassHeader, {std::string("5.a"), std::int64_t{101}, std::string("2026/2027")}},
       "replace",
       {0, 0, 1, 0, 1},
       {{"5.a", true, 2, 0, "101", std::nullopt}}},
      {"a class renamed in KRÉTA keeps its Naplószám and its row",
       "kreta_classes",
       {kClassHeader, {std::string("5.a"), std::int64_t{101}}},
       {kClassHeader, {std::string("5.A emelt"), std::int64_t{101}}},
       "replace",
       {0, 1, 0, 0, 1},
       {{"5.A emelt", true, 2, 0, "101", std::nullopt}}},
      {"a renamed subject is a new row and replace retires the old one",
       "kreta_subjects",
       {kSubjectHeader, {std::string("Matek"), std::string("Reál")}},
       {kSubjectHeader, {std::string("Matematika"), std::string("Reál")}},
       "replace",
       {1, 0, 0, 0, 1},
       {{"Matek", false, 1, 0, std::nullopt, "Reál"}, {"Matematika", true, 2, 0, std::nullopt, "Reál"}}},
      {"merge keeps the unseen subject active",
       "kreta_subjects",
       {kSubjectHeader, {std::string("Matek"), std::string("Reál")}},
       {kSubjectHeader, {std::string("Matematika")}},
       "merge",
       {1, 0, 0, 0, 1},
       {{"Matek", true, 1, 0, std::nullopt, "Reál"}, {"Matematika", true, 2, 0, std::nullopt, std::nullopt}}},
      {"a changed category updates; a nameless row is invalid; a key twice in one file is counted twice",
       "kreta_subjects",
       {kSubjectHeader, {std::string("Fizika"), std::string("Reál")}},
       {kSubjectHeader,
        {std::string("Fizika"), std::string("Természettudomány")},
        {std::string("nincs"), std::string("Reál")},
        {std::string(" FIZIKA "), std::string("Természettudomány")}},
       "replace",
       {0, 2, 0, 1, 3},
       {{"FIZIKA", true, 2, 0, std::nullopt, "Természettudomány"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases reuse names such as Matek, so without a fresh project the rows of an earlier case
    // would be matched or retired by a later one.
    next_project();
    // The first import always runs with the helper's default, "replace"; only the second uses the
    // strategy of the case.
    const auto first = import(workbook("first.xlsx", c.first), c.kind);
    const auto second = import(workbook("second.xlsx", c.second), c.kind, c.strategy);
    // An assertion rather than an expectation, since the next lines dereference the optional.
    ASSERT_TRUE(second.dorvas_import_summary);
    EXPECT_EQ(*second.dorvas_import_summary, c.summary);
    EXPECT_EQ(second.batch.status, "Importálva");
    // Unchanged rows count as imported too. In the last case 0 + 2 + 0 gives 2 imported and 1
    // skipped, which add up to the 3 rows read.
    EXPECT_EQ(second.batch.imported_count, c.summary.new_ + c.summary.updated + c.summary.unchanged);
    EXPECT_EQ(second.batch.skipped_count, c.summary.invalid);
    std::vector<Stored> expected = c.rows;
    for (Stored& row : expected) {
      // Real batch ids are known only after both imports, so the placeholder 1 or 2 in the table
      // is swapped here. Every expected row must therefore carry a batch. A retired row keeps the
      // batch that last saw it: Matek stays on the first.
      row.batch = *row.batch == 1 ? first.batch.id : second.batch.id;
      row.project = project_;
    }
    // Anything but classes is taken as a subject, so a case of another kind needs this mapping
    // extended.
    const std::string item_type = c.kind == "kreta_classes" ? "class" : "subject";
    EXPECT_EQ(stored(item_type), expected);
  }
}

// "Nem" makes a room inactive and "igen" active, while a missing cell or a missing column leaves
// it active.
TEST_F(KretaMasterImportTest, RoomsAreActiveByTheirAktivColumnOnlyWhenItIsThere) {
  const auto with_column = workbook("Termek export.xlsx", {{std::string("Helyiség"), std::string("Aktív")},
                                                           {std::string("101"), std::string("Nem")},
                                                           {std::string("102"), std::string("igen")},
                                                           {std::string("103")}});
  import(with_column, "kreta_rooms");
  const std::vector<Stored> rooms = stored("room");
  ASSERT_EQ(rooms.size(), 3u);
  EXPECT_FALSE(rooms[0].active);
  EXPECT_TRUE(rooms[1].active);
  EXPECT_TRUE(rooms[2].active) << "an empty Aktív cell is no value";

  // The second workbook would otherwise retire the first one's rooms under "replace", and at(0)
  // would return room 101 instead of 201.
  next_project();
  import(workbook("rooms.xlsx", {{std::string("Helyiség név")}, { std::string("201") }}), "kreta_rooms");
  EXPECT_TRUE(stored("room").at(0).active);
}

TEST_F(KretaMasterImportTest, AFileWithoutNamesFailsAndEndsItsBatchFailedWithEarlierRowsAsTheyWere) {
  import(workbook("classes.xlsx", {kClassHeader,
                                   { std::string("5.a"),
                                     std::int64_t {
                                       101
                                     } }}),
         "kreta_classes");
  // Taken after a good import, so the comparison below proves that the failing file, although it
  // names none of these classes, did not retire them.
  const auto before = stored("class");
  Session s = session();
  try {
    import_kreta_master_data(
        s,
        workbook("empty.xlsx",
                 {kClassHeader, {std::string("-"), std::int64_t{102}}, {Value{}, std::int64_t{103}}}),
        "kreta_classes", project_);
    FAIL() << "imported a file without names";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "A feltöltött export nem tartalmaz feldolgozható törzsadatot.");
  }
  // stored() reads committed data, so this holds whatever the still open session s contains.
  EXPECT_EQ(stored("class"), before);
  const auto batches =
      db_.committed("SELECT status, row_count, imported_count, error_count FROM import_batches ORDER BY id");
  // Both rows hold a Naplószám: two data rows, neither with a name. The run is over, so its batch says it
  // failed instead of staying "Feldolgozás alatt".
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(std::get<std::string>(batches[1].at(0)), "Feldolgozás sikertelen");
  EXPECT_EQ(std::get<std::int64_t>(batches[1].at(1)), 2);
  // The failed batch reports two rows read, none imported and one error: the error stands for the
  // run as a whole, not for each nameless row.
  EXPECT_EQ(std::get<std::int64_t>(batches[1].at(2)), 0);
  EXPECT_EQ(std::get<std::int64_t>(batches[1].at(3)), 1);
  EXPECT_EQ(std::get<std::string>(batches[0].at(0)), "Importálva");
}

// Both cases pass no project. The first is refused for its kind; the second has a valid kind, but
// its session belongs to a year in which no project was created.
TEST_F(KretaMasterImportTest, RefusalsBeforeAnyRowIsWritten) {
  const auto classes = workbook("classes.xlsx", {kClassHeader, {std::string("5.a")}});
  struct Case {
    const char* what;
    std::string kind;
    bool other_year_without_project;
    std::string message;
  };
  const Case cases[] = {
      {"not a master kind", "ttf", false, "Nem törzsadat importtípus: ttf"},
      {"a project kind with no project to import into", "kreta_classes", true,
       "Az órarendi adatforrás csak kiválasztott órendhez importálható."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambda creates the empty year in an unscoped session, commits it so that another session
    // can use it, and returns a session bound to that year.
    Session s = c.other_year_without_project ? [&] {
      Session seed = db_.unscoped_session();
      const std::int64_t empty_year = testing::add_school_year(seed, "2027/2028");
      seed.commit();
      return db_.session(empty_year);
    }()
                                             : session();
    // Taken after the year has been added, so that the seed itself does not count as a change.
    const auto before = snapshot();
    try {
      import_kreta_master_data(s, classes, c.kind, std::nullopt);
      FAIL() << "imported";
    } catch (const TimetableError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Ends the refused import's transaction before the state is compared.
    s.rollback();
    EXPECT_EQ(snapshot(), before);
  }
}

// The two rows share one identifier, so the first creates the teacher and the second updates it:
// the summary is {1, 1, 0, 0, 2} and the later name, Minta Anna Mária, is the one kept.
TEST_F(KretaMasterImportTest, EmployeesAreSharedByTheYearAndOneIdentifierTwiceIsOneTeacher) {
  const Cells header = {std::string("Név"), std::string("Oktatási azonosító"), std::string("Neme")};
  const auto path =
      workbook("Alkalmazottak személyi adatai.xlsx",
               {header,
                {std::string("Minta Anna"), std::string("71234567890"), std::string("Nő")},
                {std::string("Minta Anna Mária"), std::string("71234567890"), std::string("Nő")}});
  Session s = session();
  // No kind is given, so the importer has to recognise it from the file; export_type below shows
  // its choice.
  const TimetableImportResult result =
      import_timetable_file(s, path, std::nullopt, project_, std::nullopt, "replace");
  EXPECT_EQ(result.batch.export_type, "kreta_teachers");
  // A project is passed in, yet neither the batch nor the teacher row is tied to it, because
  // employees belong to the year.
  EXPECT_EQ(result.batch.workspace_id, std::nullopt);
  ASSERT_TRUE(result.dorvas_import_summary);
  EXPECT_EQ(*result.dorvas_import_summary, (MasterImportSummary{1, 1, 0, 0, 2}));
  EXPECT_EQ(
      stored("teacher"),
      (std::vector<Stored>{{"Minta Anna Mária", true, result.batch.id, std::nullopt, "71234567890", "Nő"}}));
}

// Four rows arise in order: the hand-made Rajz, an imported Rajz beside it, Ének in the other
// project, then Biológia. The last import runs with "replace" and may retire only the imported
// Rajz of its own project.
TEST_F(KretaMasterImportTest, HandMadeRowsAndOtherProjectsRowsAreNeverTouched) {
  Session s = session();
  const std::int64_t other = create_workspace(s, "Ősz", "manual_empty").id;
  // Inserted without an import batch. The import of the same subject name neither adopts nor
  // updates this row, but adds one of its own.
  s.insert(require_table("kreta_master_data"),
           {{"workspace_id", project_},
            {"item_type", std::string("subject")},
            {"name", std::string("Rajz")},
            {"raw_data_json", std::string(R"({"source_type": "manual"})")}});
  // Makes both the other project and the hand-made row visible to the sessions that import next.
  s.commit();
  import(workbook("s.xlsx", {kSubjectHeader, { std::string("Rajz") }}), "kreta_subjects");
  {
    Session o = session();
    import_kreta_master_data(o, workbook("o.xlsx", {kSubjectHeader, {std::string("Ének")}}), "kreta_subjects",
                             other);
  }
  import(workbook("s2.xlsx", {kSubjectHeader, { std::string("Biológia") }}), "kreta_subjects");
  // Asks for every project's rows, since Ének would otherwise be filtered out.
  const std::vector<Stored> rows = stored("subject", true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Stored{"Rajz", true, std::nullopt, project_, std::nullopt, std::nullopt}))
      << "hand-made";
  EXPECT_FALSE(rows[1].active) << "the imported Rajz, replaced";
  EXPECT_TRUE(rows[2].active) << "the other project's Ének";
  EXPECT_EQ(rows[2].project, other);
  EXPECT_TRUE(rows[3].active);
}

// Two stored classes share external_id 77. The import matches the older one, which takes the new
// batch, while the later one is switched off and keeps its old batch.
TEST_F(KretaMasterImportTest, StoredRowsSharingAKeyKeepTheFirstAndRetireTheLater) {
  Session s = session();
  const std::int64_t batch = add_batch(s, project_, "kreta_classes");
  // Insertion order decides which row survives: "6.b" gets the lower id and is the one kept.
  for (const char* name : {"6.b", "6.B"}) {
    s.insert(require_table("kreta_master_data"), {{"workspace_id", project_},
                                                  {"import_batch_id", batch},
                                                  {"item_type", std::string("class")},
                                                  {"name", std::string(name)},
                                                  {"external_id", std::string("77")}});
  }
  s.commit();
  // "merge" leaves unseen rows active, so the second row turning inactive comes from the shared
  // key and not from the strategy.
  const auto result = import(workbook("c.xlsx", {kClassHeader, {std::string("6.b"), std::int64_t{77}}}),
                             "kreta_classes", "merge");
  const std::vector<Stored> rows = stored("class");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].active);
  EXPECT_EQ(rows[0].batch, result.batch.id);
  EXPECT_FALSE(rows[1].active);
  EXPECT_EQ(rows[1].batch, batch);
}

// The data row has four cells under five headers, so the last header still appears, as null. The
// integer 12 stays a JSON number in the raw row but becomes the text "12" in external_id, and the
// date is written as 2026-09-01.
TEST_F(KretaMasterImportTest, TheRawRowKeepsHeaderOrderNumbersDatesAndAccents) {
  const auto path =
      workbook("groups.xlsx", {{std::string("Csoport neve"), std::string("Naplószám"), std::string("Kezdés"),
                                std::string("Létszám"), std::string("Megjegyzés")},
                               {std::string("5.a angol"), std::int64_t{12}, Date{2026, 9, 1}, 12.5}});
  const auto result = import(path, "kreta_groups");
  const auto rows = db_.committed("SELECT raw_data_json, external_id FROM kreta_master_data");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0].at(0)),
            R"({"Csoport neve": "5.a angol", "Naplószám": 12, "Kezdés": "2026-09-01", "Létszám": 12.5, )"
            R"("Megjegyzés": null})");
  EXPECT_EQ(std::get<std::string>(rows[0].at(1)), "12");
  EXPECT_EQ(result.batch.columns_json, R"(["Csoport neve", "Naplószám", "Kezdés", "Létszám", "Megjegyzés"])");
  EXPECT_EQ(result.batch.sheet_names_json, R"(["Munka1"])");
  EXPECT_EQ(result.batch.filename, "groups.xlsx");
  EXPECT_EQ(result.batch.stored_path, path.string());
  EXPECT_GT(result.batch.file_size, 0);
}

// The valid Minta Anna row comes before the bad one, so the unchanged snapshot shows that the file
// is refused as a whole and not partly imported up to A3.
TEST_F(KretaMasterImportTest, ANameLongerThanACellMayHoldIsRefusedNamingItsCellAndNothingIsWritten) {
  import(workbook("c.xlsx", {kClassHeader, { std::string("6.b"), std::int64_t { 77 } }}), "kreta_classes");
  // Written raw: libxlsxwriter keeps to Excel's limit.
  const auto path = dir_.path() / "Alkalmazottak munkaügyi adatai.xlsx";
  // The name in the third row is one character over the limit, the smallest length that must be
  // refused.
  testing::write_raw_rows(path, "Alkalmazottak",
                          {{std::string("Név"), std::string("Oktatási azonosító")},
                           {std::string("Minta Anna"), std::string("71234567890")},
                           {std::string(xlsx::kMaxCellChars + 1, 'n'), std::string("71234567891")}});
  // Includes the class imported above, which must survive the refusal as well.
  const auto before = snapshot();
  try {
    import(path, "kreta_employees");
    FAIL() << "imported";
  } catch (const ImportValidationError& e) {
    EXPECT_EQ(e.code(), "cell_text_too_long");
    EXPECT_EQ(e.message(),
              "A(z) „Alkalmazottak” munkalap A3 cellájában (3. sor, A oszlop) 32 767 karakternél hosszabb "
              "szöveg áll, ezért a fájl nem dolgozható fel.");
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(KretaMasterImportTest, AHeaderFilledToTheLastColumnIsImportedInTheTimeOfItsCells) {
  // 16,384 headers over three classes: every class keeps the whole row (every header, filled or not),
  // built, written, read back for its target and written there in a time that grows with the cells, not
  // with their square (which took minutes a class).
  std::vector<Value> header = {std::string("Osztály neve"), std::string("Naplószám")};
  // The first two columns have names the importer looks for; the rest are numbered by their
  // position, so "Oszlop 3" is column C and the last is "Oszlop 16384".
  for (std::uint32_t column = 3; column <= xlsx::kMaxColumns; ++column)
    header.emplace_back("Oszlop " + std::to_string(column));
  std::string data = testing::row_xml(1, header);
  // Rows 2 to 4 become classes 2.a, 3.a and 4.a with Naplószám 2, 3 and 4. Only the first two
  // cells and the very last one are written, which leaves the columns between to be filled with
  // null.
  for (std::uint32_t r = 2; r <= 4; ++r)
    data += testing::row_xml(r, {std::to_string(r) + ".a", std::int64_t{r}},
                             {{xlsx::kMaxColumns, std::string("z")}});
  const auto path = dir_.path() / "Osztályok minden adata.xlsx";
  testing::write_raw_xlsx(path, {{{"Osztályok", data, ""}}});
  // The clock starts after the workbook is written, so only the import is measured.
  const auto start = std::chrono::steady_clock::now();
  const auto result = import(path, "kreta_classes");
  // The test build runs the JSON library's code unoptimised: about 0.3 s a class here, 60 ms in the
  // program; the square took minutes a class.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  ASSERT_TRUE(result.dorvas_import_summary);
  EXPECT_EQ(result.dorvas_import_summary->new_, 3);
  const std::string raw = std::get<std::string>(
      db_.committed("SELECT raw_data_json FROM kreta_master_data WHERE name = '4.a'").at(0).at(0));
  // The class's schedule target must carry the same raw row, byte for byte.
  EXPECT_EQ(raw,
            std::get<std::string>(
                db_.committed("SELECT raw_data_json FROM schedule_targets WHERE name = '4.a'").at(0).at(0)));
  EXPECT_TRUE(raw.starts_with(R"({"Osztály neve": "4.a", "Naplószám": 4, "Oszlop 3": null, )"))
      << raw.substr(0, 80);
  // Together with the check on the beginning, this shows that the empty columns and the far end of
  // the row were kept, in header order.
  EXPECT_TRUE(raw.ends_with(R"("Oszlop 16383": null, "Oszlop 16384": "z"})")) << raw.substr(raw.size() - 80);
}

// All workbooks go into one project, one after another, and each must consist only of new rows:
// new_ and row_count both equal the number of rows the fixture wrote.
TEST_F(KretaMasterImportTest, TheFixtureSchoolsWorkbooksFillAnEmptyProject) {
  const auto books = testing::write_master_data_workbooks(dir_.path() / "kreta", testing::SMALL_SCHOOL);
  for (const auto& book : books) {
    SCOPED_TRACE(book.kind);
    const auto result = import(book.path, book.kind);
    ASSERT_TRUE(result.dorvas_import_summary);
    EXPECT_EQ(result.dorvas_import_summary->new_, book.rows);
    EXPECT_EQ(result.dorvas_import_summary->row_count, book.rows) << "a row of '-' and 'nincs' is no row";
  }
  const auto teachers = stored("teacher");
  ASSERT_FALSE(teachers.empty());
  EXPECT_EQ(teachers[0].external_id, "80000000001") << "the header with a no-break space is found";
  EXPECT_EQ(teachers[0].project, std::nullopt);
  // Classes, rooms and teachers are read back by item type, so the order in which the workbooks
  // were imported does not affect these checks.
  EXPECT_EQ(stored("class").at(0).external_id, "1000");
  const auto rooms = stored("room");
  EXPECT_EQ(rooms.at(0).name, "Terem 100") << "Helyiség név before Helyiség";
  EXPECT_FALSE(rooms.back().active);
}

// Adds nothing to the fixture; it gives the tests of import_timetable_file a suite name of their
// own.
class TimetableImportDispatchTest : public KretaMasterImportTest {};

// One sheet with a header "A" and a cell "x" is offered under four kinds. The existing timetable
// and the TTF file each fail with a message of their own, while the unknown kind "student" and a
// kind left to recognition share one.
TEST_F(TimetableImportDispatchTest, FilesWithoutRowsOfTheirKindOrUnknownKindsNeverSucceed) {
  const auto path = workbook("Munka.xlsx", {{std::string("A")}, {std::string("x")}});
  const auto before = snapshot();
  Session s = session();
  // An existing timetable has its importer: this sheet has no readable lesson row for it.
  try {
    import_timetable_file(s, path, std::string_view("existing_timetable"), project_, std::nullopt, "replace");
    FAIL() << "imported";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "A kiválasztott döntések után nem maradt importálható órarendi sor.");
  }
  // The subject distribution has its importer: this sheet has no hour cell for it.
  try {
    import_timetable_file(s, path, std::string_view("ttf"), project_, std::nullopt, "replace");
    FAIL() << "imported";
  } catch (const TimetableError& e) {
    EXPECT_STREQ(e.what(), "A feltöltött TTF-fájl nem tartalmaz feldolgozható tantárgyfelosztási sort.");
  }
  for (const std::optional<std::string_view> kind :
       {std::optional<std::string_view>("student"), std::optional<std::string_view>()}) {
    try {
      import_timetable_file(s, path, kind, project_, std::nullopt, "replace");
      FAIL() << "imported";
    } catch (const TimetableError& e) {
      EXPECT_STREQ(e.what(), "Nem felismerhető órarendi import.");
    }
  }
  // All four attempts ran in the same session, so it is rolled back once before the state is
  // compared with the one taken at the start.
  s.rollback();
  EXPECT_EQ(snapshot(), before);
}

// With no kind given, a sheet named Termek with the header Helyiség is taken as rooms. Unlike
// employees, both the batch and the row then belong to the project passed in.
TEST_F(TimetableImportDispatchTest, AMasterKindIsRecognisedFromTheFileAndImportedIntoTheProjectGiven) {
  const auto path =
      workbook("export.xlsx", {{std::string("Helyiség")}, {std::string("Tornaterem")}}, "Termek");
  Session s = session();
  const TimetableImportResult result =
      import_timetable_file(s, path, std::nullopt, project_, std::nullopt, "merge");
  EXPECT_EQ(result.batch.export_type, "kreta_rooms");
  EXPECT_EQ(result.batch.workspace_id, project_);
  EXPECT_EQ(
      stored("room"),
      (std::vector<Stored>{{"Tornaterem", true, result.batch.id, project_, std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace dorvas
