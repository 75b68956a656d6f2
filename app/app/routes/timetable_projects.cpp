// Timetable projects, preparation, targets and master data.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_timetable_project_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
