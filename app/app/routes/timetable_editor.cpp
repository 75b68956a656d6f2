// The timetable editor's JSON interface and the form placement routes.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_timetable_editor_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
