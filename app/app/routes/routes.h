#pragma once
// The route areas of the program. Each routes/<area>.cpp registers its routes into the one route table;
// register_routes calls the areas in this order, so the table's order (which decides between patterns
// that fit the same path) is the order of the areas and, within an area, of its rows.
//
// A new area adds its function here and one row to the list in routes.cpp.

#include "app/app/route_table.h"

namespace dorvas {

// The shell's doors: GET /favicon.ico, GET /, GET /startup.
void register_shell_routes(RouteTable& table);

// GET /dashboard.
void register_dashboard_routes(RouteTable& table);

// GET /setup and the setup wizard's own step actions under /setup/.
void register_setup_routes(RouteTable& table);

// Every area above, in order.
void register_routes(RouteTable& table);

}  // namespace dorvas
