/*
 * Turns a target, lesson card or teaching assignment into display text through a chain of
 * fallbacks. A null pointer is accepted by each overload and ends in the last fallback.
 */
#include "app/services/timetable/vocabulary/target_labels.h"

#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {

std::string lesson_target_name(const ScheduleTarget* target) {
  if (!target) return "";
  if (!target->kreta_name.empty()) return target->kreta_name;
  return target->name;
}

namespace {
// Both row types share this body. An empty group name counts as missing, so the class name is used
// instead.
template <class CardLike>
std::string group_else_class(const CardLike* row) {
  if (!row) return "";
  if (row->group_name && !row->group_name->empty()) return *row->group_name;
  return row->class_name.value_or("");
}
}  // namespace

std::string lesson_target_name(const TimetableLessonCard* card) { return group_else_class(card); }
std::string lesson_target_name(const TimetableTeachingAssignment* assignment) {
  return group_else_class(assignment);
}

std::string target_type_label(const ScheduleTarget* target) {
  if (target) {
    // An unlisted type leaves this block and gets the general label below, just as a null target
    // does.
    if (const auto label = target_type_label_of(target->target_type)) return std::string(*label);
  }
  return "Órarendi cél";
}

std::string target_category_label(const ScheduleTarget* target) {
  if (!target || !target->target_category || target->target_category->empty()) return "Nincs kategória";
  if (const auto label = target_category_label_of(*target->target_category)) return std::string(*label);
  return *target->target_category;
}

}  // namespace dorvas
