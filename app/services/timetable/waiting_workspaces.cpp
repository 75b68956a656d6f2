#include "app/services/timetable/waiting_workspaces.h"

namespace dorvas {

// No step creates a waiting project yet (see the header), so there is never one to initialise.
std::vector<TimetableWorkspace> resume_waiting_workspaces(Session& /*session*/) { return {}; }

}  // namespace dorvas
