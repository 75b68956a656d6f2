/*
 * Seeds one project for the edit engine's tests and offers shortcuts for driving `_prepare`
 * against it. SetUp inserts the rows straight into the tables, keeps their ids in the members at
 * the end, commits, and then activates the project through a second session. The insert helpers
 * read `project`, so it has to be set before any of them runs. The command helpers load a new
 * snapshot on each call, so they see what the given session's tables hold at that moment.
 */
#pragma once
// A small timetable project for the edit engine: one class with placed and unplaced cards of every kind
// the checks tell apart, a second class, a parallel block of two groups, project teachers and rooms and
// a teacher and a room shared by the whole year (which the project must not see).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/db/settings.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/editing/edit_engine.h"
#include "tests/services/timetable/timetable_project_fixture.h"

namespace dorvas::testing {

// The validity that `place` writes on a dated placement, as text; an undated one gets null for
// both ends, never for just one.
inline constexpr std::string_view START = "2026.09.01";
inline constexpr std::string_view END = "2027.06.18";

class EditEngineTest : public TimetableProjectTest {
 protected:
  void SetUp() override {
    TimetableProjectTest::SetUp();
    Session s = session();
    // Comes first because the helpers below write this id as the workspace of their rows.
    project = s.insert(require_table("timetable_workspaces"),
                       {{"name", std::string("Szerkesztés")}, {"school_year", std::string("2026/2027")}});
    t1 = target(s, "class", "9.A");
    t2 = target(s, "class", "9.B");
    g1 = target(s, "split_group", "9.A csop1");
    g2 = target(s, "split_group", "9.B csop1");
    // Inactive and left out of the block below, so it is a target that exists but is not in use.
    g_old = target(s, "split_group", "Régi csoport", false);
    block_id = s.insert(require_table("parallel_blocks"),
                        {{"workspace_id", project}, {"name", std::string("Nyelv")}});
    for (std::int64_t member : {g1, g2}) {
      s.insert(require_table("parallel_block_items"),
               {{"workspace_id", project}, {"parallel_block_id", block_id}, {"schedule_target_id", member}});
    }
    teacher_anna = master(s, "teacher", "Kovács Anna");
    // Differs from the row above only in letter case, and card a carries the same name in
    // capitals. A lookup by name that ignores case therefore finds two teachers, while an id still
    // tells them apart.
    teacher_anna_again = master(s, "teacher", "kovács anna");
    teacher_inactive = master(s, "teacher", "Nagy Béla", true, false);
    // The false is `own`: the row gets a null workspace instead of this project's id.
    teacher_shared = master(s, "teacher", "Szabó Csaba", false);
    room_101 = master(s, "room", "101");
    room_102 = master(s, "room", "102");
    room_gym = master(s, "room", "Tornaterem");
    master(s, "room", "Közös terem", false);

    // Cards a and b belong to the same class and both sit in Hétfő 1, in rooms 101 and 102, so the
    // project starts with a class clash. Tests that move one of them away or back build on that.
    a = card(s, {.schedule_target_id = t1, .teacher_name = "KOVÁCS ANNA", .preferred_room_name = "101"});
    pa = place(s, a, "Hétfő", 1, "101");
    b = card(s, {.teacher_id = teacher_inactive, .schedule_target_id = t1, .subject_name = "Fizika"});
    pb = place(s, b, "Hétfő", 1, "102");
    c = card(s, {.schedule_target_id = t1, .subject_name = "Kémia", .preferred_room_name = "Tornaterem"});
    // Stays unplaced, and differs from c in running every other week with a week of its own.
    d = card(s, {.schedule_target_id = t1,
                 .subject_name = "Rajz",
                 .default_week_type = "Hét A",
                 .frequency = "alternating_week"});
    locked = card(s, {.schedule_target_id = t1, .subject_name = "Ének", .is_locked = true});
    pl = place(s, locked, "Kedd", 1, "101");
    // Weekly like most cards here, but with half the usual weight, so weight can be tested apart
    // from frequency.
    half = card(s, {.schedule_target_id = t1, .subject_name = "Etika", .weekly_weight = 0.5});
    ph = place(s, half, "Kedd", 2, "101");
    dateless = card(s, {.schedule_target_id = t1, .subject_name = "Hittan"});
    // The false leaves both validity dates null.
    pn = place(s, dateless, "Kedd", 3, "101", false);
    // The teacher differs from a's, since this card keeps the default name. Its two placements let
    // a test see whether a change to one lesson reaches the other.
    m = card(s, {.schedule_target_id = t1, .preferred_room_name = "101"});  // matches a: target, subject
    pm1 = place(s, m, "Szerda", 1, "101");
    pm2 = place(s, m, "Szerda", 2, "101");
    e = card(s, {.schedule_target_id = t2, .teacher_name = "Példa Ede"});
    // The only placement seeded without a room, and the only one of the second class.
    pe = place(s, e, "Csütörtök", 1, std::nullopt);
    // The sole card of g1 in the block, against three of g2: p2 and p3 share a subject but have
    // card indexes 3 and 1, and p4 runs in alternate weeks. Choosing a partner for p1 thus has to
    // weigh index and week, not just block membership.
    p1 = card(s, {.schedule_target_id = g1, .parallel_block_id = block_id, .subject_name = "Angol"});
    p2 = card(s, {.schedule_target_id = g2,
                  .parallel_block_id = block_id,
                  .card_index = 3,
                  .subject_name = "Német",
                  .preferred_room_name = "102"});
    p3 = card(s, {.schedule_target_id = g2, .parallel_block_id = block_id, .subject_name = "Német"});
    p4 = card(s, {.schedule_target_id = g2,
                  .parallel_block_id = block_id,
                  .subject_name = "Francia",
                  .default_week_type = "Hét B",
                  .frequency = "alternating_week"});
    no_target = card(s, {.subject_name = "Szakkör"});
    irregular = card(s, {.schedule_target_id = t1, .subject_name = "Tánc", .frequency = "irregular"});
    s.commit();
    // A separate session, opened after the commit, so the activation works on stored rows.
    Session activate = session();
    get_active_workspace(activate);  // stores and commits the active project
  }

  std::int64_t target(Session& s, const std::string& type, const std::string& name, bool active = true) {
    return s.insert(require_table("schedule_targets"), {{"workspace_id", project},
                                                        {"target_type", type},
                                                        {"name", name},
                                                        {"kreta_name", name},
                                                        {"is_active", active}});
  }
  std::int64_t master(Session& s, const std::string& type, const std::string& name, bool own = true,
                      bool active = true) {
    return s.insert(require_table("kreta_master_data"), {{"workspace_id", own ? Value(project) : Value()},
                                                         {"item_type", type},
                                                         {"name", name},
                                                         {"active", active}});
  }
  // The defaults describe an ordinary weekly, unlocked card, so a call names just what makes its
  // card special. Designated initialisers must follow the declaration order, so moving a field
  // here breaks the calls in SetUp.
  struct CardFields {
    std::optional<std::int64_t> teacher_id;
    std::optional<std::int64_t> schedule_target_id;
    std::optional<std::int64_t> parallel_block_id;
    std::int64_t card_index = 1;
    std::string teacher_name = "Teszt Tanár";
    std::string subject_name = "Matematika";
    std::optional<std::string> preferred_room_name;
    double weekly_weight = 1.0;
    std::string default_week_type = "Minden héten";
    std::string frequency = "weekly";
    bool is_locked = false;
  };
  // Leaves the placed flag alone; `place` sets it once a placement exists.
  std::int64_t card(Session& s, const CardFields& fields) {
    TimetableLessonCard row;
    row.workspace_id = project;
    row.teacher_id = fields.teacher_id;
    row.schedule_target_id = fields.schedule_target_id;
    row.parallel_block_id = fields.parallel_block_id;
    row.card_index = fields.card_index;
    row.teacher_name = fields.teacher_name;
    row.subject_name = fields.subject_name;
    row.preferred_room_name = fields.preferred_room_name;
    row.weekly_weight = fields.weekly_weight;
    row.default_week_type = fields.default_week_type;
    row.frequency = fields.frequency;
    row.is_locked = fields.is_locked;
    return s.insert(require_table("timetable_lesson_cards"), to_insert_values(row));
  }
  std::int64_t place(Session& s, std::int64_t card_id, const std::string& day, std::int64_t period,
                     std::optional<std::string> room, bool dated = true) {
    const std::int64_t id = s.insert(require_table("timetable_placements"),
                                     {{"workspace_id", project},
                                      {"lesson_card_id", card_id},
                                      {"day", day},
                                      {"period", period},
                                      {"room_name", room ? Value(*room) : Value()},
                                      {"validity_start", dated ? Value(std::string(START)) : Value()},
                                      {"validity_end", dated ? Value(std::string(END)) : Value()}});
    // Keeps the card's flag in step with the placement inserted above. For a card placed twice,
    // such as m, the second call writes the same value again.
    s.update_row(require_table("timetable_lesson_cards"), card_id, {{"is_placed", true}});
    return id;
  }

  // Fills in the intent and the project; the caller adds the ids, slot or room that the intent
  // needs.
  TimetableEditCommand command(std::string_view intent) const {
    return TimetableEditCommand{.intent = intent_named(intent), .project_id = project};
  }

  // The refusal `_prepare` gives, or "" when it accepts; `tweak` changes the snapshot first.
  std::pair<std::string, std::string> refusal(
      Session& s, const TimetableEditCommand& cmd,
      const std::function<void(TimetableConflictSnapshot&)>& tweak = {}) {
    TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
    // Alters the loaded copy and not the tables, so a test can put a state before `_prepare`
    // without storing it.
    if (tweak) tweak(snapshot);
    // Only a CommandBlocked becomes a result; any other exception leaves the helper and fails the
    // test.
    try {
      _prepare(s, snapshot, cmd);
    } catch (const CommandBlocked& blocked) {
      return {blocked.code(), blocked.message()};
    }
    return {"", ""};
  }

  // For commands expected to pass: a refusal leaves as an exception instead of a pair of texts.
  PreparedCommand prepare(Session& s, const TimetableEditCommand& cmd) {
    const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
    return _prepare(s, snapshot, cmd);
  }

  // Returns a reference into the snapshot so that a `tweak` can change the row in place. An
  // unknown id throws, so a mistyped id cannot pass unnoticed.
  static TimetableLessonCard& card_in(TimetableConflictSnapshot& snapshot, std::int64_t id) {
    for (TimetableLessonCard& row : snapshot.cards) {
      if (row.id == id) return row;
    }
    throw std::logic_error("no card");
  }
  static TimetablePlacement& placement_in(TimetableConflictSnapshot& snapshot, std::int64_t id) {
    for (TimetablePlacement& row : snapshot.placements) {
      if (row.id == id) return row;
    }
    throw std::logic_error("no placement");
  }

  std::int64_t project = 0, t1 = 0, t2 = 0, g1 = 0, g2 = 0, g_old = 0, block_id = 0;
  std::int64_t teacher_anna = 0, teacher_anna_again = 0, teacher_inactive = 0, teacher_shared = 0;
  std::int64_t room_101 = 0, room_102 = 0, room_gym = 0;
  std::int64_t a = 0, b = 0, c = 0, d = 0, locked = 0, half = 0, dateless = 0, m = 0, e = 0;
  std::int64_t p1 = 0, p2 = 0, p3 = 0, p4 = 0, no_target = 0, irregular = 0;
  // Placements of the cards above: pl belongs to `locked`, ph to `half`, pn to `dateless`, and pm1
  // and pm2 both to m.
  std::int64_t pa = 0, pb = 0, pl = 0, ph = 0, pn = 0, pm1 = 0, pm2 = 0, pe = 0;
};

}  // namespace dorvas::testing
