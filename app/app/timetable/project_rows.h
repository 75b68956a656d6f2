#pragma once
// The labels the timetable page builders give lesson cards over the rows of one project that a service
// read (cards/project_card_rows.h). Internal to app/app/timetable.

#include <string>

#include "app/models/timetable_rows.h"
#include "app/services/timetable/cards/project_card_rows.h"

namespace dorvas::timetable_pages {

// `_card_target_label` over loaded rows: the KRÉTA name of the card's stored target, else the card's
// group name, else its class name; "" for no card.
std::string card_target_label(const ProjectRows& rows, const TimetableLessonCard* card);

// `_card_display_name`: "{subject} - {target label}", the subject alone without a label, or
// "Ismeretlen órakártya" for no card.
std::string card_display_name(const ProjectRows& rows, const TimetableLessonCard* card);

}  // namespace dorvas::timetable_pages
