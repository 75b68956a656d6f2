/*
 * Runs whole imports of a pending upload through run_import and checks what is committed
 * afterwards. A test stores a workbook or other bytes, makes_pending records its path and the
 * user's file name as settings, and run starts the import in a session of its own. The checks then
 * read committed state: row counts per table, the batches, the backup files and the year's
 * completion marks. Between them the tests cover success, refusals before any data is touched, a
 * fault just before the commit, and the caller's own writes that share the import's transaction.
 */
#include "app/services/import_registry/import_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/query.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/tables.h"
#include "app/importers/failed_replacement.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/backups/backups.h"
#include "app/services/setup/setup_state.h"
#include "tests/checks/registry_fixture.h"
#include "tests/support/app_home.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RegistryDatabase;
using ::testing::SizeIs;

// Differs from the stored file's name, so a check on a batch's filename shows which of the two the
// run recorded.
constexpr std::string_view kUserName = "tanulók 2026.xlsx";

// A KIR export of `kind` with persons 1..n, clean of findings.
std::vector<testing::FixtureSheet> kir_export(KirKind kind, int persons) {
  std::vector<std::vector<Value>> rows = {testing::kir_header_row(kind)};
  for (int n = 1; n <= persons; ++n) {
    std::vector<Value> row;
    for (const KirColumn& column : column_map(kind)) {
      // The end date stays empty because the sample person is active, and an active person with an
      // end date is a finding.
      row.push_back(column.field == "relationship_end_date"
                        ? Value()
                        : testing::kir_sample_value(kind, column.field, n));
    }
    rows.push_back(std::move(row));
  }
  return {{"Oldal1", std::move(rows)}};
}

class ImportRunTest : public ::testing::Test {
 protected:
  // Makes `path` the pending upload of `key`, uploaded under the name kUserName, as an accepted upload
  // leaves it.
  void make_pending(std::string_view key, const std::filesystem::path& path) {
    // The two settings are written in a session that ends here; run reads them in another one, so
    // make_pending must come before it.
    Session session = db_.session();
    _set_setup_setting(session, pending_import_setting_key(key), path.string());
    _set_setup_setting(session, pending_import_name_setting_key(key), kUserName);
  }

  std::filesystem::path stored_kir_export(KirKind kind, int persons) {
    // The name is fixed, so a second call in one test overwrites the first workbook. The pending
    // path then leads to the new content.
    const std::filesystem::path path = files_.path() / "20260105_120000_stored.xlsx";
    testing::write_xlsx(path, kir_export(kind, persons));
    return path;
  }

  std::filesystem::path stored_bytes(const std::string& bytes) {
    const std::filesystem::path path = files_.path() / "20260105_120000_stored.xlsx";
    // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
    // statement, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  ImportRunOutcome run(std::string_view key, ImportStrategy strategy = ImportStrategy::none,
                       bool replacing = false, std::optional<std::int64_t> year = std::nullopt,
                       std::function<void(Session&, const ImportRunOutcome&)> alongside = nullptr) {
    // Each run gets a new session, bound to the fixture's year unless a test names another. The
    // check after the run holds for failures as well as successes: no transaction may stay open,
    // whatever the outcome.
    Session session = db_.session(year.value_or(db_.year()));
    ImportRunOutcome outcome =
        run_import(session, {std::string(key), strategy, replacing, "before the test", std::move(alongside)});
    EXPECT_FALSE(session.in_transaction()) << "nothing is left pending";
    return outcome;
  }

  // How many committed rows global setting `key` has with exactly `value`, with any value when none.
  std::int64_t committed_settings(std::string_view key, std::optional<std::string_view> value = {}) const {
    // Key and value go into the SQL text as they are, so they must hold no single quote.
    std::string sql = "SELECT count(*) FROM app_settings WHERE key = '" + std::string(key) + "'";
    if (value) sql += " AND value = '" + std::string(*value) + "'";
    return db_.committed_count(sql);
  }

  // Row counts of the tables an import writes, committed state.
  std::map<std::string, std::int64_t> data_counts() const {
    std::map<std::string, std::int64_t> counts;
    for (const TableDef& t : schema_tables()) {
      // Settings are left out of the comparison of data; committed_settings looks at them one key
      // at a time.
      if (t.name == "app_settings") continue;
      counts[t.name] = db_.committed_count("SELECT count(*) FROM " + t.name);
    }
    return counts;
  }

  std::vector<ImportBatch> batches() {
    Session session = db_.session();
    std::vector<ImportBatch> out;
    // Ordered by id, so the first element is the oldest batch.
    for (const Row& row : session.select(Query(require_table("import_batches")).order_by("id")))
      out.push_back(from_row<ImportBatch>(row.values()));
    return out;
  }

  RegistryDatabase db_{/*setup_completed=*/false};
  testing::TempAppHome home_;
  testing::TempDir files_;
};

TEST_F(ImportRunTest, AKirExportIsImportedUnderTheUsersFileNameAfterABackupAndMarksTheYear) {
  make_pending("student", stored_kir_export(KirKind::student, 2));

  const ImportRunOutcome outcome = run("student");

  ASSERT_EQ(outcome.status, ImportRunStatus::imported) << outcome.message;
  EXPECT_EQ(outcome.upload_name, kUserName);
  EXPECT_EQ(outcome.batch.filename, kUserName);
  EXPECT_EQ(outcome.batch.status, "Importálva");
  EXPECT_EQ(outcome.counts, (ImportRunCounts{2, 0, 0, std::nullopt, 0, 2}));
  ASSERT_THAT(batches(), SizeIs(1));
  EXPECT_EQ(batches()[0].filename, kUserName) << "the stored batch is renamed too";
  EXPECT_EQ(db_.committed_count("SELECT count(*) FROM students"), 2);
  // One run makes one backup, while the refusals further down expect none.
  EXPECT_THAT(list_backup_files(), SizeIs(1));
  Session session = db_.session();
  // Only the mark of the imported kind is set: a student export completes the student step and
  // leaves the employee step open.
  EXPECT_TRUE(selected_school_year_workspace(session)->ktan_import_completed);
  EXPECT_FALSE(selected_school_year_workspace(session)->kped_import_completed);
}

TEST_F(ImportRunTest, TheReplaceStrategyRemovesThePersonsTheNewFileNoLongerHas) {
  make_pending("student", stored_kir_export(KirKind::student, 3));
  ASSERT_EQ(run("student").status, ImportRunStatus::imported);
  // Overwrites the stored workbook with one person, so both runs below see a file that lacks
  // persons 2 and 3.
  make_pending("student", stored_kir_export(KirKind::student, 1));

  const ImportRunOutcome merged = run("student");
  ASSERT_EQ(merged.status, ImportRunStatus::imported);
  EXPECT_EQ(db_.committed_count("SELECT count(*) FROM students"), 3) << "the default keeps them";

  // No new make_pending comes before this run: the upload is still pending after the merge, and
  // the same one-person file is taken again. Only the strategy differs, so the drop from three
  // students to one is its effect.
  const ImportRunOutcome replaced = run("student", ImportStrategy::replace);
  ASSERT_EQ(replaced.status, ImportRunStatus::imported);
  EXPECT_EQ(db_.committed_count("SELECT count(*) FROM students"), 1);
}

// Every run that does not import changes nothing of the data; before the backup it makes none. A
// replacement leaves the trace of its failed attempt, but for a closed school year and a missing file.
struct Refusal {
  const char* name;
  std::string key;
  // The pending file: a KIR export of this kind, these bytes, or (neither) a path that names no file.
  std::optional<KirKind> export_of;
  std::optional<std::string> bytes;
  // Passed on to the run. It decides whether a refusal leaves a failed batch behind, not whether
  // data changes.
  bool replacing;
  bool pending;  // false: no pending upload at all
  // Empty means the fixture's year; 9999 stands for a year that does not exist.
  std::optional<std::int64_t> year;
  ImportRunStatus status;
  std::string code;
  std::string message;
  // Filled only where the run recognises a KIR export in a file meant for a generic source.
  std::string recognized_label;
};

// Joins the import fixture to the table of refusals, so each row gets its own database,
// application home and files.
class ImportRunRefusals : public ImportRunTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImportRunRefusals, ChangeNothingAndSayWhy) {
  const Refusal& row = GetParam();
  if (row.pending) {
    if (row.export_of) {
      make_pending(row.key, stored_kir_export(*row.export_of, 1));
    } else if (row.bytes) {
      make_pending(row.key, stored_bytes(*row.bytes));
    } else {
      // The path is recorded but no file is written there, which must end as if nothing were
      // pending.
      make_pending(row.key, files_.path() / "gone.xlsx");
    }
  }
  // Taken after the upload is recorded, so that what follows measures the run alone.
  const auto before = data_counts();

  bool called = false;
  const ImportRunOutcome outcome = run(row.key, ImportStrategy::none, row.replacing, row.year,
                                       [&](Session&, const ImportRunOutcome&) { called = true; });

  EXPECT_FALSE(called) << "the caller's writes go only with an import";
  EXPECT_EQ(outcome.status, row.status) << outcome.message;
  EXPECT_EQ(outcome.code, row.code);
  EXPECT_EQ(outcome.message, row.message);
  EXPECT_EQ(outcome.recognized_label, row.recognized_label);
  EXPECT_THAT(list_backup_files(), IsEmpty());
  // Two rows of the table meet this: the damaged workbook with replacing set, and the KIR export
  // for a generic source. The missing file and the unknown year also have replacing set, but their
  // statuses leave no trace.
  const bool traced = row.replacing && (row.status == ImportRunStatus::refused_file ||
                                        row.status == ImportRunStatus::wrong_kind);
  auto after = data_counts();
  if (traced) {
    ASSERT_THAT(batches(), SizeIs(1));
    EXPECT_EQ(batches()[0].status, FAILED_BATCH_STATUS);
    EXPECT_EQ(batches()[0].filename, kUserName) << "listed under the user's name";
    EXPECT_EQ(outcome.upload_name, kUserName);
    // Taking the one trace row off lets the whole map be compared at once. A change in the row
    // count of another table would still show.
    after["import_batches"] -= 1;
  }
  EXPECT_EQ(after, before);
}

// An xlsx file is a zip archive, and plain text is not one, so the workbook cannot be opened.
const std::string kNotAWorkbook = "ez nem egy Excel-fájl";

// The lambda at the end names each case after its row. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, ImportRunRefusals,
    ::testing::Values(Refusal{"DamagedWorkbook", "student", std::nullopt, kNotAWorkbook, false, true,
                              std::nullopt, ImportRunStatus::refused_file, "corrupted_workbook",
                              "Az Excel-fájl nem olvasható vagy sérült.", ""},
                      Refusal{"DamagedWorkbookReplacing", "student", std::nullopt, kNotAWorkbook, true, true,
                              std::nullopt, ImportRunStatus::refused_file, "corrupted_workbook",
                              "Az Excel-fájl nem olvasható vagy sérült.", ""},
                      Refusal{"KirExportOfTheOtherKind", "student", KirKind::employee, std::nullopt, false,
                              true, std::nullopt, ImportRunStatus::refused_file, "wrong_import_type",
                              "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl "
                              "alkalmazotti exportnak tűnik.",
                              ""},
                      Refusal{"KirExportForAGenericSource", "kreta_students", KirKind::student, std::nullopt,
                              true, true, std::nullopt, ImportRunStatus::wrong_kind, "wrong_import_type", "",
                              "KIR tanuló export"},
                      Refusal{"PendingFileGone", "student", std::nullopt, std::nullopt, true, true,
                              std::nullopt, ImportRunStatus::no_pending_file, "", "", ""},
                      Refusal{"NothingPending", "employee", std::nullopt, std::nullopt, true, false,
                              std::nullopt, ImportRunStatus::no_pending_file, "", "", ""},
                      Refusal{"NoSchoolYear", "student", KirKind::student, std::nullopt, true, true, 9999,
                              ImportRunStatus::workspace_refusal, "WORKSPACE_NOT_FOUND", "", ""}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A fault after the import's own work, before the commit (the batches named after the user's file):
// rolled back whole, told as a failure whose text is for the log, and a replacement leaves its trace.
TEST_F(ImportRunTest, AFaultBeforeTheCommitIsRolledBackAndAFailedReplacementLeavesItsTrace) {
  {
    Session session = db_.session();
    // The trigger makes the renaming of the import source fail, a step that comes after the rows
    // are written. RAISE(ABORT) fails the statement with the given text, which the test looks for
    // in the outcome. It sits on import_sources and not on import_batches, so the failed attempt's
    // trace can still carry the user's file name.
    session.execute_unscoped_sql(
        "CREATE TRIGGER refuse_naming BEFORE UPDATE OF filename ON import_sources BEGIN SELECT RAISE(ABORT, "
        "'the controller failed'); END");
    session.commit();
  }
  make_pending("student", stored_kir_export(KirKind::student, 2));
  const auto before = data_counts();

  const ImportRunOutcome outcome = run("student", ImportStrategy::replace, /*replacing=*/true);

  EXPECT_EQ(outcome.status, ImportRunStatus::failed);
  EXPECT_THAT(outcome.message, HasSubstr("the controller failed"));
  // A backup is a file and no part of the transaction, so the rollback does not remove it.
  EXPECT_THAT(list_backup_files(), SizeIs(1)) << "the backup came before the fault";
  EXPECT_EQ(db_.committed_count("SELECT count(*) FROM students"), 0);
  ASSERT_THAT(batches(), SizeIs(1));
  EXPECT_EQ(batches()[0].status, FAILED_BATCH_STATUS);
  EXPECT_EQ(batches()[0].filename, kUserName);
  auto after = data_counts();
  // The trace of the failed attempt is the one row allowed to remain; without it the counts must
  // equal those from before the run.
  after["import_batches"] -= 1;
  EXPECT_EQ(after, before);
  Session session = db_.session();
  EXPECT_FALSE(selected_school_year_workspace(session)->ktan_import_completed);
}

// The caller's writes that go with an import are made inside the import's transaction, after its work and
// before its one commit: when they run nothing of the import is committed yet, and afterwards both are.
TEST_F(ImportRunTest, TheCallersWritesAreCommittedWithTheImportInItsTransaction) {
  // The second pass runs on the database the first one left. It counts employees, a table the
  // student import does not fill, so zero is still the right count inside the callback.
  for (const auto& [key, kind] :
       {std::pair{"student", KirKind::student}, std::pair{"employee", KirKind::employee}}) {
    SCOPED_TRACE(key);
    make_pending(key, stored_kir_export(kind, 2));
    const std::string table = kind == KirKind::student ? "students" : "employees";
    int calls = 0;
    const ImportRunOutcome outcome = run(
        key, ImportStrategy::none, false, std::nullopt, [&](Session& session, const ImportRunOutcome& seen) {
          // Counted here and checked after the run, because a callback that is not called would
          // skip the checks inside it without failing.
          ++calls;
          EXPECT_EQ(seen.status, ImportRunStatus::imported);
          EXPECT_EQ(seen.batch.filename, kUserName);
          EXPECT_EQ(seen.counts.new_count, 2);
          EXPECT_TRUE(session.in_transaction());
          // Counts committed rows only, so zero while the transaction is open shows that the
          // import's rows are still pending.
          EXPECT_EQ(db_.committed_count("SELECT count(*) FROM " + table), 0)
              << "the import is not committed yet";
          // Written without a commit of its own, which would end the import's transaction early.
          // The import's single commit must carry it.
          _set_setting_without_commit(session, "caller_note", std::string(key) + " " + seen.batch.filename);
        });

    ASSERT_EQ(outcome.status, ImportRunStatus::imported) << outcome.message;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(db_.committed_count("SELECT count(*) FROM " + table), 2);
    // For the first pass the value is "student tanulók 2026.xlsx". The second pass writes the same
    // key with its own value.
    EXPECT_EQ(committed_settings("caller_note", std::string(key) + " " + std::string(kUserName)), 1);
  }
}

// A failure of the caller's writes fails the run: the import is rolled back with them, no batch is told,
// and a replacement leaves its trace as after any other failure.
TEST_F(ImportRunTest, AFailureOfTheCallersWritesRollsTheImportBackWhole) {
  make_pending("student", stored_kir_export(KirKind::student, 2));
  const auto before = data_counts();

  const ImportRunOutcome outcome = run("student", ImportStrategy::replace, /*replacing=*/true, std::nullopt,
                                       [](Session& session, const ImportRunOutcome&) {
                                         // The note is written before the throw, so the check on
                                         // caller_note below shows that a write already made is
                                         // undone too.
                                         _set_setting_without_commit(session, "caller_note", "written");
                                         throw std::runtime_error("the caller's write failed");
                                       });

  EXPECT_EQ(outcome.status, ImportRunStatus::failed);
  EXPECT_THAT(outcome.message, HasSubstr("the caller's write failed"));
  // An id of 0 is that of a batch not stored. The outcome must not name one that the rollback has
  // removed.
  EXPECT_EQ(outcome.batch.id, 0) << "no batch is told";
  EXPECT_EQ(outcome.counts, ImportRunCounts{});
  EXPECT_EQ(committed_settings("caller_note"), 0);
  EXPECT_EQ(db_.committed_count("SELECT count(*) FROM students"), 0);
  ASSERT_THAT(batches(), SizeIs(1));
  EXPECT_EQ(batches()[0].status, FAILED_BATCH_STATUS);
  auto after = data_counts();
  after["import_batches"] -= 1;
  EXPECT_EQ(after, before);
  Session session = db_.session();
  EXPECT_FALSE(selected_school_year_workspace(session)->ktan_import_completed);
}

}  // namespace
}  // namespace dorvas
