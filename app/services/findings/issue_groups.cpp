/*
 * Builds the view of one issue group: the stored findings that share a check key, an entity type
 * and a severity. The summary, the page and the single record all start from the same three
 * conditions. A page request first reads the summary, which also tells whether the group exists,
 * then narrows the list by search text, counts it by status, narrows it by status and cuts it to
 * one page window. The owners of the findings on that page are read in bulk, and each row takes
 * its title from them.
 */
#include "app/services/findings/issue_groups.h"

#include <algorithm>
#include <unordered_map>

#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/findings/check_catalogue.h"
#include "app/services/findings/finding_lifecycle.h"
#include "app/services/findings/finding_status.h"
#include "app/services/findings/unicode_fold.h"

namespace dorvas {
namespace {

constexpr std::string_view kMixedStatus = "Vegyes";

// Throws std::logic_error when the schema has no such table, so callers use the reference without
// a check.
const TableDef& table(std::string_view name) {
  const TableDef* found = find_table(name);
  if (!found) throw std::logic_error("schema table missing: " + std::string(name));
  return *found;
}
// Looked up on the first call and kept, so later queries skip the search by name.
const TableDef& findings_table() {
  static const TableDef& t = table("data_quality_issues");
  return t;
}

std::vector<Value> persisted_not_error_values() {
  std::vector<Value> values;
  for (std::string_view text : PERSISTED_NOT_ERROR_VALUES) values.emplace_back(std::string(text));
  return values;
}

// The display status inside queries: "Nem hiba" exactly for the persisted not-error texts.
Condition display_status_is(std::string_view status) {
  if (status == NOT_ERROR_STATUS) return Condition::in("status", persisted_not_error_values());
  // In SQL a NULL status makes NOT IN neither true nor false, so those rows need their own test.
  // With it the two conditions split a group without gap or overlap: a finding is an error unless
  // its text is one of the not-error values.
  return Condition::any_of(
      {Condition::not_in("status", persisted_not_error_values()), Condition::is_null("status")});
}

Query group_query(std::string_view check_key, std::string_view entity_type, std::string_view severity) {
  Query query(findings_table());
  query.where_eq("check_key", std::string(check_key))
      .where_eq("entity_type", std::string(entity_type))
      .where_eq("severity", std::string(severity));
  return query;
}

// Each status is counted on a copy, so the caller's conditions stay free of a status filter. The
// result follows the order of CHECK_RECORD_STATUSES; the summary and the page read index 0 as
// errors and index 1 as not-errors, so that order must hold.
std::vector<StatusCount> status_counts(Session& session, const Query& conditions) {
  std::vector<StatusCount> counts;
  for (std::string_view status : CHECK_RECORD_STATUSES) {
    Query query = conditions;
    query.where(display_status_is(status));
    counts.push_back({std::string(status), session.count(query)});
  }
  return counts;
}

// The trimmed query cut to its first ISSUE_QUERY_MAX_CHARS code points.
std::string cut_query(std::string_view query) {
  const std::string_view text = findings_text::trim_unicode_space(query);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted: "őz" is three bytes but two characters.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut falls on the lead byte of the first character over the limit, so no character is
    // split. A text of exactly the limit is returned whole below.
    if (chars == ISSUE_QUERY_MAX_CHARS) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

Condition contains(const char* column, const std::string& text) {
  return Condition::compare(column, Op::contains, text);
}

// Matches the finding's three texts and, by entity type, its owner's name or identifier. The stored
// side is lowered by the database; % and _ keep their LIKE meaning.
Condition search_condition(std::string_view entity_type, const std::string& query) {
  std::vector<Condition> alternatives = {contains("raw_value", query), contains("normalized_value", query),
                                         contains("status", query)};
  // Owners are matched through a subquery on their ids, so the findings query needs no join. An
  // entity type outside the three below searches only the finding's own texts.
  auto owner = [&](const char* owner_table, const char* name_column) {
    Query owners(table(owner_table));
    owners.where(Condition::any_of({contains(name_column, query), contains("education_id", query)}));
    alternatives.push_back(Condition::in_query("entity_id", std::move(owners), "id"));
  };
  if (entity_type == "student") owner("students", "full_name");
  if (entity_type == "employee") owner("employees", "full_name");
  if (entity_type == "source_record") owner("source_records", "display_name");
  return Condition::any_of(std::move(alternatives));
}

// NULL, a value that is not text and the empty text all give the fallback.
std::string text_or(const Value& value, std::string_view fallback) {
  if (const std::string* s = std::get_if<std::string>(&value); s && !s->empty()) return *s;
  return std::string(fallback);
}

// The entity info of the page's findings by entity id, read in one query per owner table.
std::unordered_map<std::int64_t, EntityInfo> entity_infos(Session& session,
                                                          const std::vector<DataQualityIssue>& findings) {
  std::unordered_map<std::int64_t, EntityInfo> infos;
  if (findings.empty()) return infos;
  // One type stands for the whole list, since both callers pass findings of a single group. In a
  // mixed list every id would be looked up in the first finding's table.
  const std::string& entity_type = findings.front().entity_type;
  std::vector<Value> ids;
  for (const DataQualityIssue& finding : findings) {
    if (!finding.entity_id) continue;
    // Several findings of one owner ask for its id once.
    if (std::find(ids.begin(), ids.end(), Value{*finding.entity_id}) == ids.end())
      ids.emplace_back(*finding.entity_id);
  }
  if (ids.empty()) return infos;
  if (entity_type == "student" || entity_type == "employee") {
    const bool student = entity_type == "student";
    const auto rows = session.select(Query(table(student ? "students" : "employees"))
                                         .select_columns({"id", "full_name", "education_id"})
                                         .where_in("id", ids));
    for (const Row& row : rows) {
      const std::int64_t id = std::get<std::int64_t>(row["id"]);
      infos[id] = EntityInfo{
          text_or(row["full_name"], student ? "Név nélküli tanuló" : "Név nélküli alkalmazott"),
          text_or(row["education_id"], "Oktatási azonosító nincs"),
          (student ? "/students/" : "/employees/") + std::to_string(id), student ? "Tanuló" : "Alkalmazott"};
    }
  } else if (entity_type == "source_record") {
    const auto rows =
        session.select(Query(table("source_records"))
                           .select_columns({"id", "import_source_id", "display_name", "education_id"})
                           .where_in("id", ids));
    // The key that names a record's source is stored in import_sources, so the sources of all rows
    // are read together and matched by id below. A source that is not found gives an empty key.
    std::vector<Value> source_ids;
    for (const Row& row : rows) source_ids.push_back(row["import_source_id"]);
    std::unordered_map<std::int64_t, std::string> source_keys;
    if (!source_ids.empty()) {
      for (const Row& source : session.select(Query(table("import_sources"))
                                                  .select_columns({"id", "source_key"})
                                                  .where_in("id", source_ids))) {
        source_keys[std::get<std::int64_t>(source["id"])] = text_or(source["source_key"], "");
      }
    }
    for (const Row& row : rows) {
      const auto key_it = source_keys.find(std::get<std::int64_t>(row["import_source_id"]));
      const std::string key = key_it == source_keys.end() ? "" : key_it->second;
      const std::string label = display_source_label(key);
      infos[std::get<std::int64_t>(row["id"])] =
          EntityInfo{text_or(row["display_name"], text_or(row["education_id"], "Excel-sor")),
                     label,
                     "/imports",
                     "KRÉTA Excel-sor",
                     key,
                     label};
    }
  }
  return infos;
}

// A finding without an entity id, or whose owner was not read, is titled by its raw value, or by
// its field label when that is missing or empty. It gets the empty text where an owner's entry
// holds a page path.
EntityInfo info_for(const DataQualityIssue& finding,
                    const std::unordered_map<std::int64_t, EntityInfo>& infos) {
  if (finding.entity_id) {
    if (auto it = infos.find(*finding.entity_id); it != infos.end()) return it->second;
  }
  const std::string label = display_entity_label(finding.entity_type);
  const std::string title =
      finding.raw_value && !finding.raw_value->empty()
          ? *finding.raw_value
          : display_field_label(finding.field_name ? std::optional<std::string_view>(*finding.field_name)
                                                   : std::nullopt);
  return EntityInfo{title, label, "", label};
}

SelectedIssueRecord selected_record(const DataQualityIssue& finding, const EntityInfo& info) {
  return SelectedIssueRecord{finding.id, issue_detail_payload(finding, info)};
}

// from_row gets bare values without column names, so the queries passed here do not narrow the
// columns.
std::vector<DataQualityIssue> findings_of(Session& session, const Query& query) {
  std::vector<DataQualityIssue> findings;
  for (const Row& row : session.select(query)) findings.push_back(from_row<DataQualityIssue>(row.values()));
  return findings;
}

}  // namespace

// Fits any request into a valid window: a missing or zero page or size takes its default, a
// negative one becomes 1, and one too large is lowered to the last page or to DEFAULT_PAGE_SIZE.
IssuePagination issue_page_window(std::int64_t total, std::optional<std::int64_t> page,
                                  std::optional<std::int64_t> page_size) {
  IssuePagination p;
  std::int64_t size = page_size.value_or(0) == 0 ? DEFAULT_PAGE_SIZE : *page_size;
  p.page_size = std::clamp<std::int64_t>(size, 1, DEFAULT_PAGE_SIZE);
  p.total = std::max<std::int64_t>(total, 0);
  // Rounds up: 23 findings at 10 a page give (23 + 9) / 10 = 3 pages. No findings still give one
  // page, which keeps the range of the page clamp below valid.
  p.page_count = std::max<std::int64_t>(1, (p.total + p.page_size - 1) / p.page_size);
  const std::int64_t requested = page.value_or(0) == 0 ? 1 : *page;
  p.page = std::clamp<std::int64_t>(requested, 1, p.page_count);
  // At most five numbers, the current page in the middle where it can be: page 7 of 10 gives
  // min(5, 6) = 5, so 5 to 9, and page 10 gives 6 to 10. With three pages the outer max lifts -1
  // to 1.
  const std::int64_t first = std::max<std::int64_t>(1, std::min(p.page - 2, p.page_count - 4));
  for (std::int64_t n = first; n <= std::min(p.page_count, first + 4); ++n) p.page_numbers.push_back(n);
  // Positions count from 1: page 3 of those 23 findings runs from 21 to 23. With no findings both
  // ends are 0.
  p.start = p.total == 0 ? 0 : (p.page - 1) * p.page_size + 1;
  p.end = std::min(p.page * p.page_size, p.total);
  p.has_previous = p.page > 1;
  p.has_next = p.page < p.page_count;
  return p;
}

// Completes a group key whose entity type or severity is empty, from the lowest-id finding that
// matches the check key and the parts given.
std::optional<IssueGroupKey> resolve_issue_group(Session& session, std::string_view check_key,
                                                 std::string_view entity_type, std::string_view severity) {
  Query query(findings_table());
  query.select_columns({"entity_type", "severity"}).where_eq("check_key", std::string(check_key));
  if (!entity_type.empty()) query.where_eq("entity_type", std::string(entity_type));
  if (!severity.empty()) query.where_eq("severity", std::string(severity));
  const auto row = session.select_first(query.order_by("id"));
  if (!row) return std::nullopt;
  return IssueGroupKey{text_or((*row)["entity_type"], ""), text_or((*row)["severity"], "")};
}

std::optional<IssueGroupSummary> issue_group_summary(Session& session, std::string_view check_key,
                                                     std::string_view entity_type,
                                                     std::string_view severity) {
  const Query group = group_query(check_key, entity_type, severity);
  // The ordering goes on a copy, so the counts below run on the bare group. The lowest-id finding
  // supplies the title and description for all of them.
  Query first = group;
  const auto row = session.select_first(first.order_by("id"));
  if (!row) return std::nullopt;
  const auto representative = from_row<DataQualityIssue>(row->values());
  const FindingCopy copy = finding_copy(representative);

  IssueGroupSummary summary;
  summary.check_key = check_key;
  summary.entity_type = entity_type;
  summary.severity = severity;
  summary.title = copy.title;
  summary.description = copy.found;
  summary.status_counts = status_counts(session, group);
  for (const StatusCount& c : summary.status_counts) summary.affected_count += c.count;
  summary.category = display_entity_label(entity_type);
  const std::int64_t errors = summary.status_counts[0].count;
  const std::int64_t not_errors = summary.status_counts[1].count;
  // A finding was read above, so no errors means the group is all not-errors. For example, 3
  // errors and 2 not-errors give the mixed status and an affected count of 5.
  summary.workflow_status = errors > 0 && not_errors > 0 ? std::string(kMixedStatus)
                            : errors > 0                 ? std::string(ERROR_STATUS)
                                                         : std::string(NOT_ERROR_STATUS);
  return summary;
}

std::optional<IssueGroupPage> issue_group_page(Session& session, std::string_view check_key,
                                               std::string_view entity_type, std::string_view severity,
                                               std::string_view query, std::string_view status,
                                               std::optional<std::int64_t> page,
                                               std::optional<std::int64_t> page_size,
                                               std::optional<std::int64_t> selected_issue_id) {
  auto summary = issue_group_summary(session, check_key, entity_type, severity);
  if (!summary) return std::nullopt;

  IssueGroupPage result;
  result.filters.query = cut_query(query);
  Query list = group_query(check_key, entity_type, severity);
  // The search goes in before the counts and the status filter after them, so the counts cover
  // both statuses of the searched findings whichever one is listed. The summary keeps the counts
  // of the whole group.
  if (!result.filters.query.empty()) {
    list.where(search_condition(entity_type, result.filters.query));
    result.status_counts = status_counts(session, list);
  } else {
    result.status_counts = summary->status_counts;
  }
  std::int64_t total = 0;
  // Any other status text filters nothing. The total comes from the counts already made, so it
  // must cover the same conditions as the list, or the page window would not fit the rows.
  if (status == ERROR_STATUS || status == NOT_ERROR_STATUS) {
    result.filters.status = status;
    list.where(display_status_is(status));
    total = result.status_counts[status == ERROR_STATUS ? 0 : 1].count;
  } else {
    for (const StatusCount& c : result.status_counts) total += c.count;
  }

  // The offset is taken from the fitted window, not from the argument: page 9 of 3 reads the last
  // page instead of an empty one.
  result.pagination = issue_page_window(total, page, page_size);
  const IssuePagination& p = result.pagination;
  // NULL entity ids sort first, as 0 would: ids are positive.
  list.order_by("entity_id").order_by("id").limit(p.page_size).offset((p.page - 1) * p.page_size);
  const std::vector<DataQualityIssue> findings =
      total == 0 ? std::vector<DataQualityIssue>{} : findings_of(session, list);
  const auto infos = entity_infos(session, findings);

  // Points into findings, which stays unchanged until the return. The asked id is honoured only on
  // this page; otherwise the first finding is selected, and an empty page selects none.
  const DataQualityIssue* selected = nullptr;
  for (const DataQualityIssue& finding : findings) {
    const EntityInfo info = info_for(finding, infos);
    result.records.push_back(IssueRecordRow{
        finding.id, info.title,
        display_field_label(finding.field_name ? std::optional<std::string_view>(*finding.field_name)
                                               : std::nullopt) +
            " · " + info.type,
        std::string(canonical_finding_status(finding.status))});
    if (selected_issue_id && finding.id == *selected_issue_id) selected = &finding;
  }
  if (!selected && !findings.empty()) selected = &findings.front();
  if (selected) result.selected = selected_record(*selected, info_for(*selected, infos));
  result.summary = std::move(*summary);
  return result;
}

// The id is added to the group's conditions, so the id of a finding in another group gives none.
std::optional<SelectedIssueRecord> issue_record_detail(Session& session, std::string_view check_key,
                                                       std::string_view entity_type,
                                                       std::string_view severity, std::int64_t issue_id) {
  Query query = group_query(check_key, entity_type, severity);
  const auto findings = findings_of(session, query.where_eq("id", issue_id));
  if (findings.empty()) return std::nullopt;
  const auto infos = entity_infos(session, findings);
  return selected_record(findings.front(), info_for(findings.front(), infos));
}

}  // namespace dorvas
