// The dashboard. For now the shared frame with a short orientation; the next steps and the state of
// data, findings and timetable join it with the dashboard unit.

#include <nlohmann/json.hpp>

#include "app/app/request_context.h"
#include "app/app/routes/routes.h"

namespace dorvas {
namespace {

Response dashboard(const Request& request, RequestContext& context) {
  return context.page(request, "dashboard.html", "dashboard", "Kezdőlap", nullptr);
}

}  // namespace

void register_dashboard_routes(RouteTable& table) { table.add(Method::get, "/dashboard", dashboard); }

}  // namespace dorvas
