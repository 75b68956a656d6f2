// The server-rendered timetable pages.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_timetable_page_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
