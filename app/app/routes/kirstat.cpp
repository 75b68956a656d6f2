// The KIR-STAT preparation pages.

#include "app/app/routes/routes.h"

namespace dorvas {

void register_kirstat_routes(RouteTable& /*table*/) {}

}  // namespace dorvas
