/*
 * Pins down how an edit command is turned into a canonical payload and a hash, and how intents and
 * statuses are read from and written to text. The hash is taken over the cleaned payload, so two
 * commands that differ only in ways the cleaning removes share a hash though they compare unequal.
 * The name tests run both directions, so a text and its enum value have to stay paired.
 */
#include "app/services/timetable/editing/edit_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/canonical_json.h"

namespace dorvas {
namespace {

TEST(EditCommandTest, PayloadHoldsEveryFieldAndCleansTheSixTexts) {
  const TimetableEditCommand command{.intent = EditIntent::move,
                                     .project_id = 4,
                                     .placement_id = 9,
                                     .day = std::string("  Kedd "),
                                     .period = 3,
                                     .room_name = std::string(""),
                                     .week_type = std::string("-"),
                                     .valid_on = std::string("2026.10.01"),
                                     .room_assignments = {{7, 0, std::string("101"), std::nullopt}},
                                     .related_card_ids = {7, 8}};
  const nlohmann::json payload = canonical_payload(command);
  // Unset fields are present as null or as their default, so a field added to the payload changes
  // this number and also the hash of each command.
  EXPECT_EQ(payload.size(), 19u);
  EXPECT_EQ(payload.at("day"), "Kedd");
  EXPECT_TRUE(payload.at("room_name").is_null());
  EXPECT_TRUE(payload.at("week_type").is_null());  // a placeholder is no week type
  // The date keeps its dotted form; it is not rewritten.
  EXPECT_EQ(payload.at("valid_on"), "2026.10.01");
  EXPECT_TRUE(payload.at("card_id").is_null());
  EXPECT_EQ(payload.at("apply_to_matching_cards"), false);
  // An assignment becomes a plain array in field order, with null for the absent last room.
  EXPECT_EQ(payload.at("room_assignments"), nlohmann::json::parse(R"([[7,0,"101",null]])"));
  EXPECT_EQ(payload.at("related_card_ids"), nlohmann::json::parse("[7,8]"));
  EXPECT_EQ(payload.at("related_placement_ids"), nlohmann::json::array());
  EXPECT_EQ(command_hash(command), canonical_json_sha256(payload));
}

TEST(EditCommandTest, NullAndEmptyRoomDifferInTheCommandButHashAlike) {
  TimetableEditCommand no_room{.intent = EditIntent::move, .project_id = 1, .placement_id = 2};
  TimetableEditCommand empty_room = no_room;
  empty_room.room_name = std::string("");
  // Equality looks at the raw fields, while the payload turns "" into null. That is why the hashes
  // below agree.
  EXPECT_NE(no_room, empty_room);
  EXPECT_EQ(command_hash(no_room), command_hash(empty_room));
  TimetableEditCommand other_room = no_room;
  other_room.room_name = std::string("101");
  EXPECT_NE(command_hash(no_room), command_hash(other_room));
}

TEST(EditCommandTest, JsonBytesAndCodecsFollowTheSharedForms) {
  const nlohmann::json value = {{"b", 1.0}, {"a", "Hétfő"}};
  // Keys are sorted, accented letters stay unescaped, no spaces are added, and 1.0 does not shrink
  // to 1.
  EXPECT_EQ(_json_bytes(value), "{\"a\":\"Hétfő\",\"b\":1.0}");
  EXPECT_EQ(_digest(value), canonical_json_sha256(value));
  // The URL-safe alphabet without padding: standard Base64 would give "+/8=" for these two bytes.
  EXPECT_EQ(_b64encode("\xfb\xff"), "-_8");
  EXPECT_EQ(_b64decode("-_8"), std::optional<std::string>("\xfb\xff"));
  // The standard alphabet's + and / are refused rather than accepted as equivalents.
  EXPECT_EQ(_b64decode("a+b/"), std::nullopt);
}

TEST(EditCommandTest, IntentsAreTheElevenOfTheEngine) {
  std::vector<EditIntent> read;
  for (std::string_view intent : {"place", "move", "change_day", "change_time", "unplace", "parallel_unplace",
                                  "change_room", "change_teacher", "change_target", "swap", "place_swap"}) {
    const EditIntent named = intent_named(intent);
    EXPECT_TRUE(is_supported_intent(named)) << intent;
    EXPECT_EQ(intent_name(named), intent);
    read.push_back(named);
  }
  // Compares the order too, so this list must follow SUPPORTED_INTENTS.
  EXPECT_EQ(read, std::vector<EditIntent>(SUPPORTED_INTENTS.begin(), SUPPORTED_INTENTS.end()));
  // Matching is exact: a capital letter or a trailing space is enough to make an intent
  // unsupported.
  for (std::string_view other : {"delete", "Move", "", "move "}) {
    EXPECT_EQ(intent_named(other), EditIntent::unsupported) << other;
  }
  EXPECT_FALSE(is_supported_intent(EditIntent::unsupported));
  EXPECT_EQ(intent_name(EditIntent::unsupported), "");
}

TEST(EditCommandTest, StatusesReadBackTheirOwnTextsOnly) {
  for (const auto& [status, name] : EDIT_STATUS_NAMES) {
    EXPECT_EQ(status_name(status), name);
    EXPECT_EQ(edit_status_named(name), status);
  }
  EXPECT_EQ(status_name(EditStatus::warning), "warning");
  // An unknown status gives nullopt, unlike an unknown intent, which has its own enum value.
  EXPECT_EQ(edit_status_named("Warning"), std::nullopt);
  EXPECT_EQ(edit_status_named(""), std::nullopt);
}

}  // namespace
}  // namespace dorvas
