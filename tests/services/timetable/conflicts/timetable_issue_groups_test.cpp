/*
 * Checks how stored conflict rows become the issues a user sees, and how review marks on those
 * issues are kept and counted. Rows are gathered into groups by an identity read from their
 * related key. Each group gets a fingerprint hashed from its type, key, cards and placements, and
 * a mark is that fingerprint stored in a setting of the project. The state then splits the groups
 * into active and reviewed ones, and the summaries count the active ones. The first tests feed
 * handwritten rows to the pure functions, the later ones work on a database that already holds
 * generated conflicts.
 */
#include "app/services/timetable/conflicts/timetable_issue_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/core/crypto.h"
#include "app/db/settings.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using testing::conflict_row;
using ::testing::ElementsAre;
using testing::TimetableProjectTest;

// Reduces groups to their row ids, in the order given, so one ElementsAre checks the order of the
// groups and of the members inside each group together.
std::vector<std::vector<std::int64_t>> member_ids(const std::vector<TimetableIssueGroup>& groups) {
  std::vector<std::vector<std::int64_t>> out;
  for (const TimetableIssueGroup& group : groups) {
    std::vector<std::int64_t> ids;
    for (const TimetableConflict& member : group.members) ids.push_back(member.id);
    out.push_back(ids);
  }
  return out;
}

TEST(TimetableIssueLabels, LabelsFallBackToTheTitleAndThenTheGeneralText) {
  // A known type ignores the title it is given: "Cím" does not show. The title only matters for a
  // type without a label, and the general text only when that title is empty.
  EXPECT_EQ(_conflict_type_label("teacher_collision", "Cím"), "Tanári ütközés");
  EXPECT_EQ(_conflict_type_label("room_conflict"), "Teremütközés");
  EXPECT_EQ(_conflict_type_label("brand_new_type", "Saját cím"), "Saját cím");
  EXPECT_EQ(_conflict_type_label("brand_new_type", ""), "Órarendi ellenőrzés");
}

TEST(TimetableIssueLabels, EveryTypeHasOneCategoryAndUnknownTypesAreOther) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"class_view_possible_student_overlap", "class_overlap"},
      {"group_conflict", "class_overlap"},
      {"missing_room", "room_issue"},
      {"room_collision", "room_issue"},
      {"teacher_collision", "teacher_conflict"},
      {"weekly_hours_mismatch", "hours_mismatch"},
      {"duplicate_placement", "target_issue"},
      {"export_error", "target_issue"},
      {"unknown_subject", "master_data_issue"},
      {"parallel_block_time_mismatch", "other_issue"},
      {"something_else", "other_issue"},
  };
  for (const auto& [type, category] : cases) EXPECT_EQ(_timetable_issue_category(type), category) << type;
  // Every labelled type is listed by exactly one category.
  for (const ConflictTypeLabel& label : CONFLICT_TYPE_LABELS) {
    // Summed over all categories, so a label left out of every list gives 0 and one listed in two
    // gives 2. A new label therefore has to be added to exactly one category as well.
    int listed = 0;
    for (const TimetableIssueCategory& category : TIMETABLE_ISSUE_CATEGORIES) {
      listed += static_cast<int>(
          std::count(category.conflict_types.begin(), category.conflict_types.end(), label.conflict_type));
    }
    EXPECT_EQ(listed, 1) << label.conflict_type;
  }
  // Being reviewable is separate from having a category: weekly_hours_mismatch belongs to
  // hours_mismatch and still cannot be marked from the page.
  EXPECT_TRUE(is_reviewable_conflict_type("missing_room"));
  EXPECT_TRUE(is_reviewable_conflict_type("class_view_possible_student_overlap"));
  EXPECT_FALSE(is_reviewable_conflict_type("weekly_hours_mismatch"));
  EXPECT_FALSE(is_reviewable_conflict_type("unknown_teacher"));
  EXPECT_FALSE(is_reviewable_conflict_type("class_conflict"));
}

TEST(TimetableIssueIdentity, CollisionKeysNeedFourPartsADigitPeriodADayAndAnEntity) {
  struct Case {
    std::string type;
    std::string key;
    std::optional<CollisionIssueIdentity> identity;
  };
  // The parts are week, day, period and entity, split at "|". Whatever follows the fourth part,
  // here the lesson ids, is left out of the identity, which is what lets several pairs of one
  // clash fall together. An empty week is accepted, as in "|Kedd|10|101", but an empty day, period
  // or entity is not, and "3a" is no period. The type has to be a collision of a teacher or a
  // room: the same text under student_collision gives nothing.
  const std::vector<Case> cases = {
      {"teacher_collision", "A|Hétfő|3|minta tanar|11|12",
       CollisionIssueIdentity{"teacher_collision", "A", "Hétfő", 3, "minta tanar"}},
      {"room_conflict", "|Kedd|10|101", CollisionIssueIdentity{"room_conflict", "", "Kedd", 10, "101"}},
      {"teacher_collision", "A|Hétfő|3", std::nullopt},
      {"teacher_collision", "A|Hétfő|3a|minta|1|2", std::nullopt},
      {"teacher_collision", "A||3|minta|1|2", std::nullopt},
      {"teacher_collision", "A|Hétfő|3||1|2", std::nullopt},
      {"teacher_collision", "A|Hétfő||minta|1|2", std::nullopt},
      {"student_collision", "A|Hétfő|3|minta|1|2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_collision_issue_identity(conflict_row(1, c.type, c.key)), c.identity) << c.key;
  }
}

TEST(TimetableIssueIdentity, OverlapKeysAreJsonObjectsWithASlotAndIds) {
  struct Case {
    std::string key;
    std::optional<ClassOverlapIssueIdentity> identity;
  };
  // Ids may be numbers or digit strings; negative and non-numeric ones are dropped and the rest
  // come out in ascending order, so [9, "4", -1, "x"] becomes {4, 9}. One of the two lists may be
  // empty, but not both: ["a"] with no placements leaves no id at all and so no identity. Day and
  // period are required, while the week and the class are read past. Unclosed JSON, an array and a
  // "|" key give no identity either.
  const std::vector<Case> cases = {
      {R"(  {"card_ids": [9, "4", -1, "x"], "day": "Hétfő", "period": 3, "placement_ids": [12, 11],
            "week": "A", "class_target_id": 5})",
       ClassOverlapIssueIdentity{"Hétfő", 3, {4, 9}, {11, 12}}},
      {R"({"card_ids": [], "day": "Hétfő", "period": 3, "placement_ids": [7]})",
       ClassOverlapIssueIdentity{"Hétfő", 3, {}, {7}}},
      {R"({"card_ids": [1], "day": "Hétfő", "placement_ids": [2]})", std::nullopt},
      {R"({"card_ids": [1], "period": 2, "placement_ids": [2]})", std::nullopt},
      {R"({"card_ids": ["a"], "day": "Hétfő", "period": 2, "placement_ids": []})", std::nullopt},
      {R"({"card_ids": [1], "day": "Hétfő", "period": 2)", std::nullopt},
      {"[1, 2]", std::nullopt},
      {"A|Hétfő|3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_class_overlap_issue_identity(conflict_row(1, "student_collision", c.key)), c.identity)
        << c.key;
  }
}

TEST(TimetableIssueGroups, OneTeacherCollisionIsOneGroupWithTheLowerIdAsPrimary) {
  // The rows arrive with the higher id first, so the expected order comes from the grouping and
  // not from the input. The issue id is the id of the primary row, the lowest in the group.
  const auto groups = _canonical_timetable_issue_groups({
      conflict_row(8, "teacher_collision", "A|Hétfő|3|minta tanar|11|12", 2, 12),
      conflict_row(5, "teacher_collision", "A|Hétfő|3|minta tanar|11|12", 1, 11),
  });
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].issue_id(), 5);
  EXPECT_EQ(groups[0].category, "teacher_conflict");
  EXPECT_THAT(member_ids(groups), ElementsAre(ElementsAre(5, 8)));
}

TEST(TimetableIssueGroups, RowsFallToWeakerKeysAndGroupsAreOrderedByLowestId) {
  // The key falls back in steps: first the identity parsed from the related key, then the key text
  // as it stands, and last nothing, which leaves the row alone in its own group. An empty key
  // counts as none, so row 43 stands alone although its type does group by key. Row 20 comes late
  // in the input but joins row 3 through "17", and that group is first because 3 is the lowest id.
  const auto groups = _canonical_timetable_issue_groups({
      // Three lessons of one teacher in one slot: three pairs, six rows, one problem.
      conflict_row(10, "teacher_collision", "A|Kedd|2|minta|21|22", 1, 21),
      conflict_row(11, "teacher_collision", "A|Kedd|2|minta|21|22", 2, 22),
      conflict_row(12, "teacher_collision", "A|Kedd|2|minta|21|23", 1, 21),
      conflict_row(13, "teacher_collision", "A|Kedd|2|minta|21|23", 3, 23),
      conflict_row(14, "teacher_collision", "A|Kedd|2|minta|22|23", 2, 22),
      conflict_row(15, "teacher_collision", "A|Kedd|2|minta|22|23", 3, 23),
      // The same slot in week B is another problem.
      conflict_row(16, "teacher_collision", "B|Kedd|2|minta|21|22", 1, 21),
      conflict_row(3, "target_parent_missing", "17", 4),
      conflict_row(4, "target_parent_missing", "18", 5),
      conflict_row(20, "target_parent_missing", "17", 6),
      // A malformed collision key still groups by the key itself.
      conflict_row(30, "room_collision", "broken", 7),
      conflict_row(31, "room_collision", "broken", 8),
      // Types without a grouping key stand alone, even with equal keys.
      conflict_row(40, "missing_room", std::nullopt, 9, 91),
      conflict_row(41, "weekly_hours_mismatch", "5"),
      conflict_row(42, "weekly_hours_mismatch", "5"),
      conflict_row(43, "target_parent_missing", "", 9),
  });
  EXPECT_THAT(
      member_ids(groups),
      ElementsAre(ElementsAre(3, 20), ElementsAre(4), ElementsAre(10, 11, 12, 13, 14, 15), ElementsAre(16),
                  ElementsAre(30, 31), ElementsAre(40), ElementsAre(41), ElementsAre(42), ElementsAre(43)));
  // Group 5 is row 40, alone because its type has no grouping key. Group 0 holds rows 3 and 20,
  // joined by a key, so it is not marked as its own.
  EXPECT_TRUE(groups[5].own);
  EXPECT_FALSE(groups[0].own);
}

TEST(TimetableIssueGroups, OverlapRowsGroupByTheirSlotAndLessonsNotByClassOrWeek) {
  const std::string a = R"({"card_ids": [1, 2], "class_target_id": 5, "day": "Hétfő", "period": 3,
                            "placement_ids": [11, 12], "week": "A"})";
  const std::string b = R"({"card_ids": [1, 2], "class_target_id": 6, "day": "Hétfő", "period": 3,
                            "placement_ids": [11, 12], "week": "B"})";
  // Rows 1 to 3 differ in class (5 or 6) and week (A or B) but share the day, period, cards and
  // placements, so they are one issue. Row 4 carries the very same key text as row 1 and still
  // stays apart, because the type is part of the group key.
  const auto groups = _canonical_timetable_issue_groups({
      conflict_row(1, "class_view_possible_student_overlap", a, 1, 11, "Figyelmeztetés"),
      conflict_row(2, "class_view_possible_student_overlap", a, 2, 12, "Figyelmeztetés"),
      conflict_row(3, "class_view_possible_student_overlap", b, 1, 11, "Figyelmeztetés"),
      conflict_row(4, "student_collision", a, 1, 11),
  });
  EXPECT_THAT(member_ids(groups), ElementsAre(ElementsAre(1, 2, 3), ElementsAre(4)));
  // The group key is compact JSON: type, day, period, cards, placements. Two keys written with
  // different spacing or id order therefore end as the same text.
  EXPECT_EQ(groups[0].key, R"(["class_view_possible_student_overlap","Hétfő",3,[1,2],[11,12]])");
}

TEST(TimetableIssueFingerprint, IsTheHashOfTheCanonicalTextOfTypeKeyAndIds) {
  // The hash covers exact bytes, so the order of the fields, the spacing and the sorting of the
  // ids all matter: cards 2 and 1 go in as [1,2]. Changing any of these changes every fingerprint,
  // and marks already stored would no longer match their groups.
  const auto collision = _canonical_timetable_issue_groups({
      conflict_row(8, "teacher_collision", "A|Hétfő|3|minta tanár|11|12", 2, 12),
      conflict_row(5, "teacher_collision", "A|Hétfő|3|minta tanár|11|12", 1, 11),
  });
  EXPECT_EQ(_timetable_issue_review_fingerprint(collision.at(0)),
            sha256_hex(
                R"({"card_ids":[1,2],"conflict_type":"teacher_collision",)"
                R"("group_key":["teacher_collision","A","Hétfő",3,"minta tanár"],"placement_ids":[11,12]})"));

  // A key with characters JSON escapes, in a group found by its related key.
  const auto keyed =
      _canonical_timetable_issue_groups({conflict_row(3, "target_parent_missing", "9\"\\Ő\n", 4)});
  // Quote, backslash and newline are escaped while "Ő" stays as plain UTF-8. Escaping it as well
  // would give another text and so another hash.
  EXPECT_EQ(keyed.at(0).key, R"(["target_parent_missing","9\"\\Ő\n"])");
  EXPECT_EQ(_timetable_issue_review_fingerprint(keyed.at(0)),
            sha256_hex(R"({"card_ids":[4],"conflict_type":"target_parent_missing",)"
                       R"("group_key":["target_parent_missing","9\"\\Ő\n"],"placement_ids":[]})"));

  // A group that stands alone has a null group_key, and its card 9 and placement 91 tell it apart.
  // Its row id 40 is not in the text, so a regeneration that writes the same problem under a new
  // row id keeps the fingerprint.
  const auto alone = _canonical_timetable_issue_groups({conflict_row(40, "missing_room", std::nullopt, 9, 91),
                                                        conflict_row(41, "weekly_hours_mismatch", "5")});
  EXPECT_EQ(
      _timetable_issue_review_fingerprint(alone.at(0)),
      sha256_hex(R"({"card_ids":[9],"conflict_type":"missing_room","group_key":null,"placement_ids":[91]})"));
  // Without a key and without ids only the row itself can name the problem.
  EXPECT_EQ(_timetable_issue_review_fingerprint(alone.at(1)),
            sha256_hex(R"({"card_ids":[],"conflict_type":"weekly_hours_mismatch","group_key":null,)"
                       R"("legacy_conflict_id":41,"placement_ids":[]})"));
}

// Fixture for the tests that need stored rows. The conflicts come from the real regeneration, so
// tests that count exact rows delete them first and write their own.
class TimetableReviewMarksTest : public testing::TimetablePagesTest {
 protected:
  // A card of a class the KRÉTA lists do not know, placed without a room: missing_room (reviewable)
  // and the master-data rows of an empty project.
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    add_target(s, 7, "class", "9.A");
    add_card(s, {.id = 4, .target = 7});
    add_placement(s, 40, 4, "Hétfő", 2, "Minden héten", std::nullopt);
    // Has to come after the card and its placement, since the conflicts are worked out from what
    // is stored at this moment.
    regenerate_timetable_conflicts(s, project_);
  }

  // A second project of the year with one teacher clash row, which also names `named` (its card or key).
  std::int64_t other_project_with_a_clash(Session& s, std::pair<std::string, Value> named) {
    const std::int64_t other =
        s.insert(require_table("timetable_workspaces"),
                 {{"name", std::string("Másik")}, {"school_year", std::string("2026/2027")}});
    s.insert(require_table("timetable_conflicts"), {{"workspace_id", other},
                                                    {"severity", std::string("Kritikus")},
                                                    {"conflict_type", std::string("teacher_collision")},
                                                    {"title", std::string("Cím")},
                                                    {"description", std::string("Leírás.")},
                                                    std::move(named)});
    return other;
  }

  // Gives the first group whose primary row has the type, or null. The pointer leads into the
  // caller's vector, so the state it came from has to be kept in a variable for as long as the
  // result is used.
  const TimetableIssueGroup* group_of(const std::vector<TimetableIssueGroup>& groups, std::string_view type) {
    for (const TimetableIssueGroup& group : groups) {
      if (group.primary().conflict_type == type) return &group;
    }
    return nullptr;
  }
};

TEST_F(TimetableReviewMarksTest, AMarkSurvivesRegenerationUntilThePlacementIsReplaced) {
  Session s = session();
  const TimetableIssueState before = _timetable_issue_state(s, project_);
  const TimetableIssueGroup* missing_room = group_of(before.active, "missing_room");
  ASSERT_NE(missing_room, nullptr);
  _set_timetable_issue_reviewed(s, project_, missing_room->review_fingerprint, true);
  EXPECT_THAT(_reviewed_timetable_issue_keys(s, project_), ElementsAre(missing_room->review_fingerprint));

  // Rewrites the project's conflict rows. The mark still finds its group because card 4 and
  // placement 40 are unchanged, and the fingerprint is made from those and not from the row.
  regenerate_timetable_conflicts(s, project_);
  const TimetableIssueState after = _timetable_issue_state(s, project_);
  ASSERT_NE(group_of(after.reviewed, "missing_room"), nullptr);
  EXPECT_EQ(group_of(after.active, "missing_room"), nullptr);
  // Every group is on exactly one of the two sides; none is lost or listed twice.
  EXPECT_EQ(after.active.size() + after.reviewed.size(), after.groups.size());

  s.delete_row(require_table("timetable_placements"), std::int64_t{40});
  // Same card, day, period and missing room, but placement 41 instead of 40. The hashed placement
  // list changes from [40] to [41], so the old mark no longer applies and the issue is open again.
  add_placement(s, 41, 4, "Hétfő", 2, "Minden héten", std::nullopt);
  regenerate_timetable_conflicts(s, project_);
  const TimetableIssueState replaced = _timetable_issue_state(s, project_);
  EXPECT_NE(group_of(replaced.active, "missing_room"), nullptr);
  EXPECT_EQ(group_of(replaced.reviewed, "missing_room"), nullptr);

  // The pointer still leads into `before`, so this clears the mark by the old fingerprint although
  // no current group carries it. Clearing works on the stored list and needs no matching group.
  // The last mark removed leaves an empty list in the setting.
  _set_timetable_issue_reviewed(s, project_, missing_room->review_fingerprint, false);
  EXPECT_TRUE(_reviewed_timetable_issue_keys(s, project_).empty());
  EXPECT_EQ(committed_setting("timetable_reviewed_conflicts:" + std::to_string(project_)), "[]");
}

TEST_F(TimetableReviewMarksTest, AnOverlapMarkEndsWhenALessonJoinsItsSlotWhileAStudentPairStays) {
  Session s = session();
  // Removes the rows written by SetUp, so that the lists of ids expected below are complete.
  s.delete_where(Query(require_table("timetable_conflicts")));
  const std::string two = R"({"card_ids": [1, 2], "class_target_id": 7, "day": "Kedd", "period": 1, )"
                          R"("placement_ids": [11, 12], "week": "A"})";
  const std::string pair = R"({"card_ids": [1, 2], "day": "Kedd", "period": 1, "placement_ids": [11, 12], )"
                           R"("week": "A"})";
  add_conflict(
      s, {.id = 1, .type = "class_view_possible_student_overlap", .card = 1, .placement = 11, .key = two});
  add_conflict(
      s, {.id = 2, .type = "class_view_possible_student_overlap", .card = 2, .placement = 12, .key = two});
  add_conflict(s, {.id = 3, .type = "student_collision", .card = 1, .placement = 11, .key = pair});
  add_conflict(s, {.id = 4, .type = "student_collision", .card = 2, .placement = 12, .key = pair});
  s.commit();
  // The loop binds to a member of the returned state, which keeps the whole temporary alive until
  // the loop ends. Both groups, the class overlap and the student pair, are marked.
  for (const TimetableIssueGroup& group : _timetable_issue_state(s, project_).groups)
    _set_timetable_issue_reviewed(s, project_, group.review_fingerprint, true);

  // A third lesson in the slot: the regeneration writes the class key with all three lessons, and two
  // more student pairs.
  s.delete_where(Query(require_table("timetable_conflicts")));
  const std::string three = R"({"card_ids": [1, 2, 3], "class_target_id": 7, "day": "Kedd", "period": 1, )"
                            R"("placement_ids": [11, 12, 13], "week": "A"})";
  const std::string pair13 = R"({"card_ids": [1, 3], "day": "Kedd", "period": 1, "placement_ids": [11, 13], )"
                             R"("week": "A"})";
  // Gives rows 101 to 103 with placements 11 to 13, one for each lesson, all under the same key.
  for (std::int64_t card : {1, 2, 3})
    add_conflict(s, {.id = 100 + card,
                     .type = "class_view_possible_student_overlap",
                     .card = card,
                     .placement = 10 + card,
                     .key = three});
  add_conflict(s, {.id = 110, .type = "student_collision", .card = 1, .placement = 11, .key = pair});
  add_conflict(s, {.id = 111, .type = "student_collision", .card = 2, .placement = 12, .key = pair});
  add_conflict(s, {.id = 112, .type = "student_collision", .card = 1, .placement = 11, .key = pair13});
  add_conflict(s, {.id = 113, .type = "student_collision", .card = 3, .placement = 13, .key = pair13});
  s.commit();
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  // The class overlap now covers cards [1,2,3] instead of [1,2], so its fingerprint is new and it
  // opens again. The pair of cards 1 and 3 was never marked. The pair of 1 and 2 has new row ids,
  // 110 and 111, but the same key, cards and placements, so its mark still holds.
  EXPECT_THAT(member_ids(state.active), ElementsAre(ElementsAre(101, 102, 103), ElementsAre(112, 113)));
  EXPECT_THAT(member_ids(state.reviewed), ElementsAre(ElementsAre(110, 111)));
}

TEST_F(TimetableReviewMarksTest, AnUnreadableValueIsNoMarksAndTheNextMarkReplacesIt) {
  Session s = session();
  const std::string key = _timetable_reviewed_conflicts_setting_key(project_);
  // Three ways to be unreadable: no JSON at all, JSON that is not a list, and a list without one
  // usable fingerprint. Each has to read as no marks instead of failing, so all groups stay
  // active.
  for (const std::string stored : {"not json", "{\"a\": 1}", "[\"\", 5]"}) {
    set_setting(s, key, stored);
    const TimetableIssueState state = _timetable_issue_state(s, project_);
    EXPECT_TRUE(state.reviewed.empty()) << stored;
    EXPECT_EQ(state.active.size(), state.groups.size()) << stored;
  }
  set_setting(s, key, "not json");
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  const TimetableIssueGroup* missing_room = group_of(state.groups, "missing_room");
  ASSERT_NE(missing_room, nullptr);
  _set_timetable_issue_reviewed(s, project_, missing_room->review_fingerprint, true);
  // The new mark is the only entry, so nothing of the unreadable text is carried over.
  EXPECT_EQ(committed_setting(key), "[\"" + missing_room->review_fingerprint + "\"]");
  // Marks belong to a project, so without one there are none to read.
  EXPECT_TRUE(_reviewed_timetable_issue_keys(s, std::nullopt).empty());
}

TEST_F(TimetableReviewMarksTest, TwoReviewersAtOnceKeepBothMarks) {
  // 64 characters, the length of a SHA-256 in hex, so they have the form of real fingerprints. No
  // group needs to exist for them, since the marks are set directly.
  const std::string first(64, 'a');
  const std::string second(64, 'b');
  // All marks of a project sit in one setting, so adding one means reading the list and writing it
  // back. If two writers both read the old list, the later write would drop the earlier mark. Such
  // an overlap depends on timing, hence the repeated rounds, each starting from an empty list.
  for (int round = 0; round < 20; ++round) {
    {
      Session reset = session();
      set_setting(reset, _timetable_reviewed_conflicts_setting_key(project_), "[]");
    }
    // Each thread opens a session of its own, as two separate requests would, and the session that
    // reset the list is closed before either starts.
    std::thread one([&] {
      Session s = session();
      _set_timetable_issue_reviewed(s, project_, first, true);
    });
    std::thread two([&] {
      Session s = session();
      _set_timetable_issue_reviewed(s, project_, second, true);
    });
    one.join();
    two.join();
    Session check = session();
    // The marks come back in sorted order, so the expectation holds whichever thread wrote first.
    ASSERT_THAT(_reviewed_timetable_issue_keys(check, project_), ElementsAre(first, second)) << round;
  }
}

// A mark posted from the checks page names the group by its issue id and the fingerprint the page showed.
TEST_F(TimetableReviewMarksTest, APostedMarkChangesOnlyTheGroupThePageShowed) {
  Session s = session();
  // A row that exists but whose type cannot be reviewed, for the fourth case.
  add_conflict(s, {.id = 500, .type = "weekly_hours_mismatch", .card = 4});
  s.commit();
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  const TimetableIssueGroup* missing_room = group_of(state.groups, "missing_room");
  ASSERT_NE(missing_room, nullptr);
  const std::int64_t id = missing_room->issue_id();
  const std::string fingerprint = missing_room->review_fingerprint;
  struct Case {
    const char* name;
    std::int64_t issue_id;
    std::string shown;
    bool reviewed;
    IssueReviewMark mark;
    bool marked_after;  // the missing-room group is reviewed afterwards
  };
  // The cases share one stored list and depend on their order. The first sets the mark, the next
  // three are turned away and must leave it as it is, and the last clears it. A fingerprint other
  // than the group's current one is refused even though the issue id exists, because the page may
  // have shown an older group. An empty fingerprint skips that comparison, so the id alone
  // decides.
  const Case cases[] = {
      {"marked", id, fingerprint, true, IssueReviewMark::marked, true},
      {"stale page", id, std::string(64, 'f'), false, IssueReviewMark::gone, true},
      {"no such group", 9999, "", false, IssueReviewMark::gone, true},
      {"not reviewable", 500, "", true, IssueReviewMark::gone, true},
      {"cleared without a fingerprint", id, "", false, IssueReviewMark::marked, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark_issue_group_reviewed(s, c.issue_id, c.shown, c.reviewed), c.mark);
    EXPECT_EQ(_reviewed_timetable_issue_keys(s, project_).contains(fingerprint), c.marked_after);
    // The size shows that no other group was marked by mistake, such as the hours row 500 in the
    // fourth case.
    EXPECT_EQ(_reviewed_timetable_issue_keys(s, project_).size(), c.marked_after ? 1u : 0u);
  }
}

TEST_F(TimetableProjectTest, APostedMarkWithoutAnActiveProjectChangesNothing) {
  const auto before = snapshot();
  Session s = session();
  EXPECT_EQ(mark_issue_group_reviewed(s, 1, "", true), IssueReviewMark::no_project);
  // After the rollback only something the call had committed by itself could make the two
  // snapshots differ.
  s.rollback();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(TimetableReviewMarksTest, TheExportCountLeavesReviewedCriticalGroupsOut) {
  Session s = session();
  s.delete_where(Query(require_table("timetable_conflicts")));
  // Rows 1 and 2 share one key and count as one critical issue. Together with the missing room
  // that makes 2 critical issues out of three critical rows, and row 4 is the one warning.
  add_conflict(
      s, {.id = 1, .type = "teacher_collision", .card = 4, .placement = 40, .key = "A|Hétfő|2|t|40|41"});
  add_conflict(
      s, {.id = 2, .type = "teacher_collision", .card = 5, .placement = 41, .key = "A|Hétfő|2|t|40|41"});
  add_conflict(s, {.id = 3, .type = "missing_room", .card = 4, .placement = 40});
  add_conflict(s, {.id = 4, .type = "technical_target_scheduled", .card = 4, .severity = "Figyelmeztetés"});
  s.commit();
  TimetableSummary summary = _timetable_export_summary(s, project_);
  EXPECT_EQ(summary.critical, 2);
  EXPECT_EQ(summary.warnings, 1);
  // Cards and placements are counted from their own tables, which still hold only what SetUp
  // added. Card 5 and placement 41 exist just as numbers in the conflict rows.
  EXPECT_EQ(summary.cards, 1);
  EXPECT_EQ(summary.placements, 1);

  const TimetableIssueState state = _timetable_issue_state(s, project_);
  // Groups are ordered by their lowest id, so the first is the teacher clash of rows 1 and 2.
  // Marking it takes a whole issue off the critical count, and the missing room remains.
  _set_timetable_issue_reviewed(s, project_, state.groups.at(0).review_fingerprint, true);
  summary = _timetable_export_summary(s, project_);
  EXPECT_EQ(summary.critical, 1);
  EXPECT_EQ(summary.warnings, 1);
  // Without a project: the active one, counted the same way.
  EXPECT_EQ(_timetable_export_summary(s, std::nullopt), summary);
}

// A timetable fresh from its subject distribution has every hour off, every placed lesson without a
// room and findings in its data: those are counted apart from the clashes, and the four parts add up to
// the open issues the checks page lists, a reviewed group leaving its part.
TEST_F(TimetableReviewMarksTest, TheOpenIssuesSplitIntoClashesHoursAndRoomsAndAddUpToTheChecksList) {
  Session s = session();
  s.delete_where(Query(require_table("timetable_conflicts")));
  add_conflict(
      s, {.id = 1, .type = "teacher_collision", .card = 4, .placement = 40, .key = "A|Hétfő|2|t|40|41"});
  add_conflict(
      s, {.id = 2, .type = "teacher_collision", .card = 5, .placement = 41, .key = "A|Hétfő|2|t|40|41"});
  add_conflict(s, {.id = 3, .type = "weekly_hours_mismatch", .key = "7"});
  add_conflict(s, {.id = 4, .type = "weekly_hours_mismatch", .key = "8"});
  add_conflict(s, {.id = 5, .type = "weekly_hours_mismatch", .key = "9"});
  add_conflict(s, {.id = 6, .type = "missing_room", .card = 4, .placement = 40});
  add_conflict(s, {.id = 7, .type = "missing_room", .card = 5, .placement = 41});
  add_conflict(s, {.id = 8, .type = "technical_target_scheduled", .card = 4, .severity = "Figyelmeztetés"});
  s.commit();

  TimetableSummary summary = timetable_issue_summary(s, project_, group_keys_);
  EXPECT_EQ(summary.collisions, 1);  // the clash pair as one issue
  EXPECT_EQ(summary.hours_mismatches, 3);
  EXPECT_EQ(summary.rooms_missing, 2);
  EXPECT_EQ(summary.data_findings, 1);  // the technical group, which clashes with nothing
  // 1 clash, 3 hours, 2 rooms and 1 data finding make 7. Severity cuts the same 7 in another way:
  // 6 critical and 1 warning.
  EXPECT_EQ(summary.issues, 7);
  EXPECT_EQ(summary.critical, 6);
  EXPECT_EQ(summary.warnings, 1);
  EXPECT_EQ(summary.issues, static_cast<std::int64_t>(_timetable_issue_state(s, project_).active.size()));

  const TimetableIssueState state = _timetable_issue_state(s, project_);
  const auto room = std::find_if(state.groups.begin(), state.groups.end(), [](const TimetableIssueGroup& g) {
    return g.primary().conflict_type == "missing_room";
  });
  ASSERT_NE(room, state.groups.end());
  // Rows 6 and 7 have the same type but are separate groups with different cards and placements,
  // so their fingerprints differ and marking one leaves the other open.
  _set_timetable_issue_reviewed(s, project_, room->review_fingerprint, true);
  summary = timetable_issue_summary(s, project_, group_keys_);
  EXPECT_EQ(summary.rooms_missing, 1);
  EXPECT_EQ(summary.collisions, 1);
  EXPECT_EQ(summary.hours_mismatches, 3);
  EXPECT_EQ(summary.data_findings, 1);
  EXPECT_EQ(summary.issues, 6);
  EXPECT_EQ(summary.issues, static_cast<std::int64_t>(_timetable_issue_state(s, project_).active.size()));
  // The export guards with the very same count.
  EXPECT_EQ(_timetable_export_summary(s, project_), summary);
}

// Without review marks the header counts every group once by its lowest row, without reading the rows
// whole: rows whose related keys differ in text but name one problem are one issue, rows that stand
// alone are one issue each, and an issue's severity is its lowest row's.
TEST_F(TimetableReviewMarksTest, EveryGroupCountsOnceByItsLowestRowAsTheChecksListGroupsThem) {
  Session s = session();
  s.delete_where(Query(require_table("timetable_conflicts")));
  const std::string overlap =
      R"({"card_ids": [1, 2], "day": "Kedd", "period": 1, "placement_ids": [11, 12]})";
  const std::string same_overlap = R"({"placement_ids":[12,11],"period":1,"day":"Kedd","card_ids":[2,1]})";
  // The rows below name no card or placement; grouping and counting here need only the type, the
  // key and the severity.
  struct Row {
    std::int64_t id;
    std::string type;
    std::optional<std::string> key;
    std::string severity = "Kritikus";
  };
  const std::vector<Row> rows = {
      // One teacher in one slot with three lessons: three pairs, one problem; its lowest row warns.
      {1, "teacher_collision", "A|Hétfő|2|t|40|41", "Figyelmeztetés"},
      {2, "teacher_collision", "A|Hétfő|2|t|40|42"},
      {3, "teacher_collision", "A|Hétfő|2|t|41|42"},
      {4, "teacher_collision", "B|Hétfő|2|t|40|41"},
      // One slot's overlap written twice in other orders, and a key that is no overlap.
      {5, "student_collision", overlap},
      {6, "student_collision", same_overlap},
      {7, "student_collision", "{broken"},
      {8, "student_collision", "{broken"},
      {9, "room_collision", "broken", "Figyelmeztetés"},
      {10, "room_collision", "broken"},
      // Alone: no key, an empty key, a type that keys nothing.
      {11, "target_parent_missing", ""},
      {12, "target_parent_missing", ""},
      {13, "teacher_collision", std::nullopt},
      {14, "weekly_hours_mismatch", "5"},
      {15, "weekly_hours_mismatch", "5"},
      {16, "missing_room", std::nullopt, "Figyelmeztetés"},
      {17, "technical_target_scheduled", std::nullopt, "Információ"},
      // A later row of the first group.
      {18, "teacher_collision", "A|Hétfő|2|t|40|43"},
  };
  for (const Row& row : rows)
    add_conflict(s, {.id = row.id, .type = row.type, .key = row.key, .severity = row.severity});
  // Another project's row of the same group counts there, not here.
  const std::int64_t other = other_project_with_a_clash(s, {"related_key", std::string("A|Kedd|1|t|1|2")});
  s.commit();

  // The expected summary is built the long way, from the full groups, on top of the plain row
  // counts. The function under test has to reach the same figures without loading whole rows, so a
  // change in how groups form must reach both paths.
  TimetableSummary expected = timetable_row_counts(s, project_);
  for (const TimetableIssueGroup& group : _timetable_issue_state(s, project_).active) {
    ++expected.issues;
    const TimetableConflict& primary = group.primary();
    // Only the primary row's severity counts. Row 1 warns while rows 2, 3 and 18 are critical, so
    // their group is a warning. A severity that is neither of the two, like that of row 17, still
    // counts as an issue but in neither column.
    if (primary.severity == "Kritikus") ++expected.critical;
    if (primary.severity == "Figyelmeztetés") ++expected.warnings;
    if (primary.conflict_type == "weekly_hours_mismatch") {
      ++expected.hours_mismatches;
    } else if (primary.conflict_type == "missing_room") {
      ++expected.rooms_missing;
    } else if (primary.conflict_type.ends_with("_collision")) {
      ++expected.collisions;
    } else {
      ++expected.data_findings;
    }
  }
  const TimetableSummary summary = timetable_issue_summary(s, project_, group_keys_);
  EXPECT_EQ(summary, expected);
  // The groups above, written out: {1,2,3,18} {4} {5,6} {7,8} {9,10} and the seven alone.
  EXPECT_EQ(summary.issues, 12);
  EXPECT_EQ(summary.warnings, 3);
  // The primary rows 4, 5, 7, 11, 12, 13, 14 and 15. With the warnings 1, 9 and 16 that makes 11,
  // and row 17 is the twelfth issue with neither severity.
  EXPECT_EQ(summary.critical, 8);
  EXPECT_EQ(summary.hours_mismatches, 2);
  EXPECT_EQ(summary.rooms_missing, 1);
  // The five groups with several rows or a week of their own, and row 13, which is a teacher
  // collision without a key and so stands alone.
  EXPECT_EQ(summary.collisions, 6);
  EXPECT_EQ(summary.data_findings, 3);  // the two lone parent rows and the technical group
  EXPECT_EQ(timetable_issue_summary(s, other, group_keys_).issues, 1);
  // The keys this count kept serve the next count as keys new to it would.
  EXPECT_EQ(timetable_issue_summary(s, project_, group_keys_), summary);
  IssueGroupKeys fresh;
  EXPECT_EQ(timetable_issue_summary(s, project_, fresh), summary);
}

// The keys a count keeps are the group keys themselves, on the first call and every later one, and past
// their bound they are forgotten, never wrong.
TEST(IssueGroupKeys, GiveEachRowItsGroupKeyFirstAndLaterAndPastTheirBound) {
  const auto row = [](std::string type, std::string key) {
    TimetableConflict conflict;
    conflict.conflict_type = std::move(type);
    conflict.related_key = std::move(key);
    return conflict;
  };
  const std::vector<TimetableConflict> rows = {
      row("teacher_collision", "A|Hétfő|2|t|40|41"),
      row("teacher_collision", "A|Hétfő|2|t|40|42"),
      row("room_collision", "broken"),
      row("student_collision",
          R"({"card_ids": [1, 2], "day": "Kedd", "period": 1, "placement_ids": [11, 12]})"),
      row("student_collision", R"({"placement_ids":[12,11],"period":1,"day":"Kedd","card_ids":[2,1]})"),
  };
  IssueGroupKeys keys;
  // Compares each kept key with one worked out afresh by issue_group_key. A failed ASSERT inside
  // the lambda ends only that pass, not the whole test.
  const auto expect_every_key = [&] {
    for (const TimetableConflict& conflict : rows) {
      const std::optional<std::string> expected =
          issue_group_key(conflict.conflict_type, conflict.related_key);
      ASSERT_TRUE(expected) << *conflict.related_key;
      EXPECT_EQ(keys.of(conflict), *expected) << *conflict.related_key;
    }
  };
  expect_every_key();
  // The second pass asks for the same rows again, so it also checks the answers that were kept
  // from the first.
  expect_every_key();
  EXPECT_EQ(keys.of(rows[0]), keys.of(rows[1]));  // three lessons of one teacher: one problem
  EXPECT_EQ(keys.of(rows[3]), keys.of(rows[4]));  // one overlap written in two orders
  // Each number gives a new key text, which fills the store past its bound, although all of them
  // name one problem, teacher t on Kedd in week C. The pass after it shows that the first rows
  // still get the right keys even if theirs had been forgotten meanwhile.
  for (int i = 0; i < 20001; ++i) keys.of(row("teacher_collision", "C|Kedd|3|t|" + std::to_string(i) + "|9"));
  expect_every_key();
}

TEST_F(TimetableReviewMarksTest, CardsWithARealClashAreThoseAStoredClashRowNames) {
  Session s = session();
  s.delete_where(Query(require_table("timetable_conflicts")));
  add_conflict(s, {.id = 1, .type = "teacher_collision", .card = 4, .placement = 40});
  add_conflict(s, {.id = 2, .type = "student_collision", .card = 5});
  add_conflict(s, {.id = 3, .type = "missing_room", .card = 6});          // no clash
  add_conflict(s, {.id = 4, .type = "room_collision", .placement = 40});  // names no card
  add_conflict(s, {.id = 5, .type = "duplicate_placement", .card = 4});
  // Named by card this time and read back in the same session, so no commit is needed. Card 8 must
  // appear only for its own project. No such card is ever created, so the answer comes from the
  // conflict rows alone.
  const std::int64_t other = other_project_with_a_clash(s, {"lesson_card_id", 8});
  EXPECT_EQ(cards_with_actual_conflicts(s, project_), (std::set<std::int64_t>{4, 5}));
  EXPECT_EQ(cards_with_actual_conflicts(s, other), (std::set<std::int64_t>{8}));
}

}  // namespace
}  // namespace dorvas
