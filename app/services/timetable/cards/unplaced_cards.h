#pragma once
// The lesson cards of a timetable project that are not on the grid yet, as the editor's card panel and
// the school-wide overviews list them: the filtered list, the sections of a class view's panel, the group
// cards that belong to no class, the overview rows a card may be dropped on, and the names of a target's
// related classes.
//
// A card counts as placed as soon as one placement of the project names it, whatever that placement's
// week or validity. Every call works in the project given, else the current one (_workspace_id); without
// one, on the rows of no project. Each reads a fixed number of queries whatever the number of cards (the
// pages rebuild these after every drop), always by project, never by lists of ids. Reads only. Threads:
// like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/card_read_context.h"

namespace dorvas {

// The panel's filters. Each is optional: an empty text, or one that clean_text reads as missing ("-",
// "nincs"), does not filter.
struct CardFilters {
  std::string week_type;
  std::string teacher;
  std::string group;
  std::string class_name;
  std::string subject;
  std::string target;
  std::string q;
};

// `UnplacedResult`: the cards in order and their number.
struct UnplacedResult {
  std::vector<TimetableLessonCard> rows;
  std::int64_t count = 0;
};

// `_apply_card_filters`: keeps the cards (their order kept) that pass every filter given, in this order:
// week_type (the card's effective week type, without placement, through _matches_week_filter); teacher,
// group, class, subject (the card's name contains the value); target (the KRÉTA name of the card's
// target, looked up in `target_names` by card id, else lesson_target_name of the card); q (the teacher,
// subject and lesson_target_name of the card joined by single blanks). "Contains" is a substring test on
// Unicode lower case with accents significant ("ö" is not "o"); a missing name is the empty text.
std::vector<TimetableLessonCard> _apply_card_filters(std::vector<TimetableLessonCard> cards,
                                                     const CardFilters& filters,
                                                     const std::map<std::int64_t, std::string>& target_names);

// `unplaced_cards`: the project's cards without a placement, ordered by teacher name, then subject name
// (both in Hungarian order), then card index (then id), filtered. Two queries (placed card ids, cards),
// one more for the target filter.
UnplacedResult unplaced_cards(Session& session, const CardFilters& filters = {},
                              std::optional<std::int64_t> project_id = std::nullopt);

// `overview_unplaced_compatibility`: card id -> the overview row keys the card may be dropped on, distinct
// and ascending as text ("target:12" before "target:7"). Modes: "class" ("target:" + the card's target
// id when it is a class of the project, else "target:" + every class its target links to), "teacher",
// "room", "subject" ("teacher:" / "room:" / "subject:" + the canonical cleaned name of the card's teacher,
// preferred room or subject, none when empty). Any other mode, or a card without a key, gives an empty
// list. Every card given has an entry.
std::map<std::int64_t, std::vector<std::string>> overview_unplaced_compatibility(
    Session& session, std::span<const TimetableLessonCard> cards, std::string_view mode,
    std::optional<std::int64_t> project_id = std::nullopt);
// The same over what `reads` holds of its project.
std::map<std::int64_t, std::vector<std::string>> overview_unplaced_compatibility(
    CardReadContext& reads, std::span<const TimetableLessonCard> cards, std::string_view mode);

// `linked_class_names`: the KRÉTA names of the classes the target's class links point to, counting only
// active class targets of the project (technical ones included), without repeats, in Hungarian order.
// No target (or an unknown one): empty.
std::vector<std::string> linked_class_names(Session& session, std::optional<std::int64_t> target_id,
                                            std::optional<std::int64_t> project_id = std::nullopt);
// The same over what `reads` holds of its project (every target and link of it, read once for all the
// targets asked about).
std::vector<std::string> linked_class_names(CardReadContext& reads, std::optional<std::int64_t> target_id);

// One section of a class view's card panel.
struct CardSection {
  std::string key;
  std::string title;
  std::vector<TimetableLessonCard> cards;
};

// `class_view_unplaced_sections`: the unplaced cards whose target is visible in the class view of
// `class_name` (visible_target_ids_for_view), filtered, each in the first section that fits, always all
// four in this order: "class" "Egész osztály" (a class target), "common" "Közös csoportok" (a target
// linked to more than one distinct class, split group or not), "split" "Csoportbontás" (type
// "split_group", or category "testneveles_bontas" / "idegen_nyelv_bontas"), "other" "Szakkör / egyéb".
// The list is returned in display order: class, split, common, other. Cards keep the unplaced order.
std::vector<CardSection> class_view_unplaced_sections(Session& session, std::string_view class_name,
                                                      const CardFilters& filters = {},
                                                      std::optional<std::int64_t> project_id = std::nullopt);

// `unclassified_group_cards_for_view`: the unplaced cards not visible in the class view whose target is
// missing (no target, or not among the project's active targets) or a non-class target without a class
// link that is confirmed or of confidence "high"; then the filters. Class targets never appear.
std::vector<TimetableLessonCard> unclassified_group_cards_for_view(
    Session& session, std::string_view class_name, const CardFilters& filters = {},
    std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
