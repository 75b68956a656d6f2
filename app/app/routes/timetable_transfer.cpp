// Timetable import and export.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_timetable_transfer_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
