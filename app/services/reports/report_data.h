#pragma once
// What the report builders read of the selected school year, each table at most once per ReportData:
// building every report card of the overview from one ReportData reads each table once instead of once
// per card. Nothing outlives the ReportData, so every overview and every payload is computed anew from
// whole-table reads, as the report files want.
//
// Every read goes through the session's query builder, so only the selected school year's rows are seen
// (the timetable tables of every timetable project of that year). Only reads; nothing is written.
//
// Threads: single-threaded, like the Session, which must outlive the ReportData. DatabaseError passes to
// the caller.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/statistics/kirstat_pages.h"

namespace dorvas {

class ReportData {
 public:
  explicit ReportData(Session& db) : db_(db) {}
  ReportData(const ReportData&) = delete;
  ReportData& operator=(const ReportData&) = delete;

  Session& db() { return db_; }

  // The student list (get_students) with the quick filter `quick` ("" for none), without the stored
  // registry rows, in the list's order (full name in Hungarian order).
  const std::vector<Student>& students(std::string_view quick = {});
  // The same for employees.
  const std::vector<Employee>& employees(std::string_view quick = {});

  // Every finding of the year, any status, ordered by stored severity, then stored title (both by
  // character codes), then id.
  const std::vector<DataQualityIssue>& findings();

  // The number of import batches of the year, timetable projects' batches included.
  std::int64_t import_batch_count();

  // Every teaching assignment, lesson card and conflict row of the year (all timetable projects), in id
  // order; only the columns the reports show are read.
  const std::vector<TimetableTeachingAssignment>& assignments();
  const std::vector<TimetableLessonCard>& lesson_cards();
  const std::vector<TimetableConflict>& conflicts();

  // The KIR-STAT preparation pages (kirstat_pages).
  const std::vector<KirstatPage>& kirstat_pages();

  // `_source_is_available`, remembered per key.
  bool source_available(std::string_view source_key);

 private:
  Session& db_;
  std::map<std::string, std::vector<Student>, std::less<>> students_;
  std::map<std::string, std::vector<Employee>, std::less<>> employees_;
  std::optional<std::vector<DataQualityIssue>> findings_;
  std::optional<std::int64_t> import_batches_;
  std::optional<std::vector<TimetableTeachingAssignment>> assignments_;
  std::optional<std::vector<TimetableLessonCard>> cards_;
  std::optional<std::vector<TimetableConflict>> conflicts_;
  std::optional<std::vector<KirstatPage>> kirstat_pages_;
  std::map<std::string, bool, std::less<>> sources_;
};

// `_source_is_available`: the newest import batch of the year whose source key is `source_key` (any
// timetable project) landed ("Import…" status) with an imported count above 0; otherwise the newest
// recorded import source of that key has such a status and a row count above 0. Only the newest batch
// counts: an older success behind a newer failure does not.
bool _source_is_available(Session& db, std::string_view source_key);

}  // namespace dorvas
