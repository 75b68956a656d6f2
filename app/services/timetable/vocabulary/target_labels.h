#pragma once
// Display names and labels of schedule targets, shared by the timetable services and the page filters.
// Pure functions; any thread.

#include <string>

#include "app/models/timetable_rows.h"

namespace dorvas {

// `lesson_target_name`: a schedule target's KRÉTA name, else its name; a lesson card's or teaching
// assignment's group name, else its class name; "" when nothing is given or every name is empty.
std::string lesson_target_name(const ScheduleTarget* target);
std::string lesson_target_name(const TimetableLessonCard* card);
std::string lesson_target_name(const TimetableTeachingAssignment* assignment);

// `target_type_label`: the label of the target's type ("Osztály", "Csoport", "Szakköri csoport",
// "Bontott csoport", "Technikai csoport", "Fejlesztő csoport"; unknown_group "Csoport"); "Órarendi cél"
// for none or an unlisted type.
std::string target_type_label(const ScheduleTarget* target);

// `target_category_label`: the label of the target's category ("Idegen nyelvi bontás", ...); an unlisted
// category as stored; "Nincs kategória" for none or an empty category.
std::string target_category_label(const ScheduleTarget* target);

}  // namespace dorvas
