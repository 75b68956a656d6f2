/*
 * Checks that the different spellings of one teacher, subject, group or room within a project are
 * rewritten to a single spelling. Tests insert cards, assignments and placements with mixed
 * spellings, run unify_project_name_spellings, commit, and read the stored text back through db_.
 * The return value is the number of changed rows, so it also shows which rows were left alone. A
 * second session then confirms that the stored result is stable and that the name list shows one
 * entry per identity.
 */
#include "app/services/timetable/targets/project_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/projects/projects.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas {
namespace {

using testing::TimetableProjectTest;

// Sets up two projects, so that rows of other_ can show that unifying project_ does not reach
// beyond it.
class ProjectNamesTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    project_ = create_workspace(s, "Őszi órarend", "manual_empty").id;
    other_ = create_workspace(s, "Másik órarend", "manual_empty").id;
    s.commit();
  }
  // Makes an import batch for the row first, since a master row carries the id of the batch it
  // came from.
  std::int64_t master(Session& s, std::int64_t project, const std::string& type, const std::string& name) {
    return s.insert(require_table("kreta_master_data"),
                    {{"workspace_id", project},
                     {"import_batch_id", add_batch(s, project, "kreta_" + type)},
                     {"item_type", type},
                     {"name", name},
                     {"active", true}});
  }
  // Without a teacher_id the column is null and the teacher is known by the written name alone;
  // with one, the card is tied to a particular master row.
  std::int64_t card(Session& s, std::int64_t project, const std::string& teacher, const std::string& subject,
                    const std::string& group, std::optional<std::int64_t> teacher_id = std::nullopt) {
    return s.insert(require_table("timetable_lesson_cards"),
                    {{"workspace_id", project},
                     {"teacher_name", teacher},
                     {"subject_name", subject},
                     {"group_name", group},
                     {"teacher_id", teacher_id ? Value(*teacher_id) : Value()},
                     {"weekly_hours", 1.0}});
  }
  // Expects one existing row with a non-null text. A missing row throws at at(0), and a null
  // throws in std::get; joining columns with || in SQL gives null as soon as one part is null.
  std::string text(const std::string& sql, std::int64_t id) const {
    return std::get<std::string>(db_.committed(sql, {id}).at(0).at(0));
  }

  std::int64_t project_ = 0;
  std::int64_t other_ = 0;
};

TEST_F(ProjectNamesTest, EveryRowOfAnIdentityTakesItsOneSpellingAndOtherProjectsStayAsTheyAre) {
  Session s = session();
  // Two master rows for the same person. The first one's spelling is given to rows without a
  // teacher id, while a card linked to the second keeps the second's.
  const std::int64_t kovacs = master(s, project_, "teacher", "Kovács Anna");
  const std::int64_t kovacs_again = master(s, project_, "teacher", "kovács anna");
  master(s, project_, "subject", "Digitális kultúra");
  // Teacher and subject both differ from the master spelling here, yet the card adds one to the
  // result, because rows are counted and not names.
  const std::int64_t plain = card(s, project_, "KOVÁCS ANNA", "Digitális Kultúra", "Sakk szakkör");
  // A no-break space separates the names, so the match has to treat it like an ordinary space, and
  // the stored text ends up with the ordinary one.
  const std::int64_t spaced = card(s, project_, "Kovács\u00a0Anna", "digitális kultúra", "sakk szakkör");
  // Taken from the second master row: its spelling stays with its id.
  const std::int64_t linked =
      card(s, project_, "kovács anna", "Digitális kultúra", "Sakk szakkör", kovacs_again);
  // Linked to the first master row but written in capitals: a link does not protect the card's
  // text, it decides which spelling the card receives.
  const std::int64_t linked_first =
      card(s, project_, "KOVÁCS ANNA", "Digitális kultúra", "Sakk szakkör", kovacs);
  const std::int64_t foreign = card(s, other_, "KOVÁCS ANNA", "Digitális Kultúra", "sakk szakkör");
  // Written without accents, so accents must be ignored in matching too. Assignments are corrected
  // along with the cards.
  const std::int64_t assignment = s.insert(require_table("timetable_teaching_assignments"),
                                           {{"workspace_id", project_},
                                            {"teacher_name", std::string("kovacs anna")},
                                            {"subject_name", std::string("DIGITÁLIS KULTÚRA")},
                                            {"weekly_hours", 2.0}});
  // No master row exists for rooms, so the most used spelling wins: "Tornaterem" appears twice and
  // "tornaterem" once, and this placement is the one that changes. Groups work the same way, with
  // three cards against one.
  const std::int64_t placement =
      s.insert(require_table("timetable_placements"), {{"workspace_id", project_},
                                                       {"lesson_card_id", plain},
                                                       {"day", std::string("Hétfő")},
                                                       {"period", std::int64_t{1}},
                                                       {"room_name", std::string("tornaterem")}});
  s.insert(require_table("timetable_placements"), {{"workspace_id", project_},
                                                   {"lesson_card_id", spaced},
                                                   {"day", std::string("Kedd")},
                                                   {"period", std::int64_t{1}},
                                                   {"room_name", std::string("Tornaterem")}});
  s.insert(require_table("timetable_placements"), {{"workspace_id", project_},
                                                   {"lesson_card_id", linked},
                                                   {"day", std::string("Szerda")},
                                                   {"period", std::int64_t{1}},
                                                   {"room_name", std::string("Tornaterem")}});

  // three cards, the assignment and the first placement
  EXPECT_EQ(unify_project_name_spellings(s, project_), 5);
  s.commit();
  const std::string card_sql =
      "SELECT teacher_name || ' | ' || subject_name || ' | ' || group_name FROM "
      "timetable_lesson_cards WHERE id = ?";
  struct Case {
    std::int64_t card;
    std::string names;
  };
  const Case cases[] = {
      {plain, "Kovács Anna | Digitális kultúra | Sakk szakkör"},
      {spaced, "Kovács Anna | Digitális kultúra | Sakk szakkör"},
      {linked, "kovács anna | Digitális kultúra | Sakk szakkör"},
      {linked_first, "Kovács Anna | Digitális kultúra | Sakk szakkör"},
      {foreign, "KOVÁCS ANNA | Digitális Kultúra | sakk szakkör"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(card_sql, c.card), c.names) << c.card;
  EXPECT_EQ(
      text("SELECT teacher_name || ' | ' || subject_name FROM timetable_teaching_assignments WHERE id = ?",
           assignment),
      "Kovács Anna | Digitális kultúra");
  EXPECT_EQ(text("SELECT room_name FROM timetable_placements WHERE id = ?", placement), "Tornaterem")
      << "no master row: the spelling used most";

  Session again = session();
  // Running it again must change nothing. The linked card still has its lowercase name, so a run
  // that forced one spelling on the teacher regardless of the id would return 1 here.
  EXPECT_EQ(unify_project_name_spellings(again, project_), 0) << "nothing left to change";
  const ProjectNameSpellings spellings = project_name_spellings(again, project_);
  // Two spellings of this teacher remain stored, but the list shows the person once, under the
  // first master row's spelling.
  EXPECT_EQ(spellings.teachers.shown_names(), std::vector<std::string>{"Kovács Anna"});
  EXPECT_EQ(spellings.groups.shown_names(), std::vector<std::string>{"Sakk szakkör"});
}

// A takeover without master data, half of whose rows a system wrote in capitals: the teacher's week is
// one entry under the spelling a person writes, whichever spelling has more rows, in every row.
TEST_F(ProjectNamesTest, ATakeoverWithACapitalsMajorityShowsThePersonsSpelling) {
  Session s = session();
  std::vector<std::int64_t> cards;
  // Even values of i give 12 cards in capitals and odd ones 12 in mixed case. The card added after
  // the loop makes it 13 to 12, so a plain majority would pick the capitals.
  for (int i = 0; i < 24; ++i)
    cards.push_back(card(s, project_, i % 2 == 0 ? "ZSIGMOND JUDIT" : "Zsigmond Judit", "Matematika", "9.a"));
  // Two spaces between the names: still the same teacher, so a run of spaces counts as one.
  cards.push_back(card(s, project_, "ZSIGMOND  JUDIT", "Matematika", "9.a"));
  // A name in another script is a separate identity and must come through unchanged. It has one
  // spelling, so it adds nothing to the count.
  s.insert(require_table("timetable_lesson_cards"), {{"workspace_id", project_},
                                                     {"teacher_name", std::string("Владимир Иванов")},
                                                     {"subject_name", std::string("Fizika")},
                                                     {"weekly_hours", 1.0}});
  // The 12 cards in capitals and the one with the double space. Subject and group are already
  // uniform, so the teacher's name is the one thing rewritten.
  EXPECT_EQ(unify_project_name_spellings(s, project_), 13);
  s.commit();
  for (const std::int64_t id : cards)
    EXPECT_EQ(text("SELECT teacher_name FROM timetable_lesson_cards WHERE id = ?", id), "Zsigmond Judit")
        << id;
  Session again = session();
  EXPECT_EQ(project_name_spellings(again, project_).teachers.shown_names(),
            (std::vector<std::string>{"Zsigmond Judit", "Владимир Иванов"}));
}

}  // namespace
}  // namespace dorvas
