/*
 * Covers how timetable targets are found: from imported class and group headers, by name, by id,
 * for lesson cards, and as the parent class of a group. The fixture holds two projects whose
 * targets differ in one respect each, such as being inactive, technical, renamed or of the other
 * project, so a wrong filter shows up as a wrong id. Names are matched by a key that ignores case,
 * dots and spaces, hence the rules on which target wins when several share it. Further tests cover
 * the legacy class and group names and the recording of a data issue.
 */
#include "app/services/timetable/targets/target_lookups.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/services/timetable/schedule_target_test_support.h"

namespace dorvas {
namespace {

using testing::ScheduleTargetTest;

class TargetLookupsTest : public ScheduleTargetTest {
 protected:
  void SetUp() override {
    ScheduleTargetTest::SetUp();
    Session s = session();
    project_ = add_project(s, "Órarend");
    other_ = add_project(s, "Másik");
    class_a_ = add_target(s, project_, "class", "9.A");
    // The fifth argument is the parent class; the legacy names of this group are later taken from
    // it.
    group_a_ = add_target(s, project_, "split_group", "9.A angol", class_a_);
    tenth_first_ = add_target(s, project_, "class", "10.A");
    // Has the same key as "10.A" but a later id and an earlier place in name order, so the tests
    // can tell which of the two rules a lookup follows.
    tenth_second_ = add_target(s, project_, "class", "10 a");
    // The last argument makes the target inactive.
    inactive_ = add_target(s, project_, "class", "9.C", std::nullopt, false);
    foreign_ = add_target(s, other_, "class", "9.D");
    elective_ = add_target(s, project_, "group", "Fakultáció");
    technical_ = add_target(s, project_, "technical_group", "Technikai");
    renamed_ = add_target(s, project_, "split_group", "9.B német");
    // Only the name changes; the KRÉTA name stays "9.B német", so the target can be looked up by
    // either text.
    s.update_row(require_table("schedule_targets"), renamed_, {{"name", "Német haladó"}});
    s.update_row(require_table("schedule_targets"), technical_, {{"is_technical", true}});
    s.commit();
  }

  std::int64_t project_ = 0, other_ = 0, class_a_ = 0, group_a_ = 0, tenth_first_ = 0, tenth_second_ = 0,
               inactive_ = 0, foreign_ = 0, elective_ = 0, technical_ = 0, renamed_ = 0;
};

TEST_F(TargetLookupsTest, ImportedHeadersResolveGroupFirstThenClassThenAnyTarget) {
  Session s = session();
  // The maps are built once and shared by all the cases. They hold active targets of one project,
  // technical ones included.
  const ScheduleTargetLookups maps = _schedule_target_lookups(s, project_);
  struct Case {
    const char* class_header;
    const char* group_header;
    std::optional<std::int64_t> target;
  };
  // Shows the fallbacks: for "9 a" with "Összesen" the group header leads to no target, so the
  // class header decides, and its key equals that of "9.A". A group header that names nothing
  // known does not spoil a good class header, but with no class header beside it the result is
  // empty.
  const Case cases[] = {
      {"9.A", "9.A angol", group_a_},
      {"9.A", "", class_a_},
      {"9.A", "Csoport", class_a_},
      {"9 a", "Összesen", class_a_},
      {"9.A", "Ismeretlen", class_a_},
      {"", "9.A", class_a_},           // a group header that names a class: any target of that name
      {"Fakultáció", "", elective_},   // a class header that names a group
      {"10.A", "", tenth_first_},      // two classes of one key: the lower id
      {"", "Német haladó", renamed_},  // by name as well as by KRÉTA name
      {"", "Technikai", technical_},   // technical targets included
      {"9.C", "", std::nullopt},       // inactive
      {"9.D", "", std::nullopt},       // another project's
      {"", "Osztály", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const ScheduleTarget* found = _resolve_schedule_target_cached(c.class_header, c.group_header, maps);
    // A null pointer is turned into nullopt, so that found and not found are compared in one
    // expectation.
    EXPECT_EQ(found ? std::optional<std::int64_t>(found->id) : std::nullopt, c.target)
        << c.class_header << " / " << c.group_header;
  }
  // The project has eight targets; the inactive "9.C" is left out, which leaves 7.
  EXPECT_EQ(maps.by_id.size(), 7u);
}

TEST_F(TargetLookupsTest, LookupsByNameByIdAndForCards) {
  Session s = session();
  static constexpr std::string_view kClass[] = {"class"};
  static constexpr std::string_view kGroups[] = {"group", "split_group"};
  EXPECT_EQ(_target_by_name(s, "9 A", kClass, project_)->id, class_a_);
  // An empty list of types allows any type, unlike in count_active_targets_of, where it matches
  // nothing.
  EXPECT_EQ(_target_by_name(s, "9.a ANGOL", {}, project_)->id, group_a_);
  // The name exists, but only as a split_group, so asking for classes finds nothing.
  EXPECT_FALSE(_target_by_name(s, "9.A angol", kClass, project_));
  EXPECT_EQ(_target_by_name(s, "német haladó", kGroups, project_)->id, renamed_);
  EXPECT_FALSE(_target_by_name(s, "9.C", {}, project_));
  // Nothing is left of this text to match by, and that gives no target instead of an arbitrary
  // one.
  EXPECT_FALSE(_target_by_name(s, " - ", {}, project_));

  const auto by_id = _target_by_id_map(s, project_);
  EXPECT_EQ(by_id.size(), 7u);
  EXPECT_TRUE(by_id.contains(technical_));

  std::vector<std::string> classes;
  for (const ScheduleTarget& target : _class_targets(s, project_)) classes.push_back(target.kreta_name);
  EXPECT_EQ(classes, (std::vector<std::string>{"10 a", "10.A", "9.A"}));       // character-code order
  EXPECT_EQ(_find_parent_class_id(s, "10.A matek", project_), tenth_second_);  // "10 a" comes first
  EXPECT_EQ(_find_parent_class_id(s, "9.A angol", project_), class_a_);

  std::vector<TimetableLessonCard> cards(5);
  // One card each for an active target, an inactive one, one of the other project, an unknown id
  // and no target at all. Only the first two may get an entry.
  const std::optional<std::int64_t> targets[] = {class_a_, inactive_, foreign_, 99999, std::nullopt};
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // Card ids run from 1 to 5 and are the keys of the resulting map: card 2 carries inactive_, so
    // "9.C" is expected under 2.
    cards[i].id = static_cast<std::int64_t>(i) + 1;
    cards[i].schedule_target_id = targets[i];
  }
  const auto map = card_target_map(s, cards, project_);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(1).kreta_name, "9.A");
  EXPECT_EQ(map.at(2).kreta_name, "9.C");
  // A card keeps its target even after that target is made inactive, although the name lookups
  // pass over such targets.
  EXPECT_FALSE(map.at(2).is_active);
}

// A target by name is the first of the whole ordered list of active targets whose name or KRÉTA name
// matches: the lookup reads only the names, and must pick that same one wherever several match, a type
// is asked or a target is of no list.
TEST_F(TargetLookupsTest, ATargetByNameIsTheFirstMatchOfTheWholeOrderedList) {
  Session s = session();
  // Only dots and spaces set this name apart from "10.A", so it would turn up in the case without
  // a project if a null project matched rows that have none.
  add_target(s, std::nullopt, "class", "10 .A");  // of no project: never among the project's
  // By name alone "10 A" would come before "10 a", as a capital sorts before a small letter. The
  // type is compared first, and "class" precedes "group", so the class still wins when no type is
  // asked.
  const std::int64_t same_key_group = add_target(s, project_, "group", "10 A");
  s.commit();
  static constexpr std::string_view kClass[] = {"class"};
  static constexpr std::string_view kGroups[] = {"group", "split_group"};
  static constexpr std::string_view kTechnical[] = {"technical_group"};
  struct Case {
    const char* name;
    std::span<const std::string_view> types;
    std::optional<std::int64_t> project;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"10.A", {}, project_, tenth_second_},  // three of one key: by type text, then "10 a" before "10.A"
      {"10 a", kClass, project_, tenth_second_},
      {"10.a", kGroups, project_, same_key_group},
      {"10.A", {}, std::nullopt, std::nullopt},  // no project named: the session's, which has none
      {"9.A", {}, std::nullopt, std::nullopt},
      {"Német haladó", {}, project_, renamed_},
      {"9.B német", kGroups, project_, renamed_},
      {"Technikai", kTechnical, project_, technical_},
      {"9.C", {}, project_, std::nullopt},  // inactive
      {"9.D", {}, project_, std::nullopt},  // another project's
      {"9.D", {}, other_, foreign_},
      {"", {}, project_, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference result: the full list is loaded and searched. It is kept in a local because
    // by_name hands back a pointer.
    const ActiveTargets whole = active_targets(s, c.project);
    const ScheduleTarget* listed = whole.by_name(c.name, c.types);
    const std::optional<ScheduleTarget> found = _target_by_name(s, c.name, c.types, c.project);
    // Has to stop the test on a mismatch, as the comparison below dereferences listed whenever
    // found is set.
    ASSERT_EQ(found.has_value(), listed != nullptr);
    if (found) {
      // Compares whole rows, not just ids: a lookup that searches by names must still return the
      // complete target.
      EXPECT_EQ(*found, *listed);
    }
    // The fixed expectation guards against both ways of searching being wrong in the same manner.
    EXPECT_EQ(found ? std::optional<std::int64_t>(found->id) : std::nullopt, c.want);
  }
}

// The pair holds the class name first and the group name second. A class fills only the first; a
// group takes it from its parent, and the passed value counts only when there is no parent. That
// value is tidied: "  11.B   esti " becomes "11.B esti", and "-" becomes no name.
TEST_F(TargetLookupsTest, LegacyNamesOfATarget) {
  Session s = session();
  const ScheduleTargetLookups maps = _schedule_target_lookups(s, project_);
  EXPECT_EQ(_target_legacy_names_cached(maps.by_id.at(class_a_), Value("x"), maps.by_id),
            (LegacyNames{"9.A", std::nullopt}));
  EXPECT_EQ(_target_legacy_names_cached(maps.by_id.at(group_a_), Value("régi"), maps.by_id),
            (LegacyNames{"9.A", "9.A angol"}));
  EXPECT_EQ(_target_legacy_names_cached(maps.by_id.at(elective_), Value("  11.B   esti "), maps.by_id),
            (LegacyNames{"11.B esti", "Fakultáció"}));
  EXPECT_EQ(_target_legacy_names_cached(maps.by_id.at(elective_), Value("-"), maps.by_id),
            (LegacyNames{std::nullopt, "Fakultáció"}));
}

TEST_F(TargetLookupsTest, ATimetableDataIssueIsRecordedFromTheCatalogueAndNotCommitted) {
  Session s = session();
  // The caller passes neither title nor status; both are expected to be filled in by the call. The
  // raw value is kept as imported, with no normalized form.
  const DataQualityIssue issue = _add_timetable_data_issue(s, "timetable_unresolved_schedule_target",
                                                           "Kritikus", "group_name", Value("12.X angol"));
  EXPECT_GT(issue.id, 0);
  EXPECT_EQ(issue.entity_type, "timetable");
  EXPECT_EQ(issue.entity_id, std::nullopt);
  EXPECT_EQ(issue.check_key, "timetable_unresolved_schedule_target");
  EXPECT_EQ(issue.severity, "Kritikus");
  EXPECT_EQ(issue.title, "Az importált órarendi cél nem található a KRÉTA törzsadatai között");
  EXPECT_EQ(issue.field_name, "group_name");
  EXPECT_EQ(issue.raw_value, "12.X angol");
  EXPECT_EQ(issue.normalized_value, std::nullopt);
  EXPECT_EQ(issue.status, "Hiba");
  // The positive id above shows that the row was inserted, while the committed count is still 0:
  // saving it is up to the caller, together with the rest of its work.
  EXPECT_EQ(db_.committed_count("data_quality_issues"), 0);
}

// Unlike the lookup by name, an inactive target counts as found here. Without a project nothing is
// found, even for an id that exists.
TEST_F(TargetLookupsTest, ATargetByIdIsFoundOnlyInItsProjectActiveOrNot) {
  struct Case {
    std::int64_t id;
    std::optional<std::int64_t> project;
    bool found;
  };
  const Case cases[] = {
      {class_a_, project_, true}, {inactive_, project_, true},     {foreign_, project_, false},
      {foreign_, other_, true},   {class_a_, std::nullopt, false}, {999, project_, false},
  };
  Session s = session();
  for (const Case& c : cases) {
    const std::optional<ScheduleTarget> target = project_target(s, c.id, c.project);
    EXPECT_EQ(target.has_value(), c.found) << c.id;
    if (target) {
      EXPECT_EQ(target->id, c.id);
    }
  }
}

TEST_F(TargetLookupsTest, KretaNamesByIdCoverEveryTargetOfTheProjectOnly) {
  Session s = session();
  const std::map<std::int64_t, std::string> names = target_kreta_names(s, project_);
  // The seven active targets plus the inactive one.
  EXPECT_EQ(names.size(), 8U);
  EXPECT_EQ(names.at(class_a_), "9.A");
  EXPECT_EQ(names.at(inactive_), "9.C");
  EXPECT_EQ(names.at(renamed_), "9.B német");  // the KRÉTA name, not the renamed one
  EXPECT_FALSE(names.contains(foreign_));
  EXPECT_EQ(target_kreta_names(s, other_), (std::map<std::int64_t, std::string>{{foreign_, "9.D"}}));
}

}  // namespace
}  // namespace dorvas
