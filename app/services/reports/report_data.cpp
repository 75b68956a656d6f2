/*
 * Reads the data behind the reports on first request and keeps each result for the life of the
 * object. Person lists are cached per quick filter and availability per source key, in maps; the
 * other reads sit in optionals, so an empty table still counts as read. A read that throws stores
 * nothing, so the next call tries again. Results are not refreshed, and rows changed after the
 * first read are not seen.
 */
#include "app/services/reports/report_data.h"

#include "app/db/typed_rows.h"
#include "app/importers/source_queries.h"
#include "app/models/schema.h"
#include "app/models/source_rows.h"
#include "app/services/exports/issue_export.h"
#include "app/services/people/people_lists.h"

namespace dorvas {
namespace {

// No filter means an empty map, not a "quick" entry with an empty value.
PersonFilters quick_filters(std::string_view quick) {
  PersonFilters filters;
  if (!quick.empty()) filters.emplace("quick", std::string(quick));
  return filters;
}

}  // namespace

// The reference survives later calls with other filters, because inserting into a std::map does
// not move its existing entries.
const std::vector<Student>& ReportData::students(std::string_view quick) {
  auto found = students_.find(quick);
  if (found == students_.end()) {
    found =
        students_.emplace(std::string(quick), get_students(db_, quick_filters(quick), StoredRow::left_out))
            .first;
  }
  return found->second;
}

const std::vector<Employee>& ReportData::employees(std::string_view quick) {
  auto found = employees_.find(quick);
  if (found == employees_.end()) {
    found =
        employees_.emplace(std::string(quick), get_employees(db_, quick_filters(quick), StoredRow::left_out))
            .first;
  }
  return found->second;
}

const std::vector<DataQualityIssue>& ReportData::findings() {
  if (!findings_) findings_ = exported_findings(db_, {});
  return *findings_;
}

std::int64_t ReportData::import_batch_count() {
  if (!import_batches_) import_batches_ = db_.count(Query(require_table("import_batches")));
  return *import_batches_;
}

const std::vector<TimetableTeachingAssignment>& ReportData::assignments() {
  if (!assignments_) {
    // A report that starts to show another column needs it added to this list, or it is not read.
    Query query(require_table("timetable_teaching_assignments"));
    query
        .select_columns({"id", "teacher_name", "subject_name", "class_name", "group_name", "weekly_hours",
                         "source_sheet", "source_cell"})
        .order_by("id");
    assignments_ = rows_as<TimetableTeachingAssignment>(db_, query);
  }
  return *assignments_;
}

const std::vector<TimetableLessonCard>& ReportData::lesson_cards() {
  if (!cards_) {
    Query query(require_table("timetable_lesson_cards"));
    query
        .select_columns({"id", "teacher_name", "subject_name", "class_name", "group_name", "is_placed",
                         "preferred_room_name", "note"})
        .order_by("id");
    cards_ = rows_as<TimetableLessonCard>(db_, query);
  }
  return *cards_;
}

const std::vector<TimetableConflict>& ReportData::conflicts() {
  if (!conflicts_) {
    Query query(require_table("timetable_conflicts"));
    query.order_by("id");
    conflicts_ = rows_as<TimetableConflict>(db_, query);
  }
  return *conflicts_;
}

const std::vector<KirstatPage>& ReportData::kirstat_pages() {
  // The qualified name is needed: inside the class, the bare name finds this member function,
  // which takes no argument.
  if (!kirstat_pages_) kirstat_pages_ = dorvas::kirstat_pages(db_);
  return *kirstat_pages_;
}

bool ReportData::source_available(std::string_view source_key) {
  auto found = sources_.find(source_key);
  if (found == sources_.end())
    found = sources_.emplace(std::string(source_key), _source_is_available(db_, source_key)).first;
  return found->second;
}

bool _source_is_available(Session& db, std::string_view source_key) {
  // No batch at all and a newest batch that failed both go on to the recorded sources.
  if (const std::optional<ImportBatch> batch = newest_batch_of_year(db, source_key);
      batch && is_successful_import(*batch)) {
    return true;
  }
  Query query(require_table("import_sources"));
  // Among equal creation times the higher id counts as newer, so limit(1) picks a definite row.
  query.where_eq("source_key", std::string(source_key))
      .order_by("created_at", Direction::desc)
      .order_by("id", Direction::desc);
  const std::vector<ImportSource> newest = rows_as<ImportSource>(db, query.limit(1));
  return !newest.empty() && is_ready_source(newest.front());
}

}  // namespace dorvas
