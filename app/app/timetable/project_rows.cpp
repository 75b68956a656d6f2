/*
 * Builds the text a lesson card is shown by, looking up its target in the loaded rows and falling
 * back on the card's own names.
 */
#include "app/app/timetable/project_rows.h"

#include "app/services/timetable/vocabulary/target_labels.h"

namespace dorvas::timetable_pages {

std::string card_target_label(const ProjectRows& rows, const TimetableLessonCard* card) {
  if (card == nullptr) return "";
  if (const ScheduleTarget* target = rows.any_target(card->schedule_target_id)) return target->kreta_name;
  return lesson_target_name(card);
}

std::string card_display_name(const ProjectRows& rows, const TimetableLessonCard* card) {
  if (card == nullptr) return "Ismeretlen órakártya";
  const std::string label = card_target_label(rows, card);
  // Subject "Matematika" with label "9.A" gives "Matematika - 9.A"; an empty label drops the dash
  // too.
  return label.empty() ? card->subject_name : card->subject_name + " - " + label;
}

}  // namespace dorvas::timetable_pages
