/*
 * Fills the caller's route table by running each area's registration function in turn, from one
 * constant list of function pointers.
 */
#include "app/app/routes/routes.h"

namespace dorvas {
namespace {

using AreaRegistration = void (*)(RouteTable&);

// The order of these rows, not of the declarations in routes.h, is the order of registration, so
// moving a row can change which of two overlapping patterns wins. The array's length follows from
// its rows.
constexpr AreaRegistration kRouteAreas[] = {
    register_shell_routes,
    register_auth_routes,
    register_dashboard_routes,
    register_settings_routes,
    register_site_routes,
    register_password_reset_routes,
    register_exports_routes,
    register_checks_routes,
    register_people_routes,
    register_import_routes,
    register_data_routes,
    register_setup_routes,
    register_statistics_routes,
    register_kirstat_pdf_routes,
    register_timetable_editor_routes,
    register_timetable_page_routes,
    register_timetable_conflict_routes,
    register_timetable_project_routes,
    register_timetable_transfer_routes,
    register_kirstat_routes,
    register_report_routes,
};

}  // namespace

void register_routes(RouteTable& table) {
  for (const AreaRegistration area : kRouteAreas) area(table);
}

}  // namespace dorvas
