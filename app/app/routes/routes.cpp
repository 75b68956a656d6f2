#include "app/app/routes/routes.h"

namespace dorvas {
namespace {

using AreaRegistration = void (*)(RouteTable&);

constexpr AreaRegistration kRouteAreas[] = {
    register_shell_routes,
    register_dashboard_routes,
    register_setup_routes,
};

}  // namespace

void register_routes(RouteTable& table) {
  for (const AreaRegistration area : kRouteAreas) area(table);
}

}  // namespace dorvas
