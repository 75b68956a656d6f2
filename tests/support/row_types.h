#pragma once
// Every row struct of the schema, for the tests that walk all of them at once.

#include <cstddef>
#include <tuple>
#include <utility>

#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"
#include "app/models/timetable_rows.h"

namespace dorvas::testing {

// Every row struct, in the schema's creation order.
using AllRows =
    std::tuple<AppSetting, ApplicationAuthentication, PasswordResetRequest, SchoolYearWorkspace,
               InstitutionSite, TimetableWorkspace, ImportBatch, Student, Employee, DataQualityIssue,
               ExportLog, ImportSource, SourceRecord, StudentSourceLink, EmployeeSourceLink, FieldValue,
               FieldConflict, EntityMergeSuggestion, KretaMasterData, ScheduleTarget, TargetMembership,
               ScheduleTargetClassLink, ParallelBlock, ParallelBlockItem, TimetableTeachingAssignment,
               TimetableLessonCard, TimetablePlacement, TimetableConflict>;

// Calls f.template operator()<Row>(position) for each row struct of AllRows, in order.
template <class F>
void for_each_row_type(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f.template operator()<std::tuple_element_t<I, AllRows>>(I), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<AllRows>>{});
}

}  // namespace dorvas::testing
