/*
 * Checks the JSON that lesson cards and edit commands are answered with, mostly against a seeded
 * database and partly through plain functions that need none. The first fixture is small and its
 * tests spell out the expected values; the second holds a card for each special case and rebuilds
 * the expected payload from the stored rows. Both activate the project, insert rows and commit
 * before a test opens its own session. A statement count then pins that describing more cards
 * costs no further reads. The last tests cover bundle stacking, form checks and the JSON of edit
 * results.
 */
#include "app/app/timetable/lesson_card_payloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/canonical_json.h"
#include "app/core/unicode_text.h"
#include "app/db/typed_rows.h"
#include "app/models/row_mapping.h"
#include "app/services/timetable/cards/card_bundles.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/vocabulary.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using nlohmann::ordered_json;

class LessonCardPayloadTest : public testing::TimetablePagesTest {
 protected:
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, project_));
    add_target(s, 7, "class", "9.A");
    add_card(s, {.id = 1, .target = 7, .teacher_id = 12});
    // The row is changed after the insert so that room, week type and note hold texts a payload
    // can only have taken from the card. Zero hours beside a weight of 0.5 set up the fallback the
    // unplaced test looks for.
    s.update_row(require_table("timetable_lesson_cards"), std::int64_t{1},
                 {{"preferred_room_name", std::string("Kémia labor")},
                  {"default_week_type", std::string("Hét B")},
                  {"weekly_hours", 0.0},
                  {"weekly_weight", 0.5},
                  {"note", std::string("Megjegyzés")}});
    add_card(s, {.id = 2, .target = 7});
    // 21 goes in before 20, so picking the first row inserted cannot pass for picking the lowest
    // id. Its room is a dash, which has to read as no room.
    add_placement(s, 21, 2, "Kedd", 4, "Minden héten", std::string("-"));
    add_placement(s, 20, 2, "Hétfő", 3, "Hét A", std::string("101"));
    add_conflict(s, {.id = 1,
                     .type = "teacher_collision",
                     .card = 2,
                     .placement = 20,
                     .key = "A|Hétfő|3|t|20|9",
                     .title = "Tanári ütközés",
                     .description = "Ütközik."});
    // Same type and card as conflict 1 but on placement 21: a payload that collected clashes by
    // card alone would show teacher_collision twice.
    add_conflict(
        s, {.id = 2, .type = "teacher_collision", .card = 2, .placement = 21, .key = "A|Kedd|4|t|21|9"});
    add_conflict(s, {.id = 3, .type = "missing_room", .card = 2, .placement = 21});
    s.commit();
  }

  // The result of get is dereferenced without a check, so id must name a row that is present; the
  // same holds for placement below.
  TimetableLessonCard card(Session& s, std::int64_t id) {
    return from_row<TimetableLessonCard>(s.get(require_table("timetable_lesson_cards"), id)->values());
  }
  TimetablePlacement placement(Session& s, std::int64_t id) {
    return from_row<TimetablePlacement>(s.get(require_table("timetable_placements"), id)->values());
  }
};

// With no placement row, week type and room come from the card's default_week_type and
// preferred_room_name, and day, period and validity become empty text instead of null.
// placement_id is the exception and is null.
TEST_F(LessonCardPayloadTest, AnUnplacedCardHasEmptyTextsWhereAPlacementWouldBe) {
  Session s = session();
  const ordered_json payload = _lesson_card_payload(s, card(s, 1));
  EXPECT_EQ(payload["id"], 1);
  EXPECT_EQ(payload["card_id"], 1);
  EXPECT_TRUE(payload["placement_id"].is_null());
  EXPECT_EQ(payload["target_id"], 7);
  EXPECT_EQ(payload["teacher_id"], 12);
  EXPECT_EQ(payload["target_name"], "9.A");
  EXPECT_EQ(payload["class_name"], "");
  EXPECT_EQ(payload["day"], "");
  EXPECT_EQ(payload["period"], "");
  EXPECT_EQ(payload["validity_start"], "");
  EXPECT_EQ(payload["room_name"], "Kémia labor");
  EXPECT_EQ(payload["week_type"], "Hét B");
  EXPECT_EQ(payload["note"], "Megjegyzés");
  EXPECT_EQ(payload["weekly_hours"], 0.5);  // 0 counts as missing: the weekly weight
  EXPECT_EQ(payload["lesson_length"], 1.0);
  // The flag speaks of a placement's room, so a card without a placement does not raise it.
  EXPECT_FALSE(payload["missing_room"].get<bool>());
  EXPECT_EQ(payload["status"], "allowed");
  EXPECT_EQ(payload["warning_codes"], ordered_json::array());
  EXPECT_EQ(payload["conflicts"], ordered_json::array());
  EXPECT_FALSE(payload["has_conflict"].get<bool>());
  EXPECT_EQ(payload["compatible_row_keys"]["class"], ordered_json::array({"target:7"}));
  // 64 is the length of a SHA-256 digest in hex; the second fixture compares the digest itself.
  EXPECT_EQ(payload["bundle_key"].get<std::string>().size(), 64u);
  // ordered_json walks its members in insertion order, so this pins their order as well as their
  // names. A new member in the payload fails here until it is listed at its place.
  std::vector<std::string> members;
  for (const auto& [key, value] : payload.items()) members.push_back(key);
  EXPECT_THAT(members,
              ::testing::ElementsAre(
                  "id", "card_id", "placement_id", "target_id", "teacher_id", "subject_name", "teacher_name",
                  "target_name", "class_name", "group_name", "linked_class_names", "parallel_block_id",
                  "week_type", "room_name", "day", "period", "validity_start", "validity_end", "note",
                  "weekly_hours", "weekly_weight", "lesson_length", "frequency", "week_assignment",
                  "series_id", "card_index", "bundle_key", "compatible_row_keys", "missing_room", "status",
                  "conflict_codes", "warning_codes", "override_allowed", "conflicts", "has_conflict"));
}

// Called without a placement, the payload picks the card's lowest placement id, 20; handed
// placement 21, it describes that one. Room, missing_room and clashes all follow the placement
// chosen.
TEST_F(LessonCardPayloadTest, APlacedCardDescribesItsLowestPlacementAndOnlyThatPlacementsClashes) {
  Session s = session();
  const ordered_json first = _lesson_card_payload(s, card(s, 2));
  EXPECT_EQ(first["placement_id"], 20);
  EXPECT_EQ(first["day"], "Hétfő");
  EXPECT_EQ(first["period"], 3);
  EXPECT_EQ(first["week_type"], "Hét A");
  // A placement without a date gives null, where an unplaced card gives empty text; a reader of
  // the payload has to cope with both.
  EXPECT_TRUE(first["validity_start"].is_null());
  EXPECT_FALSE(first["missing_room"].get<bool>());
  EXPECT_EQ(first["status"], "conflict");
  EXPECT_EQ(first["conflict_codes"], ordered_json::array({"teacher_collision"}));
  EXPECT_EQ(first["conflicts"],
            ordered_json::parse(
                R"([{"code": "teacher_collision", "title": "Tanári ütközés", "message": "Ütközik."}])"));
  EXPECT_TRUE(first["override_allowed"].get<bool>());

  const TimetablePlacement second = placement(s, 21);
  const ordered_json other = _lesson_card_payload(s, card(s, 2), &second);
  EXPECT_EQ(other["placement_id"], 21);
  EXPECT_TRUE(other["missing_room"].get<bool>());  // "-" is no room
  EXPECT_EQ(other["room_name"], "-");
  EXPECT_EQ(other["conflict_codes"], ordered_json::array({"teacher_collision"}));  // missing_room is no clash
}

// Takes one payload function through a warning, a refusal and a committed edit. The warning is
// passed without the third argument and carries no card although card_id is set; the committed
// edit is passed with it and describes its cards.
TEST_F(LessonCardPayloadTest, CommandPayloadsSayWhetherTheCommandWentThroughAndWithWhichCards) {
  Session s = session();
  TimetableEditResult warning;
  warning.status = EditStatus::warning;
  warning.command = EditIntent::move;
  warning.project_id = project_;
  warning.card_id = 2;
  // Neither message is given a title: the legacy list finds one by code, and a code it does not
  // know, such as brand_new, gets a general title.
  warning.warnings.push_back(CommandMessage{"teacher_collision", "Ütközik."});
  warning.warnings.push_back(CommandMessage{"brand_new", "Új."});
  const ordered_json preview = _timetable_command_payload(s, warning);
  EXPECT_TRUE(preview["ok"].get<bool>());
  EXPECT_TRUE(preview["requires_confirmation"].get<bool>());
  EXPECT_FALSE(preview.contains("error"));
  EXPECT_FALSE(preview.contains("card"));
  EXPECT_EQ(preview["status"], "warning");
  EXPECT_EQ(
      _legacy_conflict_payload(warning),
      ordered_json::parse(R"([{"type": "teacher_collision", "title": "Tanári ütközés", "message": "Ütközik."},
                                    {"type": "brand_new", "title": "Órarendi ellenőrzés", "message": "Új."}])"));

  TimetableEditResult blocked;
  blocked.status = EditStatus::blocked;
  blocked.blocks.push_back(CommandMessage{"stale", "Elavult nézet."});
  blocked.blocks.push_back(CommandMessage{"other", "Más."});
  const ordered_json refused = _timetable_command_payload(s, blocked, true);
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"], "Elavult nézet.");
  // Blocks do not reach the legacy list, which is built from warnings; the first block's message
  // goes out as error instead.
  EXPECT_EQ(_legacy_conflict_payload(blocked), ordered_json::array());

  // Committed: card 2 moved off placement 20 (gone now), card 99 deleted meanwhile.
  s.delete_where(Query(require_table("timetable_conflicts")));
  s.delete_row(require_table("timetable_placements"), std::int64_t{20});
  TimetableEditResult committed;
  committed.status = EditStatus::allowed;
  committed.committed = true;
  committed.project_id = project_;
  committed.card_id = 2;
  committed.placement_id = 21;
  // Three entries come back as two cards in the same order: an entry whose card is gone is
  // skipped, not answered with an empty object as the main card is.
  committed.affected_placements = {{2, 20}, {99, 5}, {1, std::nullopt}};
  const ordered_json done = _timetable_command_payload(s, committed, true);
  EXPECT_TRUE(done["ok"].get<bool>());
  EXPECT_FALSE(done.contains("requires_confirmation"));
  EXPECT_EQ(done["card"]["placement_id"], 21);
  ASSERT_EQ(done["cards"].size(), 2u);
  EXPECT_EQ(done["cards"][0]["placement_id"], 21);  // its other placement
  EXPECT_EQ(done["cards"][1]["card_id"], 1);
  EXPECT_EQ(done["cards"][1]["period"], "");  // the unplaced form

  // The main card and the list differ when there is nothing to show: card stays as an empty
  // object, while cards is left out when no entry was affected.
  committed.card_id = 99;
  committed.affected_placements.clear();
  const ordered_json vanished = _timetable_command_payload(s, committed, true);
  EXPECT_EQ(vanished["card"], ordered_json::object());
  EXPECT_FALSE(vanished.contains("cards"));

  // The status is still allowed, which shows that the status alone does not make this answer ok.
  committed.committed = false;
  EXPECT_FALSE(_timetable_command_payload(s, committed, true)["ok"].get<bool>());
}

// A project whose cards each show one thing an answer's payload must get right: targets of one and of
// two classes, a class no longer active, a parallel block, several placements, clashes of one placement
// and of another, a card never placed.
class AnswerPayloadTest : public testing::TimetablePagesTest {
 protected:
  void SetUp() override {
    TimetablePagesTest::SetUp();
    Session s = session();
    ASSERT_TRUE(activate_workspace(s, project_));
    add_target(s, 7, "class", "9.A");
    add_target(s, 8, "class", "9.B");
    add_target(s, 9, "group", "9.AB angol");
    add_target(s, 10, "split_group", "9.A fizika");
    add_target(s, 11, "class", "9.C");
    s.update_row(require_table("schedule_targets"), std::int64_t{11}, {{"is_active", false}});
    // Each pair is a target and a class it belongs to; classes 7 and 8 link to themselves. Group 9
    // gets 9.B before 9.A and the inactive 9.C last, so its names have to be sorted and filtered
    // to read 9.A, 9.B.
    for (const auto& [target, class_target] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{7, 7}, {8, 8}, {9, 8}, {9, 7}, {9, 11}, {10, 7}})
      link(s, target, class_target);
    s.insert(require_table("parallel_blocks"),
             {{"id", std::int64_t{1}}, {"workspace_id", project_}, {"name", std::string("Fizika blokk")}});
    // Target 9 is a member as well, but card 3 is given no block id, so its target's membership
    // alone must not put a block into that card's payload.
    for (const std::int64_t member : {10, 9})
      s.insert(require_table("parallel_block_items"), {{"workspace_id", project_},
                                                       {"parallel_block_id", std::int64_t{1}},
                                                       {"schedule_target_id", member}});

    add_card(s, {.id = 1, .target = 7, .teacher = "Kiss Anna", .subject = "Matematika", .teacher_id = 3});
    add_card(s, {.id = 2, .target = 8, .teacher = "Nagy Béla", .subject = "Fizika"});
    add_card(s, {.id = 3, .target = 9, .teacher = "Szabó Éva", .subject = "Angol", .group_name = "angol"});
    add_card(s, {.id = 4, .target = 10, .teacher = "Tóth Ödön", .subject = "Fizika"});
    s.update_row(require_table("timetable_lesson_cards"), std::int64_t{4},
                 {{"parallel_block_id", std::int64_t{1}}});
    add_card(s, {.id = 5, .target = 7, .teacher = "Kiss Anna", .subject = "Kémia"});
    add_card(s, {.id = 6, .target = 8, .teacher = "Nagy Béla", .subject = "Biológia"});
    add_card(s, {.id = 7, .target = 7, .teacher = "Varga Ír", .subject = "Rajz"});
    s.update_row(require_table("timetable_lesson_cards"), std::int64_t{7},
                 {{"preferred_room_name", std::string("Rajzterem")},
                  {"weekly_hours", 2.0},
                  {"note", std::string("Dupla óra")}});

    add_placement(s, 11, 1, "Hétfő", 1);
    // No room text at all, against the dash of placement 41: both count as a missing room, but
    // room_name is null here and a dash there.
    add_placement(s, 21, 2, "Kedd", 2, "Hét A", std::nullopt);
    add_placement(s, 31, 3, "Szerda", 3);
    add_placement(s, 42, 4, "Péntek", 5);
    add_placement(s, 41, 4, "Csütörtök", 4, "Hét B", std::string("-"));
    add_placement(s, 51, 5, "Hétfő", 1);
    add_placement(s, 52, 5, "Kedd", 6);
    add_placement(s, 61, 6, "Szerda", 7);
    // The one placement with dates. They belong in the payload's validity members but not in the
    // bundle key, which expected builds from the default dates.
    s.update_row(
        require_table("timetable_placements"), std::int64_t{61},
        {{"validity_start", std::string("2026.09.01")}, {"validity_end", std::string("2026.12.31")}});
    // Conflict 4 goes in before 2 while the test expects 2 and then 4, so the payload cannot rely
    // on insertion order.
    add_conflict(s, {.id = 4,
                     .type = "teacher_collision",
                     .card = 5,
                     .placement = 51,
                     .title = "Tanári ütközés",
                     .description = "Kiss Anna két órán."});
    add_conflict(s, {.id = 2,
                     .type = "room_collision",
                     .card = 5,
                     .placement = 51,
                     .title = "Teremütközés",
                     .description = "A 101 foglalt."});
    add_conflict(s, {.id = 3, .type = "missing_room", .card = 5, .placement = 51});
    // Lies on the other placement of card 5 and must stay out of a payload that describes 51.
    add_conflict(s, {.id = 5, .type = "teacher_collision", .card = 5, .placement = 52});
    // Tied to the card and to no placement; card 7 is unplaced, so there is no placement to narrow
    // by and the payload shows it.
    add_conflict(s, {.id = 6, .type = "group_conflict", .card = 7, .title = "Csoportütközés"});
    s.commit();
  }

  // What the payload of one card shows, written out from the rows above.
  struct Shown {
    std::int64_t card = 0;
    std::optional<std::int64_t> placement;  // the placement described
    std::string target_name;
    std::vector<std::string> linked;
    // Row keys of the linked classes, inactive ones included, in text order: target:11 comes
    // before target:7 because 1 sorts before 7.
    std::vector<std::string> class_keys;
    std::vector<std::int64_t> clashes;  // conflict ids, in order
  };

  // The payload of one card, member by member, from the card's, placement's, links', block's and
  // conflicts' rows: what reading them for that card alone gives.
  ordered_json expected(Session& s, const Shown& shown) const {
    // The card must exist and must have a target, since both are dereferenced without a check.
    // That holds for the seven cards of SetUp.
    const auto card =
        from_row<TimetableLessonCard>(s.get(require_table("timetable_lesson_cards"), shown.card)->values());
    std::optional<TimetablePlacement> placement;
    if (shown.placement)
      placement = from_row<TimetablePlacement>(
          s.get(require_table("timetable_placements"), *shown.placement)->values());
    std::vector<ScheduleTargetClassLink> links;
    for (const Row& row : s.select(Query(require_table("schedule_target_class_links"))
                                       .where_eq("schedule_target_id", *card.schedule_target_id)))
      links.push_back(from_row<ScheduleTargetClassLink>(row.values()));
    std::vector<std::int64_t> members;
    if (card.parallel_block_id) {
      for (const Row& row : s.select(Query(require_table("parallel_block_items"))
                                         .where_eq("parallel_block_id", *card.parallel_block_id)))
        members.push_back(from_row<ParallelBlockItem>(row.values()).schedule_target_id);
    }
    // Default dates for any card, even where the placement has its own: placement 61 runs from
    // 2026.09.01 to 2026.12.31 and card 6 still gets its bundle key from these.
    const std::pair<std::string, std::string> validity{std::string(DEFAULT_VALIDITY_START),
                                                       std::string(DEFAULT_VALIDITY_END)};
    const auto or_null = [](const std::optional<std::string>& text) {
      return text ? ordered_json(*text) : ordered_json(nullptr);
    };

    // Members are added in the payload's own order, since the comparison is on dumped text and
    // ordered_json prints them as inserted. Moving a line here breaks the match.
    ordered_json out;
    out["id"] = card.id;
    out["card_id"] = card.id;
    out["placement_id"] = shown.placement ? ordered_json(*shown.placement) : ordered_json(nullptr);
    out["target_id"] = *card.schedule_target_id;
    out["teacher_id"] = card.teacher_id ? ordered_json(*card.teacher_id) : ordered_json(nullptr);
    out["subject_name"] = card.subject_name;
    out["teacher_name"] = card.teacher_name;
    out["target_name"] = shown.target_name;
    out["class_name"] = "";
    out["group_name"] = card.group_name.value_or("");
    out["linked_class_names"] = shown.linked;
    out["parallel_block_id"] =
        card.parallel_block_id ? ordered_json(*card.parallel_block_id) : ordered_json(nullptr);
    // A placement decides all six members, and the card's defaults do not fill a gap in it:
    // placement 21 has no room and gives null. Without a placement the last four are empty text,
    // not null.
    if (placement) {
      out["week_type"] = placement->week_type;
      out["room_name"] = or_null(placement->room_name);
      out["day"] = placement->day;
      out["period"] = placement->period;
      out["validity_start"] = or_null(placement->validity_start);
      out["validity_end"] = or_null(placement->validity_end);
    } else {
      out["week_type"] = card.default_week_type;
      out["room_name"] = card.preferred_room_name.value_or("");
      for (const char* member : {"day", "period", "validity_start", "validity_end"}) out[member] = "";
    }
    out["note"] = card.note.value_or("");
    out["weekly_hours"] = card.weekly_hours;
    // The members from here to card_index can be constants as long as SetUp changes none of them
    // on a card; one that did would need the value read from its row.
    out["weekly_weight"] = 1.0;
    out["lesson_length"] = 1.0;
    out["frequency"] = "weekly";
    out["week_assignment"] = "unassigned";
    out["series_id"] = "";
    out["card_index"] = 1;
    // The hash comes from the application's own functions, so this checks which links, block
    // members and dates go into the key, not the hashing.
    out["bundle_key"] = canonical_json_sha256(bundle_key_document(card, links, members, validity));
    // In nlohmann's brace lists, pairs led by a string make an object and a one-item list makes an
    // array, so teacher and subject each hold an array of one key.
    out["compatible_row_keys"] = {{"class", shown.class_keys},
                                  {"teacher", {"teacher:" + canonical(card.teacher_name)}},
                                  {"subject", {"subject:" + canonical(card.subject_name)}}};
    out["missing_room"] = placement.has_value() && (!placement->room_name || *placement->room_name == "-");
    ordered_json codes = ordered_json::array();
    ordered_json conflicts = ordered_json::array();
    // The ids are written by hand in the test and already leave out missing_room conflicts and
    // those of other placements; the loop only turns them into members.
    for (const std::int64_t id : shown.clashes) {
      const auto clash =
          from_row<TimetableConflict>(s.get(require_table("timetable_conflicts"), id)->values());
      codes.push_back(clash.conflict_type);
      conflicts.push_back(
          {{"code", clash.conflict_type}, {"title", clash.title}, {"message", clash.description}});
    }
    out["status"] = shown.clashes.empty() ? "allowed" : "conflict";
    out["conflict_codes"] = codes;
    out["warning_codes"] = ordered_json::array();
    out["override_allowed"] = !shown.clashes.empty();
    out["conflicts"] = conflicts;
    out["has_conflict"] = !shown.clashes.empty();
    return out;
  }

  // By default no placements are affected, and the answer then has no cards member. Without a
  // placement the payload shows the card's lowest one, or the unplaced form if it has none.
  TimetableEditResult committed(std::int64_t card, std::optional<std::int64_t> placement,
                                std::vector<AffectedPlacement> affected = {}) const {
    TimetableEditResult result;
    result.status = EditStatus::allowed;
    result.command = EditIntent::move;
    result.committed = true;
    result.project_id = project_;
    result.card_id = card;
    result.placement_id = placement;
    result.affected_placements = std::move(affected);
    return result;
  }
};

// Compares each answer with what the rows of its cards give one at a time, so reading several
// cards together must not let one card's links, block or clashes slip into another's.
TEST_F(AnswerPayloadTest, EveryCardOfAnAnswerReadsAsItsOwnRowsShowIt) {
  const Shown one{1, 11, "9.A", {"9.A"}, {"target:7"}, {}};
  const Shown two{2, 21, "9.B", {"9.B"}, {"target:8"}, {}};
  // Linked to two active classes and one inactive: the names leave the inactive one out, the drop rows
  // keep every class linked.
  const Shown group{3, 31, "9.AB angol", {"9.A", "9.B"}, {"target:11", "target:7", "target:8"}, {}};
  const Shown block_first{4, 41, "9.A fizika", {"9.A"}, {"target:7"}, {}};
  const Shown block_other{4, 42, "9.A fizika", {"9.A"}, {"target:7"}, {}};
  const Shown clash{5, 51, "9.A", {"9.A"}, {"target:7"}, {2, 4}};  // missing_room is no clash
  const Shown placed_now{6, 61, "9.B", {"9.B"}, {"target:8"}, {}};
  const Shown never_placed{7, std::nullopt, "9.A", {"9.A"}, {"target:7"}, {6}};  // every clash of the card

  struct Case {
    std::string name;
    TimetableEditResult result;
    std::optional<Shown> card;  // none: the empty object
    // None means the key must be absent, which is not the same as an empty list.
    std::optional<std::vector<Shown>> cards;
  };
  // Card 1 does not belong to the project named in this result, so the main card is expected as
  // the empty object. The affected card 2 is still described: the project does not narrow the
  // list.
  TimetableEditResult other_project = committed(1, 11, {{2, 21}});
  other_project.project_id = project_ + 1;
  // In the entry {5, 999} there is no such placement, so card 5 falls back to 51, its lowest; in
  // {99, 5} the card itself is missing and the entry is dropped. In the swap, card 1 is described
  // twice, as the main card and in the list.
  const std::vector<Case> cases = {
      {"a move", committed(1, 11), one, std::nullopt},
      {"a swap with affected placements", committed(1, 11, {{2, 21}, {1, 11}}), one,
       std::vector<Shown>{two, one}},
      {"a place of an unplaced card", committed(6, 61, {{6, 61}}), placed_now,
       std::vector<Shown>{placed_now}},
      {"a group linked to two classes", committed(3, 31), group, std::nullopt},
      {"a card in a parallel block, at its lowest placement and at another",
       committed(4, std::nullopt, {{4, 42}}), block_first, std::vector<Shown>{block_other}},
      {"a clash of one placement, the placement gone and the lowest shown", committed(5, 51, {{5, 999}}),
       clash, std::vector<Shown>{clash}},
      {"no placement, an affected card gone", committed(7, std::nullopt, {{99, 5}, {7, std::nullopt}}),
       never_placed, std::vector<Shown>{never_placed}},
      {"the card of another project", other_project, std::nullopt, std::vector<Shown>{two}},
  };
  Session s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json payload = _timetable_command_payload(s, c.result, true);
    // Dumped text is stricter than comparing values: it also catches a 1 where 1.0 is due, which
    // nlohmann treats as equal numbers.
    EXPECT_EQ(payload["card"].dump(), c.card ? expected(s, *c.card).dump() : "{}");
    // Presence is settled first because payload is const, and nlohmann's const lookup requires the
    // key to exist.
    ASSERT_EQ(payload.contains("cards"), c.cards.has_value());
    if (!c.cards) continue;
    ordered_json cards = ordered_json::array();
    for (const Shown& shown : *c.cards) cards.push_back(expected(s, shown));
    EXPECT_EQ(payload["cards"].dump(), cards.dump());
  }
}

// Counts the statements run around a call and asks for equal counts, so a query repeated per card
// fails whatever the total is.
TEST_F(AnswerPayloadTest, AnAnswersReadsDoNotGrowWithItsCards) {
  Session s = session();
  const auto statements = [&](const TimetableEditResult& result) {
    const std::uint64_t before = s.statement_count();
    const ordered_json payload = _timetable_command_payload(s, result, true);
    // An entry dropped from the answer would save reads and could hide a rise, so each affected
    // entry has to come back as a card.
    EXPECT_EQ(payload.value("cards", ordered_json::array()).size(), result.affected_placements.size());
    return s.statement_count() - before;
  };
  // The session's first answer also finds the active project; the answers measured come after it. The
  // small answer has a card of each kind that needs a read (unplaced, in a block) once.
  statements(committed(1, 11));
  // Two descriptions here against nine in the next call, for the same number of statements. Card 4
  // is the one in a block, and with no placement named its lowest has to be looked up.
  const std::uint64_t few = statements(committed(1, 11, {{4, std::nullopt}}));
  EXPECT_EQ(statements(committed(1, 11,
                                 {{2, 21},
                                  {3, 31},
                                  {4, std::nullopt},
                                  {4, 42},
                                  {5, 51},
                                  {6, std::nullopt},
                                  {7, std::nullopt},
                                  {1, 11}})),
            few);

  // Ordered by id, so index 3 is card 4. The vector also has to outlive the calls below, which are
  // given pointers to its elements.
  const std::vector<TimetableLessonCard> rows =
      rows_as<TimetableLessonCard>(s, Query(require_table("timetable_lesson_cards")).order_by("id"));
  const auto described = [&](std::size_t count) {
    std::vector<DescribedCard> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({&rows[i], nullptr});
    const std::uint64_t before = s.statement_count();
    EXPECT_EQ(lesson_card_payloads(s, out).size(), count);
    return s.statement_count() - before;
  };
  // Guards the comparison: if the first four held no block card, the smaller run could do without
  // the block's rows and the counts would differ for that reason.
  ASSERT_TRUE(rows[3].parallel_block_id);
  EXPECT_EQ(described(rows.size()), described(4));  // cards 1 to 4: the fourth is in a block
}

// Cards 4, 7 and 9 share key k, so each reports a stack of 3 and only 4, the lowest id, leads it.
// Card 6 has no key in the map and stands alone as its own leader.
TEST(LessonCardBundles, EqualKeysStackWithinASectionAndTheLowestIdLeads) {
  std::vector<TimetableLessonCard> cards(5);
  const std::vector<std::int64_t> ids = {7, 4, 9, 5, 6};
  for (std::size_t i = 0; i < ids.size(); ++i) cards[i].id = ids[i];
  const std::map<std::int64_t, std::string> keys = {{7, "k"}, {4, "k"}, {9, "k"}, {5, ""}};
  EXPECT_EQ(_unplaced_bundle_projection(cards, keys), (std::map<std::int64_t, BundleProjection>{
                                                          {4, {3, true}},
                                                          {5, {1, true}},
                                                          {6, {1, true}},
                                                          {7, {3, false}},
                                                          {9, {3, false}},
                                                      }));
  // Card 7 counts in split and no longer in class, so 4 is alone there with a stack of 1, while 7
  // and 9 form a stack of 2 led by 7. Cards 5 and 6 are in no section and still get an entry.
  std::vector<CardSection> sections(2);
  sections[0].key = "class";
  sections[0].cards = {cards[0], cards[1]};
  sections[1].key = "split";
  sections[1].cards = {cards[2], cards[0]};  // 7 twice: the last section wins
  EXPECT_EQ(_unplaced_bundle_projection(cards, keys, &sections), (std::map<std::int64_t, BundleProjection>{
                                                                     {4, {1, true}},
                                                                     {5, {1, true}},
                                                                     {6, {1, true}},
                                                                     {7, {2, true}},
                                                                     {9, {2, false}},
                                                                 }));
}

// Subject is checked before target and target before hours: the first case fails all three and is
// answered for the subject, the third fails two and is answered for the target.
TEST(LessonCardForm, TheFirstFailingCheckAnswers) {
  struct Case {
    std::string subject;
    std::optional<std::int64_t> target;
    std::string hours;
    std::string_view message;
  };
  const std::string_view hours = "Csak egész vagy fél óraszám adható meg, például 4 vagy 4,5.";
  // The word nincs and a dash with spaces around it count as no subject, and a target of 0 counts
  // as none chosen. For the hours, 4,5 is a half and passes, while 4,3 is neither whole nor half.
  const std::vector<Case> cases = {
      {"nincs", std::nullopt, "abc", CARD_SUBJECT_REQUIRED},
      {" - ", 3, "4", CARD_SUBJECT_REQUIRED},
      {"Matematika", std::nullopt, "abc", CARD_TARGET_REQUIRED},
      {"Matematika", 0, "4", CARD_TARGET_REQUIRED},
      {"Matematika", 3, "4,5", ""},
      {"Matematika", 3, "2", ""},
      {"Matematika", 3, "4,3", hours},
      {"Matematika", 3, "0", hours},
      {"Matematika", 3, "abc", hours},
      {"Matematika", 3, "", hours},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_card_form_validation_error(c.subject, c.target, c.hours), c.message) << c.subject << c.hours;
  }
}

// Spaces around the number are dropped and a comma reads as a decimal point. The whole text has to
// be a decimal number: 1,2,3 and 0x10 and 4 óra fall back instead of giving the part that could be
// read. A negative number is passed through, so limits are left to the caller.
TEST(LessonCardForm, NumberFieldsReadCommasAndFallBackToTheDefault) {
  const std::vector<std::tuple<std::optional<std::string_view>, double, double>> cases = {
      {"2,5", 1.0, 2.5},  {" 3 ", 1.0, 3.0},        {"0.5", 1.0, 0.5}, {"-1", 1.0, -1.0},
      {"", 1.0, 1.0},     {std::nullopt, 2.0, 2.0}, {"abc", 1.0, 1.0}, {"1,2,3", 1.0, 1.0},
      {"0x10", 1.0, 1.0}, {"4 óra", 1.0, 1.0},
  };
  for (const auto& [text, fallback, expected] : cases) {
    EXPECT_EQ(_parse_float_form(text, fallback), expected) << text.value_or("<none>");
  }
}

TEST(EditResultJson, MessageAndResultMappingsKeepTheirMembersInOrder) {
  const CommandMessage warning{"teacher_collision", "Ütközés", true, "Tanárütközés", "Részletek", {3, 4}};
  EXPECT_EQ(command_message_json(warning).dump(),
            R"({"code":"teacher_collision","message":"Ütközés","ignorable":true,"title":"Tanárütközés",)"
            R"("details":"Részletek","related_placement_ids":[3,4]})");
  TimetableEditResult result;
  result.status = EditStatus::blocked;
  result.command = EditIntent::unplace;
  // A message made from CommandBlocked is given just a code and a text; it comes out as not
  // ignorable and with no related placements.
  result.blocks = {CommandBlocked("locked_card", "A zárolt órakártya nem módosítható.").as_message()};
  result.project_id = 5;
  result.card_id = 8;
  result.affected_placements = {{8, std::nullopt}, {9, 12}};
  const nlohmann::ordered_json dict = edit_result_json(result);
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict.items()) keys.push_back(key);
  // All fourteen members are written even for a result that set just a few; an unset token or
  // placement shows as null and is not left out.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"status", "command", "source", "target", "changes", "warnings",
                                      "blocks", "preview_token", "committed", "workspace_id", "timetable_id",
                                      "card_id", "placement_id", "affected_placements"}));
  EXPECT_EQ(dict.at("blocks").dump(),
            R"([{"code":"locked_card","message":"A zárolt órakártya nem módosítható.","ignorable":false,)"
            R"("title":"","details":"","related_placement_ids":[]}])");
  EXPECT_TRUE(dict.at("preview_token").is_null());
  EXPECT_EQ(dict.at("workspace_id"), 5);  // both keys name the one project
  EXPECT_EQ(dict.at("timetable_id"), 5);
  EXPECT_TRUE(dict.at("placement_id").is_null());
  // Entries are copied without looking anything up, unlike in the command payload: card 8 keeps
  // its null placement.
  EXPECT_EQ(dict.at("affected_placements").dump(),
            R"([{"card_id":8,"placement_id":null},{"card_id":9,"placement_id":12}])");
}

}  // namespace
}  // namespace dorvas
