#pragma once
// The two week rules every timetable view shares: which week a card (or one placement of it) runs in, and
// whether that week passes the week selector of a view. Also the targets a class view shows.
//
// One implementation for the unplaced panel, the grids, the overviews and the exports: a second copy would
// let the panel and the grid disagree about the same card.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// `_effective_card_week_type`: for an alternating card its week assignment ("a", "a het", "het a" ->
// "Hét A"; the same for B), else its default week type when that is "Hét A" or "Hét B"; every other card
// (and an alternating card that names no week) the canonical week type of the placement when one is given,
// else of the card's default week type.
std::string _effective_card_week_type(const TimetableLessonCard& card,
                                      const TimetablePlacement* placement = nullptr);

// `_matches_week_filter`: an empty selection matches everything; "Minden héten" matches every week, "Hét
// A" and "Hét B" (not "Szünet", not an unknown label); any other selection only the same week type. Both
// sides are compared by their canonical week type.
bool _matches_week_filter(std::string_view week_type, std::string_view selected);

// `visible_target_ids_for_view`: the first active target of the project (technical ones included) named
// `target_name`; a class gives its id and every target linked to it, any other target its own id; an
// empty or unknown name gives the empty set (callers then match names exactly). Two queries.
std::set<std::int64_t> visible_target_ids_for_view(Session& session, std::string_view target_name,
                                                   std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
