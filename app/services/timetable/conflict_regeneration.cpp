#include "app/services/timetable/conflict_regeneration.h"

namespace dorvas {

void regenerate_timetable_conflicts(Session&, std::optional<std::int64_t>, Commit, bool) {}

}  // namespace dorvas
