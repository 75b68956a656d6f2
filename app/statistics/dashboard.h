#pragma once
// The dashboard's content: the upper part rendered with the page (next step, readiness and health, the
// five dashboard sources, the open findings, the year box) and the four lower cards the page fetches
// afterwards, each computed on its own so that one failing card spoils none of the others.
//
// Reads only, inside the session's school year. Single-threaded, like the Session.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/core/time.h"
#include "app/db/session.h"

namespace dorvas {

struct DashboardImportItem {
  std::string_view key;
  std::string_view name;
  std::string_view group;
  std::string_view importance;  // "required" / "recommended"
};

// `DASHBOARD_IMPORT_ITEMS`, in the order the dashboard lists them.
inline constexpr std::array<DashboardImportItem, 5> DASHBOARD_IMPORT_ITEMS = {{
    {"student", "KIR tanulók", "Alapforrások", "required"},
    {"employee", "KIR alkalmazottak", "Alapforrások", "required"},
    {"kreta_students", "KRÉTA tanulók tanügyi", "KRÉTA összevetés", "recommended"},
    {"kreta_employees", "KRÉTA alkalmazottak munkaügyi", "KRÉTA összevetés", "recommended"},
    {"kirstat_full", "KRÉTA KIR-STAT teljes export", "KRÉTA összevetés", "recommended"},
}};

// The label of a timetable project's creation mode; an unknown mode is shown as it is.
std::string creation_mode_label(std::string_view mode);

// `dashboard_view_model`: `next_step` (null when none), `overview`, `import_status`, `missing_imports`,
// `issue_summary` and `year_info`. `settings` are the global settings (get_settings).
nlohmann::json dashboard_view_model(Session& session, const std::map<std::string, std::string>& settings);

// "Ma frissítve", "Tegnap frissítve" or "{n} napja frissítve": whole Budapest calendar days from the
// import's time to `now` (both naive UTC), 0 when negative.
std::string freshness_label(const DateTime& imported_at, const DateTime& now);

// One lower card's builder: its key and the function that computes its `data`.
struct DashboardCard {
  std::string_view key;
  std::function<nlohmann::json(Session&, const DateTime& now)> build;
};

// The four cards in key order: recent_activity, system_status, timetables, source_freshness.
std::vector<DashboardCard> dashboard_lower_cards();

// `dashboard_lower_overview`: `workspace_id` (the selected school year or null) and `cards`, each
// {"status": "ready", "data": …} or, when its builder throws, {"status": "error", "message": "Az adatok
// betöltése nem sikerült."} after logging the failure and rolling the session back. `cards` defaults to
// dashboard_lower_cards(); tests pass a failing builder.
nlohmann::ordered_json dashboard_lower_overview(Session& session, const DateTime& now);
nlohmann::ordered_json dashboard_lower_overview(Session& session, const DateTime& now,
                                                const std::vector<DashboardCard>& cards);

}  // namespace dorvas
