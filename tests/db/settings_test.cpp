/*
 * Checks how settings rows are given defaults, read, written and committed, and how a session
 * takes its school year from them. Tests put rows in place through a separate connection, run the
 * settings functions on a session, then either ask the session again or look through the
 * committed_* helpers, which show only what was committed. That split is what tells set_setting,
 * which commits, from write_setting, which leaves its change pending. Rows needed as a starting
 * state are stored before the function under test runs, and each test builds its own database.
 */
#include "app/db/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/core/product_metadata.h"
#include "app/core/time.h"
#include "tests/db/db_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAreArray;
using testing::SchemaDatabase;

// Far in the past, so a row stamped by the code under test cannot be mistaken for one that store()
// left alone.
const std::string kOldStamp = "2000-01-01 00:00:00.000000";

// Writes a settings row directly (committed); a missing value stores NULL.
void store(const SchemaDatabase& db, const std::string& key, std::optional<std::string> value) {
  Connection connection = sqlite_connection(db.path());
  // OR REPLACE lets a test store a key that already has a row, which puts the old stamp back on
  // it.
  connection.execute("INSERT OR REPLACE INTO app_settings (key, value, updated_at) VALUES (?, ?, ?)",
                     {key, value ? Value(*value) : Value{}, kOldStamp});
}

// Gives nullopt both for a missing row and for a NULL value; a test that must tell them apart also
// needs a row count.
std::optional<std::string> committed_value(const SchemaDatabase& db, const std::string& key) {
  const auto rows = db.committed("SELECT value FROM app_settings WHERE key = ?", {key});
  if (rows.empty() || is_null(rows.front().at(0))) return std::nullopt;
  return std::get<std::string>(rows.front().at(0));
}

// The row must exist: front() is called without a check for an empty result.
std::string committed_stamp(const SchemaDatabase& db, const std::string& key) {
  return std::get<std::string>(
      db.committed("SELECT updated_at FROM app_settings WHERE key = ?", {key}).front().at(0));
}

TEST(Settings, FreshDatabaseGetsExactlyTheTenDefaultRowsInOrder) {
  SchemaDatabase db;
  Session session = db.session();
  EXPECT_EQ(ensure_default_settings(session), 10u);
  EXPECT_FALSE(session.in_transaction());  // committed

  std::vector<std::string> keys;
  // The table starts empty, so rowid order is the order in which the defaults were inserted.
  for (const Row& row : db.committed("SELECT key FROM app_settings ORDER BY rowid")) {
    keys.push_back(std::get<std::string>(row.at(0)));
  }
  EXPECT_THAT(keys,
              ElementsAreArray({"setup_completed", "institution_type", "institution_name", "om_identifier",
                                "school_year", "default_export_folder", "timetable_default_validity_start",
                                "timetable_default_validity_end", "timetable_view_date", "app_version"}));
  // A map ignores row order, which is why the keys were checked separately above; equality also
  // fails on an extra or missing key.
  const std::map<std::string, std::string> expected = {
      {"setup_completed", "false"},
      {"institution_type", ""},
      {"institution_name", ""},
      {"om_identifier", ""},
      {"school_year", ""},
      {"default_export_folder", ""},
      {"timetable_default_validity_start", "2026.09.01"},
      {"timetable_default_validity_end", "2027.06.18"},
      {"timetable_view_date", ""},
      {"app_version", APP_VERSION},
  };
  EXPECT_EQ(get_settings(session), expected);
  EXPECT_TRUE(std::regex_match(committed_stamp(db, "app_version"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")));
}

TEST(Settings, SecondRunAddsNoneAndCommitsNothing) {
  SchemaDatabase db;
  {
    Session first = db.session();
    ensure_default_settings(first);
  }
  // Taken between the two runs, so a second run that rewrote the row with the same value would
  // still show in the stamp.
  const std::string stamp = committed_stamp(db, "setup_completed");
  {
    Session second = db.session();
    write_setting(second, "probe", "pending");  // would become durable if the second run committed
    EXPECT_EQ(ensure_default_settings(second), 0u);
  }
  // The second session ended without a commit, so the pending row is gone. Had the run committed,
  // the probe would be found here and the count below would be 11 instead of 10.
  EXPECT_EQ(committed_value(db, "probe"), std::nullopt);
  EXPECT_EQ(db.committed("SELECT count(*) FROM app_settings").front().at(0), Value(std::int64_t{10}));
  EXPECT_EQ(committed_stamp(db, "setup_completed"), stamp);
}

TEST(Settings, StoredValuesAreNeverChangedByTheDefaults) {
  SchemaDatabase db;
  store(db, "institution_name", "");
  store(db, "om_identifier", std::nullopt);
  store(db, "setup_completed", "true");
  store(db, "app_version", "0.9.0");
  Session session = db.session();
  // Ten defaults less the four keys stored above. The empty text and the NULL count as present, so
  // neither is filled in.
  EXPECT_EQ(ensure_default_settings(session), 6u);
  EXPECT_EQ(committed_value(db, "institution_name"), "");
  EXPECT_EQ(committed_value(db, "om_identifier"), std::nullopt);
  EXPECT_EQ(committed_value(db, "setup_completed"), "true");
  EXPECT_EQ(committed_value(db, "app_version"), "0.9.0");
  EXPECT_EQ(committed_stamp(db, "institution_name"), kOldStamp);
  EXPECT_EQ(get_setting(session, "institution_name", "fallback"), "");
}

TEST(Settings, GetSettingGivesTheDefaultOnlyForAMissingRowOrNull) {
  SchemaDatabase db;
  store(db, "empty", "");
  store(db, "null", std::nullopt);
  store(db, "set", "érték");
  Session session = db.session();
  struct Case {
    const char* key;
    std::string expected;
  };
  for (const Case& c :
       {Case{"missing", "fallback"}, Case{"null", "fallback"}, Case{"empty", ""}, Case{"set", "érték"}}) {
    EXPECT_EQ(get_setting(session, c.key, "fallback"), c.expected) << c.key;
  }
  // Without a third argument the fallback is empty text.
  EXPECT_EQ(get_setting(session, "missing"), "");
}

TEST(Settings, SetSettingInsertsOrChangesStampsAndCommits) {
  SchemaDatabase db;
  Session session = db.session();
  set_setting(session, "institution_name", "Példa Iskola");
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(committed_value(db, "institution_name"), "Példa Iskola");

  store(db, "institution_name", "Példa Iskola");  // same value, old stamp
  // Read after store() and before the write, so the new stamp must lie at or after it, while the
  // stored stamp from 2000 would fail. The comparison allows equality because both times may fall
  // in the same microsecond.
  const DateTime before = now_utc();
  set_setting(session, "institution_name", "Példa Iskola");
  const auto stamp = parse_stored_datetime(committed_stamp(db, "institution_name"));
  // Stops the test before an empty optional is dereferenced.
  ASSERT_TRUE(stamp);
  EXPECT_GE(*stamp, before);  // an unchanged value still counts as a change

  write_setting(session, "other", "pending");
  set_setting(session, "institution_name", "Új név");  // commits what was pending too
  // Nothing is left to undo if set_setting committed; had it left the writes pending, this would
  // drop them and both checks below would fail.
  session.rollback();
  EXPECT_EQ(committed_value(db, "other"), "pending");
  EXPECT_EQ(committed_value(db, "institution_name"), "Új név");
}

TEST(Settings, TwoWritesOfOneKeyLeaveOneRowWithTheLastValue) {
  SchemaDatabase db;
  Session session = db.session();
  write_setting(session, "k", "first");
  // The first write is still uncommitted here, so the second has to find the pending row and
  // change it rather than add another.
  write_setting(session, "k", "second");
  session.commit();
  EXPECT_EQ(db.committed("SELECT count(*) FROM app_settings WHERE key = 'k'").front().at(0),
            Value(std::int64_t{1}));
  EXPECT_EQ(committed_value(db, "k"), "second");
}

TEST(Settings, GetSettingsGivesNullAsEmptyTextAndIncludesComposedKeys) {
  SchemaDatabase db;
  store(db, "null", std::nullopt);
  store(db, "school_year_workspace:3:import_last_message", "kész");
  Session session = db.session();
  // Only the stored rows are expected: reading does not add defaults. A NULL comes back as empty
  // text here, whereas get_setting gives the caller's fallback for it.
  const std::map<std::string, std::string> expected = {
      {"null", ""}, {"school_year_workspace:3:import_last_message", "kész"}};
  EXPECT_EQ(get_settings(session), expected);
}

// The three nested optionals describe the rows to store; pinned and migration_required are what
// the session should hold afterwards.
struct PinCase {
  const char* behaviour;
  std::optional<std::optional<std::string>> selected;  // nullopt: no row; inner nullopt: NULL value
  std::optional<std::optional<std::string>> current;
  std::optional<std::optional<std::string>> migration_state;
  std::optional<std::int64_t> pinned;
  std::optional<std::string> migration_required;
};

// The selected id is used if it is all ASCII digits once blanks are trimmed and fits 64 bits;
// otherwise the current id is tried under the same rule, and failing both nothing is pinned. So
// "7a" with current "3" pins 3, while "-7" with "+3" pins nothing. The twenty-digit id exceeds the
// signed 64-bit maximum of 9223372036854775807 and falls back to 3.
TEST(RequestSession, PinsTheSelectedElseTheCurrentSchoolYear) {
  using S = std::optional<std::string>;
  const std::vector<PinCase> cases = {
      {"selected missing, current 3", std::nullopt, S("3"), std::nullopt, 3, std::nullopt},
      {"selected empty, current 3", S(""), S("3"), std::nullopt, 3, std::nullopt},
      {"selected null, current 3", S(std::nullopt), S("3"), std::nullopt, 3, std::nullopt},
      {"selected 7 wins over current", S("7"), S("3"), std::nullopt, 7, std::nullopt},
      {"blanks around the id are removed", S(" 7\t"), std::nullopt, std::nullopt, 7, std::nullopt},
      {"neither key set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"selected with letters gives way to current", S("7a"), S("3"), std::nullopt, 3, std::nullopt},
      {"current with letters pins nothing", std::nullopt, S("x3"), std::nullopt, std::nullopt, std::nullopt},
      {"signs are not digits", S("-7"), S("+3"), std::nullopt, std::nullopt, std::nullopt},
      {"non-ASCII digits are not digits", S("\u0663"), std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"an id beyond 64 bits is no id", S("99999999999999999999"), S("3"), std::nullopt, 3, std::nullopt},
      {"recorded migration state", std::nullopt, std::nullopt, S("ambiguous_unassigned_data"), std::nullopt,
       "ambiguous_unassigned_data"},
      {"blank migration state", S("7"), std::nullopt, S("  "), 7, std::nullopt},
      {"null migration state", S("7"), std::nullopt, S(std::nullopt), 7, std::nullopt},
  };
  for (const PinCase& c : cases) {
    // A new database for each case, so a row stored for one cannot decide the next.
    SchemaDatabase db;
    // The outer optional decides whether a row is written at all; the dereferenced inner one may
    // still be empty, which stores NULL.
    if (c.selected) store(db, "selected_school_year_workspace_id", *c.selected);
    if (c.current) store(db, "current_school_year_workspace_id", *c.current);
    if (c.migration_state) store(db, "school_year_workspace_migration_state", *c.migration_state);
    Session session = db.session();
    pin_request_session(session);
    EXPECT_EQ(session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID), c.pinned) << c.behaviour;
    // Checks presence apart from the value: with no valid id the key must be absent, not set to an
    // empty value.
    EXPECT_EQ(session.info().contains(info_keys::SCHOOL_YEAR_WORKSPACE_ID), c.pinned.has_value())
        << c.behaviour;
    // Recorded text is passed on unchanged, while a missing, NULL or blank state leaves nothing to
    // read.
    EXPECT_EQ(session.info().text(info_keys::WORKSPACE_MIGRATION_REQUIRED), c.migration_required)
        << c.behaviour;
  }
}

}  // namespace
}  // namespace dorvas
