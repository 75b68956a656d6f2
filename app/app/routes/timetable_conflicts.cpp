// The timetable checks page.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_timetable_conflict_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
