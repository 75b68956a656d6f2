// The dashboard: the upper part with the page, the lower cards as JSON the page script fetches after it.

#include <nlohmann/json.hpp>

#include "app/app/request_context.h"
#include "app/app/routes/import_centre_view.h"
#include "app/app/routes/routes.h"
#include "app/core/time.h"
#include "app/db/settings.h"
#include "app/services/setup/setup_state.h"
#include "app/statistics/dashboard.h"
#include "app/statistics/dashboard_counts.h"

namespace dorvas {
namespace {

// The home page greets the school in its own first card, so the top bar keeps its title for screen
// readers only and gives the laptop screen's height to the greeting and the counts.
Response dashboard(const Request& request, RequestContext& context) {
  Session& session = context.db();
  if (_require_setup(session)) return Response::redirect("/setup");
  nlohmann::json extra = {{"counts", dashboard_counts_view(dashboard_counts(session))},
                          {"dashboard", dashboard_view_model(session, get_settings(session))},
                          {"hide_page_header", true},
                          {"page_scripts", nlohmann::json::array({{{"src", "js/dashboard.js"}}})}};
  return context.page(request, "dashboard.html", "dashboard", "Kezdőlap", extra);
}

Response dashboard_lower_cards(const Request&, RequestContext& context) {
  return Response::json(dashboard_lower_overview(context.db(), now_utc()));
}

}  // namespace

void register_dashboard_routes(RouteTable& table) {
  table.add(Method::get, "/dashboard", dashboard);
  table.add(Method::get, "/dashboard/lower-overview", dashboard_lower_cards);
}

}  // namespace dorvas
