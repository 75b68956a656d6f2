/*
 * Builds the lesson card table of one project in memory and filters or counts its rows. The
 * builder loads the project's rows once, sorts pointers to the cards, and prepares lookups for
 * placements, linked class names, issues and series sizes. Then one loop turns each card into a
 * row, using those lookups. The loop empties the loaded cards and row placements into the result,
 * so whatever needs them has to be read before it. Filtering and counting work on finished rows
 * alone and share one predicate, so a count agrees with the list the same filters give.
 */
#include "app/app/timetable/lesson_card_table.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "app/app/timetable/project_rows.h"
#include "app/core/unicode_text.h"
#include "app/services/timetable/imports/placement_projection.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/target_raw_data.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

// Cards with this source type are the only ones whose placement goes through the projection check;
// for others, having a placement is enough to count as placed.
constexpr std::string_view kImportedSource = "orarend_import";

// Treats a stored 0 as "not set". The calls are nested for the weekly hours: hours 0 with weight
// 0.5 give 0.5, and hours 0 with weight 0 give 1.0.
double row_amount_or(double value, double fallback) { return value != 0.0 ? value : fallback; }

// A missing key and a value of blanks alone both come back as "", which the filter reads as "no
// restriction".
std::string filter_value(const std::map<std::string, std::string>& filters, const std::string& key) {
  const auto found = filters.find(key);
  return found == filters.end() ? std::string() : std::string(trim_space(found->second));
}

// Lowers only the haystack, so the needle must already be in lower case; an upper-case letter left
// in it may never match.
bool contains_lower(const std::string& haystack, const std::string& lowered_needle) {
  return lower_case(haystack).find(lowered_needle) != std::string::npos;
}

}  // namespace

std::vector<LessonCardTableRow> _lesson_card_table_rows(Session& session,
                                                        std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  // Not const: each card and its row placement move into their row once the row is built (see below).
  ProjectRows rows = load_project_rows(session, project);

  // Character-code order, as SQLite's binary collation compares UTF-8.
  std::vector<TimetableLessonCard*> cards;
  cards.reserve(rows.cards.size());
  for (TimetableLessonCard& card : rows.cards) cards.push_back(&card);
  // Sorts pointers, so the cards stay where they are in `rows`, which must not grow or shrink from
  // here on. Names compare byte by byte, which puts "Á" after "Z". The id comes last to settle
  // ties between cards with equal names and index.
  std::sort(cards.begin(), cards.end(), [](const TimetableLessonCard* a, const TimetableLessonCard* b) {
    return std::tie(a->teacher_name, a->subject_name, a->card_index, a->id) <
           std::tie(b->teacher_name, b->subject_name, b->card_index, b->id);
  });

  std::unordered_map<std::int64_t, TimetablePlacement*> row_placement;  // the highest id per card
  // A later placement of the same card overwrites the earlier one, so this yields the highest id
  // only as long as `rows.placements` is in ascending id order.
  for (TimetablePlacement& placement : rows.placements) row_placement[placement.lesson_card_id] = &placement;

  // Linked class names and the no-class mark of the targets the cards and their placements name.
  std::unordered_map<std::int64_t, std::vector<std::string>> linked_names;
  std::unordered_set<std::int64_t> resolved_groups;
  std::unordered_set<std::int64_t> no_class;
  // Resolves a target once: the entry in `linked_names` is made even when no class is linked, and
  // its presence ends later calls for the same target early. Unknown ids leave no entry.
  const auto note_target = [&](std::optional<std::int64_t> id) {
    const ScheduleTarget* target = rows.target(id);
    if (target == nullptr || linked_names.contains(target->id)) return;
    std::vector<std::pair<std::string, std::string>> keyed;
    std::set<std::string> seen;
    if (const auto links = rows.linked_class_ids.find(target->id); links != rows.linked_class_ids.end()) {
      for (const std::int64_t class_id : links->second) {
        const ScheduleTarget* linked = rows.target(class_id);
        // Two linked ids with the same name are listed once, while names that differ in spelling
        // but share a canonical form both stay.
        if (linked == nullptr || !seen.insert(linked->kreta_name).second) continue;
        keyed.emplace_back(canonical(linked->kreta_name), linked->kreta_name);
      }
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string>& names = linked_names[target->id];
    for (auto& [key, name] : keyed) names.push_back(std::move(name));
    if (relationship_state(*target) == RELATIONSHIP_NONE) no_class.insert(target->id);
    // A target counts as resolved when it has linked class names or is explicitly marked as having
    // none. This needs both facts, so it comes after the names and the mark are stored.
    if (!names.empty() || no_class.contains(target->id)) resolved_groups.insert(target->id);
  };
  for (const TimetableLessonCard* card : cards) {
    note_target(card->schedule_target_id);
    // A placement can name a different target than its card, and the projection check is handed
    // the resolved targets, so both are noted.
    if (const auto placement = row_placement.find(card->id); placement != row_placement.end())
      note_target(placement->second->schedule_target_id);
  }

  const std::pair<std::string, std::string> validity = default_validity_dates(session, project);
  std::vector<std::int64_t> card_ids;
  card_ids.reserve(cards.size());
  for (const TimetableLessonCard* card : cards) card_ids.push_back(card->id);
  CardIssuePayloads issues = timetable_pages::card_issue_payloads(session, rows, card_ids);
  std::unordered_map<std::string, std::int64_t> series_sizes;
  for (const TimetableLessonCard* card : cards) {
    // Cards without a series id are not counted together; each gets a series count of 1 below.
    // Three cards sharing an id each show 3.
    if (card->series_id && !card->series_id->empty()) ++series_sizes[*card->series_id];
  }

  std::optional<TimetableWorkspace> workspace;
  bool workspace_read = false;
  // Holds pointers into `rows`, `resolved_groups` and later `workspace`, so these must outlive the
  // loop and stay in place.
  ProjectionInputs inputs;
  inputs.targets_by_id = &rows.target_by_id;
  inputs.resolved_group_target_ids = &resolved_groups;
  inputs.target_validity_dates = validity;

  std::vector<LessonCardTableRow> out;
  out.reserve(cards.size());
  for (TimetableLessonCard* card : cards) {
    LessonCardTableRow row;
    row.id = card->id;
    row.teacher_name = card->teacher_name;
    row.subject_name = card->subject_name;
    const ScheduleTarget* target = rows.target(card->schedule_target_id);
    row.target_name = target != nullptr ? target->kreta_name : lesson_target_name(card);
    row.target_type = target != nullptr ? target->target_type : "";
    if (target != nullptr) row.linked_class_names = linked_names[target->id];
    const auto found = row_placement.find(card->id);
    TimetablePlacement* placement = found == row_placement.end() ? nullptr : found->second;
    if (placement != nullptr) {
      row.week_type = placement->week_type;
      row.room_name = placement->room_name.value_or("");
      row.day = placement->day;
      row.period = placement->period;
      row.placed = true;
      if (card->source_type == kImportedSource) {
        // The workspace is looked up at the first imported card with a placement, and not at all
        // if there is none. The flag, not the result, stops a second lookup, so a workspace that
        // was not found is not searched for again.
        if (!workspace_read && project) {
          workspace = find_workspace(session, *project);
          workspace_read = true;
          if (workspace) inputs.workspace = &*workspace;
        }
        const ProjectionStatus status =
            imported_placement_projection_status(session, *card, placement, project, inputs);
        row.placed = status.projectable;
        row.review_required = !status.projectable;
        row.placement_reason = status.reason;
        // Has to happen before the card moves into the row, so that the row's card carries the
        // same answer as `placed`.
        card->is_placed = status.projectable;
      }
    } else {
      row.week_type =
          card->default_week_type.empty() ? std::string(week_types::EVERY_WEEK) : card->default_week_type;
      row.room_name = card->preferred_room_name.value_or("");
    }
    // A target that is not a class needs a linked class or the explicit no-class mark to count as
    // classified. A group with neither is unclassified, and so is a card whose target cannot be
    // found.
    row.unclassified =
        target == nullptr ||
        (target->target_type != "class" && row.linked_class_names.empty() && !no_class.contains(target->id));
    if (const auto issue = issues.active.find(card->id); issue != issues.active.end()) {
      // The count is taken before the payload is moved away on the next step.
      row.conflict_count = issue->second.count;
      row.primary_issue = std::move(issue->second);
    }
    if (const auto issue = issues.reviewed.find(card->id); issue != issues.reviewed.end()) {
      row.reviewed_issue_count = issue->second.count;
      row.reviewed_issue = std::move(issue->second);
    }
    row.source_type = card->source_type;
    row.weekly_hours = row_amount_or(card->weekly_hours, row_amount_or(card->weekly_weight, 1.0));
    row.weekly_weight = row_amount_or(card->weekly_weight, 1.0);
    row.frequency = card->frequency.empty() ? "weekly" : card->frequency;
    row.week_assignment = card->week_assignment.empty() ? "unassigned" : card->week_assignment;
    row.series_id = card->series_id.value_or("");
    row.series_count = row.series_id.empty() ? 1 : series_sizes[row.series_id];
    row.series_index = card->card_index != 0 ? card->card_index : 1;
    // The last reads of this card and of its row placement are done (the issues were read before the
    // loop, and no other row reads them), so they move instead of being copied: the copies were a good
    // part of the table's time.
    row.card = std::move(*card);
    if (placement != nullptr) row.placement = std::move(*placement);
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// The filters of the cards page, read once.
struct CardTableFilter {
  // Texts are lowered once here rather than per row. Status and week keep their case, so they must
  // match exactly.
  explicit CardTableFilter(const std::map<std::string, std::string>& filters)
      : status(filter_value(filters, "status")),
        teacher(lower_case(filter_value(filters, "teacher"))),
        subject(lower_case(filter_value(filters, "subject"))),
        target(lower_case(filter_value(filters, "target"))),
        week(filter_value(filters, "week_type")),
        q(lower_case(filter_value(filters, "q"))) {}

  // A row must pass every filter that is set. An unknown status matches none of the tests and so
  // restricts nothing.
  bool keeps(const LessonCardTableRow& row) const {
    if (status == "placed" && !row.placed) return false;
    // An imported card whose placement cannot be projected has `placed` false, so it appears here
    // as well as under "conflict".
    if (status == "unplaced" && row.placed) return false;
    if (status == "unclassified" && !row.unclassified) return false;
    if (status == "conflict" && row.conflict_count == 0 && !row.review_required) return false;
    if (status == "reviewed" && row.reviewed_issue_count == 0) return false;
    if ((!teacher.empty() && !contains_lower(row.teacher_name, teacher)) ||
        (!subject.empty() && !contains_lower(row.subject_name, subject)) ||
        (!target.empty() && !contains_lower(row.target_name, target)))
      return false;
    if (week.empty()) {
      if (row.week_type != week_types::WEEK_A && row.week_type != week_types::WEEK_B &&
          row.week_type != week_types::EVERY_WEEK)
        return false;
    } else if (week == week_types::WEEK_A || week == week_types::WEEK_B) {
      // Unplaced rows are tested too, by their card's default week.
      if (row.week_type != week && row.week_type != week_types::EVERY_WEEK) return false;
    }
    if (!q.empty()) {
      std::string classes;
      for (const std::string& name : row.linked_class_names) classes += (classes.empty() ? "" : " ") + name;
      // `q` is searched as one piece of text, not word by word, and may span neighbouring fields:
      // for subject "Fizika" and target "9.a", "fizika 9.a" matches.
      if (!contains_lower(row.teacher_name + " " + row.subject_name + " " + row.target_name + " " + classes +
                              " " + row.room_name,
                          q))
        return false;
    }
    return true;
  }

  std::string status, teacher, subject, target, week, q;
};

}  // namespace

std::vector<LessonCardTableRow> _filter_lesson_card_table_rows(
    std::vector<LessonCardTableRow> rows, const std::map<std::string, std::string>& filters) {
  const CardTableFilter filter(filters);
  // Removes in place and keeps the order of the remaining rows.
  std::erase_if(rows, [&](const LessonCardTableRow& row) { return !filter.keeps(row); });
  return rows;
}

std::size_t count_lesson_card_table_rows(const std::vector<LessonCardTableRow>& rows,
                                         const std::map<std::string, std::string>& filters) {
  const CardTableFilter filter(filters);
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [&](const LessonCardTableRow& row) { return filter.keeps(row); }));
}

}  // namespace dorvas
