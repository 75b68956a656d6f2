// The report library.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_report_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
