/*
 * Checks the texts, facts and editor links built from stored timetable conflict rows, along with
 * status badges and per-card issue summaries. Apart from the status test, which works on in-memory
 * rows, the tests seed a session with cards, placements and conflict rows, run a builder for the
 * project and compare the result with exact Hungarian strings and percent-encoded URLs. A conflict
 * key is text that can carry a slot, a class, placements or an assignment id, so the ids written
 * into a key have to agree with the ids seeded around it.
 */
#include "app/app/timetable/issue_details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app/timetable/project_rows.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TimetableIssueDetailsTest : public testing::TimetablePagesTest {
 protected:
  // Runs the detail builder over every conflict row of the project, with no separate row list as
  // third argument. Tests that explain a single row pass the full list there instead, so that the
  // row's partners are still at hand.
  std::vector<ConflictDetailRow> details_of_all(Session& s) {
    return _timetable_conflict_detail_rows(s, project_conflict_rows(s, project_), std::nullopt, project_);
  }

  // Looks a row up by issue id, so the assertions do not depend on the order of the result. The
  // reference points into the caller's vector, which must outlive it; a temporary vector needs a
  // copy of the row.
  const ConflictDetailRow& detail(const std::vector<ConflictDetailRow>& rows, std::int64_t id) {
    for (const ConflictDetailRow& row : rows) {
      if (row.issue_id == id) return row;
    }
    // Throwing ends the test with a readable message when the builder drops a row, where returning
    // a reference would have nothing to refer to.
    throw std::logic_error("no detail row " + std::to_string(id));
  }

  // Inserts the teaching assignment that a weekly hours conflict points to by id in its key. The
  // subject is fixed to Fizika, which the expected card and target text relies on.
  std::int64_t add_assignment(Session& s, std::int64_t id, double hours, std::optional<std::int64_t> target) {
    return s.insert(require_table("timetable_teaching_assignments"),
                    {{"id", id},
                     {"workspace_id", project_},
                     {"teacher_name", std::string("Minta Tanár")},
                     {"subject_name", std::string("Fizika")},
                     {"schedule_target_id", opt(target)},
                     {"weekly_hours", hours}});
  }

  std::string value_of(const ConflictDetailRow& row, std::string_view label) {
    for (const IssueFact& fact : row.metadata) {
      if (fact.label == label) return fact.value;
    }
    return "<none>";
  }
};

TEST_F(TimetableIssueDetailsTest, WeeklyHoursCountHalfWeeksAndShowASignedDifference) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  struct Case {
    double expected;
    std::vector<std::string> weeks;
    std::string summary;
    std::string difference;
  };
  // A weekly placement counts as 1 hour and one in Hét A or Hét B as 0.5. The first case gives 1 +
  // 0.5 + 0.5 = 2 against 3 expected, so -1; the second gives 0.5 + 1 + 1 = 2.5 against 2, so
  // +0.5. An exact match still carries a sign, +0, and whole numbers print without decimals.
  const std::vector<Case> cases = {
      {3, {"Minden héten", "Hét A", "Hét B"}, "TTF: 3 óra · elhelyezve: 2 óra", "-1"},
      {2, {"Hét A", "Minden héten", "Minden héten"}, "TTF: 2 óra · elhelyezve: 2.5 óra", "+0.5"},
      {1.5, {"Hét B", "Minden héten"}, "TTF: 1.5 óra · elhelyezve: 1.5 óra", "+0"},
      {4, {}, "TTF: 4 óra · elhelyezve: 0 óra", "-4"},
  };
  // Runs on across all cases, so the eight cards get ids 1 to 8, placements 101 to 108 and periods
  // 1 to 8. Restarting it per case would repeat ids and put several lessons in one Monday slot.
  std::int64_t next = 1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::int64_t assignment = add_assignment(s, 50 + i, cases[i].expected, 7);
    for (const std::string& week : cases[i].weeks) {
      const std::int64_t card = add_card(s, {.id = next, .target = 7, .assignment = assignment});
      add_placement(s, 100 + next, card, "Hétfő", next, week);
      ++next;
    }
    // Ids 10 to 13 follow the case index, which is how the check loop below finds its row again.
    // The key is only the assignment id as text, and the row names no card or placement, in line
    // with the empty jump link expected later.
    add_conflict(s, {.id = static_cast<std::int64_t>(10 + i),
                     .type = "weekly_hours_mismatch",
                     .key = std::to_string(assignment),
                     .title = "Heti óraszám eltérés",
                     .description = "Eredeti leírás."});
  }
  // An assignment that no longer exists keeps the row's own texts.
  add_conflict(s, {.id = 20, .type = "weekly_hours_mismatch", .key = "999", .title = "Heti óraszám eltérés"});
  const std::vector<ConflictDetailRow> rows = details_of_all(s);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ConflictDetailRow& row = detail(rows, 10 + i);
    EXPECT_EQ(row.summary, cases[i].summary);
    EXPECT_EQ(value_of(row, "Eltérés"), cases[i].difference) << cases[i].summary;
    EXPECT_EQ(value_of(row, "Kártya / cél"), "Fizika · 9.A");
    EXPECT_EQ(row.full_description, "Eredeti leírás.");
    EXPECT_EQ(row.jump_url, "");
    // The type label is a wording of its own and differs from the stored title, Heti óraszám
    // eltérés.
    EXPECT_EQ(row.type_label, "Óraszám eltérés");
  }
  const ConflictDetailRow& gone = detail(rows, 20);
  EXPECT_EQ(gone.summary, "TTF: 0 óra · elhelyezve: 0 óra");
  // With no assignment 999 to read, the row's title stands where the subject would be, a dash
  // replaces the target, and both hour counts are 0.
  EXPECT_EQ(value_of(gone, "Kártya / cél"), "Heti óraszám eltérés · —");
}

TEST_F(TimetableIssueDetailsTest, ACollisionLinksTheEditorToTheClassWithItsCardsAndSlot) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_target(s, 8, "group", "9.A angol");
  // Ties the group to its class. Card 4 belongs to the group and card 12 to the class itself, yet
  // both take part in a collision of class 7.
  link(s, 8, 7);
  add_card(s, {.id = 4, .target = 8, .subject = "Angol"});
  add_card(s, {.id = 12, .target = 7, .subject = "Matematika"});
  add_placement(s, 30, 4, "Hétfő", 2);
  add_placement(s, 31, 12, "Hétfő", 2);
  // The parts are week, day, period, class target id and the two placement ids. Both rows of the
  // collision carry the same key, one for each card involved.
  const std::string key = "A|Hétfő|2|7|30|31";
  add_conflict(s, {.id = 1, .type = "target_collision", .card = 12, .placement = 31, .key = key});
  add_conflict(s, {.id = 2, .type = "target_collision", .card = 4, .placement = 30, .key = key});
  // Only the first row is to be explained, while the complete list goes in as context. The result
  // still covers both cards and both placements, although the row itself names just card 12 and
  // placement 31.
  const std::vector<ConflictDetailRow> rows = _timetable_conflict_detail_rows(
      s, {project_conflict_rows(s, project_).at(0)}, project_conflict_rows(s, project_), project_);
  ASSERT_EQ(rows.size(), 1u);
  const ConflictDetailRow& row = rows[0];
  // The link opens class 7, not group 8, and from_issue is the explained row. Cards are in numeric
  // order, 4 before 12, where text order would reverse them. The week is that of the placements,
  // Minden héten, although the key says A. Commas become %2C, spaces become plus signs and
  // accented letters their UTF-8 bytes.
  EXPECT_EQ(
      row.jump_url,
      "/timetable/editor?view=class&target_id=7&highlight_cards=4%2C12&from_issue=1&focus_day=H%C3%A9tf%C5%91"
      "&focus_period=2&week_type=Minden+h%C3%A9ten");
  EXPECT_THAT(row.card_ids, ElementsAre(4, 12));
  EXPECT_THAT(row.placement_ids, ElementsAre(30, 31));
  EXPECT_EQ(row.type_label, "Osztály átfedés");
  EXPECT_EQ(row.summary, "A(z) 9.A, 9.A angol célhoz kapcsolódó 2 óra ugyanarra az időpontra került.");
  EXPECT_THAT(row.metadata, ElementsAre(IssueFact{"Érintett célok", "9.A, 9.A angol"},
                                        IssueFact{"Időpont", "Hétfő · 2. óra"}));
  EXPECT_THAT(row.affected_lessons, ElementsAre("Angol - 9.A angol", "Matematika - 9.A"));
  // For this type the long description is generated from the summary and the lesson list; compare
  // the teacher collision, where the stored description is shown.
  EXPECT_EQ(row.full_description, row.summary + " Érintett órák: Angol - 9.A angol; Matematika - 9.A.");
}

TEST_F(TimetableIssueDetailsTest, ThreeLessonsOfOneTeacherInOneSlotAreOneIssueOfThreeLessons) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  // Character-code order: "Zene" sorts before "Ábrázolás".
  const std::vector<std::string> subjects = {"Ábrázolás", "Zene", "Biológia"};
  // Card 1 + i gets placement 21 + i, so a placement id minus 20 is its card id. The conflict rows
  // below depend on that offset.
  for (std::int64_t i = 0; i < 3; ++i) {
    add_card(s, {.id = 1 + i, .target = 7, .subject = subjects[i], .teacher_id = 77});
    add_placement(s, 21 + i, 1 + i, "Kedd", 3);
  }
  std::int64_t id = 1;
  // Three lessons in one slot form three pairs, and each pair is stored as two rows, one per side,
  // which makes six rows with ids 1 to 6. The pairs overlap in their placements, for example 21 is
  // in the first two.
  for (const auto& [left, right] : std::vector<std::pair<int, int>>{{21, 22}, {21, 23}, {22, 23}}) {
    // The fourth part is the teacher's name in lower case without accents, so Minta Tanár appears
    // as minta tanar.
    const std::string key = "A|Kedd|3|minta tanar|" + std::to_string(left) + "|" + std::to_string(right);
    add_conflict(s,
                 {.id = id++, .type = "teacher_collision", .card = left - 20, .placement = left, .key = key});
    add_conflict(
        s, {.id = id++, .type = "teacher_collision", .card = right - 20, .placement = right, .key = key});
  }
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  // All six rows must fall into one group even though they hold three different keys. Grouping by
  // equal keys alone would give three issues.
  ASSERT_EQ(state.groups.size(), 1u);
  EXPECT_EQ(state.groups[0].members.size(), 6u);
  // Explains only the group's primary row, here issue 1 as from_issue shows. Its key names
  // placements 21 and 22, but the summary has to count 3 lessons and the link has to highlight
  // card 3 as well.
  const auto rows = _timetable_conflict_detail_rows(s, {state.groups[0].primary()},
                                                    project_conflict_rows(s, project_), project_);
  EXPECT_EQ(rows.at(0).summary, "Minta Tanár 3 órája ugyanarra az időpontra került.");
  EXPECT_THAT(rows[0].affected_lessons, ElementsAre("Biológia - 9.A", "Zene - 9.A", "Ábrázolás - 9.A"));
  // The stored description is kept here, and the lessons appear only in their own list.
  EXPECT_EQ(rows[0].full_description, "Leírás.");
  EXPECT_EQ(rows[0].jump_url,
            "/timetable/editor?view=teacher&teacher_id=77&highlight_cards=1%2C2%2C3&from_issue=1"
            "&focus_day=Kedd&focus_period=3&week_type=Minden+h%C3%A9ten");
}

TEST_F(TimetableIssueDetailsTest, ATeacherCollisionOfATeacherWithoutAnIdLinksTheTeacherViewByName) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_target(s, 8, "club_group", "Énekkar");
  // Cards of the subject distribution: the teacher is a name, no master row gives an id.
  add_card(s, {.id = 1, .target = 7, .teacher = "Tanár 11", .subject = "Biológia"});
  add_card(s, {.id = 2, .target = 8, .teacher = "Tanár 11", .subject = "Ének"});
  add_placement(s, 21, 1, "Hétfő", 1);
  add_placement(s, 22, 2, "Hétfő", 1);
  const std::string key = "A|Hétfő|1|tanar 11|21|22";
  add_conflict(s, {.id = 1, .type = "teacher_collision", .card = 1, .placement = 21, .key = key});
  add_conflict(s, {.id = 2, .type = "teacher_collision", .card = 2, .placement = 22, .key = key});
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  ASSERT_EQ(state.groups.size(), 1u);
  const auto rows = _timetable_conflict_detail_rows(s, {state.groups[0].primary()},
                                                    project_conflict_rows(s, project_), project_);
  // Without a teacher id the link carries a name parameter in place of teacher_id. It uses the
  // name as written on the card, Tanár 11, not the lower-case form tanar 11 from the key.
  EXPECT_EQ(rows.at(0).jump_url,
            "/timetable/editor?view=teacher&name=Tan%C3%A1r+11&highlight_cards=1%2C2&from_issue=1"
            "&focus_day=H%C3%A9tf%C5%91&focus_period=1&week_type=Minden+h%C3%A9ten");
}

TEST_F(TimetableIssueDetailsTest, RoomRowsNameTheCardAndFallBackToDashes) {
  Session s = session();
  // Card 3 has neither a teacher name nor a group name nor a target, and its placement has no
  // room, so each of these facts has to show its fallback.
  add_card(s, {.id = 3, .teacher = "", .group_name = std::string("")});
  add_placement(s, 30, 3, "Szerda", 4, "Hét A", std::nullopt);
  // Card 5 has a teacher id but no target, so its group name serves as the label and the teacher
  // view is the one left to link to.
  add_card(s, {.id = 5, .teacher_id = 12, .group_name = std::string("Szakkör")});
  add_placement(s, 50, 5, "Péntek", 1, "Minden héten", std::string("Tornaterem"));
  add_conflict(s,
               {.id = 1, .type = "missing_room", .card = 3, .placement = 30, .description = "Kell terem."});
  add_conflict(s, {.id = 2, .type = "unknown_room", .card = 5, .placement = 50});
  add_conflict(s, {.id = 3, .type = "unknown_subject", .card = 5, .description = "Ismeretlen: Matematika"});
  // Neither card 99 nor placement 98 exists, as with a conflict row that outlived the data it
  // describes.
  add_conflict(s, {.id = 4, .type = "missing_room", .card = 99, .placement = 98, .description = "Régi sor."});
  const std::vector<ConflictDetailRow> rows = details_of_all(s);

  const ConflictDetailRow& missing = detail(rows, 1);
  EXPECT_EQ(missing.summary, "Az órakártyához nincs terem beállítva.");
  EXPECT_EQ(missing.full_description, "Kell terem.");
  // The card label is the bare subject, with no trailing separator, because there is no group to
  // append. Teacher and group fall back to a dash, while a missing room has its own wording, Nincs
  // beállítva.
  EXPECT_THAT(missing.metadata,
              ElementsAre(IssueFact{"Érintett kártya", "Matematika"}, IssueFact{"Tanár", "—"},
                          IssueFact{"Osztály / csoport", "—"}, IssueFact{"Időpont", "Szerda · 4. óra"},
                          IssueFact{"Terem", "Nincs beállítva"}));
  EXPECT_EQ(missing.jump_url, "");  // neither a class nor a teacher to open

  const ConflictDetailRow& unknown = detail(rows, 2);
  // The room name comes from placement 50, since the conflict row holds no room.
  EXPECT_EQ(unknown.summary, "A(z) Tornaterem helyiség nem szerepel a terem-törzsadatok között.");
  EXPECT_EQ(value_of(unknown, "Helyiség"), "Tornaterem");
  EXPECT_EQ(value_of(unknown, "Érintett kártya"), "Matematika - Szakkör");
  EXPECT_EQ(
      unknown.jump_url,
      "/timetable/editor?view=teacher&teacher_id=12&highlight_cards=5&from_issue=1&focus_day=P%C3%A9ntek"
      "&focus_period=1&week_type=Minden+h%C3%A9ten");

  const ConflictDetailRow& other = detail(rows, 3);
  // This type has no generated summary in the test, so the row's description is shown.
  EXPECT_EQ(other.summary, "Ismeretlen: Matematika");
  EXPECT_EQ(value_of(other, "Időpont"), "<none>");  // the row names no placement
  // Without a placement there is no slot to focus, so the link ends after from_issue and leaves
  // out day, period and week.
  EXPECT_EQ(other.jump_url, "/timetable/editor?view=teacher&teacher_id=12&highlight_cards=5&from_issue=1");

  const ConflictDetailRow& stale = detail(rows, 4);
  EXPECT_EQ(value_of(stale, "Érintett kártya"), "Ismeretlen órakártya");
  // The time fact is present with a dash because the row does name a placement that cannot be
  // found. Row 3 names none and so has no such fact at all.
  EXPECT_EQ(value_of(stale, "Időpont"), "—");
  // The missing card 99 must not leak into the id list, since an editor link would then highlight
  // a card that is not there.
  EXPECT_THAT(stale.card_ids, IsEmpty());
  EXPECT_THAT(stale.affected_lessons, IsEmpty());
}

TEST_F(TimetableIssueDetailsTest, AParallelBlockListsSharedAndDifferingSlots) {
  Session s = session();
  add_target(s, 8, "group", "9.A angol");
  add_target(s, 9, "group", "9.A német");
  add_target(s, 10, "group", "9.A francia");
  for (std::int64_t block : {1, 2}) {
    s.insert(
        require_table("parallel_blocks"),
        {{"id", block}, {"workspace_id", project_}, {"name", std::string("Nyelv ") + std::to_string(block)}});
  }
  // Target 8 belongs to both blocks, so the same placements are compared once with target 9 and
  // once with target 10.
  for (const auto& [block, target] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 8}, {1, 9}, {2, 8}, {2, 10}}) {
    s.insert(require_table("parallel_block_items"),
             {{"workspace_id", project_}, {"parallel_block_id", block}, {"schedule_target_id", target}});
  }
  add_card(s, {.id = 1, .target = 8});
  add_card(s, {.id = 2, .target = 9});
  add_card(s, {.id = 3, .target = 10});
  // Targets 8 and 9 share only Monday period 1. Target 8 also has Tuesday period 2 in week A,
  // target 9 has Thursday period 5, and target 10 has nothing but Wednesday period 6.
  add_placement(s, 11, 1, "Hétfő", 1);
  add_placement(s, 12, 1, "Kedd", 2, "Hét A");
  add_placement(s, 13, 2, "Hétfő", 1);
  add_placement(s, 14, 2, "Csütörtök", 5);
  add_placement(s, 15, 3, "Szerda", 6);
  // For this type the key is the id of the parallel block, and the row names no card or placement.
  add_conflict(s,
               {.id = 1, .type = "parallel_block_time_mismatch", .key = "1", .severity = "Figyelmeztetés"});
  add_conflict(s,
               {.id = 2, .type = "parallel_block_time_mismatch", .key = "2", .severity = "Figyelmeztetés"});
  const std::vector<ConflictDetailRow> rows = details_of_all(s);

  const ConflictDetailRow& first = detail(rows, 1);
  // The shared Monday slot is listed once and left out of the differing slots. A slot limited to
  // one week starts with that week, as in Hét A · Kedd, while a weekly slot shows only day and
  // period.
  EXPECT_THAT(
      first.metadata,
      ElementsAre(
          IssueFact{"Párhuzamos blokk", "Nyelv 1"}, IssueFact{"Érintett csoportok", "9.A angol, 9.A német"},
          IssueFact{"Közös időpont", "Hétfő · 1. óra"},
          IssueFact{"Eltérő időpontok", "9.A angol: Hét A · Kedd · 2. óra; 9.A német: Csütörtök · 5. óra"}));
  EXPECT_EQ(
      first.full_description,
      "Az együtt tartandóként beállított csoportok órái nem minden időpontban esnek egybe. Közös időpont: "
      "Hétfő · 1. óra. Eltérő időpontok: 9.A angol: Hét A · Kedd · 2. óra; 9.A német: Csütörtök · 5. óra.");

  const ConflictDetailRow& second = detail(rows, 2);
  EXPECT_EQ(value_of(second, "Közös időpont"), "Nincs");
  // With nothing shared, every slot of both groups is a differing one. The Tuesday slot comes
  // before the Monday slot, so the list follows neither weekday order nor the order of insertion.
  EXPECT_EQ(value_of(second, "Eltérő időpontok"),
            "9.A angol: Hét A · Kedd · 2. óra, Hétfő · 1. óra; 9.A francia: Szerda · 6. óra");
  EXPECT_EQ(second.jump_url, "");
}

TEST_F(TimetableIssueDetailsTest, AnOldPipeOverlapKeyIsResolvedToTheOneClassItFits) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_target(s, 6, "class", "9.B");
  add_target(s, 8, "group", "9.A angol");
  add_target(s, 9, "group", "9.A német");
  link(s, 8, 7);
  link(s, 9, 7);
  add_card(s, {.id = 1, .target = 8, .subject = "Angol"});
  add_card(s, {.id = 2, .target = 9, .subject = "Német"});
  add_card(s, {.id = 3, .target = 9, .subject = "Német"});
  add_placement(s, 11, 1, "Kedd", 1, "Hét A");
  add_placement(s, 12, 2, "Kedd", 1);
  add_placement(s, 13, 3, "Kedd", 1, "Hét B");  // not in week A
  // This key has only week, day and period and names no class, so the class has to be worked out
  // from the placements in the slot. Rows 1 and 2 share the key and describe the two sides of the
  // overlap.
  add_conflict(s, {.id = 1,
                   .type = "class_view_possible_student_overlap",
                   .card = 1,
                   .placement = 11,
                   .key = "A|Kedd|1",
                   .severity = "Figyelmeztetés"});
  add_conflict(s, {.id = 2,
                   .type = "class_view_possible_student_overlap",
                   .card = 2,
                   .placement = 12,
                   .key = "A|Kedd|1",
                   .severity = "Figyelmeztetés"});
  // Same card and placement as row 2, but the key points to Wednesday, where nothing is placed.
  add_conflict(s, {.id = 3,
                   .type = "class_view_possible_student_overlap",
                   .card = 2,
                   .placement = 12,
                   .key = "A|Szerda|1",
                   .severity = "Figyelmeztetés"});
  const std::vector<ConflictDetailRow> rows = details_of_all(s);

  const ConflictDetailRow& resolved = detail(rows, 1);
  // In week A the slot holds placement 11 and the weekly placement 12. Their groups 8 and 9 are
  // both linked to class 7, while 9.B has nothing there, so 9.A is the one match and the count is
  // 2.
  EXPECT_EQ(resolved.summary, "A(z) 9.A osztály 2 kapcsolódó órája ugyanarra az időpontra került.");
  EXPECT_THAT(resolved.card_ids, ElementsAre(1, 2));
  EXPECT_THAT(resolved.metadata,
              ElementsAre(IssueFact{"Osztály / csoport", "9.A"}, IssueFact{"Időpont", "Kedd · 1. óra"}));
  EXPECT_EQ(resolved.full_description,
            resolved.summary + " Érintett órák: Angol - 9.A angol; Német - 9.A német.");
  // The focused week is Hét A, which is the week of placement 11 named by row 1.
  EXPECT_EQ(resolved.jump_url,
            "/timetable/editor?view=class&target_id=7&highlight_cards=1%2C2&from_issue=1&focus_day=Kedd"
            "&focus_period=1&week_type=H%C3%A9t+A");

  // No class has two targets in that slot: no payload, no link.
  const ConflictDetailRow& unresolved = detail(rows, 3);
  EXPECT_EQ(unresolved.summary, "A(z) — osztály 1 kapcsolódó órája ugyanarra az időpontra került.");
  EXPECT_EQ(unresolved.jump_url, "");
}

TEST_F(TimetableIssueDetailsTest, JsonOverlapRowsNameEveryClassThatSharesTheSlot) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_target(s, 6, "class", "9.B");
  add_card(s, {.id = 1, .target = 7});
  add_card(s, {.id = 2, .target = 6, .subject = "Angol"});
  add_placement(s, 11, 1, "Kedd", 1);
  add_placement(s, 12, 2, "Kedd", 1);
  // Builds the JSON form of an overlap key, which unlike the pipe form states its class. The two
  // rows differ only in this id, so they describe one slot as seen from two classes.
  const auto key = [](int class_id) {
    return R"({"card_ids": [1, 2], "class_target_id": )" + std::to_string(class_id) +
           R"(, "day": "Kedd", "period": 1, "placement_ids": [11, 12], "week": "A"})";
  };
  add_conflict(
      s, {.id = 1, .type = "class_view_possible_student_overlap", .card = 1, .placement = 11, .key = key(7)});
  add_conflict(
      s, {.id = 2, .type = "class_view_possible_student_overlap", .card = 1, .placement = 11, .key = key(6)});
  // Copies the row on purpose: the vector from details_of_all is a temporary that is gone after
  // this statement, and a reference into it would dangle.
  const ConflictDetailRow row = detail(details_of_all(s), 1);
  // The explained row names only 9.A, and 9.B joins through the other row for the same cards and
  // slot. The order follows neither the class names nor the row ids; the class with id 6 comes
  // before the one with id 7.
  EXPECT_EQ(row.summary, "A(z) 9.B, 9.A osztályokat érintő 2 kapcsolódó óra ugyanarra az időpontra került.");
  EXPECT_EQ(value_of(row, "Érintett osztályok"), "9.B, 9.A");
  // Although two classes are listed, the link opens the one in the explained row's own key.
  EXPECT_THAT(row.jump_url, ::testing::StartsWith("/timetable/editor?view=class&target_id=7&"));
}

TEST(TimetableIssueStatus, EachKindOfRowHasItsBadgeTitleAndAction) {
  struct Case {
    std::string type;
    std::string severity;
    std::string label;
    std::string badge;
    std::string title;
    std::string action;
  };
  const std::string fix_data = "Nézd át az érintett kártyát, és javítsd a jelzett adatot, ha szükséges.";
  // The first three types have their own badge and label even at severity Kritikus. The two
  // unknown types share is-critical but differ in title and action. A type that is not recognised
  // takes label and badge from its severity, keeps the row's title and gets the general advice.
  const std::vector<Case> cases = {
      {"missing_room", "Kritikus", "Hiányzó terem", "is-missing-room", "Hiányzó terem",
       "Állíts be helyiséget az órához, majd ellenőrizd újra az exportot."},
      {"teacher_collision", "Kritikus", "Órarendi ütközés", "is-conflict", "Tanári ütközés",
       "Tedd át az egyik érintett órát másik idősávba, vagy módosítsd a tanárt, csoportot vagy termet."},
      {"weekly_hours_mismatch", "Kritikus", "Óraszámeltérés", "is-hours", "Heti óraszám eltérés",
       "Ellenőrizd, hogy a TTF szerinti heti óraszámból minden szükséges órakártya el van-e helyezve."},
      {"unknown_teacher", "Kritikus", "Exportkritikus hiba", "is-critical", "Ismeretlen tanár",
       "Ellenőrizd a KRÉTA törzsadat exportokat és az órakártya kapcsolódó adatait."},
      {"unknown_room", "Kritikus", "Exportkritikus hiba", "is-critical", "Ismeretlen helyiség",
       "Válassz olyan helyiséget, amely szerepel a KRÉTA terem exportban."},
      {"new_type", "Figyelmeztetés", "Figyelmeztetés", "is-warning", "Saját cím", fix_data},
  };
  for (const Case& c : cases) {
    TimetableConflict row = testing::conflict_row(1, c.type, std::nullopt, 1, 1, c.severity);
    // A distinctive title shows which types replace the stored title with a fixed one; just the
    // last case is expected to keep it.
    row.title = "Saját cím";
    row.description = "A sor leírása.";
    const ConflictStatusPayload status = _conflict_status_payload(&row);
    EXPECT_EQ(status.label, c.label) << c.type;
    EXPECT_EQ(status.badge_class, c.badge) << c.type;
    EXPECT_EQ(status.title, c.title) << c.type;
    EXPECT_EQ(status.action, c.action) << c.type;
    // The general critical and warning badges pass the stored description through as the message.
    // For the other badges the message is not compared here.
    if (c.badge == "is-critical" || c.badge == "is-warning") {
      EXPECT_EQ(status.message, "A sor leírása.");
    }
  }
  // A null pointer means the card has no issue, and yields the ok status with no action.
  const ConflictStatusPayload none = _conflict_status_payload(nullptr);
  EXPECT_EQ(none.badge_class, "is-ok");
  EXPECT_EQ(none.message,
            "Az órakártya el van helyezve, és nincs hozzá rögzített kritikus ellenőrzési jelzés.");
  EXPECT_EQ(none.action, std::nullopt);
}

TEST_F(TimetableIssueDetailsTest, CardPayloadsTakeTheFirstIssueBySortKeyAndCountTheRest) {
  Session s = session();
  add_target(s, 7, "class", "9.A");
  add_card(s, {.id = 1, .target = 7});
  add_card(s, {.id = 2, .target = 7, .subject = "Kémia"});
  add_card(s, {.id = 3, .target = 7, .subject = "Ének"});
  add_placement(s, 11, 1, "Hétfő", 1);
  add_placement(s, 12, 2, "Hétfő", 1);
  const std::string key = "A|Hétfő|1|minta tanar|11|12";
  // Card 1 ends up in three issues: the unknown teacher, the collision and the warning. Card 2 is
  // in the collision and the missing room, and card 3 in none. The two collision rows count as one
  // issue.
  add_conflict(s, {.id = 1, .type = "unknown_teacher", .card = 1, .title = "Ismeretlen tanár"});
  add_conflict(s, {.id = 2, .type = "teacher_collision", .card = 1, .placement = 11, .key = key});
  add_conflict(s, {.id = 3, .type = "teacher_collision", .card = 2, .placement = 12, .key = key});
  add_conflict(s, {.id = 4, .type = "missing_room", .card = 2, .placement = 12});
  add_conflict(s, {.id = 5, .type = "technical_target_scheduled", .card = 1, .severity = "Figyelmeztetés"});
  s.commit();
  const TimetableIssueState state = _timetable_issue_state(s, project_);
  for (const TimetableIssueGroup& group : state.groups) {
    // Marks just the missing room as reviewed, by its group's fingerprint, so that card 2 has one
    // open and one reviewed issue.
    if (group.issue_id() == 4) _set_timetable_issue_reviewed(s, project_, group.review_fingerprint, true);
  }

  const CardIssuePayloads payloads = _card_issue_payloads(s, {1, 2, 3}, project_);
  ASSERT_EQ(payloads.active.size(), 2u);
  const CardIssuePayload& first = payloads.active.at(1);
  EXPECT_EQ(first.issue_id, 2);  // the collision (2) before the unknown teacher (4) and the warning (6)
  EXPECT_EQ(first.count, 3);
  // The key orders by rank, then title, then issue id, and the lowest one is shown on the card.
  EXPECT_EQ(first.sort_key, (CardIssueSortKey{2, "Cím", 2}));
  EXPECT_EQ(first.status.badge_class, "is-conflict");
  EXPECT_EQ(first.summary, "Minta Tanár 2 órája ugyanarra az időpontra került.");
  EXPECT_THAT(first.affected_lessons, ElementsAre("Kémia - 9.A", "Matematika - 9.A"));
  EXPECT_TRUE(first.reviewable);
  EXPECT_FALSE(first.reviewed);
  const CardIssuePayload& second = payloads.active.at(2);
  // Card 2's own collision row is 3, but the payload carries the group's id, 2. The count is 1
  // because the reviewed missing room is not added to the open issues.
  EXPECT_EQ(second.issue_id, 2);
  EXPECT_EQ(second.count, 1);
  EXPECT_FALSE(payloads.active.contains(3));

  ASSERT_EQ(payloads.reviewed.size(), 1u);
  // Reviewed issues are picked and counted separately, so card 2 appears in both maps.
  EXPECT_EQ(payloads.reviewed.at(2).issue_id, 4);
  EXPECT_TRUE(payloads.reviewed.at(2).reviewed);
  EXPECT_EQ(payloads.reviewed.at(2).count, 1);

  // An empty card list must return without running a single statement, which the unchanged counter
  // proves.
  const std::uint64_t before = s.statement_count();
  const CardIssuePayloads nothing = _card_issue_payloads(s, {}, project_);
  EXPECT_TRUE(nothing.active.empty() && nothing.reviewed.empty());
  EXPECT_EQ(s.statement_count(), before);
}

}  // namespace
}  // namespace dorvas
