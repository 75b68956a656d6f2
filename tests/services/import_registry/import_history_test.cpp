/*
 * Checks the reads over a school year's import history: the batches that landed with rows, those
 * among them that belong to no project, their sources, and the facts of each batch. The fixture
 * seeds two school years and one project. Tests write through add, which stores a batch and its
 * import source together, and then call a read on the same year. Creation days set the order that
 * the newest-first reads must return.
 */
#include "app/services/import_registry/import_history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

// A higher day means a newer row; the hour is fixed, so the day alone decides the order.
DateTime day(unsigned d) { return DateTime{{2026, 7, d}, 8, 0, 0, 0}; }

class ImportHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The years go in through an unscoped session and are committed before a session bound to one
    // of them adds the project.
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    other_year_ = testing::add_school_year(seed, "2025/2026");
    seed.commit();
    Session s = db_.session(year_);
    TimetableWorkspace project;
    project.name = "Órarend";
    project_ = s.insert(require_table("timetable_workspaces"), to_insert_values(project));
    s.commit();
  }

  // Filled by position in the tests, so the order of the fields matters: {"jegyzetlen",
  // "employee", "Importálva", 3, 5, false, false} is three rows, day 5, no project, no source
  // naming it.
  struct Batch {
    const char* name;
    std::string type;
    std::string status;
    std::int64_t imported;
    unsigned created;
    bool in_project = false;
    bool recorded = true;  // a source file names the batch
  };

  // Adds `batch` to `year` and returns its id.
  std::int64_t add(Session& s, const Batch& batch) const {
    ImportBatch row;
    // An empty workspace id is what makes a batch global; the source below takes the same value.
    row.workspace_id = batch.in_project ? std::optional(project_) : std::nullopt;
    row.export_type = batch.type;
    row.filename = std::string(batch.name) + ".xlsx";
    row.stored_path = "/tárolt/" + row.filename;
    row.status = batch.status;
    row.row_count = row.imported_count = batch.imported;
    row.created_at = day(batch.created);
    // The batch goes in first because its source refers to the new id.
    const std::int64_t id = s.insert(require_table("import_batches"), to_insert_values(row));
    ImportSource source;
    source.workspace_id = row.workspace_id;
    // An unrecorded batch still gets a source row, but one without a batch reference.
    if (batch.recorded) source.import_batch_id = id;
    source.source_key = source.source_name = batch.type;
    source.filename = row.filename;
    source.stored_path = row.stored_path;
    source.status = batch.status;
    source.row_count = batch.imported;
    source.created_at = row.created_at;
    s.insert(require_table("import_sources"), to_insert_values(source));
    return id;
  }

  testing::SchemaDatabase db_;
  std::int64_t year_ = 0, other_year_ = 0, project_ = 0;
};

// Keeps the order of the read, so it suits the tests that check newest first; sorted_names is for
// reads that promise no order.
std::vector<std::string> names(const std::vector<ImportBatch>& batches) {
  std::vector<std::string> out;
  for (const ImportBatch& batch : batches) out.push_back(batch.filename);
  return out;
}

template <class RowType>
std::vector<std::string> sorted_names(const std::vector<RowType>& rows) {
  std::vector<std::string> out;
  for (const RowType& row : rows) out.push_back(row.filename);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ImportHistoryTest, LandedBatchesAreTheYearsImportsWithRowsOfTheAskedKindsNewestFirst) {
  {
    Session s = db_.session(year_);
    for (const Batch& batch : std::vector<Batch>{
             {"régi", "student", "Importálva", 5, 1},
             {"új", "student", "Importálva", 5, 3},
             {"órarendi", "ttf", "Importálva", 9, 2, true},
             {"üres", "student", "Importálva", 0, 4},
             {"hibás", "student", "Hiba", 5, 5},
             {"más fajta", "employee", "Importálva", 5, 6},
         })
      add(s, batch);
    s.commit();
    Session other = db_.session(other_year_);
    // On day 7 this would be the newest student batch, so it would lead the list if the year were
    // not applied.
    add(other, {"másik év", "student", "Importálva", 5, 7});
    other.commit();
  }
  Session s = db_.session(year_);
  EXPECT_EQ(names(landed_batches(s, {Value(std::string("student")), Value(std::string("ttf"))})),
            (std::vector<std::string>{"új.xlsx", "órarendi.xlsx", "régi.xlsx"}));
  // Asking for no kinds gives no batches, not the batches of each kind.
  EXPECT_TRUE(landed_batches(s, {}).empty());
}

TEST_F(ImportHistoryTest, LandedGlobalSourcesAndBatchesLeaveOutProjectsFailuresAndUnrecordedOnes) {
  Session s = db_.session(year_);
  const std::int64_t landed = add(s, {"kész", "student", "Importálva", 5, 1});
  add(s, {"projekté", "ttf", "Importálva", 5, 2, true});
  add(s, {"hibás", "employee", "Hiba", 5, 3});
  add(s, {"üres", "employee", "Importálva", 0, 4});
  // Landed with three rows, so the batch read returns it, but its source names no batch and the
  // source read leaves it out.
  add(s, {"jegyzetlen", "employee", "Importálva", 3, 5, false, false});

  // In no promised order.
  EXPECT_EQ(sorted_names(landed_global_batches(s)),
            (std::vector<std::string>{"jegyzetlen.xlsx", "kész.xlsx"}));
  const std::vector<ImportSource> sources = landed_global_sources(s);
  // The empty batch's source landed too: the batch read decides the rows.
  EXPECT_EQ(sorted_names(sources), (std::vector<std::string>{"kész.xlsx", "üres.xlsx"}));
  for (const ImportSource& source : sources) {
    if (source.filename == "kész.xlsx") {
      EXPECT_EQ(source.import_batch_id, landed);
    }
  }
}

TEST_F(ImportHistoryTest, BatchFactsAreEveryBatchNewestFirst) {
  Session s = db_.session(year_);
  add(s, {"első", "student", "Importálva", 5, 1});
  // A failed batch of a project with no rows: the facts list it all the same, and first, since it
  // is a day newer.
  add(s, {"második", "ttf", "Hiba", 0, 2, true});
  const std::vector<ImportBatchFacts> facts = import_batch_facts(s);
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].filename, "második.xlsx");
  EXPECT_EQ(facts[0].status, "Hiba");
  EXPECT_EQ(facts[0].imported_count, 0);
  EXPECT_EQ(facts[1].filename, "első.xlsx");
  EXPECT_EQ(facts[1].imported_count, 5);
}

}  // namespace
}  // namespace dorvas
