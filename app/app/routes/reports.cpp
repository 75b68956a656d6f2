// The report centre's pages: GET /reports (the report library, announced as coming) and
// GET /reports/poc/vezettoi (the leaders' overview draft). Both stand behind the deferred-module rule of
// the request guards, which answers every request at or below /reports before it reaches them; the report
// files themselves are the report- kinds of GET /exports/{kind} (routes/exports.cpp).

#include <nlohmann/json.hpp>

#include "app/app/request_context.h"
#include "app/app/routes/routes.h"

namespace dorvas {
namespace {

Response reports(const Request& request, RequestContext& context) {
  return context.page(request, "module_coming_soon.html", "reports", "Riportkönyvtár",
                      nlohmann::json{{"module_name", "Riportközpont"}});
}

Response reports_poc_vezettoi(const Request& request, RequestContext& context) {
  return context.page(request, "reports_poc_vezettoi.html", "reports", "Vezetői áttekintő (PoC)",
                      nlohmann::json::object());
}

}  // namespace

void register_report_routes(RouteTable& table) {
  table.add(Method::get, "/reports", reports);
  table.add(Method::get, "/reports/poc/vezettoi", reports_poc_vezettoi);
}

}  // namespace dorvas
