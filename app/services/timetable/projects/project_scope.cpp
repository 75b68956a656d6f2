/*
 * Decides which project and school year a call works on, and derives validity ranges and view
 * dates from that choice. The public date helpers mostly resolve the project once through
 * _workspace_id and pass the result down, so settings, placements and defaults are read for the
 * same project. Validity texts go through a chain of project value, global value and school year
 * default. View dates start from the saved text and fall back to placement dates, then to that
 * chain. Nothing is cached here: the shared state is the session and its database.
 */
#include "app/services/timetable/projects/project_scope.h"

#include <algorithm>
#include <map>
#include <vector>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/school_year_validity.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/validity.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

// Text that cleaning reduces to nothing counts as not set, so a value of blanks gives the default
// too.
std::string cleaned_or(std::string value, std::string_view default_value) {
  std::optional<std::string> cleaned = clean_text(value);
  return cleaned && !cleaned->empty() ? *cleaned : std::string(default_value);
}

std::string project_setting(Session& session, std::optional<std::int64_t> project, std::string_view key,
                            std::string_view default_value) {
  return cleaned_or(get_workspace_setting(session, project, key, ""), default_value);
}

// The value the database was created with for a global key (DEFAULT_SETTINGS), empty for a key it does
// not fill in.
std::string_view database_created_value(std::string_view key) {
  // A linear search; the empty result for an unlisted key is harmless to the caller, which would
  // only clear a value that is already empty.
  for (const DefaultSetting& setting : DEFAULT_SETTINGS) {
    if (setting.key == key) return setting.value;
  }
  return {};
}

// A validity setting of the project: its own value, else the global one, else the school year's default.
// Every database is created with the 2026/2027 dates as its global values; that row is the default of
// 2026/2027, not a choice, so in another year it gives way to that year's default. A global value anyone
// stored differently, and every per-project value, is kept as it is.
std::string stored_validity_or_year_default(Session& session, std::optional<std::int64_t> project,
                                            std::string_view key,
                                            std::string SchoolYearValidity::*year_default) {
  std::string value;
  // Read by its full key and not through get_workspace_setting, which would fall back to the
  // global value unnoticed. The two must stay apart, because only a global value can be dismissed
  // as the one the database was created with.
  if (project && *project != 0) value = get_setting(session, workspace_setting_key(*project, key), "");
  if (value.empty()) {
    value = get_setting(session, key, "");
    const std::optional<std::string> cleaned = clean_text(value);
    // Both sides are compared as text, the stored one after cleaning, so surrounding blanks do not
    // turn the created value into a choice. Once cleared, the value falls through to the year's
    // default below.
    if (cleaned && *cleaned == database_created_value(key)) value.clear();
  }
  const std::optional<std::string> cleaned = clean_text(value);
  if (cleaned && !cleaned->empty()) return *cleaned;
  // The member pointer picks which of the year's four dates applies, so one function serves the
  // start and end of both the normal and the export range.
  return validity_defaults(session, project).*year_default;
}

std::string project_default_start(Session& session, std::optional<std::int64_t> project) {
  return stored_validity_or_year_default(session, project, timetable_settings::VALIDITY_START,
                                         &SchoolYearValidity::start);
}

std::vector<TimetablePlacement> placements_of(
    Session& session, std::optional<std::int64_t> project,
    std::optional<std::string_view> card_source_type = std::nullopt) {
  Query query(require_table("timetable_placements"));
  _workspace_where(query, project);
  if (card_source_type) {
    Query cards(require_table("timetable_lesson_cards"));
    _workspace_where(cards, project).where_eq("source_type", std::string(*card_source_type));
    // A placement has no source type of its own; it takes that of its lesson card, so the filter
    // goes through a subquery of card ids. Both queries are limited to the same project.
    query.where(Condition::in_query("lesson_card_id", std::move(cards), "id"));
  }
  return timetable_tables::rows<TimetablePlacement>(session, query.order_by("id"));
}

}  // namespace

std::optional<std::int64_t> _workspace_id(Session& session, std::optional<std::int64_t> project_id) {
  // Tests presence, not value: an id of 0 is returned as given, although the settings functions
  // treat 0 as no project.
  if (project_id) return project_id;
  if (const std::optional<std::int64_t> bound = current_workspace_id(session)) return bound;
  if (const std::optional<TimetableWorkspace> active = get_active_workspace(session)) return active->id;
  return std::nullopt;
}

Query& _workspace_where(Query& query, std::optional<std::int64_t> project_id) {
  if (project_id) query.where_eq("workspace_id", *project_id);
  // Returns the query it was handed, changed in place, so further conditions can be chained on it.
  return query;
}

std::optional<std::int64_t> _academic_workspace_id(Session& session, std::optional<std::int64_t> project_id) {
  if (const std::optional<std::int64_t> id = _workspace_id(session, project_id)) {
    if (const std::optional<Row> row = session.get(require_table("timetable_workspaces"), *id)) {
      // A project row without a year does not end the search: it falls through to the selected
      // year, as does an id with no row.
      if (const auto year = row->get<std::int64_t>("school_year_workspace_id")) return year;
    }
  }
  return selected_workspace_id(session);
}

std::string _setting_value(Session& session, std::string_view key, std::string_view default_value) {
  return project_setting(session, _workspace_id(session), key, default_value);
}

std::string validity_school_year(Session& session, std::optional<std::int64_t> project_id) {
  if (const std::optional<std::int64_t> project = _workspace_id(session, project_id)) {
    if (const std::optional<TimetableWorkspace> row = find_workspace(session, *project)) {
      // Trimming serves only the emptiness test; the label is returned as stored.
      if (row->school_year && !trim_ascii_space(*row->school_year).empty()) return *row->school_year;
    }
  }
  if (const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session))
    return year->school_year;
  return get_setting(session, setting_keys::SCHOOL_YEAR, "");
}

SchoolYearValidity validity_defaults(Session& session, std::optional<std::int64_t> project_id) {
  return school_year_validity(validity_school_year(session, project_id));
}

std::pair<std::string, std::string> default_validity_dates(Session& session,
                                                           std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  return {project_default_start(session, project),
          stored_validity_or_year_default(session, project, timetable_settings::VALIDITY_END,
                                          &SchoolYearValidity::end)};
}

std::pair<std::string, std::string> export_validity_dates(Session& session,
                                                          std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  return {stored_validity_or_year_default(session, project, timetable_settings::EXPORT_VALIDITY_START_SETTING,
                                          &SchoolYearValidity::export_start),
          stored_validity_or_year_default(session, project, timetable_settings::EXPORT_VALIDITY_END_SETTING,
                                          &SchoolYearValidity::export_end)};
}

std::string timetable_default_view_date(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::optional<std::string> saved =
      clean_text(get_workspace_setting(session, project, timetable_settings::VIEW_DATE, ""));
  // The date is parsed only to check it, and the saved text is returned in the form it had.
  if (saved && normalize_date(Value(*saved))) return *saved;
  // The distinct start texts only (one grouped query): a project's thousand placements share a few starts,
  // and the texts are not all in one form, so the earliest is found by date, not by SQL's text order.
  Query placements(require_table("timetable_placements"));
  _workspace_where(placements, project);
  std::optional<Date> earliest;
  for (const GroupCount& group : session.count_by(placements, "validity_start")) {
    // Grouping leaves each distinct text once, and only the key matters here, not its count. A
    // text that gives no date is skipped, so one unreadable start does not hide the others.
    const std::optional<Date> start = _validity_date(group.key);
    if (start && (!earliest || *start < *earliest)) earliest = start;
  }
  if (earliest) return _display_date(*earliest);
  return project_default_start(session, project);
}

std::string shown_view_date(Session& session, std::optional<std::int64_t> project_id,
                            std::string_view requested) {
  const std::string saved(
      trim_ascii_space(get_workspace_setting(session, project_id, timetable_settings::VIEW_DATE, "")));
  std::string used = !requested.empty() ? std::string(requested) : saved;
  // Covers an unreadable request as well as an unreadable saved date. From here on `used` may hold
  // the default instead of what was asked for.
  if (used.empty() || !normalize_date(Value(used))) used = timetable_default_view_date(session, project_id);
  // Must stay ahead of the write below, so that a refused reader changes no setting.
  require_workspace_access(session, AccessIntent::read);
  // `used` is tested again because the default can itself be a stored text that is no date; it is
  // then returned but not saved. Without a request nothing is written.
  if (!requested.empty() && normalize_date(Value(used)))
    set_workspace_setting(session, project_id, timetable_settings::VIEW_DATE, used);
  return used;
}

std::string timetable_recommended_import_view_date(Session& session, std::optional<std::int64_t> project_id) {
  const std::optional<std::int64_t> project = _workspace_id(session, project_id);
  const std::vector<TimetablePlacement> placements = placements_of(session, project, "orarend_import");
  if (placements.empty()) return timetable_default_view_date(session, project);
  std::vector<ValidityInterval> intervals;
  std::vector<Date> candidates;
  for (const TimetablePlacement& placement : placements) {
    const ValidityInterval interval = _validity_interval(placement);
    intervals.push_back(interval);
    // The earliest and latest dates stand for an open side, and an open side names no real day to
    // show.
    if (interval.start != EARLIEST_VALIDITY_DATE) candidates.push_back(interval.start);
    // The end is exclusive, so the last valid day is the one before: an end of 1 February gives 31
    // January. An end equal to the earliest date is left out, since no day lies before it in the
    // range used here.
    if (interval.end != LATEST_VALIDITY_DATE && interval.end != EARLIEST_VALIDITY_DATE)
      candidates.push_back(add_days(interval.end, -1));
  }
  // Reached when the placements exist but none of their intervals gave a day, for instance when
  // all are open on both sides.
  if (candidates.empty()) return project_default_start(session, project);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // Count per candidate by a sweep over the sorted starts and ends rather than one pass per candidate.
  std::vector<Date> starts, ends;
  // Open intervals take part too: they offer no candidate day, but they are valid on the days of
  // others and must count there.
  for (const ValidityInterval& interval : intervals) {
    starts.push_back(interval.start);
    ends.push_back(interval.end);
  }
  std::sort(starts.begin(), starts.end());
  std::sort(ends.begin(), ends.end());
  const Date* best = nullptr;
  std::ptrdiff_t best_count = -1;
  for (const Date& day : candidates) {
    // upper_bound counts the dates up to and including `day`, so started minus ended is the number
    // of intervals with start <= day < end. For 1 September to 1 February and 1 October to 1
    // February, 1 September gives 1 - 0 = 1, while 1 October and 31 January both give 2 - 0 = 2.
    const auto begun = std::upper_bound(starts.begin(), starts.end(), day) - starts.begin();
    const auto ended = std::upper_bound(ends.begin(), ends.end(), day) - ends.begin();
    // Strictly greater over ascending days keeps the earliest of equal counts, 1 October in that
    // example. `best` points into `candidates`, which must not change until the return.
    if (begun - ended > best_count) {
      best_count = begun - ended;
      best = &day;
    }
  }
  return _display_date(*best);
}

void _set_workspace_setting_without_commit(Session& session, std::int64_t project_id, std::string_view key,
                                           std::string_view value) {
  // Takes a plain id, so it always writes the project's own key and never the global one.
  write_setting(session, workspace_setting_key(project_id, key), value);
}

void _set_workspace_view_date_without_commit(Session& session, std::int64_t project_id,
                                             std::string_view value) {
  _set_workspace_setting_without_commit(session, project_id, timetable_settings::VIEW_DATE, value);
}

}  // namespace dorvas
