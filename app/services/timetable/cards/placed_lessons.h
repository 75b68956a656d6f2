#pragma once
// What is on the weekly grid: the placed lessons of one view of a timetable project (a class, a teacher,
// a room, a subject, or everything), and the identity texts with which the overview pages find their
// cells and lessons again after a redraw.
//
// A lesson is one placement with its card. With a view date, the validity segments of one lesson (the
// placements a re-import split at a date) collapse into the one that starts last, so a view shows each
// lesson once.
//
// Every call works in the project given, else the current one (_workspace_id); without a project, over the
// whole selected school year. A fixed number of queries per call (placements, cards, and for a named class
// view its visible targets and, when it has none, the active targets), none per lesson. Reads only.
// Threads: like the session.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/value.h"
#include "app/db/query.h"
#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

struct PlacedLesson {
  TimetablePlacement placement;
  TimetableLessonCard card;

  bool operator==(const PlacedLesson&) const = default;
};

// `_placement_identity`: what makes two placements segments of one lesson.
struct PlacementIdentity {
  std::string series;     // the card's series id, else "card:" + card id
  std::string week_type;  // _effective_card_week_type of the card for the placement
  std::string day;
  std::int64_t period = 0;
  // The card's target id, else the placement's; without either, lesson_target_name of the card.
  std::optional<std::int64_t> target_id;
  std::string target_name;
  std::string subject_name;
  std::string teacher_name;
  std::string room_name;  // the placement's room, or empty text

  auto operator<=>(const PlacementIdentity&) const = default;
};
PlacementIdentity _placement_identity(const PlacedLesson& lesson);

// `_collapse_validity_segments`: per placement identity the lesson whose (validity start, placement id)
// is greatest (a missing start is the earliest date), sorted by day text (code points), period, Hungarian
// order of teacher and of subject name, placement id.
std::vector<PlacedLesson> _collapse_validity_segments(std::vector<PlacedLesson> lessons);

// The view date of a read model: a date, or a text the date reader reads; std::nullopt (no date filter)
// for anything else.
std::optional<Date> overview_view_date(const Value& view_date);
// The `valid_on` echo of a read model: the date as YYYY.MM.DD, else the given text, else empty text.
std::string overview_valid_on_text(const Value& view_date);

// Whether `lesson` shows under the class-view name `name`, from what was read once for the name:
// `visible` its visible_target_ids_for_view, `kreta_names` the KRÉTA names of the project's active targets
// by id (nullptr without a project). With visible targets, when the placement's target (else its card's)
// is among them; else when the KRÉTA name of the card's target (else the placement's) equals `name`, or,
// without a target of a known KRÉTA name, when lesson_target_name of the card does. Exact comparisons.
bool shows_under_class_name(const PlacedLesson& lesson, std::string_view name,
                            const std::set<std::int64_t>& visible,
                            const std::unordered_map<std::int64_t, std::string>* kreta_names);

// `placed_lessons`: the project's lessons of a view ("class" — also for an unknown view —, "teacher",
// "room" or "subject"), narrowed by `name` when it is not empty:
//   room, teacher, subject: the placement's room, the card's teacher or subject name is a spelling of it
//   (SameNameAs, vocabulary/name_spellings.h);
//   class: the placement's target (else its card's) is among visible_target_ids_for_view(name); when the
//   name resolves to no target, the KRÉTA name of the card's target (else the placement's) among the
//   project's active targets, or without one lesson_target_name of the card, equals it exactly.
// Every lesson's card is in the project, its effective week type passes the week filter `week_type` and
// it is valid on the view date. Without a view date the order is day text, period, placement id; with one
// the segments collapse (above).
std::vector<PlacedLesson> placed_lessons(Session& session, std::string_view view = "class",
                                         std::string_view name = "",
                                         std::string_view week_type = "Minden héten",
                                         const Value& view_date = Value{},
                                         std::optional<std::int64_t> project_id = std::nullopt);

// The lessons of the placements `placements` selects (a query on timetable_placements, already confined
// and ordered by the caller) whose card is one of the project's and which `keep` accepts (all when it is
// empty), in the query's order. Only the cards of those placements are read. Two queries.
using LessonFilter = std::function<bool(const TimetablePlacement&, const TimetableLessonCard&)>;
std::vector<PlacedLesson> _load_lessons(Session& session, const Query& placements,
                                        std::optional<std::int64_t> project_id,
                                        const LessonFilter& keep = {});

// Sorts `lessons` by `less`, moving each lesson once.
template <class Less>
void _sort_lessons(std::vector<PlacedLesson>& lessons, Less less) {
  std::vector<std::size_t> order(lessons.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return less(lessons[a], lessons[b]); });
  std::vector<PlacedLesson> sorted;
  sorted.reserve(lessons.size());
  for (const std::size_t i : order) sorted.push_back(std::move(lessons[i]));
  lessons.swap(sorted);
}

// `overview_cell_identity`: "overview|" + mode + "|" + row key + "|" + canonical day + "|" + period.
std::string overview_cell_identity(std::string_view mode, std::string_view row_key, std::string_view day,
                                   std::int64_t period);
// `overview_projection_identity`: the cell identity + "|placement:" + placement id.
std::string overview_projection_identity(std::string_view mode, std::string_view row_key,
                                         std::string_view day, std::int64_t period,
                                         std::int64_t placement_id);

}  // namespace dorvas
