// The checks pages: the overview of finding groups with filter chips and headline counts, the
// drill-down page of one group with its record list and record detail (as a page and as JSON), the
// regeneration of every person finding, and the two routes that mark a finding "Hiba" or "Nem hiba".
//
// The overview reads every finding of the school year once and filters, counts and groups in memory;
// the drill-down pages count and page in the database (issue_groups.h), so a large group never loads
// more than one page of records.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/page_request.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/checks/person_quality_rules.h"
#include "app/core/logging.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/models/schema.h"
#include "app/services/findings/check_catalogue.h"
#include "app/services/findings/finding_display.h"
#include "app/services/findings/finding_lifecycle.h"
#include "app/services/findings/finding_scope.h"
#include "app/services/findings/finding_status.h"
#include "app/services/findings/issue_groups.h"

namespace dorvas {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kOverviewPath = "/checks";
constexpr std::string_view kDetailPrefix = "/checks/detail/";
constexpr std::string_view kChecksScript = "/static/js/checks.js";

constexpr std::string_view kDetailLoadError = "Az ellenőrzési ügy betöltése nem sikerült.";
constexpr std::string_view kRecordListError = "Az érintett rekordok betöltése nem sikerült.";
constexpr std::string_view kRecordDetailError = "A kiválasztott rekord részletei nem tölthetők be.";
constexpr std::string_view kStatusChangeError = "A rekord állapotának módosítása nem sikerült.";
constexpr std::string_view kInvalidPersonType = "Az érintett személy típusa nem érvényes.";

constexpr std::string_view kMixedStatus = "Vegyes";

// The badge tone of a severity on the pages.
std::string_view severity_tone(std::string_view severity) {
  switch (severity_rank(severity)) {
    case 0:
      return "danger";
    case 1:
      return "warning";
    case 2:
      return "info";
    default:
      return "neutral";
  }
}

// The pill tone of a group's workflow status.
std::string_view workflow_tone(std::string_view workflow_status) {
  if (workflow_status == ERROR_STATUS) return "open";
  if (workflow_status == NOT_ERROR_STATUS) return "done";
  return "mixed";
}

struct FilterChip {
  std::string_view key;
  std::string_view label;
  std::string_view href;
  std::string_view param;  // the query parameter the chip sets ("" for "Összes")
  std::string_view value;  // its value
};

// `_check_filter_options`, in the order the overview shows them.
constexpr FilterChip kCheckFilterOptions[] = {
    {"", "Összes", "/checks", "", ""},
    {"students", "Tanulók", "/checks?scope=students", "scope", "students"},
    {"employees", "Alkalmazottak", "/checks?scope=employees", "scope", "employees"},
    {"discrepancies", "KIR-KRÉTA eltérések", "/checks?scope=discrepancies", "scope", "discrepancies"},
    {"timetable", "Órarend", "/checks?scope=timetable", "scope", "timetable"},
    {"imports", "Import hibák", "/checks?scope=imports", "scope", "imports"},
    {"critical", "Kritikus", "/checks?severity=Kritikus", "severity", "Kritikus"},
    {"warning", "Figyelmeztetés", "/checks?severity=Figyelmeztetés", "severity", "Figyelmeztetés"},
    {"error", "Hiba", "/checks?status=Hiba", "status", "Hiba"},
    {"not-error", "Nem hiba", "/checks?status=Nem+hiba", "status", "Nem hiba"},
};

ojson status_options() {
  ojson options = ojson::array();
  for (std::string_view status : CHECK_RECORD_STATUSES) options.push_back(status);
  return options;
}

// --- Request helpers -----------------------------------------------------------------------------------

std::string query_or(const Request& request, std::string_view key, std::string_view fallback = "") {
  return request.query_param(key).value_or(std::string(fallback));
}

// A refused request parameter: the answer the request parsing gives before a handler's own work.
struct ParameterRefusal {
  Response response;
};

Response parameter_refusal(std::string_view key, std::string_view problem) {
  return Response::json(ojson{{"detail", "A(z) " + std::string(key) + " paraméter " + std::string(problem)}},
                        422);
}

std::string required_query(const Request& request, std::string_view key) {
  if (auto value = request.query_param(key)) return *value;
  throw ParameterRefusal{parameter_refusal(key, "hiányzik.")};
}

// A whole-number query parameter: none when absent or empty; refused when it is not a whole number.
std::optional<std::int64_t> whole_query(const Request& request, std::string_view key) {
  const auto value = request.query_param(key);
  if (!value || value->empty()) return std::nullopt;
  if (auto number = parse_whole_number(*value)) return number;
  throw ParameterRefusal{parameter_refusal(key, "nem egész szám.")};
}

bool contains_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The checks pages' JSON caller: Accept names application/json, or X-Requested-With is XMLHttpRequest
// in any letter case. The /api/ prefix plays no part.
bool is_json_caller(const Request& request) {
  return contains_text(request.header("Accept").value_or(""), "application/json") ||
         equals_ignoring_ascii_case(request.header("X-Requested-With").value_or(""), "xmlhttprequest");
}

// The safe return address of the checks pages: "/checks", or an overview address "/checks?..." that
// does not ask for a drill-down (no "check_key=", which would redirect again); anything else, also an
// address the general rule of local paths refuses (control characters, backslashes), is "/checks".
std::string checks_return_address(std::optional<std::string_view> candidate) {
  const std::string_view text = trim_space(candidate.value_or(""));
  const bool overview =
      text == kOverviewPath || (text.starts_with("/checks?") && !contains_text(text, "check_key="));
  if (!overview) return std::string(kOverviewPath);
  return safe_return_address(text, kOverviewPath);
}

// "/checks" with the non-empty overview filters, form-encoded, in the order scope, severity, status.
std::string overview_address(std::string_view scope, std::string_view severity, std::string_view status) {
  QueryParams params;
  if (!scope.empty()) params.emplace_back("scope", scope);
  if (!severity.empty()) params.emplace_back("severity", severity);
  if (!status.empty()) params.emplace_back("status", status);
  if (params.empty()) return std::string(kOverviewPath);
  return std::string(kOverviewPath) + "?" + encode_query(params);
}

std::string detail_address(std::string_view check_key, const QueryParams& params) {
  std::string address = std::string(kDetailPrefix) + form_encode(check_key);
  if (!params.empty()) address += "?" + encode_query(params);
  return address;
}

// --- JSON shapes ---------------------------------------------------------------------------------------

ojson counts_json(const std::vector<StatusCount>& counts) {
  ojson out = ojson::object();
  for (const StatusCount& count : counts) out[count.status] = count.count;
  return out;
}

ojson summary_json(const IssueGroupSummary& s) {
  return ojson{{"check_key", s.check_key},
               {"entity_type", s.entity_type},
               {"severity", s.severity},
               {"title", s.title},
               {"description", s.description},
               {"affected_count", s.affected_count},
               {"category", s.category},
               {"workflow_status", s.workflow_status},
               {"status_counts", counts_json(s.status_counts)}};
}

ojson selected_json(const SelectedIssueRecord& r) {
  const IssueDetail& d = r.detail;
  return ojson{{"id", r.id},
               {"record_title", d.record_title},
               {"record_subtitle", d.record_subtitle},
               {"status", d.status},
               {"field_label", d.field_label},
               {"source_value_label", d.source_value_label},
               {"source_value", d.source_value},
               {"related_value", d.related_value},
               {"source_name", d.source_name},
               {"difference", d.difference},
               {"reason", d.reason},
               {"recommendation", d.recommendation},
               {"entity_href", d.entity_href}};
}

ojson pagination_json(const IssuePagination& p) {
  return ojson{{"page", p.page},
               {"page_size", p.page_size},
               {"page_count", p.page_count},
               {"page_numbers", p.page_numbers},
               {"total", p.total},
               {"start", p.start},
               {"end", p.end},
               {"has_previous", p.has_previous},
               {"has_next", p.has_next}};
}

// The group page's members, in the order the JSON interface gives them.
ojson group_page_json(const IssueGroupPage& page) {
  ojson records = ojson::array();
  for (const IssueRecordRow& row : page.records) {
    records.push_back(
        ojson{{"id", row.id}, {"label", row.label}, {"secondary", row.secondary}, {"status", row.status}});
  }
  return ojson{{"summary", summary_json(page.summary)},
               {"records", std::move(records)},
               {"selected", page.selected ? selected_json(*page.selected) : ojson(nullptr)},
               {"status_counts", counts_json(page.status_counts)},
               {"filters", ojson{{"query", page.filters.query}, {"status", page.filters.status}}},
               {"pagination", pagination_json(page.pagination)}};
}

// The page renderer's view model type.
nlohmann::json plain(const ojson& value) { return nlohmann::json(value); }

Response ok_json(ojson payload, int status = 200) {
  ojson body{{"ok", true}};
  for (auto& [key, value] : payload.items()) body[key] = std::move(value);
  return Response::json(body, status);
}

Response failure_json(std::string_view message, int status) {
  return Response::json(ojson{{"ok", false}, {"message", message}}, status);
}

Response finding_status_failure_json(const FindingStatusError& error) {
  const bool missing = error.code() == "FINDING_NOT_FOUND" || error.code() == "FINDING_OWNER_NOT_FOUND";
  return Response::json(ojson{{"ok", false}, {"message", error.message()}, {"code", error.code()}},
                        missing ? 404 : 400);
}

ojson record_json(const DataQualityIssue& finding) {
  return ojson{{"id", finding.id}, {"status", finding.status}};
}

// --- Overview ------------------------------------------------------------------------------------------

// Findings are read in slices of this many rows (by id), which keeps each result small: one result of
// every finding of a large school year costs several times more in allocation than the same rows read
// in slices.
constexpr std::int64_t kOverviewSlice = 2000;

struct OverviewFilters {
  std::string scope;
  std::string severity;
  std::string status;
};

// One group row of the overview: the findings sharing entity type, rule id, stored severity and
// catalogue title.
struct GroupRow {
  std::string entity_type;
  std::string check_key;
  std::string severity;
  std::string title;
  std::int64_t errors = 0;
  std::int64_t not_errors = 0;
  // The place of the group's first finding in the order of stored severity, stored title and id.
  std::string first_stored_title;
  std::int64_t first_id = 0;
};

// The overview's view of the school year: the headline counts over every finding, and the group rows of
// the findings that pass the filters, ordered.
struct Overview {
  std::int64_t critical = 0, warnings = 0, suspicious = 0, missing = 0, errors = 0, not_errors = 0;
  std::vector<GroupRow> groups;
};

// What every finding of one (entity type, rule id, stored severity, field name) shares; a school year
// holds thousands of findings but few such combinations, so the catalogue is asked once per combination.
struct Combination {
  std::size_t group = 0;           // index into the groups, when `filtered_in`
  bool filtered_in = false;        // passes the scope and severity filters
  bool counts_as_missing = false;  // rule id with "missing", or catalogue title with "hiány"
  int severity_kind = -1;          // 0 Kritikus, 1 Figyelmeztetés, 2 Gyanús adat, else -1
};

const std::string& text_at(const Row& row, std::size_t index) {
  static const std::string empty;
  const std::string* text = std::get_if<std::string>(&row.at(index));
  return text ? *text : empty;
}

Overview read_overview(Session& session, const OverviewFilters& filters) {
  Overview overview;
  std::unordered_map<std::string, Combination> combinations;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::size_t> group_index;
  std::unordered_map<std::string, bool> open_statuses;  // stored status -> canonical "Hiba"
  std::string key;
  const bool status_filter = filters.status == ERROR_STATUS || filters.status == NOT_ERROR_STATUS;

  for (std::int64_t last_id = 0;;) {
    Query slice(*find_table("data_quality_issues"));
    slice.select_columns({"id", "entity_type", "check_key", "severity", "field_name", "status", "title"})
        .where("id", Op::gt, last_id)
        .order_by("id")
        .limit(kOverviewSlice);
    const std::vector<Row> rows = session.select(slice);
    for (const Row& row : rows) {
      const std::int64_t id = std::get<std::int64_t>(row.at(0));
      const std::string& entity_type = text_at(row, 1);
      const std::string& check_key = text_at(row, 2);
      const std::string& severity = text_at(row, 3);
      const std::string* field = std::get_if<std::string>(&row.at(4));
      const std::string& status = text_at(row, 5);
      const std::string& stored_title = text_at(row, 6);

      key.assign(entity_type).append(1, '\x1f').append(check_key).append(1, '\x1f').append(severity);
      key.append(1, field ? '\x1f' : '\x1e').append(field ? *field : std::string());
      auto combination = combinations.find(key);
      if (combination == combinations.end()) {
        Combination c;
        const std::string title =
            finding_copy_for_values(entity_type, check_key,
                                    field ? std::optional<std::string_view>(*field) : std::nullopt, severity)
                .title;
        c.counts_as_missing = contains_text(check_key, "missing") || contains_text(case_fold(title), "hiány");
        c.severity_kind = severity == "Kritikus"         ? 0
                          : severity == "Figyelmeztetés" ? 1
                          : severity == "Gyanús adat"    ? 2
                                                         : -1;
        c.filtered_in = finding_in_scope(entity_type, check_key, filters.scope) &&
                        (filters.severity.empty() || severity == filters.severity);
        if (c.filtered_in) {
          auto [at, added] =
              group_index.try_emplace({entity_type, check_key, severity, title}, overview.groups.size());
          if (added) overview.groups.push_back(GroupRow{entity_type, check_key, severity, title});
          c.group = at->second;
        }
        combination = combinations.emplace(key, c).first;
      }
      auto open_it = open_statuses.find(status);
      if (open_it == open_statuses.end()) {
        open_it = open_statuses.emplace(status, canonical_finding_status(status) == ERROR_STATUS).first;
      }
      const bool open = open_it->second;
      const Combination& c = combination->second;

      if (open) {
        ++overview.errors;
        if (c.severity_kind == 0) ++overview.critical;
        if (c.severity_kind == 1) ++overview.warnings;
        if (c.severity_kind == 2) ++overview.suspicious;
        if (c.counts_as_missing) ++overview.missing;
      } else {
        ++overview.not_errors;
      }

      if (!c.filtered_in) continue;
      if (status_filter && open != (filters.status == ERROR_STATUS)) continue;
      GroupRow& group = overview.groups[c.group];
      if (group.errors + group.not_errors == 0 || stored_title < group.first_stored_title) {
        group.first_stored_title = stored_title;  // ids rise, so an equal title keeps the earlier finding
        group.first_id = id;
      }
      (open ? group.errors : group.not_errors) += 1;
    }
    if (rows.size() < static_cast<std::size_t>(kOverviewSlice)) break;
    last_id = std::get<std::int64_t>(rows.back().at(0));
  }

  // Groups the filters left empty (a status filter) are no rows.
  std::erase_if(overview.groups, [](const GroupRow& g) { return g.errors + g.not_errors == 0; });
  // Rows with an open finding first; severity order; open count, largest first; title in code-point
  // order; then the place of each row's first finding (stored severity, stored title, id).
  std::sort(overview.groups.begin(), overview.groups.end(), [](const GroupRow& a, const GroupRow& b) {
    return std::make_tuple(a.errors == 0, severity_rank(a.severity), -a.errors, std::string_view(a.title),
                           std::string_view(a.severity), std::string_view(a.first_stored_title), a.first_id) <
           std::make_tuple(b.errors == 0, severity_rank(b.severity), -b.errors, std::string_view(b.title),
                           std::string_view(b.severity), std::string_view(b.first_stored_title), b.first_id);
  });
  return overview;
}

ojson checks_summary(const Overview& o) {
  return ojson{{"critical", o.critical}, {"warnings", o.warnings}, {"suspicious", o.suspicious},
               {"missing", o.missing},   {"errors", o.errors},     {"not_errors", o.not_errors}};
}

ojson group_row_json(const GroupRow& row, std::string_view return_to) {
  const std::string workflow = row.errors > 0 && row.not_errors > 0 ? std::string(kMixedStatus)
                               : row.errors > 0                     ? std::string(ERROR_STATUS)
                                                                    : std::string(NOT_ERROR_STATUS);
  return ojson{{"entity_type", row.entity_type},
               {"check_key", row.check_key},
               {"severity", row.severity},
               {"title", row.title},
               {"affected_count", row.errors + row.not_errors},
               {"status_counts", ojson{{std::string(ERROR_STATUS), row.errors},
                                       {std::string(NOT_ERROR_STATUS), row.not_errors}}},
               {"workflow_status", workflow},
               {"error_count", row.errors},
               {"not_error_count", row.not_errors},
               // For the page only.
               {"category", display_entity_label(row.entity_type)},
               {"severity_tone", severity_tone(row.severity)},
               {"is_done", row.errors == 0},
               {"href", detail_address(row.check_key, {{"entity_type", row.entity_type},
                                                       {"severity", row.severity},
                                                       {"return_to", std::string(return_to)}})}};
}

Response checks_overview(const Request& request, RequestContext& context) {
  const OverviewFilters filters{query_or(request, "scope"), query_or(request, "severity"),
                                query_or(request, "status")};
  const std::string check_key = query_or(request, "check_key");

  Session& session = context.db();
  require_workspace_access(session);
  const Overview overview = read_overview(session, filters);
  const std::string return_to = overview_address(filters.scope, filters.severity, filters.status);

  if (!check_key.empty()) {
    // The group of the first filtered finding with that rule id, in stored severity, title, id order.
    const GroupRow* first = nullptr;
    for (const GroupRow& group : overview.groups) {
      if (group.check_key != check_key) continue;
      if (!first || std::tie(group.severity, group.first_stored_title, group.first_id) <
                        std::tie(first->severity, first->first_stored_title, first->first_id))
        first = &group;
    }
    if (first) {
      return Response::redirect(detail_address(
          check_key,
          {{"entity_type", first->entity_type}, {"severity", first->severity}, {"return_to", return_to}}));
    }
  }

  ojson groups = ojson::array();
  for (const GroupRow& row : overview.groups) groups.push_back(group_row_json(row, return_to));
  ojson chips = ojson::array();
  for (const FilterChip& chip : kCheckFilterOptions) {
    const bool active = chip.param.empty()
                            ? filters.scope.empty() && filters.severity.empty() && filters.status.empty()
                        : chip.param == "scope"    ? filters.scope == chip.value
                        : chip.param == "severity" ? filters.severity == chip.value
                                                   : filters.status == chip.value;
    chips.push_back(
        ojson{{"key", chip.key}, {"label", chip.label}, {"href", chip.href}, {"is_active", active}});
  }
  const bool filtered_view = !filters.scope.empty() || !filters.severity.empty() || !filters.status.empty();
  const ojson extra{
      {"groups", std::move(groups)},
      {"checks_summary", checks_summary(overview)},
      {"check_filters", std::move(chips)},
      {"active_check_filters",
       ojson{{"scope", filters.scope}, {"severity", filters.severity}, {"status", filters.status}}},
      {"check_status_options", status_options()},
      {"hide_page_header", true},
      // For the page only.
      {"has_findings", overview.errors + overview.not_errors > 0},
      {"has_groups", !overview.groups.empty()},
      {"is_filtered", filtered_view},
      {"page_scripts", ojson::array({ojson{{"src", kChecksScript}}})}};
  return context.page(request, "checks.html", "checks", "Ellenőrzések", plain(extra));
}

// --- Drill-down ------------------------------------------------------------------------------------------

// The page's own links and flags around the group page (the template has no logic of its own).
ojson detail_view(const IssueGroupPage& page, std::string_view check_key, std::string_view return_to) {
  const IssueGroupSummary& s = page.summary;
  auto address = [&](std::optional<std::int64_t> page_number, std::optional<std::string> status) {
    QueryParams params{{"entity_type", s.entity_type}, {"severity", s.severity}};
    if (!page.filters.query.empty()) params.emplace_back("q", page.filters.query);
    const std::string chosen = status.value_or(page.filters.status);
    if (!chosen.empty()) params.emplace_back("record_status", chosen);
    if (page_number && *page_number > 1) params.emplace_back("detail_page", std::to_string(*page_number));
    params.emplace_back("return_to", std::string(return_to));
    return detail_address(check_key, params);
  };

  ojson records = ojson::array();
  for (const IssueRecordRow& row : page.records) {
    records.push_back(ojson{{"id", row.id},
                            {"label", row.label},
                            {"secondary", row.secondary},
                            {"status", row.status},
                            {"is_error", row.status == ERROR_STATUS},
                            {"is_selected", page.selected && page.selected->id == row.id}});
  }
  ojson status_filters = ojson::array();
  std::int64_t all = 0;
  for (const StatusCount& c : page.status_counts) all += c.count;
  status_filters.push_back(ojson{{"value", ""},
                                 {"label", "Összes"},
                                 {"count", all},
                                 {"href", address(std::nullopt, std::string())},
                                 {"is_active", page.filters.status.empty()}});
  for (const StatusCount& c : page.status_counts) {
    status_filters.push_back(ojson{{"value", c.status},
                                   {"label", c.status},
                                   {"count", c.count},
                                   {"href", address(std::nullopt, c.status)},
                                   {"is_active", page.filters.status == c.status}});
  }
  const IssuePagination& p = page.pagination;
  ojson numbers = ojson::array();
  for (std::int64_t n : p.page_numbers) {
    numbers.push_back(ojson{{"number", n}, {"href", address(n, std::nullopt)}, {"is_current", n == p.page}});
  }
  QueryParams export_params{{"entity_type", s.entity_type}, {"severity", s.severity}};
  if (!page.filters.status.empty()) export_params.emplace_back("record_status", page.filters.status);

  return ojson{{"severity_tone", severity_tone(s.severity)},
               {"workflow_tone", workflow_tone(s.workflow_status)},
               {"error_count", s.status_counts.at(0).count},
               {"not_error_count", s.status_counts.at(1).count},
               {"records", std::move(records)},
               {"status_filters", std::move(status_filters)},
               {"page_numbers", std::move(numbers)},
               {"previous_href", p.has_previous ? address(p.page - 1, std::nullopt) : ""},
               {"next_href", p.has_next ? address(p.page + 1, std::nullopt) : ""},
               {"selected_is_error", page.selected && page.selected->detail.status == ERROR_STATUS},
               {"export_href", std::string(kDetailPrefix) + form_encode(check_key) + "/export?" +
                                   encode_query(export_params)},
               {"data_href", std::string(kDetailPrefix) + form_encode(check_key) + "/data"},
               {"records_href", std::string(kDetailPrefix) + form_encode(check_key) + "/records/"}};
}

Response checks_detail(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  std::string entity_type = query_or(request, "entity_type");
  std::string severity = query_or(request, "severity");
  const std::string query = query_or(request, "q");
  const std::string record_status = query_or(request, "record_status");
  const std::optional<std::int64_t> detail_page = whole_query(request, "detail_page");
  const std::string return_to = checks_return_address(request.query_param("return_to"));

  Session& session = context.db();
  require_workspace_access(session);
  std::optional<IssueGroupPage> page;
  try {
    if (const auto group = resolve_issue_group(session, check_key, entity_type, severity)) {
      entity_type = group->entity_type;
      severity = group->severity;
      page = issue_group_page(session, check_key, entity_type, severity, query, record_status,
                              detail_page.value_or(1), DEFAULT_PAGE_SIZE, std::nullopt);
    }
  } catch (const WorkspaceAccessError&) {
    throw;
  } catch (const std::exception& error) {
    module_logger("checks")->error("Checks detail workspace could not be loaded: {}", error.what());
    session.rollback();
    page.reset();
  }

  nlohmann::json extra{{"detail_check_key", check_key},
                       {"detail_entity_type", entity_type},
                       {"detail_severity", severity},
                       {"detail_return_to", return_to},
                       {"check_status_options", plain(status_options())},
                       {"hide_page_header", true},
                       {"hide_page_actions", true},
                       {"export_error", query_or(request, "export_error") == "1"},
                       {"page_scripts", nlohmann::json::array({{{"src", kChecksScript}}})}};
  if (page) {
    ojson payload = group_page_json(*page);
    ojson client = payload;
    client.erase("summary");
    extra["detail_payload"] = plain(payload);
    extra["detail_client_payload"] = plain(client);
    extra["detail_client_json"] = client.dump();
    extra["detail_view"] = plain(detail_view(*page, check_key, return_to));
    extra["load_error"] = nullptr;
  } else {
    extra["detail_payload"] = nullptr;
    extra["detail_client_payload"] = nullptr;
    extra["load_error"] = kDetailLoadError;
  }
  return context.page(request, "checks_detail.html", "checks", "Ellenőrzési ügy", extra);
}

Response checks_detail_data(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  const std::string entity_type = required_query(request, "entity_type");
  const std::string severity = required_query(request, "severity");
  const std::optional<std::int64_t> detail_page = whole_query(request, "detail_page");
  const std::optional<std::int64_t> selected = whole_query(request, "selected");
  Session& session = context.db();
  require_workspace_access(session);
  try {
    const auto page = issue_group_page(session, check_key, entity_type, severity, query_or(request, "q"),
                                       query_or(request, "record_status"), detail_page.value_or(1),
                                       DEFAULT_PAGE_SIZE, selected);
    if (!page) return failure_json(kDetailLoadError, 404);
    return ok_json(group_page_json(*page));
  } catch (const WorkspaceAccessError&) {
    throw;
  } catch (const std::exception& error) {
    module_logger("checks")->error("Checks detail record list could not be loaded: {}", error.what());
    session.rollback();
    return failure_json(kRecordListError, 500);
  }
}

Response checks_detail_record(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  const std::string entity_type = required_query(request, "entity_type");
  const std::string severity = required_query(request, "severity");
  const std::int64_t issue_id = *request.id_param("issue_id");
  Session& session = context.db();
  require_workspace_access(session);
  try {
    const auto record = issue_record_detail(session, check_key, entity_type, severity, issue_id);
    if (!record) return failure_json(kRecordDetailError, 404);
    return ok_json(ojson{{"selected", selected_json(*record)}});
  } catch (const WorkspaceAccessError&) {
    throw;
  } catch (const std::exception& error) {
    module_logger("checks")->error("Checks selected record could not be loaded: {}", error.what());
    session.rollback();
    return failure_json(kRecordDetailError, 500);
  }
}

// --- Writes ----------------------------------------------------------------------------------------------

Response checks_regenerate(const Request&, RequestContext& context) {
  Session& session = context.db();
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  regenerate_all_issues(session);
  return Response::redirect(kOverviewPath);
}

std::string required_form(const Request& request, std::string_view key) {
  if (auto value = request.form_value(key)) return *value;
  throw ParameterRefusal{parameter_refusal(key, "hiányzik.")};
}

Response checks_issue_status(const Request& request, RequestContext& context) {
  const std::int64_t issue_id = *request.id_param("issue_id");
  const std::string status = required_form(request, "status");
  const std::string return_to = checks_return_address(request.form_value("return_to"));
  const bool json_caller = is_json_caller(request);
  const auto failed_redirect = [&] {
    return Response::redirect(with_toast(return_to, kStatusChangeError, "danger"));
  };

  Session& session = context.db();
  try {
    const DataQualityIssue changed =
        set_finding_status(session, issue_id, status, std::nullopt, std::nullopt, Commit::no);
    // Built before the commit, inside the same transaction: the header already counts the change.
    const auto summary =
        issue_group_summary(session, changed.check_key, changed.entity_type, changed.severity);
    session.commit();
    if (!json_caller) return Response::redirect(return_to);
    return ok_json(ojson{{"record", record_json(changed)},
                         {"summary", summary ? summary_json(*summary) : ojson(nullptr)}});
  } catch (const FindingStatusError& error) {
    session.rollback();
    return json_caller ? finding_status_failure_json(error) : failed_redirect();
  } catch (const WorkspaceAccessError&) {
    session.rollback();
    throw;
  } catch (const std::exception& error) {
    module_logger("checks")->error("Checks record status could not be updated: {}", error.what());
    session.rollback();
    return json_caller ? failure_json(kStatusChangeError, 500) : failed_redirect();
  }
}

Response person_issue_status(const Request& request, RequestContext& context) {
  const std::string entity_type = request.path_param("entity_type");
  const std::int64_t entity_id = *request.id_param("entity_id");
  const std::int64_t issue_id = *request.id_param("issue_id");
  const std::string status = required_form(request, "status");
  if (entity_type != "student" && entity_type != "employee") return failure_json(kInvalidPersonType, 400);
  Session& session = context.db();
  try {
    const DataQualityIssue changed =
        set_finding_status(session, issue_id, status, entity_type, entity_id, Commit::yes);
    return ok_json(ojson{{"record", record_json(changed)}});
  } catch (const FindingStatusError& error) {
    session.rollback();
    return finding_status_failure_json(error);
  }
}

// The handlers above answer a refused parameter through ParameterRefusal; this turns it into the answer.
template <Handler handler>
Response refusing_parameters(const Request& request, RequestContext& context) {
  try {
    return handler(request, context);
  } catch (ParameterRefusal& refusal) {
    return std::move(refusal.response);
  }
}

}  // namespace

void register_checks_routes(RouteTable& table) {
  table.add(Method::get, "/checks", refusing_parameters<checks_overview>);
  table.add(Method::post, "/checks/regenerate", refusing_parameters<checks_regenerate>);
  table.add(Method::get, "/checks/detail/{check_key}", refusing_parameters<checks_detail>);
  table.add(Method::get, "/checks/detail/{check_key}/data", refusing_parameters<checks_detail_data>);
  table.add(Method::get, "/checks/detail/{check_key}/records/{issue_id}",
            refusing_parameters<checks_detail_record>);
  table.add(Method::post, "/checks/issues/{issue_id}/status", refusing_parameters<checks_issue_status>);
  table.add(Method::post, "/people/{entity_type}/{entity_id}/issues/{issue_id}/status",
            refusing_parameters<person_issue_status>);
}

}  // namespace dorvas
