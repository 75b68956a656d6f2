#include "app/services/timetable/conflicts/conflict_regeneration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_fingerprint.h"
#include "app/findings/finding_lifecycle.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/project_names.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/table_rows.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {

namespace {

using timetable_tables::rows;

template <class RowType>
std::vector<RowType> project_rows(Session& session, std::optional<std::int64_t> project_id) {
  Query query(table_of<RowType>());
  _workspace_where(query, project_id);
  query.order_by("id");
  return rows<RowType>(session, query);
}

// The master data of the snapshot from one read of the school year's active master rows (only the
// columns the visibility rules and the names use): the computation's name sets, and for the edit engine
// the project's own active teacher and room rows (not the year's shared ones).
void load_master_rows(Session& session, std::optional<std::int64_t> project_id,
                      TimetableConflictSnapshot& snapshot) {
  if (!project_id) {
    // The sets then belong to the current project, whose assignments the snapshot does not hold.
    snapshot.master_sets = _master_sets(session, project_id);
    return;
  }
  Query query(table_of<KretaMasterData>());
  query.select_columns({"id", "workspace_id", "import_batch_id", "item_type", "name", "raw_data_json"})
      .where_eq("active", true)
      .order_by("id");
  const std::vector<KretaMasterData> active = rows<KretaMasterData>(session, query);
  snapshot.master_sets = _master_sets(active, snapshot.assignments, project_id, _year_has_projects(session));
  for (const KretaMasterData& row : active) {
    if (row.workspace_id != project_id) continue;
    const bool teacher = row.item_type == master_item_types::TEACHER;
    if (!teacher && row.item_type != master_item_types::ROOM) continue;
    ProjectMasterRow master;
    master.id = row.id;
    master.name = row.name;
    master.folded = case_fold(clean_text(master.name).value_or(""));
    (teacher ? snapshot.project_teachers : snapshot.project_rooms).push_back(std::move(master));
  }
}

const TableDef& findings_table() { return require_table("data_quality_issues"); }

Value optional_value(const std::optional<std::int64_t>& value) { return value ? Value(*value) : Value(); }
Value optional_value(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }

// The stored timetable findings of `prefix` that a writer answers for: with a project, those with its
// context or with no context at all; without one, all of the school year.
std::vector<DataQualityIssue> stored_findings(Session& session, std::optional<std::int64_t> project_id,
                                              std::string_view prefix) {
  Query query(findings_table());
  query.where_eq("entity_type", std::string(timetable_finding_keys::ENTITY_TYPE))
      .where("check_key", Op::like, std::string(prefix) + "%")
      .order_by("id");
  const std::optional<std::string> context =
      project_id ? std::optional<std::string>(timetable_finding_context(*project_id)) : std::nullopt;
  std::vector<DataQualityIssue> out;
  for (DataQualityIssue& finding : rows<DataQualityIssue>(session, query)) {
    // LIKE folds ASCII case and reads "_" as a wildcard: the prefix is tested exactly here.
    if (!finding.check_key.starts_with(prefix)) continue;
    if (context) {
      const bool own = finding.normalized_value == *context;
      const bool none = !is_internal_finding_context(
          finding.normalized_value ? std::optional<std::string_view>(*finding.normalized_value)
                                   : std::nullopt);
      if (!own && !none) continue;
    }
    out.push_back(std::move(finding));
  }
  return out;
}

// The values a conflict row is stored with.
Assignments conflict_values(const ConflictRow& row, std::optional<std::int64_t> project_id,
                            std::optional<std::int64_t> school_year, const DateTime& now) {
  Assignments values = {{"workspace_id", optional_value(project_id)},
                        {"severity", row.severity},
                        {"conflict_type", row.conflict_type},
                        {"title", row.title},
                        {"description", row.description},
                        {"lesson_card_id", optional_value(row.lesson_card_id)},
                        {"placement_id", optional_value(row.placement_id)},
                        {"related_key", optional_value(row.related_key)},
                        {"created_at", now}};
  if (school_year) values.emplace_back("school_year_workspace_id", *school_year);
  return values;
}

// Inserts `rows` under `ids` (parallel to them), or under the ids the table hands out when there are none.
void insert_conflict_rows(Session& session, std::optional<std::int64_t> project_id,
                          std::optional<std::int64_t> school_year, std::span<const ConflictRow> rows,
                          const DateTime& now, std::span<const std::int64_t> ids = {}) {
  std::vector<Assignments> values;
  values.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    values.push_back(conflict_values(rows[i], project_id, school_year, now));
    if (!ids.empty()) values.back().emplace_back("id", ids[i]);
  }
  session.insert_many(table_of<TimetableConflict>(), values);
}

std::optional<std::int64_t> optional_integer(const Value& value) {
  if (is_null(value)) return std::nullopt;
  return std::get<std::int64_t>(value);
}

// Whether a stored time stamp lies after `now`; one that cannot be read counts as not.
bool stamped_after(const Value& stamp, const DateTime& now) {
  if (const auto* at = std::get_if<DateTime>(&stamp)) return *at > now;
  if (const auto* text = std::get_if<std::string>(&stamp)) {
    const std::optional<DateTime> at = parse_stored_datetime(*text);
    return at && *at > now;
  }
  return false;
}

constexpr std::string_view INSERT_CONFLICT =
    "INSERT INTO timetable_conflicts (id, school_year_workspace_id, workspace_id, severity, conflict_type, "
    "title, description, lesson_card_id, placement_id, related_key, created_at) ";

// Where a project's rows lie. They take a run of ids that holds no other row, ascending in the result's
// order, and a replacement leaves ID_SPACING between neighbours: a row an edit adds between two others
// takes an id between theirs, so the rows after it keep their ids and are not written. An edit usually
// changes a handful of rows of a thousand; renumbering the rest after a row added or removed early in
// the order rewrote most of the project's rows and their index entries. Readers get the order by id.
constexpr std::int64_t ID_SPACING = 16;

// A project's stored rows: ascending ids, with their school years and contents parallel to them, and the
// other rows nearest to them.
struct StoredRun {
  std::span<const std::int64_t> ids;
  std::vector<std::optional<std::int64_t>> years;
  // The contents: all of them, or (handed a memo's diff) only those of the rows that do not stay, by index.
  const std::vector<ConflictRow>* rows = nullptr;
  const std::vector<std::pair<std::size_t, ConflictRow>>* replaced = nullptr;
  std::int64_t floor = 0;               // the largest id below the run (0: none)
  std::optional<std::int64_t> ceiling;  // the smallest id above it
  // The rows stamped later than this write (a clock set back since): they take its time.
  std::vector<std::int64_t> ahead;
  bool all_ahead = false;  // not known which: every row of the run may be

  const ConflictRow& row(std::size_t index) const {
    if (rows != nullptr) return (*rows)[index];
    const auto found = std::lower_bound(replaced->begin(), replaced->end(), index,
                                        [](const auto& entry, std::size_t v) { return entry.first < v; });
    return found->second;
  }
};

// Sets the run's floor and ceiling, the other rows nearest to it; false when another row lies inside the
// run or the project has rows outside it. With `known_layout` the run is what the previous write of the
// project left, nothing written since: it holds no other row and all of the project's, so only its
// neighbours are looked up (two index probes, whatever the size of the table).
bool find_neighbours(Session& session, std::int64_t project_id, StoredRun& run, bool known_layout) {
  const std::int64_t first = run.ids.front();
  const std::int64_t last = run.ids.back();
  if (known_layout) {
    const std::vector<Row> found = session.query_unscoped_sql(
        "SELECT (SELECT max(id) FROM timetable_conflicts WHERE id < ?), "
        "(SELECT min(id) FROM timetable_conflicts WHERE id > ?)",
        {Value(first), Value(last)});
    if (found.empty()) return false;
    run.floor = optional_integer(found.front().at(0)).value_or(0);
    run.ceiling = optional_integer(found.front().at(1));
    return true;
  }
  const std::vector<Row> found = session.query_unscoped_sql(
      "SELECT (SELECT count(*) FROM timetable_conflicts WHERE workspace_id = ?), "
      "(SELECT count(*) FROM timetable_conflicts WHERE id BETWEEN ? AND ?), "
      "(SELECT count(*) FROM timetable_conflicts WHERE workspace_id = ? AND id BETWEEN ? AND ?), "
      "(SELECT max(id) FROM timetable_conflicts WHERE id < ?), "
      "(SELECT min(id) FROM timetable_conflicts WHERE id > ?)",
      {Value(project_id), Value(first), Value(last), Value(project_id), Value(first), Value(last),
       Value(first), Value(last)});
  if (found.empty()) return false;
  const auto count = static_cast<std::int64_t>(run.ids.size());
  for (std::size_t column = 0; column < 3; ++column) {
    if (optional_integer(found.front().at(column)).value_or(0) != count) return false;
  }
  run.floor = optional_integer(found.front().at(3)).value_or(0);
  run.ceiling = optional_integer(found.front().at(4));
  return true;
}

bool same_row(const StoredRun& run, std::int64_t school_year, std::size_t stored, const ConflictRow& row) {
  return run.years[stored] == school_year && run.row(stored) == row;
}

// Rows of equal content by their content itself: no text of a row can make two different rows meet.
struct ContentHash {
  std::size_t operator()(const ConflictRow* row) const noexcept {
    std::size_t out = 0;
    const auto mix = [&out](std::size_t part) {
      out ^= part + 0x9e3779b97f4a7c15ULL + (out << 6) + (out >> 2);
    };
    const std::hash<std::string> text;
    const std::hash<std::optional<std::int64_t>> id;
    mix(text(row->severity));
    mix(text(row->conflict_type));
    mix(text(row->title));
    mix(text(row->description));
    mix(id(row->lesson_card_id));
    mix(id(row->placement_id));
    mix(std::hash<std::optional<std::string>>{}(row->related_key));
    return out;
  }
};
struct SameContent {
  bool operator()(const ConflictRow* a, const ConflictRow* b) const noexcept { return *a == *b; }
};

// The stored rows that stay as they are, as (stored index, wanted index) pairs ascending in both: the
// common beginning and end, and between them as many rows of equal content as keep their order (each
// wanted row paired with the first stored row of its content not yet taken).
std::vector<std::pair<std::size_t, std::size_t>> unchanged_rows(const StoredRun& run,
                                                                std::int64_t school_year,
                                                                const std::vector<ConflictRow>& wanted) {
  const std::size_t stored_count = run.ids.size();
  const std::size_t wanted_count = wanted.size();
  std::size_t head = 0;
  while (head < stored_count && head < wanted_count && same_row(run, school_year, head, wanted[head])) ++head;
  std::size_t tail = 0;
  while (tail < stored_count - head && tail < wanted_count - head &&
         same_row(run, school_year, stored_count - 1 - tail, wanted[wanted_count - 1 - tail]))
    ++tail;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < head; ++i) out.emplace_back(i, i);
  // Stored indexes, last first.
  std::unordered_map<const ConflictRow*, std::vector<std::size_t>, ContentHash, SameContent> by_content;
  for (std::size_t i = stored_count - tail; i-- > head;) {
    if (run.years[i] == school_year) by_content[&(*run.rows)[i]].push_back(i);
  }
  std::vector<std::pair<std::size_t, std::size_t>> equal;
  if (!by_content.empty()) {
    for (std::size_t j = head; j < wanted_count - tail; ++j) {
      const auto found = by_content.find(&wanted[j]);
      if (found == by_content.end() || found->second.empty()) continue;
      equal.emplace_back(found->second.back(), j);
      found->second.pop_back();
    }
  }
  // The longest run of `equal` ascending in the stored index, by patience sorting.
  std::vector<std::size_t> ends;  // per length, the pair ending the run of that length with the lowest end
  std::vector<std::ptrdiff_t> before(equal.size(), -1);
  for (std::size_t k = 0; k < equal.size(); ++k) {
    const auto at =
        std::lower_bound(ends.begin(), ends.end(), equal[k].first,
                         [&](std::size_t end, std::size_t stored) { return equal[end].first < stored; });
    if (at != ends.begin()) before[k] = static_cast<std::ptrdiff_t>(*(at - 1));
    if (at == ends.end()) {
      ends.push_back(k);
    } else {
      *at = k;
    }
  }
  const std::size_t middle = out.size();
  for (std::ptrdiff_t k = ends.empty() ? -1 : static_cast<std::ptrdiff_t>(ends.back()); k >= 0; k = before[k])
    out.push_back(equal[static_cast<std::size_t>(k)]);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(middle), out.end());
  for (std::size_t t = tail; t > 0; --t) out.emplace_back(stored_count - t, wanted_count - t);
  return out;
}

// What a write over a stored run does: between two unchanged rows, stored rows are paired in order with
// the wanted rows there and overwritten where they differ, stored rows left over are deleted, and wanted
// rows left over take new ids spread over the room between their neighbours.
struct WritePlan {
  std::vector<std::pair<std::size_t, std::size_t>> overwritten;  // (stored index, wanted index)
  std::vector<std::int64_t> deleted;
  std::vector<std::size_t> inserted;  // wanted indexes
  std::vector<std::int64_t> ids;      // per wanted row
};

// None when some gap has too little room for the rows added to it.
std::optional<WritePlan> plan_write(const StoredRun& run, std::int64_t school_year,
                                    const std::vector<ConflictRow>& wanted,
                                    const std::vector<std::pair<std::size_t, std::size_t>>& unchanged) {
  WritePlan plan;
  plan.ids.assign(wanted.size(), 0);
  std::size_t stored_next = 0;
  std::size_t wanted_next = 0;
  std::int64_t lower = run.floor;
  // The stored rows up to `stored_end` and the wanted rows up to `wanted_end`, below `upper` (none: no
  // bound).
  const auto fill_gap = [&](std::size_t stored_end, std::size_t wanted_end,
                            std::optional<std::int64_t> upper) {
    for (; stored_next < stored_end && wanted_next < wanted_end; ++stored_next, ++wanted_next) {
      if (!same_row(run, school_year, stored_next, wanted[wanted_next]))
        plan.overwritten.emplace_back(stored_next, wanted_next);
      lower = plan.ids[wanted_next] = run.ids[stored_next];
    }
    for (; stored_next < stored_end; ++stored_next) plan.deleted.push_back(run.ids[stored_next]);
    const auto added = static_cast<std::int64_t>(wanted_end - wanted_next);
    if (added == 0) return true;
    if (upper && *upper - lower - 1 < added) return false;
    const std::int64_t step = upper ? (*upper - lower) / (added + 1) : ID_SPACING;
    for (std::int64_t k = 1; wanted_next < wanted_end; ++k, ++wanted_next) {
      plan.ids[wanted_next] = lower + k * step;
      plan.inserted.push_back(wanted_next);
    }
    return true;
  };
  for (const auto& [stored, at] : unchanged) {
    if (!fill_gap(stored, at, run.ids[stored])) return std::nullopt;
    lower = plan.ids[at] = run.ids[stored];
    stored_next = stored + 1;
    wanted_next = at + 1;
  }
  if (!fill_gap(run.ids.size(), wanted.size(), run.ceiling)) return std::nullopt;
  return plan;
}

// Overwrites the stored row `stored` with `row`: written as the insert of the row under its id that
// becomes an update of the columns that changed, so what guards the table's inserts guards this write
// too, and an index whose columns stayed is not touched.
void overwrite_row(Session& session, std::int64_t project_id, std::int64_t school_year, const StoredRun& run,
                   std::size_t stored, const ConflictRow& row, const DateTime& now) {
  const ConflictRow& old = run.row(stored);
  std::string changed;
  const auto set = [&](std::string_view column, bool differs) {
    if (!differs) return;
    if (!changed.empty()) changed += ", ";
    changed += std::string(column) + " = excluded." + std::string(column);
  };
  set("school_year_workspace_id", run.years[stored] != school_year);
  set("severity", old.severity != row.severity);
  set("conflict_type", old.conflict_type != row.conflict_type);
  set("title", old.title != row.title);
  set("description", old.description != row.description);
  set("lesson_card_id", old.lesson_card_id != row.lesson_card_id);
  set("placement_id", old.placement_id != row.placement_id);
  set("related_key", old.related_key != row.related_key);
  set("created_at", true);
  session.execute_unscoped_sql(
      std::string(INSERT_CONFLICT) +
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET " + changed,
      {Value(run.ids[stored]), Value(school_year), Value(project_id), Value(row.severity),
       Value(row.conflict_type), Value(row.title), Value(row.description), optional_value(row.lesson_card_id),
       optional_value(row.placement_id), optional_value(row.related_key), Value(now)});
}

// Writes `plan` over `run`. The rows written take `now`; of the rows that stay, those stamped later than
// `now` take it too, and when nothing is written the last row does, so the project's newest stamp is
// `now` (what readers show as the time of the project's regeneration) without rewriting every row.
void write_plan(Session& session, std::int64_t project_id, std::int64_t school_year, const StoredRun& run,
                const std::vector<ConflictRow>& wanted, const WritePlan& plan, const DateTime& now) {
  timetable_tables::delete_where_in(session, table_of<TimetableConflict>(), "id", plan.deleted);
  for (const auto& [stored, at] : plan.overwritten)
    overwrite_row(session, project_id, school_year, run, stored, wanted[at], now);
  std::vector<ConflictRow> added;
  std::vector<std::int64_t> added_ids;
  for (const std::size_t at : plan.inserted) {
    added.push_back(wanted[at]);
    added_ids.push_back(plan.ids[at]);
  }
  if (!added.empty()) insert_conflict_rows(session, project_id, school_year, added, now, added_ids);
  if (wanted.empty()) return;
  if (run.all_ahead) {
    session.execute_unscoped_sql(
        "UPDATE timetable_conflicts SET created_at = ? WHERE id BETWEEN ? AND ? AND created_at IS NOT ?",
        {Value(now), Value(plan.ids.front()), Value(plan.ids.back()), Value(now)});
    return;
  }
  std::vector<Value> restamped(run.ahead.begin(), run.ahead.end());
  if (plan.overwritten.empty() && plan.inserted.empty()) restamped.emplace_back(plan.ids.back());
  if (restamped.empty()) return;
  Query query(table_of<TimetableConflict>());
  query.where_in("id", std::move(restamped));
  session.update_where(query, {{"created_at", now}});
}

// Writes `rows` over the project's stored rows where they differ; with `stored` (the previous write of
// the project, nothing written since) they are not read back, and with `diff` as well (how `rows` differ
// from that write's) they are not compared again. Returns the rows' ids; none, having written
// nothing, when there are no stored rows, they do not lie in a run of their own or a gap is too small.
std::optional<std::vector<std::int64_t>> rewrite_in_place(Session& session, std::int64_t project_id,
                                                          std::int64_t school_year,
                                                          const std::vector<ConflictRow>& rows,
                                                          const DateTime& now, const KeptConflicts& stored,
                                                          const ConflictMemoChange* diff) {
  StoredRun run;
  std::vector<std::int64_t> read_ids;
  std::vector<ConflictRow> read;
  const bool diffed = diff != nullptr && stored.stored_ids && stored.stored_at &&
                      diff->rows_before == stored.stored_ids->size();
  const bool known = diffed || (stored.memo && stored.stored_ids && stored.stored_at &&
                                stored.memo->rows.size() == stored.stored_ids->size());
  if (known) {
    run.ids = *stored.stored_ids;
    run.years.assign(run.ids.size(), school_year);
    if (diffed) {
      run.replaced = &diff->replaced;
    } else {
      run.rows = &stored.memo->rows;
    }
    run.all_ahead = *stored.stored_at > now;
  } else {
    Query query(table_of<TimetableConflict>());
    query
        .select_columns({"id", "school_year_workspace_id", "severity", "conflict_type", "title",
                         "description", "lesson_card_id", "placement_id", "related_key", "created_at"})
        .where_eq("workspace_id", project_id)
        .order_by("id");
    session.select_each(query, [&](const RowView& row) {
      read_ids.push_back(std::get<std::int64_t>(row.value(0)));
      if (stamped_after(row.value(9), now)) run.ahead.push_back(read_ids.back());
      run.years.push_back(optional_integer(row.value(1)));
      ConflictRow conflict;
      conflict.severity = std::get<std::string>(row.value(2));
      conflict.conflict_type = std::get<std::string>(row.value(3));
      conflict.title = std::get<std::string>(row.value(4));
      conflict.description = std::get<std::string>(row.value(5));
      conflict.lesson_card_id = optional_integer(row.value(6));
      conflict.placement_id = optional_integer(row.value(7));
      const Value key = row.value(8);
      if (!is_null(key)) conflict.related_key = std::get<std::string>(key);
      read.push_back(std::move(conflict));
    });
    run.ids = read_ids;
    run.rows = &read;
  }
  if (run.ids.empty() || !find_neighbours(session, project_id, run, known)) return std::nullopt;
  std::vector<std::pair<std::size_t, std::size_t>> compared;
  if (!diffed) compared = unchanged_rows(run, school_year, rows);
  const std::optional<WritePlan> plan =
      plan_write(run, school_year, rows, diffed ? diff->unchanged : compared);
  if (!plan) return std::nullopt;
  write_plan(session, project_id, school_year, run, rows, *plan, now);
  return plan->ids;
}

// Replaces the project's rows by `rows`, spaced ID_SPACING apart above every id of the table. Returns
// their ids.
std::vector<std::int64_t> replace_project_rows(Session& session, std::int64_t project_id,
                                               std::int64_t school_year, const std::vector<ConflictRow>& rows,
                                               const DateTime& now) {
  session.execute_unscoped_sql("DELETE FROM timetable_conflicts WHERE workspace_id = ?", {Value(project_id)});
  const std::vector<Row> top = session.query_unscoped_sql("SELECT max(id) FROM timetable_conflicts");
  const std::int64_t base = top.empty() ? 0 : optional_integer(top.front().at(0)).value_or(0);
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    ids.push_back(base + static_cast<std::int64_t>(i + 1) * ID_SPACING);
  insert_conflict_rows(session, project_id, school_year, rows, now, ids);
  return ids;
}

}  // namespace

void write_timetable_findings(Session& session, std::optional<std::int64_t> project_id,
                              std::string_view check_key_prefix,
                              const std::vector<TimetableConflictFinding>& wanted) {
  const std::optional<std::string> context =
      project_id ? std::optional<std::string>(timetable_finding_context(*project_id)) : std::nullopt;
  const std::vector<DataQualityIssue> stored = stored_findings(session, project_id, check_key_prefix);
  std::map<std::string, std::vector<std::int64_t>> unmatched;  // fingerprint -> stored ids, oldest first
  for (const DataQualityIssue& finding : stored) {
    unmatched[finding_fingerprint(session, finding)].push_back(finding.id);
  }
  std::map<std::string, std::size_t> taken;
  std::unordered_set<std::int64_t> kept;
  std::vector<const TimetableConflictFinding*> added;
  for (const TimetableConflictFinding& finding : wanted) {
    DataQualityIssue probe;
    probe.entity_type = std::string(timetable_finding_keys::ENTITY_TYPE);
    probe.check_key = finding.check_key;
    probe.field_name = std::string(timetable_finding_keys::FIELD);
    probe.raw_value = finding.raw_value;
    probe.normalized_value = context;
    const std::string fingerprint = finding_fingerprint(session, probe);
    const auto found = unmatched.find(fingerprint);
    std::size_t& next = taken[fingerprint];
    if (found != unmatched.end() && next < found->second.size()) {
      kept.insert(found->second[next++]);
    } else {
      added.push_back(&finding);
    }
  }
  // New findings first: a row deleted before them could lend its id to one of them.
  for (const TimetableConflictFinding* finding : added) {
    add_finding(session, timetable_finding_keys::ENTITY_TYPE, std::nullopt, finding->check_key,
                conflict_severities::CRITICAL, timetable_finding_keys::FIELD, Value(finding->raw_value),
                context ? Value(*context) : Value());
  }
  std::vector<std::int64_t> gone;
  for (const DataQualityIssue& finding : stored) {
    if (!kept.contains(finding.id)) gone.push_back(finding.id);
  }
  timetable_tables::delete_where_in(session, findings_table(), "id", gone);
}

std::map<std::optional<std::int64_t>, DateTime> newest_conflict_stamps(
    const std::vector<TimetableConflict>& conflicts) {
  std::map<std::optional<std::int64_t>, DateTime> out;
  for (const TimetableConflict& conflict : conflicts) {
    auto [at, added] = out.try_emplace(conflict.workspace_id, conflict.created_at);
    if (!added && at->second < conflict.created_at) at->second = conflict.created_at;
  }
  return out;
}

std::string timetable_finding_context(std::int64_t project_id) {
  return internal_finding_context(
      canonical_json_sha256(nlohmann::json{{"timetable_workspace_id", project_id}}));
}

TimetableConflictSnapshot load_timetable_conflict_snapshot(Session& session,
                                                           std::optional<std::int64_t> project_id) {
  TimetableConflictSnapshot snapshot;
  snapshot.project_id = project_id;
  snapshot.cards = project_rows<TimetableLessonCard>(session, project_id);
  // The cards come in id order, so a placement's card is found by halving.
  snapshot.placements = project_rows<TimetablePlacement>(session, project_id);
  snapshot.placements_left_out =
      static_cast<std::int64_t>(std::erase_if(snapshot.placements, [&](const TimetablePlacement& placement) {
        const auto card =
            std::lower_bound(snapshot.cards.begin(), snapshot.cards.end(), placement.lesson_card_id,
                             [](const TimetableLessonCard& c, std::int64_t id) { return c.id < id; });
        return card == snapshot.cards.end() || card->id != placement.lesson_card_id;
      }));
  snapshot.assignments = project_rows<TimetableTeachingAssignment>(session, project_id);
  snapshot.targets = project_rows<ScheduleTarget>(session, project_id);
  snapshot.links = project_rows<ScheduleTargetClassLink>(session, project_id);
  load_master_rows(session, project_id, snapshot);
  snapshot.blocks = project_rows<ParallelBlock>(session, project_id);
  snapshot.block_items = project_rows<ParallelBlockItem>(session, project_id);
  snapshot.memberships = project_rows<TargetMembership>(session, project_id);
  return snapshot;
}

KeptConflicts write_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id,
                                        const TimetableConflictResult& result, const KeptConflicts& stored) {
  return write_timetable_conflicts(session, project_id, result.conflicts, result.findings, stored, nullptr);
}

KeptConflicts write_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id,
                                        const std::vector<ConflictRow>& conflicts,
                                        const std::vector<TimetableConflictFinding>& findings,
                                        const KeptConflicts& stored, const ConflictMemoChange* diff) {
  const std::optional<std::int64_t> school_year = _academic_workspace_id(session, project_id);
  const DateTime now = now_utc();
  KeptConflicts written;
  if (project_id && school_year) {
    std::optional<std::vector<std::int64_t>> ids =
        rewrite_in_place(session, *project_id, *school_year, conflicts, now, stored, diff);
    if (!ids) ids = replace_project_rows(session, *project_id, *school_year, conflicts, now);
    written.stored_ids = std::make_shared<const std::vector<std::int64_t>>(std::move(*ids));
    written.stored_at = now;
  } else {
    const TableDef& table = table_of<TimetableConflict>();
    Query old(table);
    _workspace_where(old, project_id);
    session.delete_where(old);
    insert_conflict_rows(session, project_id, school_year, conflicts, now);
  }
  // Findings the previous write stored, found again as they were: nothing to bring in step.
  const bool findings_stored =
      stored.stored_ids &&
      (diff != nullptr ? diff->findings_same : stored.memo && stored.memo->findings == findings);
  if (!findings_stored)
    write_timetable_findings(session, project_id, timetable_finding_keys::PREFIX, findings);
  return written;
}

void regenerate_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id, Commit commit,
                                    bool migrate) {
  const auto regenerate = preserve_finding_regeneration(
      [&](Session& s) {
        const std::optional<std::int64_t> project = _workspace_id(s, project_id);
        if (migrate) migrate_legacy_timetable_targets(s, Commit::no, project);
        // Conflict rows and findings name lessons by their teacher, subject and room, and every page
        // groups by those names: one spelling per person, subject, class, group and room first.
        if (project) unify_project_name_spellings(s, project);
        const TimetableConflictSnapshot snapshot = load_timetable_conflict_snapshot(s, project);
        write_timetable_conflicts(s, project, compute_timetable_conflicts(snapshot));
      },
      std::string(timetable_finding_keys::ENTITY_TYPE));
  regenerate(session);
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

void refuse_crowded_timetable(Session& session, std::int64_t project_id) {
  TimetableConflictSnapshot snapshot;
  snapshot.project_id = project_id;
  snapshot.cards = project_rows<TimetableLessonCard>(session, project_id);
  snapshot.placements = project_rows<TimetablePlacement>(session, project_id);
  snapshot.targets = project_rows<ScheduleTarget>(session, project_id);
  if (std::optional<std::string> refusal = crowded_slot_refusal(snapshot)) throw TimetableError(*refusal);
}

}  // namespace dorvas
