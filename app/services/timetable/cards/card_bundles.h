#pragma once
// Bundle keys of lesson cards: the panels show cards with equal keys as one stack, because any of them can
// be placed in place of another.
//
// A key is the SHA-256 (64 lower-case hex digits) of the canonical JSON (app/core/canonical_json.h) of
// the card's structure, these 16 members:
//   school_year_workspace_id, workspace_id   the card's ids
//   subject        [subject id, cleaned subject name]
//   target         [target id, cleaned class name, cleaned group name]
//   linked_targets [class target id, relation type, confidence, source type, primary, confirmed] for every
//                  class link of the card's target in the project (a missing text as ""), sorted
//   parallel_structure  [block id, ascending ids of the block's member targets]; [null, []] without one
//   teacher_set    [[teacher id, cleaned teacher name]]
//   room           [preferred room id, cleaned preferred room name, cleaned room type]
//   duration       [weekly weight, lesson length, weekly hours], always as decimals (1.0, 0.5)
//   week           [effective week type, cleaned frequency, cleaned week assignment]
//   validity       [project default validity start, end]
//   linked_series, assignment_id, source_type, locked (a boolean), note
// "Cleaned" is clean_text, null for an empty or missing-marker text; missing ids are null. The card's own
// id, index, import row and column, placement flag and time stamps stay out: unknown structure keeps cards
// apart rather than joining them.
//
// Threads: like the session.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/card_read_context.h"

namespace dorvas {

// The mapping hashed for `card`, from its target's class links (any order), the member target ids of its
// block (any order; ignored without a block) and the project's default validity. Pure.
nlohmann::json bundle_key_document(const TimetableLessonCard& card,
                                   std::span<const ScheduleTargetClassLink> target_links,
                                   std::span<const std::int64_t> block_members,
                                   const std::pair<std::string, std::string>& validity);

// `unplaced_card_bundle_keys`: card id -> bundle key, for every card given (empty for none). Reads the
// project's class links and block items once each and its two validity settings, whatever the number of
// cards. Works in the project given, else the current one.
std::map<std::int64_t, std::string> unplaced_card_bundle_keys(
    Session& session, std::span<const TimetableLessonCard> cards,
    std::optional<std::int64_t> project_id = std::nullopt);
// The same over what `reads` holds of its project (reading there what it lacks).
std::map<std::int64_t, std::string> unplaced_card_bundle_keys(CardReadContext& reads,
                                                              std::span<const TimetableLessonCard> cards);

// `unplaced_card_bundle_key`: the key of one card (empty text when none was made).
std::string unplaced_card_bundle_key(Session& session, const TimetableLessonCard& card,
                                     std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
