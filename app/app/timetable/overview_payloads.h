#pragma once
// The JSON forms of the overviews' lesson items as the overview page scripts read them: the daily
// overview's item with its three display lines and editor target, the several-day overview's item with
// its short labels and compact lines. Members in the order the scripts' contract lists them; null for a
// missing id or an empty room's `room_id`. Pure conversions: no reads, no throws.

#include <nlohmann/json_fwd.hpp>

#include "app/services/timetable/views/daily_overview.h"
#include "app/services/timetable/views/weekly_overview.h"

namespace dorvas {

nlohmann::ordered_json overview_item_json(const DailyOverviewItem& item);
nlohmann::ordered_json overview_item_json(const WeeklyOverviewItem& item);

}  // namespace dorvas
