/*
 * Checks what comes of preparing an edit command: either a refusal with a code and a Hungarian
 * message, or a PreparedCommand with its day, period, room, week and validity resolved. The
 * refusal table pairs a command with an optional change to the loaded snapshot or to the rows the
 * session sees, and the tests after it follow accepted commands through the same fixture helpers,
 * prepare() and refusal(). Rows and settings are written through the session and no test here
 * calls commit; the loops that write roll back, so that one row's state does not reach the next.
 * The last two tests leave commands aside and call the parallel-card helpers directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/db/workspace_access_error.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/services/timetable/editing/edit_test_fixture.h"

namespace dorvas {
namespace {

using testing::EditEngineTest;
using Tweak = std::function<void(TimetableConflictSnapshot&)>;
using Setup = std::function<void(Session&)>;

// One expected refusal. The rows are brace-initialised by position, so the order of the fields
// matters: a row that needs only setup has to write {} in the place of tweak, and a new field
// belongs at the end, with a default.
struct Refusal {
  std::string label;
  TimetableEditCommand command;
  std::string code;
  std::string message;
  // Changes the loaded snapshot in memory and leaves the database alone. It is handed to refusal()
  // even when it is empty.
  Tweak tweak = {};
  // Runs on the session before the command is checked, for states that must be in the database
  // rather than in the snapshot, such as a workspace status or a setting.
  Setup setup = {};
  bool unpinned = false;  // a session without a school year
};

// The table is built by a member function, not kept as a static one, because its commands use ids
// and the year that are members of the fixture.
class EditPrepareTest : public EditEngineTest {
 protected:
  // The label goes only into the trace of a failing row. A second row for the same check repeats
  // the number with a few words added, as in "2 zero" or "38 place".
  std::vector<Refusal> refusals() {
    const auto cmd = [&](std::string intent) { return command(std::move(intent)); };
    // Takes a fresh command of the given intent, lets change edit it at once and returns it by
    // value, so a row states just the fields that matter to its check and shares nothing with its
    // neighbours.
    const auto with = [&](std::string intent, auto&& change) {
      TimetableEditCommand out = cmd(std::move(intent));
      change(out);
      return out;
    };
    const std::int64_t other_year = year_ + 50;
    // Rows 24 to 28 show how room_name turns a swap into a room swap. Without it, pa and pb are
    // refused for sharing a slot (24). With it, the slots must be the same (28) and the named room
    // must be the one the target has now: "101" is stale for pb (26). Once the tweak gives pb room
    // 101, that check passes and the next one refuses, since both lessons then use the same room
    // (27). Row 25 names "102" and empties the source's room, so the missing source room is what
    // refuses.
    return {
        {"1", cmd("delete"), "malformed_command", "Ismeretlen órarendi módosítási parancs."},
        {"2", with("move", [&](auto& x) { x.project_id = std::nullopt; }), "workspace_required",
         "Az aktív órarend azonosítója hiányzik."},
        {"2 zero", with("move", [&](auto& x) { x.project_id = 0; }), "workspace_required",
         "Az aktív órarend azonosítója hiányzik."},
        {"3", with("move", [&](auto& x) { x.project_id = project + 100; }), "stale_active_timetable",
         "Az aktív órarend időközben megváltozott."},
        {"4",
         with("move", [&](auto& x) { x.placement_id = pa; }),
         "workspace_not_ready",
         "Az órarend adatforrásainak előkészítése még nem fejeződött be.",
         {},
         [&](Session& s) {
           // Written through the session and left uncommitted, so the rollback at the end of the
           // row restores the status for the rows that follow.
           s.update_row(require_table("timetable_workspaces"), project,
                        {{"status", std::string("importing")}});
         }},
        {"5",
         with("move", [&](auto& x) { x.placement_id = pa; }),
         std::string(workspace_errors::WORKSPACE_SETUP_INCOMPLETE),
         std::string(workspace_errors::SETUP_INCOMPLETE),
         {},
         [&](Session& s) {
           // The timetable's own status stays as it was here, so the refusal comes from the
           // unfinished setup of the school year and not from the readiness check of row 4.
           s.execute_unscoped_sql("UPDATE school_year_workspaces SET setup_completed = 0 WHERE id = ?",
                                  {year_});
         }},
        {"7",
         with("move", [&](auto& x) { x.placement_id = pa; }),
         "workspace_not_selected",
         "Nem található kiválasztott tanévi munkatér.",
         {},
         [&](Session& s) { set_setting(s, "active_timetable_workspace_id", std::to_string(project)); },
         true},
        {"8", with("move", [&](auto& x) { x.placement_id = 99999; }), "stale_placement",
         "Az elhelyezés már nem létezik ebben az órarendben."},
        {"9", cmd("change_teacher"), "card_required", "Az órakártya azonosítója hiányzik."},
        {"10", with("change_teacher", [&](auto& x) { x.card_id = 99999; }), "cross_project_card",
         "Az órakártya nem található az aktív órarendben."},
        {"11", with("move", [&](auto& x) { x.card_id = b, x.placement_id = pa; }), "placement_card_mismatch",
         "Az elhelyezés nem ehhez az órakártyához tartozik."},
        {"12", with("move", [&](auto& x) { x.placement_id = pl; }), "locked_card",
         "A zárolt órakártya nem módosítható."},
        {"13", with("move", [&](auto& x) { x.placement_id = pa; }), "cross_workspace",
         "A művelet másik tanévi munkatér adatát célozza.",
         [&](auto& s) { placement_in(s, pa).school_year_workspace_id = other_year; }},
        {"14", with("swap", [&](auto& x) { x.placement_id = pa; }), "swap_placement_required",
         "A cseréhez pontos cél-elhelyezés szükséges."},
        {"15", with("swap", [&](auto& x) { x.card_id = a, x.swap_placement_id = pb; }),
         "swap_placement_required", "A cseréhez két pontos elhelyezés szükséges."},
        {"16", with("place_swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pb; }),
         "place_swap_source_placed", "Ez a csere csak elhelyezetlen órakártyával indítható."},
        {"17", with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pa; }),
         "swap_same_placement", "Ugyanaz az óra nem cserélhető fel önmagával."},
        {"18", with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = 99999; }),
         "stale_swap_target", "A csere célórája időközben megváltozott."},
        {"19", with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pl; }),
         "swap_target_unavailable", "A csere célórája nem módosítható."},
        {"20", with("swap", [&](auto& x) { x.placement_id = pm1, x.swap_placement_id = pm2; }),
         "swap_same_card", "Ugyanazon órakártya vetületei nem cserélhetők fel."},
        {"21", with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pb; }),
         "cross_workspace", "A csere célórája másik tanévi munkatérhez tartozik.",
         [&](auto& s) { card_in(s, b).school_year_workspace_id = other_year; }},
        {"22", with("swap", [&](auto& x) { x.placement_id = pm1, x.swap_placement_id = pa; }),
         "ambiguous_swap", "Többértelmű vagy megosztott elhelyezés nem cserélhető automatikusan."},
        {"22 place_swap", with("place_swap", [&](auto& x) { x.card_id = c, x.swap_placement_id = pm1; }),
         "ambiguous_swap", "Többértelmű vagy megosztott elhelyezés nem cserélhető automatikusan."},
        {"23", with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = ph; }),
         "unsafe_swap_span", "Félórás vagy összetett idősáv automatikusan nem cserélhető."},
        {"24", with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pb; }),
         "swap_same_slot", "Az órák már ugyanabban az időpontban vannak."},
        {"25",
         with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pb, x.room_name = "102"; }),
         "room_swap_source_missing", "Terem nélküli órával nem végezhető automatikus teremcsere.",
         [&](auto& s) { placement_in(s, pa).room_name = std::nullopt; }},
        {"26",
         with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pb, x.room_name = "101"; }),
         "stale_room_swap_target", "A teremcsere célórája vagy célterme időközben megváltozott."},
        {"27",
         with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pb, x.room_name = "101"; }),
         "room_swap_same_room", "A két óra már ugyanazt a termet használja.",
         [&](auto& s) { placement_in(s, pb).room_name = "101"; }},
        {"28",
         with("swap", [&](auto& x) { x.placement_id = pa, x.swap_placement_id = pe, x.room_name = "101"; }),
         "room_swap_different_slot", "Teremcsere csak azonos időpontban lévő két óra között végezhető."},
        {"29",
         with("change_room",
              [&](auto& x) {
                // The two assignments differ only in the placement id. One entry that cannot be
                // found is enough to refuse the whole group; the rest is not applied without it.
                x.placement_id = pa, x.room_assignments = {{a, pa, "101", "101"}, {a, 99999, "101", "101"}};
              }),
         "stale_room_group", "Az egyik érintett órakártya időközben megváltozott."},
        {"30",
         with("change_room",
              [&](auto& x) { x.placement_id = pa, x.room_name = "102", x.apply_to_matching_cards = true; }),
         "locked_room_group", "Az egyik érintett órakártya zárolt, ezért a terem nem módosítható.",
         [&](auto& s) { card_in(s, m).is_locked = true; }},
        {"31", with("parallel_unplace", [&](auto& x) { x.card_id = a; }), "placement_required",
         "A párhuzamos visszavonáshoz elhelyezésazonosító szükséges."},
        {"32",
         with("parallel_unplace", [&](auto& x) { x.placement_id = pa, x.related_placement_ids = {99999}; }),
         "stale_placement", "A párhuzamos elhelyezések egyike már nem létezik."},
        {"33",
         with("parallel_unplace", [&](auto& x) { x.placement_id = pa, x.related_placement_ids = {pl}; }),
         "stale_parallel_group", "A párhuzamos órák egyike már nem módosítható."},
        {"34", with("place", [&](auto& x) { x.card_id = a, x.day = "Kedd", x.period = 4; }),
         "duplicate_placement", "Az órakártya már el van helyezve."},
        {"35", with("move", [&](auto& x) { x.card_id = a, x.day = "Kedd"; }), "placement_required",
         "A módosításhoz elhelyezésazonosító szükséges."},
        {"36", with("place_swap", [&](auto& x) { x.card_id = c, x.swap_placement_id = pe, x.day = "Kedd"; }),
         "stale_swap_target", "A csere célhelye időközben megváltozott."},
        {"37", with("place_swap", [&](auto& x) { x.card_id = c, x.swap_placement_id = pe, x.period = 5; }),
         "stale_swap_target", "A csere célhelye időközben megváltozott."},
        {"38", with("move", [&](auto& x) { x.placement_id = pa, x.day = "Szombat"; }), "invalid_day",
         "A kiválasztott nap nem része az órarendnek."},
        {"38 place", with("place", [&](auto& x) { x.card_id = c, x.period = 3; }), "invalid_day",
         "A kiválasztott nap nem része az órarendnek."},
        {"39", with("move", [&](auto& x) { x.placement_id = pa, x.period = 9; }), "invalid_period",
         "A kiválasztott tanóra nincs az órarend beállított idősávjai között."},
        {"40",
         with("place",
              [&](auto& x) { x.card_id = d, x.day = "Kedd", x.period = 5, x.week_type = "Minden héten"; }),
         "week_assignment_required", "A félhetes órakártyához válassz A vagy B hetet."},
        {"41",
         with("place",
              [&](auto& x) { x.card_id = irregular, x.day = "Kedd", x.period = 5, x.week_type = "Szünet"; }),
         "invalid_week_type", "A kiválasztott heti minta nem érvényes."},
        {"42", with("place", [&](auto& x) { x.card_id = p1, x.day = "Kedd", x.period = 5; }),
         "stale_parallel_group", "Az órakártya párhuzamos csoportja időközben megváltozott.",
         [&](auto& s) { card_in(s, p1).schedule_target_id = t1; }},
        {"43",
         with("place",
              [&](auto& x) {
                // The card's own id and p3, which CompanionChoice shows to be an acceptable
                // companion, leave 99999 as the one cause of the refusal. An id that is not found
                // gets a different message from a card that exists but does not fit, as p4 in row
                // 45.
                x.card_id = p1, x.day = "Kedd", x.period = 5, x.related_card_ids = {p1, p3, 99999};
              }),
         "stale_parallel_group", "A párhuzamos társkártyák egyike már nem található."},
        {"44", with("place", [&](auto& x) { x.card_id = p1, x.day = "Kedd", x.period = 5; }),
         "locked_parallel_card", "A párhuzamos társkártyák egyike zárolt.",
         [&](auto& s) { card_in(s, p2).is_locked = true; }},
        {"45",
         with("place",
              [&](auto& x) { x.card_id = p1, x.day = "Kedd", x.period = 5, x.related_card_ids = {p4}; }),
         "stale_parallel_group", "A párhuzamos társkártyák állapota időközben megváltozott."},
        {"46", with("unplace", [&](auto& x) { x.placement_id = pn; }), "invalid_validity",
         "Az óra érvényességi időszaka nem megfelelő."},
        {"46 end before start",
         with("move",
              [&](auto& x) {
                // Both dates are the same day, so this pins the strict form of the rule: the end
                // has to be later than the start, and equal dates are refused.
                x.placement_id = pa, x.validity_start = "2027.01.10", x.validity_end = "2027.01.10";
              }),
         "invalid_validity", "Az óra érvényességi időszaka nem megfelelő."},
        {"47", with("move", [&](auto& x) { x.placement_id = pa, x.valid_on = std::string(testing::END); }),
         "invalid_validity_context", "Az óra nem érvényes a kiválasztott napon."},
        {"48", with("change_target", [&](auto& x) { x.card_id = a; }), "target_identifier_required",
         "Az órarendi cél azonosítója hiányzik."},
        {"49", with("change_target", [&](auto& x) { x.card_id = a, x.target_id = g_old; }), "invalid_target",
         "A kiválasztott osztály vagy csoport nem található ebben az órarendben."},
        {"50", with("place", [&](auto& x) { x.card_id = no_target, x.day = "Kedd", x.period = 5; }),
         "missing_target", "Az órakártyához nincs érvényes osztály vagy csoport rendelve."},
        {"51", with("move", [&](auto& x) { x.placement_id = pe, x.context_teacher_id = teacher_anna; }),
         "teacher_context_unverifiable",
         "Az órakártya tanári hozzárendelése stabil azonosító nélkül nem ellenőrizhető."},
        {"52", with("move", [&](auto& x) { x.placement_id = pb, x.context_teacher_id = teacher_anna; }),
         "teacher_context_mismatch", "Az órakártya nem a kiválasztott tanárhoz tartozik."},
        {"53", with("change_teacher", [&](auto& x) { x.card_id = a; }), "teacher_identifier_required",
         "A tanár stabil azonosítója hiányzik."},
        {"54", with("change_teacher", [&](auto& x) { x.card_id = a, x.teacher_id = teacher_inactive; }),
         "invalid_teacher", "A kiválasztott tanár nem található ebben az órarendben."},
        {"54 year-wide teacher",
         with("change_teacher", [&](auto& x) { x.card_id = a, x.teacher_id = teacher_shared; }),
         "invalid_teacher", "A kiválasztott tanár nem található ebben az órarendben."},
        {"55", with("move", [&](auto& x) { x.placement_id = pa, x.room_name = "Közös terem"; }),
         "invalid_room", "A kiválasztott terem nem található ebben az órarendben."},
        {"55 change_room", with("change_room", [&](auto& x) { x.placement_id = pa, x.room_name = "Labor"; }),
         "invalid_room", "A kiválasztott terem nem található ebben az órarendben."},
    };
  }
};

// A command may fail several checks at once, and the row expects the one that comes first. Row 10,
// for example, has an unknown card and also no teacher: it must answer cross_project_card, not the
// teacher_identifier_required of row 53. Moving a check in the preparation can therefore break
// rows that seem to have nothing to do with it.
TEST_F(EditPrepareTest, EachRefusalIsTheFirstFailingCheck) {
  for (const Refusal& row : refusals()) {
    SCOPED_TRACE(row.label);
    // A new session for each row. Row 7 is the one that asks for the unpinned kind, and its setup
    // stores the project as the active timetable in that same session.
    Session s = row.unpinned ? db_.session() : session();
    // Setup has to come before refusal(), which must already see the changed rows. The test for
    // emptiness is needed because calling an empty std::function throws std::bad_function_call.
    if (row.setup) row.setup(s);
    // The message is compared along with the code because several checks share a code:
    // stale_parallel_group is expected in rows 33, 42, 43 and 45, and only the message tells which
    // of them refused.
    EXPECT_EQ(refusal(s, row.command, row.tweak), std::make_pair(row.code, row.message));
    // Discards what setup wrote, so the next row starts from the fixture's state again.
    s.rollback();
  }
}

// Follows accepted commands and compares the resolved slot, room and week. A move of pa that names
// none of them resolves to Hétfő, period 1, room 101 and "Minden héten", so a different value in
// an expectation for pa comes from the command.
TEST_F(EditPrepareTest, ResolvesSlotRoomWeekAndValidity) {
  Session s = session();
  const auto make = [&](std::string intent, auto&& change) {
    TimetableEditCommand out = command(std::move(intent));
    change(out);
    return out;
  };
  struct Case {
    std::string label;
    TimetableEditCommand command;
    // Day, period and room are optional to match the fields of PreparedCommand they are compared
    // with. An empty room means that the lesson ends up without one.
    std::optional<std::string> day;
    std::optional<std::int64_t> period;
    std::optional<std::string> room;
    std::string week_type;
  };
  // An empty room means different things by intent: a move clears the room, a place falls back to
  // the preferred one, here "Tornaterem". The spelling differs too: "101 " comes back as the
  // placement's own "101", while "TORNATEREM" is accepted as a project room and kept as typed. An
  // unknown room passes for place, though row 55 refuses one for move. The week follows the card:
  // a weekly card stays "Minden héten" even when week A is asked for. The order of the cases
  // matters, since code after the loop picks two of them by position.
  const std::vector<Case> cases = {
      {"placement's card", make("move", [&](auto& x) { x.placement_id = pa, x.day = "Kedd"; }), "Kedd", 1,
       "101", "Minden héten"},
      {"change_time keeps the day", make("change_time", [&](auto& x) { x.placement_id = pa, x.period = 4; }),
       "Hétfő", 4, "101", "Minden héten"},
      {"change_day keeps the period",
       make("change_day", [&](auto& x) { x.placement_id = pa, x.day = "Péntek"; }), "Péntek", 1, "101",
       "Minden héten"},
      {"move with an empty room clears it",
       make("move", [&](auto& x) { x.placement_id = pa, x.room_name = std::string(""); }), "Hétfő", 1,
       std::nullopt, "Minden héten"},
      {"room differing in case only",
       make("move", [&](auto& x) { x.placement_id = pa, x.room_name = "101 "; }), "Hétfő", 1, "101",
       "Minden héten"},
      {"project room in another case",
       make("move", [&](auto& x) { x.placement_id = pa, x.room_name = "TORNATEREM"; }), "Hétfő", 1,
       "TORNATEREM", "Minden héten"},
      {"place with an empty room takes the preferred one",
       make("place",
            [&](auto& x) { x.card_id = c, x.day = "Kedd", x.period = 5, x.room_name = std::string(""); }),
       "Kedd", 5, "Tornaterem", "Minden héten"},
      {"place takes an unknown room unchecked",
       make("place", [&](auto& x) { x.card_id = c, x.day = "Kedd", x.period = 5, x.room_name = "Sehol"; }),
       "Kedd", 5, "Sehol", "Minden héten"},
      {"weekly card asked for week A",
       make("place", [&](auto& x) { x.card_id = c, x.day = "Kedd", x.period = 5, x.week_type = "Hét A"; }),
       "Kedd", 5, "Tornaterem", "Minden héten"},
      {"alternating card keeps its default week",
       make("place", [&](auto& x) { x.card_id = d, x.day = "Kedd", x.period = 5; }), "Kedd", 5, std::nullopt,
       "Hét A"},
      {"place_swap takes the swap slot",
       make("place_swap", [&](auto& x) { x.card_id = c, x.swap_placement_id = pe, x.day = "Csütörtök"; }),
       "Csütörtök", 1, "Tornaterem", "Minden héten"},
      {"unplace ignores the command's slot",
       make("unplace", [&](auto& x) { x.placement_id = pa, x.day = "Péntek", x.period = 7; }), "Hétfő", 1,
       "101", "Minden héten"},
      {"valid on the first day",
       make("move", [&](auto& x) { x.placement_id = pa, x.valid_on = "2026.09.01"; }), "Hétfő", 1, "101",
       "Minden héten"},
      {"valid_on that is no date is ignored",
       make("move", [&](auto& x) { x.placement_id = pa, x.valid_on = "holnap"; }), "Hétfő", 1, "101",
       "Minden héten"},
      {"dateless placement with both dates given",
       make("unplace",
            [&](auto& x) {
              // Without these dates the same unplace is refused with invalid_validity, as in row
              // 46. The two spellings, year first with hyphens and day first with dots, are chosen
              // to differ from the stored form, which is checked after the loop.
              x.placement_id = pn, x.validity_start = "2026-09-01", x.validity_end = "1.6.2027";
            }),
       "Kedd", 3, "101", "Minden héten"},
      {"context teacher by name in another case",
       make("move", [&](auto& x) { x.placement_id = pa, x.context_teacher_id = teacher_anna; }), "Hétfő", 1,
       "101", "Minden héten"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    // A case that is refused instead of resolved fails here; the comparisons below count on a
    // complete result.
    const PreparedCommand prepared = prepare(s, row.command);
    EXPECT_EQ(prepared.day, row.day);
    EXPECT_EQ(prepared.period, row.period);
    EXPECT_EQ(prepared.room_name, row.room);
    EXPECT_EQ(prepared.week_type, row.week_type);
  }
  // Index 14 is the dateless placement, counted from zero. A case inserted before it shifts the
  // index and must be matched here; in the same way, the context teacher case has to stay last for
  // cases.back() below.
  const PreparedCommand dated = prepare(s, cases[14].command);
  EXPECT_EQ(dated.validity_start, "2026.09.01");
  EXPECT_EQ(dated.validity_end, "2027.06.01");
  // The lowest id of the same name is the card's teacher: the other one does not match.
  TimetableEditCommand other = cases.back().command;
  other.context_teacher_id = teacher_anna_again;
  EXPECT_EQ(refusal(s, other).first, "teacher_context_mismatch");
  // A room that differs from the placement's own only in letter case needs no project room.
  TimetableEditCommand same_room = command("move");
  same_room.placement_id = pa, same_room.room_name = "LABOR";
  // Row 55 shows that "Labor" is not a room of the project. Giving it to the placement itself
  // leaves the match with the present room as the only way for "LABOR" to pass, and "Labor 2",
  // which matches neither, is refused.
  const auto labor = [&](TimetableConflictSnapshot& snapshot) {
    placement_in(snapshot, pa).room_name = "Labor";
  };
  // An empty code means that the command was not refused.
  EXPECT_EQ(refusal(s, same_room, labor).first, "");
  same_room.room_name = "Labor 2";
  EXPECT_EQ(refusal(s, same_room, labor).first, "invalid_room");
}

// The project's default dates serve a lesson that has no placement yet. A placement goes by its
// own dates, even when it has none, so the defaults neither repair a dateless placement nor
// replace the dates of a dated one.
TEST_F(EditPrepareTest, ProjectDefaultValidityOnlyWithoutAPlacement) {
  Session s = session();
  set_setting(s, workspace_setting_key(project, timetable_settings::VALIDITY_START), "2026.10.01");
  set_setting(s, workspace_setting_key(project, timetable_settings::VALIDITY_END), "2027.01.31");
  TimetableEditCommand place = command("place");
  place.card_id = c, place.day = "Kedd", place.period = 5;
  const PreparedCommand placed = prepare(s, place);
  EXPECT_EQ(placed.validity_start, "2026.10.01");
  EXPECT_EQ(placed.validity_end, "2027.01.31");
  TimetableEditCommand unplace = command("unplace");
  unplace.placement_id = pn;
  // The defaults set above would make this range valid if they were used for a placement; the
  // refusal proves that they are not.
  EXPECT_EQ(refusal(s, unplace).first, "invalid_validity");
  const PreparedCommand moved = prepare(s, [&] {
    TimetableEditCommand x = command("move");
    x.placement_id = pa;
    return x;
  }());
  // The placement's own start, a month before the project default of 2026.10.01.
  EXPECT_EQ(moved.validity_start, "2026.09.01");
}

// The bounds are stored as text, so the cases cover text that is no number and bounds that
// contradict each other. Values on both edges are tried, just inside and just outside.
TEST_F(EditPrepareTest, PeriodBoundsFromTheProjectSettings) {
  struct Case {
    std::string first, last;
    std::vector<std::int64_t> accepted, refused;
  };
  // "abc" gives a first period of 1 and "20" a last period of 12, so 1 and 12 pass while 0 and 13
  // do not. With "5" and "3" the last period lies below the first and the range shrinks to the
  // first alone: 5 passes, 4 and 6 do not. "0" is a valid first period and is not raised to 1.
  const std::vector<Case> cases = {
      {"abc", "20", {1, 12}, {0, 13}}, {"5", "3", {5}, {4, 6}}, {"0", "2", {0, 2}, {3}}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.first + ".." + row.last);
    Session s = session();
    set_setting(s, workspace_setting_key(project, timetable_settings::FIRST_PERIOD), row.first);
    set_setting(s, workspace_setting_key(project, timetable_settings::LAST_PERIOD), row.last);
    TimetableEditCommand x = command("move");
    x.placement_id = pa;
    for (std::int64_t period : row.accepted) {
      // Only the period is set, so the day stays that of the placement and cannot be the reason
      // for a refusal.
      x.period = period;
      EXPECT_EQ(refusal(s, x).first, "") << period;
    }
    for (std::int64_t period : row.refused) {
      x.period = period;
      EXPECT_EQ(refusal(s, x).first, "invalid_period") << period;
    }
    s.rollback();
  }
}

// Two things are without a school year here, the session and the project. In row 7 the session
// alone lacks one, the project keeps its year, and the answer is workspace_not_selected.
TEST_F(EditPrepareTest, NoSchoolYearAndAProjectWithoutOnePassTheYearChecks) {
  Session s = db_.session();
  s.execute_unscoped_sql("UPDATE timetable_workspaces SET school_year_workspace_id = NULL WHERE id = ?",
                         {project});
  // There is no WHERE clause: the cards lose their year together with the project, so that no card
  // is left pointing to a year its project no longer has.
  s.execute_unscoped_sql("UPDATE timetable_lesson_cards SET school_year_workspace_id = NULL");
  set_setting(s, "active_timetable_workspace_id", std::to_string(project));
  TimetableEditCommand x = command("place");
  x.card_id = no_target, x.day = "Kedd", x.period = 5;
  // Row 50 refuses the same placing of the same card with missing_target when the session has a
  // school year.
  EXPECT_EQ(refusal(s, x).first, "");  // no missing_target without a school year
}

// Which cards are placed along with p1. An empty request leaves the choice to the rules, one card
// for a target; a request with ids is exact, and is either met or refused.
TEST_F(EditPrepareTest, CompanionChoice) {
  Session s = session();
  const auto companions = [&](std::vector<std::int64_t> requested, const Tweak& tweak = {}) {
    // Loaded anew on each call, so a tweak made for one expectation does not carry over into the
    // next.
    TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
    if (tweak) tweak(snapshot);
    std::vector<std::int64_t> ids;
    for (const TimetableLessonCard& card :
         _parallel_place_companions(snapshot, card_in(snapshot, p1), "Minden héten", requested)) {
      ids.push_back(card.id);
    }
    return ids;
  };
  // Makes a tweak that gives the card a placement, so that it no longer counts as unplaced. The
  // card id is captured by value because the returned function runs after place_of has ended.
  const auto place_of = [](std::int64_t card_id) {
    return [card_id](TimetableConflictSnapshot& snapshot) {
      TimetablePlacement row;
      row.id = 90000;
      row.lesson_card_id = card_id;
      snapshot.placements.push_back(row);
    };
  };
  EXPECT_EQ(companions({}), std::vector<std::int64_t>{p3});                // the same card index
  EXPECT_EQ(companions({}, place_of(p3)), std::vector<std::int64_t>{p2});  // then the nearest
  // With index 1, p2 is as near to p1 as p3 is, and the lower id decides. The first expectation,
  // without this change, picks p3.
  EXPECT_EQ(companions({}, [&](auto& snapshot) { card_in(snapshot, p2).card_index = 1; }),
            std::vector<std::int64_t>{p2});  // then the lowest id
  EXPECT_EQ(companions({p2}), std::vector<std::int64_t>{p2});
  EXPECT_EQ(companions({p1}), std::vector<std::int64_t>{});  // own id only: exact, no companion
  EXPECT_EQ(companions({}, [&](auto& snapshot) { card_in(snapshot, p3).weekly_weight = 1.0005; }),
            std::vector<std::int64_t>{p3});  // within the tolerance
  // The weight of 1.5 rules p2 out, so p3 is the only card that can be returned. If its length of
  // 0 were taken literally, the list would be empty, as it is for a length of 2 below.
  EXPECT_EQ(companions({},
                       [&](auto& snapshot) {
                         card_in(snapshot, p3).lesson_length = 0.0;  // counts as 1
                         card_in(snapshot, p2).weekly_weight = 1.5;
                       }),
            std::vector<std::int64_t>{p3});
  // Both candidates are ruled out, p3 by its length and p2 by its weight. With no ids requested
  // this gives an empty list, not a refusal.
  EXPECT_EQ(companions({},
                       [&](auto& snapshot) {
                         card_in(snapshot, p3).lesson_length = 2.0;
                         card_in(snapshot, p2).weekly_weight = 1.5;
                       }),
            std::vector<std::int64_t>{});  // a target without a compatible card gets none
  // The same tweak as in the second expectation, where the free choice simply moves on to p2. A
  // card asked for by id is not replaced by another, so the call throws.
  EXPECT_THROW(companions({p3}, place_of(p3)), CommandBlocked);  // exact, but no longer unplaced
}

// Works on cards built in memory, with no session or snapshot, so nothing but the fields set here
// can influence the match.
TEST_F(EditPrepareTest, AlternatingProfileFollowsTheChosenWeek) {
  TimetableLessonCard source;
  source.id = 1, source.parallel_block_id = 7, source.schedule_target_id = 1,
  source.frequency = "alternating_week";
  struct Case {
    std::string default_week, assignment, week;
    bool matches;
  };
  // The candidate's week comes from its assignment if that names one, else from its default. " b "
  // is read without regard to spaces or case and wins over "Minden héten": no match for "Hét A", a
  // match for "Hét B". "unassigned" falls back to the default, so "Hét B" fails for week A and a
  // bare "a" passes. A candidate with both fields empty matches "Hét B" as well, so having no week
  // is no obstacle.
  const std::vector<Case> cases = {
      {"Hét A", "A", "Hét A", true},           {"Hét B", "unassigned", "Hét A", false},
      {"Minden héten", " b ", "Hét A", false}, {"Minden héten", " b ", "Hét B", true},
      {"a", "unassigned", "Hét A", true},      {"", "", "Hét B", true}};
  for (const Case& row : cases) {
    // Copied from the source so that block and frequency agree. The target must be changed as well
    // as the id, or the week would not be what decides.
    TimetableLessonCard candidate = source;
    candidate.id = 2, candidate.schedule_target_id = 2;
    candidate.default_week_type = row.default_week;
    candidate.week_assignment = row.assignment;
    EXPECT_EQ(_parallel_profile_matches(source, candidate, row.week), row.matches)
        << row.default_week << "/" << row.assignment << "/" << row.week;
  }
  TimetableLessonCard same_target = source;
  // The id alone is changed and the target stays 1, the source's own. Parallel cards must have
  // different targets, so this one is no match.
  same_target.id = 3;
  EXPECT_FALSE(_parallel_profile_matches(source, same_target, "Hét A"));
}

}  // namespace
}  // namespace dorvas
