#pragma once
// Whether an imported lesson card's placement can really be shown in a timetable project: the test the
// existing-timetable import passes every card through, the repair re-runs, and the lesson card table asks
// for each imported card.
//
// The checks run in a fixed order and the first that fails gives its Hungarian reason; the answer for a
// card that passes them all is (true, PROJECTABLE_REASON). A caller that tests many cards passes what it
// has already read (the project, its targets by id, the groups whose class relationship is resolved, the
// project's default validity pair), so that a check needs no query of its own; whatever it leaves out is
// read per call. Reads only. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

namespace projection_reasons {
inline constexpr std::string_view NO_PLACEMENT = "Nincs elhelyezés.";
inline constexpr std::string_view OTHER_PROJECT = "Másik órarendhez tartozó elhelyezés.";
inline constexpr std::string_view OTHER_YEAR = "Másik tanévhez tartozó elhelyezés.";
inline constexpr std::string_view INVALID_SLOT = "Érvénytelen nap vagy óraszám.";
inline constexpr std::string_view TARGET_NOT_ACTIVE =
    "A célosztály vagy csoport nem az aktív órarend törzsadata.";
inline constexpr std::string_view TARGET_OTHER_YEAR = "A célosztály vagy csoport másik tanévhez tartozik.";
inline constexpr std::string_view GROUP_UNRESOLVED = "A csoport osztálykapcsolata még nincs feloldva.";
inline constexpr std::string_view OUTSIDE_VALIDITY = "Az elhelyezés érvényessége nem fedi az aktív tanévet.";
inline constexpr std::string_view MISSING_NAMES = "Hiányzó tanár- vagy tantárgykapcsolat.";
inline constexpr std::string_view PROJECTABLE = "Megjeleníthető az aktív órarendben.";
}  // namespace projection_reasons

struct ProjectionStatus {
  bool projectable = false;
  std::string reason;

  bool operator==(const ProjectionStatus&) const = default;
};

// What a caller may have read already; every member left empty is read by the call itself.
struct ProjectionInputs {
  const TimetableWorkspace* workspace = nullptr;
  const std::unordered_map<std::int64_t, const ScheduleTarget*>* targets_by_id = nullptr;  // the project's
  const std::unordered_set<std::int64_t>* resolved_group_target_ids = nullptr;
  std::optional<std::pair<std::string, std::string>> target_validity_dates;  // (start, end) as stored
};

// `imported_placement_projection_status` of `card` with `placement` (nullptr: none) in the project given,
// else the current one:
//   1 a placement exists; 2 card and placement belong to the project; 3 when the project has a school
//   year, both belong to it; 4 the day is a school day and the period 0-12; 5 the target (the
//   placement's, else the card's) exists, is active and belongs to the project; 6 when the project has a
//   school year, the target belongs to it; 7 a target that is not a class has a resolved class
//   relationship; 8 when both dates of the project's validity pair read as dates, the placement's range
//   (open sides the earliest and latest days) overlaps it, both ends included; 9 the card has a teacher
//   and a subject name (clean_text).
ProjectionStatus imported_placement_projection_status(Session& session, const TimetableLessonCard& card,
                                                      const TimetablePlacement* placement,
                                                      std::optional<std::int64_t> workspace_id = std::nullopt,
                                                      const ProjectionInputs& inputs = {});

}  // namespace dorvas
