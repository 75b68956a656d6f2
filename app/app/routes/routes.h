#pragma once
// The route areas of the program. Each routes/<area>.cpp registers its routes into the one route table;
// register_routes calls the areas in this order, so the table's order (which decides between patterns
// that fit the same path) is the order of the areas and, within an area, of its rows.
//
// A new area adds its function here and one row to the list in routes.cpp.

#include "app/app/route_table.h"

namespace dorvas {

// The shell's doors: GET /favicon.ico, GET /startup.
void register_shell_routes(RouteTable& table);

// The start page, login, password upgrade, /auth/state and the school-year switches.
void register_auth_routes(RouteTable& table);

// GET /dashboard.
void register_dashboard_routes(RouteTable& table);

// GET /settings and its actions: institution data, password, new school year, export folder.
void register_settings_routes(RouteTable& table);

// POST /settings/sites, /settings/sites/{site_id}, /settings/sites/{site_id}/delete.
void register_site_routes(RouteTable& table);

// The seven /auth/reset... routes of the password reset through support.
void register_password_reset_routes(RouteTable& table);
// GET /exports/{kind}, GET /checks/detail/{check_key}/export and the POST actions /exports/open-file,
// /exports/open-folder and /exports/log/{log_id}/open.
void register_exports_routes(RouteTable& table);
// The checks pages (/checks...) and the person-bound finding status route.
void register_checks_routes(RouteTable& table);
// The student and employee lists, details, modals and deletion; GET /api/search.
void register_people_routes(RouteTable& table);
// The import centre: POST /uploads/{export_type}, POST /imports/{export_type}/import and /delete, GET
// /imports, GET /datastore.
void register_import_routes(RouteTable& table);

// The data actions of the settings page under /data: backup, restore, database deletion, folders.
void register_data_routes(RouteTable& table);

// GET /statistics.
void register_statistics_routes(RouteTable& table);

// GET /setup and the setup wizard's own step actions under /setup/.
void register_setup_routes(RouteTable& table);

// The KIR-STAT PDF form assistant: GET /kirstat/pdf and /kirstat/pdf/page-image.
void register_kirstat_pdf_routes(RouteTable& table);

// The timetable editor's JSON interface under /api/timetable/... and the form placement routes.
void register_timetable_editor_routes(RouteTable& table);

// The server-rendered timetable pages: subject distribution, cards, editor, print, master data, overview.
void register_timetable_page_routes(RouteTable& table);

// The timetable checks page, its review marks and the regeneration.
void register_timetable_conflict_routes(RouteTable& table);

// Timetable projects, the preparation page, targets, blocks and the project's master data.
void register_timetable_project_routes(RouteTable& table);

// Timetable import and export: uploads, review and commit, the archive, the KRÉTA export hub.
void register_timetable_transfer_routes(RouteTable& table);

// GET /kirstat: the KIR-STAT preparation pages and the official-forms workspace.
void register_kirstat_routes(RouteTable& table);

// The report library pages (/reports...).
void register_report_routes(RouteTable& table);

// Every area above, in order.
void register_routes(RouteTable& table);

}  // namespace dorvas
