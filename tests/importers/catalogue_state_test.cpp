/*
 * Tests how stored import batches and sources become the state of each card in the import
 * catalogue, along with the smaller queries behind it. A case writes its rows through helpers that
 * commit at once, then opens a session and asks for cards, the newest or successful batch, the
 * active source or the ready ids. A batch carries the outcome of an attempt and a source can point
 * to the batch it came from, so cases combine the two with differing statuses, times, counts or
 * years.
 */
#include "app/importers/catalogue_state.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "app/db/school_year_workspaces.h"
#include "app/db/session_info.h"
#include "app/db/settings.h"
#include "app/importers/source_queries.h"
#include "app/models/schema.h"
#include "tests/support/db_fixture.h"

namespace dorvas {
namespace {

DateTime at(unsigned day, unsigned hour = 8) { return DateTime{Date{2026, 9, day}, hour, 0, 0, 0}; }

// The defaults describe a successful import with 10 of 12 rows taken, so a case names just the
// fields that matter to it. Designated initialisers must follow the order of the fields here;
// moving a field breaks the calls.
struct BatchRow {
  std::string key;
  std::string status = "Importálva";
  std::int64_t imported = 10;
  std::int64_t rows = 12;
  DateTime created = at(1);
  std::optional<std::int64_t> year;  // the fixture's year unless set otherwise by `unassigned`
  bool unassigned = false;
  bool project = false;
};

struct SourceRow {
  std::string key;
  std::optional<std::int64_t> batch;
  std::string status = "Importálva";
  std::int64_t rows = 12;
  DateTime created = at(1);
  std::optional<std::int64_t> year;
  bool unassigned = false;
  bool project = false;
};

// A database with the whole schema, two school years and a timetable project. The queries run through
// sessions with the program's school-year scope policy, and through bare pinned sessions without any
// policy, where the queries' own school-year predicate alone confines them.
class CatalogueStateTest : public ::testing::Test {
 protected:
  // project_ is a timetable workspace in the first year; rows tied to it share the year but are
  // not global, which the queries have to leave out. The commit makes all three rows available to
  // the sessions opened later.
  CatalogueStateTest() {
    Session seed = db_.unscoped_session();
    year_ = testing::add_school_year(seed, "2026/2027");
    other_year_ = testing::add_school_year(seed, "2025/2026");
    project_ = seed.insert(require_table("timetable_workspaces"),
                           {{"school_year_workspace_id", year_}, {"name", std::string("Órarend")}});
    seed.commit();
  }

  // A session with the scope policy, pinned to `year` (nullopt: not pinned).
  Session session(std::optional<std::int64_t> year) const { return db_.session(year); }
  Session session() const { return session(year_); }
  // A session without a scope policy, pinned to `year`.
  Session bare_session(std::int64_t year) const {
    Session s = db_.unscoped_session();
    s.info().set(info_keys::SCHOOL_YEAR_WORKSPACE_ID, year);
    return s;
  }

  // unassigned wins over year: it gives a null year. Otherwise a row without a year of its own
  // goes to year_, so the three outcomes are null, the given year and the first year.
  Value year_of(bool unassigned, const std::optional<std::int64_t>& year) const {
    if (unassigned) return Value{};
    return year.value_or(year_);
  }

  std::int64_t add_batch(const BatchRow& row) {
    Session s = db_.unscoped_session();
    const std::int64_t id = s.insert(require_table("import_batches"),
                                     {{"school_year_workspace_id", year_of(row.unassigned, row.year)},
                                      {"workspace_id", row.project ? Value{project_} : Value{}},
                                      {"export_type", row.key},
                                      {"filename", row.key + ".xlsx"},
                                      {"stored_path", "/uploads/" + row.key + ".xlsx"},
                                      {"row_count", row.rows},
                                      {"imported_count", row.imported},
                                      {"status", row.status},
                                      {"created_at", row.created}});
    s.commit();
    return id;
  }

  std::int64_t add_source(const SourceRow& row) {
    Session s = db_.unscoped_session();
    const std::int64_t id = s.insert(require_table("import_sources"),
                                     {{"school_year_workspace_id", year_of(row.unassigned, row.year)},
                                      {"workspace_id", row.project ? Value{project_} : Value{}},
                                      {"import_batch_id", row.batch ? Value{*row.batch} : Value{}},
                                      {"source_key", row.key},
                                      {"source_name", row.key},
                                      {"filename", row.key + ".xlsx"},
                                      {"stored_path", "/uploads/" + row.key + ".xlsx"},
                                      {"row_count", row.rows},
                                      {"status", row.status},
                                      {"created_at", row.created}});
    s.commit();
    return id;
  }

  // A successful import of `key`: its batch and its source.
  std::int64_t add_import(const std::string& key, DateTime created = at(1), std::int64_t imported = 10) {
    // The batch goes in first because the source stores its id. Both get the same creation time;
    // imported reaches the batch alone, and the source keeps its default of 12 rows.
    const std::int64_t batch = add_batch({.key = key, .imported = imported, .created = created});
    add_source({.key = key, .batch = batch, .created = created});
    return batch;
  }

  // Flattens the groups into a map of copied cards, so the result does not depend on the vector
  // passed in. If a key came twice, emplace would keep the first card.
  static std::map<std::string, ImportCardState> by_key(const std::vector<ImportGroupState>& groups) {
    std::map<std::string, ImportCardState> cards;
    for (const ImportGroupState& group : groups) {
      for (const ImportCardState& card : group.cards) cards.emplace(std::string(card.card->key), card);
    }
    return cards;
  }

  testing::SchemaDatabase db_;
  std::int64_t year_ = 0;
  std::int64_t other_year_ = 0;
  std::int64_t project_ = 0;
};

TEST_F(CatalogueStateTest, ACardNeverImportedShowsNoImportWithZeroCounts) {
  Session s = session();
  const std::vector<ImportGroupState> groups = registry_groups(s);
  ASSERT_EQ(groups.size(), IMPORT_GROUPS.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g].name, IMPORT_GROUPS[g].name);
    EXPECT_EQ(groups[g].description, IMPORT_GROUPS[g].description);
    ASSERT_EQ(groups[g].cards.size(), IMPORT_GROUPS[g].cards.size());
    for (std::size_t c = 0; c < groups[g].cards.size(); ++c) {
      const ImportCardState& card = groups[g].cards[c];
      SCOPED_TRACE(card.card->key);
      // Compares addresses: a state points at the catalogue's own card, not at a copy, so the
      // pointer stays valid after the state is copied.
      EXPECT_EQ(card.card, &IMPORT_GROUPS[g].cards[c]);
      EXPECT_EQ(card.current_status, "Nincs import");
      EXPECT_EQ(card.imported_count, 0);
      EXPECT_EQ(card.row_count, 0);
      EXPECT_FALSE(card.batch || card.latest_attempt || card.active_source || card.last_import_at);
      EXPECT_FALSE(card.is_done);
      EXPECT_FALSE(card.has_error);
    }
  }
}

TEST_F(CatalogueStateTest, ASuccessfulImportIsDoneWithTheActiveBatchsCounts) {
  // 25 and 27 differ from the helpers' defaults, and the source keeps 12 rows, so a card that took
  // its counts from the source would show 12 instead of 27.
  const std::int64_t batch = add_batch({.key = "student", .imported = 25, .rows = 27, .created = at(2)});
  add_source({.key = "student", .batch = batch, .created = at(2)});
  Session s = session();
  // The card is copied out because the map is a temporary that is gone after this line; a
  // reference to it would dangle.
  const ImportCardState card = by_key(registry_groups(s)).at("student");
  ASSERT_TRUE(card.batch);
  EXPECT_EQ(card.batch->id, batch);
  EXPECT_EQ(card.latest_attempt->id, batch);
  EXPECT_EQ(card.current_status, "Importálva");
  EXPECT_EQ(card.last_import_at, at(2));
  EXPECT_EQ(card.imported_count, 25);
  EXPECT_EQ(card.row_count, 27);
  EXPECT_TRUE(card.is_done);
  EXPECT_FALSE(card.has_error);
}

// The card keeps two batches apart. The newest attempt, on day 3, sets the status and the error
// flag; the batch behind the active source, from day 2, keeps the card done.
TEST_F(CatalogueStateTest, AFailedLatestAttemptAfterASuccessIsDoneAndInError) {
  const std::int64_t good = add_import("kreta_students", at(2));
  add_batch({.key = "kreta_students",
             .status = "Feldolgozás sikertelen",
             .imported = 0,
             .rows = 0,
             .created = at(3)});
  Session s = session();
  const ImportCardState card = by_key(registry_groups(s)).at("kreta_students");
  EXPECT_EQ(card.current_status, "Feldolgozás sikertelen");
  EXPECT_EQ(card.batch->id, good);
  EXPECT_TRUE(card.is_done);
  EXPECT_TRUE(card.has_error);
}

TEST_F(CatalogueStateTest, AnActiveSourceWhoseBatchFailedFallsBackToTheNewestSuccessfulBatch) {
  const std::int64_t older = add_batch({.key = "kirstat_full", .created = at(1)});
  // The status says Importálva, but with 0 imported rows the batch does not count as successful.
  // The active source points to it, so the card takes the newest successful batch instead, the one
  // from day 1.
  const std::int64_t empty = add_batch({.key = "kirstat_full", .imported = 0, .created = at(2)});
  add_source({.key = "kirstat_full", .batch = empty, .created = at(2)});
  // A source without a batch falls back the same way; without any successful batch the card is not done.
  add_source({.key = "guardian_contacts", .batch = std::nullopt, .created = at(2)});
  Session s = session();
  const auto cards = by_key(registry_groups(s));
  EXPECT_EQ(cards.at("kirstat_full").batch->id, older);
  EXPECT_TRUE(cards.at("kirstat_full").is_done);
  // An active source alone does not make a card done. With no batch under this key there is
  // nothing to fall back to, and the status, which comes from the newest batch, stays Nincs
  // import.
  const ImportCardState& guardian = cards.at("guardian_contacts");
  EXPECT_TRUE(guardian.active_source);
  EXPECT_FALSE(guardian.batch);
  EXPECT_FALSE(guardian.is_done);
  EXPECT_EQ(guardian.current_status, "Nincs import");
}

// The fallback to a successful batch applies only when there is an active source. Here the
// source's status rules it out, so the card has no batch and counts 0, although the status still
// shows the newest attempt's Importálva.
TEST_F(CatalogueStateTest, WithoutAnActiveSourceThereIsNoActiveBatch) {
  // A successful batch whose only source never landed.
  add_batch({.key = "employee", .created = at(1)});
  add_source({.key = "employee", .status = "Nem felismerhető", .created = at(1)});
  Session s = session();
  const ImportCardState card = by_key(registry_groups(s)).at("employee");
  EXPECT_FALSE(card.active_source);
  EXPECT_FALSE(card.batch);
  EXPECT_FALSE(card.is_done);
  EXPECT_EQ(card.current_status, "Importálva");
  EXPECT_EQ(card.imported_count, 0);
}

TEST_F(CatalogueStateTest, TheNewestRowIsTheLatestCreatedWithTiesToTheHigherId) {
  add_batch({.key = "student", .status = "Importálva", .created = at(5)});
  const std::int64_t tie = add_batch({.key = "student", .status = "Importálva hibákkal", .created = at(5)});
  add_batch({.key = "student", .status = "Nem felismerhető", .created = at(4)});  // newer id, older time
  Session s = session();
  EXPECT_EQ(latest_batch(s, "student")->id, tie);
  EXPECT_EQ(_latest_successful_batch(s, "student")->id, tie);

  // For sources the same order applies, but among ready ones: the day 7 source is the newest and
  // is passed over for its status, leaving the two from day 6, where the higher id wins.
  const std::int64_t first = add_source({.key = "student", .created = at(6)});
  const std::int64_t second = add_source({.key = "student", .created = at(6)});
  add_source({.key = "student", .status = "Feldolgozás alatt", .created = at(7)});
  EXPECT_EQ(_active_global_source(s, "student")->id, second);
  EXPECT_NE(first, second);
}

// Each case checks the rule both in queries on stored rows and in functions on structs in memory,
// so the two sides cannot drift apart unnoticed.
TEST_F(CatalogueStateTest, StatusTestsNeedTheCaseSensitiveImportPrefixAndPositiveCounts) {
  struct Case {
    const char* status;
    std::int64_t imported;
    bool successful;
  };
  // Imporu differs from the prefix in its last letter, t to u, and sorts directly after everything
  // that starts with Import, so a range comparison with an inclusive upper end would wrongly
  // accept it.
  const Case cases[] = {
      {"Importálva", 1, true},
      {"Importálva hibákkal", 3, true},
      {"Import", 1, true},
      {"Importálva", 0, false},
      {"importálva", 5, false},
      {"Nem felismerhető", 5, false},
      {"Feldolgozás sikertelen", 5, false},
      {"Imporu", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case has its own key, so rows of earlier cases cannot answer for it. The count is part
    // of the key because Importálva occurs with both 1 and 0.
    const std::string key = std::string("case ") + c.status + std::to_string(c.imported);
    const std::int64_t id = add_batch({.key = key, .status = c.status, .imported = c.imported});
    Session s = session();
    const auto found = _latest_successful_batch(s, key);
    EXPECT_EQ(found.has_value(), c.successful);
    EXPECT_EQ(_ready_kir_source(s, key), c.successful);
    ImportBatch batch;
    batch.status = c.status;
    batch.imported_count = c.imported;
    EXPECT_EQ(is_successful_import(batch), c.successful);
    ImportSource source;
    source.status = c.status;
    source.row_count = c.imported;
    EXPECT_EQ(is_ready_source(source), c.successful);
    if (found) {
      EXPECT_EQ(found->id, id);
    }
  }
}

// Every row that must not be seen is newer than the day 1 import, so letting one through would
// change the card's status or times. They fall outside in three ways: another year, a timetable
// project, or no year at all.
TEST_F(CatalogueStateTest, QueriesSeeOnlyGlobalRowsOfTheSchoolYear) {
  add_import("kreta_employees", at(1));
  add_batch({.key = "kreta_employees", .status = "Nem felismerhető", .created = at(9), .year = other_year_});
  add_source({.key = "kreta_employees", .status = "Importálva", .created = at(9), .year = other_year_});
  add_batch({.key = "kreta_employees", .status = "Feldolgozás alatt", .created = at(9), .project = true});
  add_source({.key = "kreta_employees", .status = "Importálva", .created = at(9), .project = true});
  add_batch({.key = "kreta_employees", .status = "Importálva", .created = at(8), .unassigned = true});

  // The same answers are required with the policy and without it, so the queries cannot lean on
  // the policy for the year.
  for (const bool with_policy : {true, false}) {
    SCOPED_TRACE(with_policy ? "scope policy" : "predicate alone");
    Session s = with_policy ? session() : bare_session(year_);
    const ImportCardState card = by_key(registry_groups(s)).at("kreta_employees");
    EXPECT_EQ(card.current_status, "Importálva");
    EXPECT_EQ(card.latest_attempt->created_at, at(1));
    EXPECT_EQ(card.active_source->created_at, at(1));
    EXPECT_TRUE(card.is_done);

    Session other = with_policy ? session(other_year_) : bare_session(other_year_);
    EXPECT_EQ(latest_batch(other, "kreta_employees")->status, "Nem felismerhető");
    EXPECT_EQ(_active_global_source(other, "kreta_employees")->created_at, at(9));
  }
  Session s = session();
  // app_settings is not a table this scope can be built for, so the call throws instead of
  // returning a condition.
  EXPECT_THROW(_global_school_year_scope(s, require_table("app_settings")), std::invalid_argument);
}

TEST_F(CatalogueStateTest, WithNoSchoolYearPinnedOrSelectedOnlyRowsWithoutOneAreSeen) {
  add_import("kreta_students", at(1));
  add_batch({.key = "kreta_students", .status = "Nem felismerhető", .created = at(8), .unassigned = true});
  // The scope policy reads every year for an unpinned session; the predicate narrows it.
  Session unpinned = session(std::nullopt);
  // The unassigned batch from day 8 answers, and the import of the first year stays hidden, its
  // source included: without a year the condition is a null test, not the absence of a test.
  EXPECT_EQ(latest_batch(unpinned, "kreta_students")->created_at, at(8));
  EXPECT_FALSE(_active_global_source(unpinned, "kreta_students"));
  EXPECT_EQ(_global_school_year_scope(unpinned, require_table("import_batches")).op, Op::is_null);
}

TEST_F(CatalogueStateTest, AnUnpinnedSessionFollowsTheStoredSelection) {
  add_import("kreta_students", at(1));
  add_batch({.key = "kreta_students",
             .status = "Feldolgozás sikertelen",
             .imported = 0,
             .created = at(3),
             .year = other_year_});
  {
    Session s = db_.unscoped_session();
    set_setting(s, setting_keys::SELECTED_SCHOOL_YEAR_WORKSPACE_ID, std::to_string(other_year_));
  }
  Session unpinned = session(std::nullopt);
  EXPECT_EQ(latest_batch(unpinned, "kreta_students")->status, "Feldolgozás sikertelen");
  // The first query resolves the stored selection and leaves it in the session's info, so the
  // session is pinned from then on.
  EXPECT_EQ(unpinned.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), other_year_);
  EXPECT_FALSE(_active_global_source(unpinned, "kreta_students"));
}

// Three more rows share the key kreta_students but are left out for 0 rows, another year and a
// project. Without a key the generic sources are searched together, which adds guardian_contacts,
// while kirstat_full fails on its status.
TEST_F(CatalogueStateTest, ReadySourceIdsNeedRowsAndCoverTheGenericKeysWhenNoKeyIsGiven) {
  const std::int64_t students = add_source({.key = "kreta_students"});
  const std::int64_t guardians = add_source({.key = "guardian_contacts", .status = "Importálva hibákkal"});
  add_source({.key = "kreta_students", .rows = 0});
  add_source({.key = "kirstat_full", .status = "Nem felismerhető"});
  add_source({.key = "student"});  // a KIR export is not a generic source
  add_source({.key = "kreta_students", .year = other_year_});
  add_source({.key = "kreta_students", .project = true});
  Session s = session();
  EXPECT_EQ(_ready_global_source_ids(s, "kreta_students"), (std::vector<std::int64_t>{students}));
  EXPECT_EQ(_ready_global_source_ids(s), (std::vector<std::int64_t>{students, guardians}));
  EXPECT_TRUE(_ready_global_source_ids(s, "kirstat_full").empty());
}

// employee has a successful batch with its source, while student has only a failed batch.
// kreta_students is ready through a source that has no batch, and kirstat_full is not, since its
// source has 0 rows. Keys with nothing stored are still listed as not ready, so the list keeps its
// length and order.
TEST_F(CatalogueStateTest, ComparisonReadinessListsTheKirExportsThenTheComparedSources) {
  add_import("employee");
  add_source({.key = "kreta_students"});
  add_source({.key = "kirstat_full", .rows = 0});
  add_batch({.key = "student", .status = "Feldolgozás sikertelen", .imported = 0});
  Session s = session();
  std::vector<std::tuple<std::string, std::string, bool>> readiness;
  for (const ComparisonSourceReadiness& r : comparison_source_readiness(s)) {
    readiness.emplace_back(r.key, r.label, r.ready);
  }
  EXPECT_EQ(readiness, (std::vector<std::tuple<std::string, std::string, bool>>{
                           {"student", "KIR tanulói export (ktan)", false},
                           {"employee", "KIR alkalmazotti export (kped)", true},
                           {"kreta_students", "KRÉTA Tanulók tanügyi adatai", true},
                           {"kirstat_full", "KRÉTA KIR-STAT teljes export", false},
                           {"guardian_contacts", "KRÉTA gondviselői elérhetőségek", false},
                           {"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai", false},
                       }));
}

}  // namespace
}  // namespace dorvas
