#pragma once
// The rows of the cards page's lesson card table and its filter. The rows are plain structs: the page
// writes its 1,500-row table as escaped HTML in C++, not through the template renderer.
//
// One row per card of the active project, in character-code order of teacher name, subject name, then
// card index and id. A row's placement is the card's placement with the highest id. An imported card
// ("orarend_import") with a placement counts as placed only when the projection check says it can be
// shown; the row keeps that answer (its card copy's is_placed too), and nothing is written.
//
// Built in a fixed number of queries whatever the number of cards. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app/timetable/issue_details.h"
#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

struct LessonCardTableRow {
  std::int64_t id = 0;
  TimetableLessonCard card;
  std::string teacher_name;
  std::string subject_name;
  std::string target_name;  // the target's KRÉTA name, else the card's group or class name
  std::string target_type;  // "" without a target
  std::vector<std::string> linked_class_names;  // by canonical form, then by the name itself
  std::string week_type;
  std::string room_name;
  std::optional<TimetablePlacement> placement;
  std::string day;                     // "" without a placement
  std::optional<std::int64_t> period;  // none without a placement
  bool placed = false;
  bool review_required = false;
  std::string placement_reason;  // "" when the projection check did not run
  bool unclassified = false;
  std::int64_t conflict_count = 0;
  std::optional<CardIssuePayload> primary_issue;
  std::int64_t reviewed_issue_count = 0;
  std::optional<CardIssuePayload> reviewed_issue;
  std::string source_type;
  double weekly_hours = 1.0;
  double weekly_weight = 1.0;
  std::string frequency;
  std::string week_assignment;
  std::string series_id;
  std::int64_t series_count = 1;
  std::int64_t series_index = 1;
};

// `_lesson_card_table_rows` of the project given, else the active one.
std::vector<LessonCardTableRow> _lesson_card_table_rows(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// `_filter_lesson_card_table_rows`: the rows that pass the filters (the cards page's query parameters), in
// their order: `status` ("placed", "unplaced", "unclassified", "conflict" — with issues or a placement the
// project cannot show —, "reviewed"; anything else all); `teacher`, `subject`, `target` (contained in that
// name); `week_type` (empty: every row but "Szünet"; "Hét A" / "Hét B": that week and every week; anything
// else: all); `q` (contained in teacher, subject, target, linked class and room names joined by blanks).
// Texts are trimmed and compared in Unicode lower case, accents kept.
std::vector<LessonCardTableRow> _filter_lesson_card_table_rows(
    std::vector<LessonCardTableRow> rows, const std::map<std::string, std::string>& filters);
// How many rows the filter keeps, without copying them (the cards page's status counts).
std::size_t count_lesson_card_table_rows(const std::vector<LessonCardTableRow>& rows,
                                         const std::map<std::string, std::string>& filters);

}  // namespace dorvas
