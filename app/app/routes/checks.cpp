// The checks pages: the overview of finding groups with filter chips and headline counts, the
// drill-down page of one group with its record list and record detail (as a page and as JSON), the
// regeneration of every person finding, and the two routes that mark a finding "Hiba" or "Nem hiba".
//
// The overview's groups and counts come from checks_overview.h; the drill-down pages count and page in
// the database (issue_groups.h), so a large group never loads more than one page of records.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/display_json.h"
#include "app/app/error_responses.h"
#include "app/app/page_request.h"
#include "app/app/parameter_error.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/routes/routes.h"
#include "app/checks/person_quality_rules.h"
#include "app/core/logging.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/workspace_access_error.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/checks_overview.h"
#include "app/findings/finding_display.h"
#include "app/findings/finding_lifecycle.h"
#include "app/findings/finding_scope.h"
#include "app/findings/finding_status.h"
#include "app/findings/issue_groups.h"
#include "app/models/schema.h"

namespace dorvas {
namespace {

using ojson = nlohmann::ordered_json;

// The literal "/checks?" in checks_return_address, kDetailPrefix, the chip addresses and the
// patterns in register_checks_routes repeat this path, so they change together.
constexpr std::string_view kOverviewPath = "/checks";
// The closing slash matters: detail_address appends the encoded key directly to it.
constexpr std::string_view kDetailPrefix = "/checks/detail/";
constexpr std::string_view kChecksScript = "js/checks.js";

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

// One filter chip of the overview. The link opens href, while param and value only decide whether
// the chip is lit, so the three must describe the same filter: "not-error" links to
// status=Nem+hiba, where + stands for a blank, and compares with "Nem hiba". An address carries at
// most one filter, so a click replaces the filters in force instead of adding to them.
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

std::string required_query(const Request& request, std::string_view key) {
  // Presence is the whole test: a value that is there but empty is returned as it is, and only an
  // absent one throws.
  if (auto value = request.query_param(key)) return *value;
  throw ParameterError::missing(key);
}

constexpr FieldRule kDetailPageFields[] = {{"detail_page", RequestFieldKind::integer}};
constexpr FieldRule kRecordListFields[] = {{"detail_page", RequestFieldKind::integer},
                                           {"selected", RequestFieldKind::integer}};

bool contains_text(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The checks pages' JSON caller: Accept names application/json, or X-Requested-With is XMLHttpRequest
// in any letter case. The /api/ prefix plays no part.
bool is_json_caller(const Request& request) {
  // The Accept test is a case-sensitive search anywhere in the header, so "text/html,
  // application/json;q=0.9" counts as a JSON caller whatever its preference. A missing header is
  // read as empty text and fails both tests.
  return contains_text(request.header("Accept").value_or(""), "application/json") ||
         equals_ignoring_ascii_case(request.header("X-Requested-With").value_or(""), "xmlhttprequest");
}

// The safe return address of the checks pages: "/checks", or an overview address "/checks?..." that
// does not ask for a drill-down (no "check_key=", which would redirect again); anything else, also an
// address the general rule of local paths refuses (control characters, backslashes), is "/checks".
std::string checks_return_address(std::optional<std::string_view> candidate) {
  const std::string_view text = trim_space(candidate.value_or(""));
  // The prefix "/checks" alone is not enough: "/checks?status=Hiba" is kept, while
  // "/checks/detail/x" and "/checksum" become "/checks". The search for check_key= covers the
  // whole text, so the same words at the end of a longer parameter name also cause a refusal.
  const bool overview =
      text == kOverviewPath || (text.starts_with("/checks?") && !contains_text(text, "check_key="));
  if (!overview) return std::string(kOverviewPath);
  return safe_return_address(text, kOverviewPath);
}

// "/checks" with the non-empty overview filters, form-encoded, in the order scope, severity, status.
std::string overview_address(std::string_view scope, std::string_view severity, std::string_view status) {
  // Scope "students" with status "Nem hiba" gives "/checks?scope=students&status=Nem+hiba";
  // without filters there is no "?" at all. checks_overview relies on the fixed "/checks" start
  // when it cuts it off for the export address.
  QueryParams params;
  if (!scope.empty()) params.emplace_back("scope", scope);
  if (!severity.empty()) params.emplace_back("severity", severity);
  if (!status.empty()) params.emplace_back("status", status);
  if (params.empty()) return std::string(kOverviewPath);
  return std::string(kOverviewPath) + "?" + encode_query(params);
}

// The key goes into the path and the rest into the query, both encoded here, so callers pass plain
// text. Encoding it beforehand would encode the percent signs a second time.
std::string detail_address(std::string_view check_key, const QueryParams& params) {
  std::string address = std::string(kDetailPrefix) + form_encode(check_key);
  if (!params.empty()) address += "?" + encode_query(params);
  return address;
}

// --- JSON shapes ---------------------------------------------------------------------------------------

ojson counts_json(const std::vector<StatusCount>& counts) {
  // Starts as an object so that an empty list gives {} instead of null. A status listed twice
  // would keep its last count.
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

// Joins the record's id and fingerprint with the texts of its detail. The fingerprint is sent out
// so that a status change can send it back, where shown_fingerprint picks it up.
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
               {"entity_href", d.entity_href},
               {"fingerprint", r.fingerprint}};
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
    records.push_back(ojson{{"id", row.id},
                            {"label", row.label},
                            {"secondary", row.secondary},
                            {"status", row.status},
                            {"fingerprint", row.fingerprint}});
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

// Puts "ok" first and the payload's members beside it, not nested: {"record": 1} becomes {"ok":
// true, "record": 1}. A payload member named "ok" would replace the true. The payload is taken by
// value because its members are moved out.
Response ok_json(ojson payload, int status = 200) {
  ojson body{{"ok", true}};
  for (auto& [key, value] : payload.items()) body[key] = std::move(value);
  return Response::json(body, status);
}

Response failure_json(std::string_view message, int status) {
  return Response::json(ojson{{"ok", false}, {"message", message}}, status);
}

// The refusal as JSON for every caller, with the status the error handler gives it.
Response finding_status_failure_json(const FindingStatusError& error) {
  return Response::json(ojson{{"ok", false}, {"message", error.message()}, {"code", error.code()}},
                        failure_of(error).json_status);
}

// The fingerprint a page showed with the finding, when it sent one (an empty field counts as none).
std::optional<std::string> shown_fingerprint(const Request& request) {
  std::optional<std::string> value = request.form_value("fingerprint");
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The view points into text, so the optional passed in must outlive the result; both callers pass
// a local that lives to the end of the handler.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

ojson record_json(const DataQualityIssue& finding) {
  return ojson{{"id", finding.id}, {"status", finding.status}};
}

// --- Overview ------------------------------------------------------------------------------------------

ojson checks_summary(const ChecksOverview& o) {
  return ojson{{"critical", o.critical}, {"warnings", o.warnings}, {"suspicious", o.suspicious},
               {"missing", o.missing},   {"errors", o.errors},     {"not_errors", o.not_errors}};
}

// One group of the overview. The workflow status follows from the two counts: 3 errors and 2
// others give "Vegyes" with an affected count of 5, 3 and 0 give ERROR_STATUS, and 0 errors give
// NOT_ERROR_STATUS with is_done set, whatever the other count. The link names entity type and
// severity beside the key, because the drill-down reads ask for all three.
ojson group_row_json(const ChecksOverviewGroup& row, std::string_view return_to) {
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

// Renders the overview, or redirects to one group when the address holds a check_key. The first
// group with that rule under the current filters then supplies the entity type and severity for
// the group's address. When no group has the rule, the request goes on to the ordinary page.
Response checks_overview(const Request& request, RequestContext& context) {
  const ChecksOverviewFilters filters{query_or(request, "scope"), query_or(request, "severity"),
                                      query_or(request, "status")};
  const std::string check_key = query_or(request, "check_key");

  Session& session = context.db();
  require_workspace_access(session);
  const ChecksOverview overview = read_checks_overview(session, filters);
  // Built from the filters alone and so without check_key; coming back to it cannot trigger the
  // redirect below.
  const std::string return_to = overview_address(filters.scope, filters.severity, filters.status);

  if (!check_key.empty()) {
    if (const ChecksOverviewGroup* first = first_group_with_rule(overview, check_key)) {
      return Response::redirect(detail_address(
          check_key,
          {{"entity_type", first->entity_type}, {"severity", first->severity}, {"return_to", return_to}}));
    }
  }

  ojson groups = ojson::array();
  for (const ChecksOverviewGroup& row : overview.groups) groups.push_back(group_row_json(row, return_to));
  ojson chips = ojson::array();
  for (const FilterChip& chip : kCheckFilterOptions) {
    // A chip looks at its own filter only, and "Összes" wants all three empty. For
    // scope=students&status=Hiba both "Tanulók" and "Hiba" are lit. A chip with a new param name
    // would end in the last branch and be compared with the status.
    const bool active = chip.param.empty()
                            ? filters.scope.empty() && filters.severity.empty() && filters.status.empty()
                        : chip.param == "scope"    ? filters.scope == chip.value
                        : chip.param == "severity" ? filters.severity == chip.value
                                                   : filters.status == chip.value;
    chips.push_back(
        ojson{{"key", chip.key}, {"label", chip.label}, {"href", chip.href}, {"is_active", active}});
  }
  const bool filtered_view = !filters.scope.empty() || !filters.severity.empty() || !filters.status.empty();
  // For issues_export_href, return_to starts with "/checks" in every case, so cutting that many
  // characters leaves nothing or the query: "/checks?scope=students" gives
  // "/exports/issues?scope=students".
  const ojson extra{
      {"groups", std::move(groups)},
      {"checks_summary", checks_summary(overview)},
      {"check_filters", std::move(chips)},
      {"active_check_filters",
       ojson{{"scope", filters.scope}, {"severity", filters.severity}, {"status", filters.status}}},
      {"check_status_options", status_options()},
      // For the page only.
      {"has_findings", overview.errors + overview.not_errors > 0},
      {"has_groups", !overview.groups.empty()},
      {"is_filtered", filtered_view},
      // The findings list as a workbook, narrowed like the page.
      {"issues_export_href", "/exports/issues" + return_to.substr(kOverviewPath.size())},
      {"page_scripts", ojson::array({ojson{{"src", kChecksScript}}})}};
  return context.page(request, "checks.html", "checks", "Ellenőrzések", plain(extra));
}

// --- Drill-down ------------------------------------------------------------------------------------------

// The page's own links and flags around the group page (the template has no logic of its own).
ojson detail_view(const IssueGroupPage& page, std::string_view check_key, std::string_view return_to) {
  const IssueGroupSummary& s = page.summary;
  // Address of this same group with the page or status changed. For status, nullopt keeps the
  // filter in force and an empty string clears it; the search text stays in both cases. Page 1 is
  // left out as the default: under the filter "Hiba", address(2, nullopt) has record_status=Hiba
  // and detail_page=2, while address(nullopt, "") has neither.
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
                            {"fingerprint", row.fingerprint},
                            {"is_error", row.status == ERROR_STATUS},
                            {"is_selected", page.selected && page.selected->id == row.id}});
  }
  ojson status_filters = ojson::array();
  // The "Összes" count is the sum over the statuses, so 4 and 3 show 7. The status links pass no
  // page number, because a page reached under one filter may not exist under another.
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
  // The export follows the group and its status filter, but neither the search text nor the page
  // number is passed on.
  QueryParams export_params{{"entity_type", s.entity_type}, {"severity", s.severity}};
  if (!page.filters.status.empty()) export_params.emplace_back("record_status", page.filters.status);

  // The two counts are read by position: the first entry of status_counts must be the errors and
  // the second the rest, and at() throws std::out_of_range when there are fewer than two.
  // previous_href and next_href are empty where there is no such page.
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

// Renders the page of one group. resolve_issue_group settles which entity type and severity are
// meant, then issue_group_page loads one page of records. A group that does not resolve, an empty
// result and a fault all leave page empty, and the handler still renders the same template, with
// kDetailLoadError in place of the records.
Response checks_detail(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  // Not const, since the read below replaces both with the values of the group it finds, and the
  // rest of the page works with those.
  std::string entity_type = query_or(request, "entity_type");
  std::string severity = query_or(request, "severity");
  const std::string query = query_or(request, "q");
  const std::string record_status = query_or(request, "record_status");
  const std::optional<std::int64_t> detail_page =
      read_query_fields(request, kDetailPageFields).integer("detail_page");
  const std::string return_to = checks_return_address(request.query_param("return_to"));

  Session& session = context.db();
  require_workspace_access(session);
  // A group that cannot be read shows the page with its load error.
  const std::optional<IssueGroupPage> page = unless_fault(
      session, "checks", "Checks detail workspace could not be loaded",
      [&]() -> std::optional<IssueGroupPage> {
        // No group means an empty result here, not an exception; entity_type and severity then
        // stay as the request gave them.
        const auto group = resolve_issue_group(session, check_key, entity_type, severity);
        if (!group) return std::nullopt;
        entity_type = group->entity_type;
        severity = group->severity;
        return issue_group_page(session, check_key, entity_type, severity, query, record_status,
                                detail_page.value_or(1), DEFAULT_PAGE_SIZE, std::nullopt);
      },
      [] { return std::optional<IssueGroupPage>(); });

  nlohmann::json extra{{"detail_check_key", check_key},
                       {"detail_entity_type", entity_type},
                       {"detail_severity", severity},
                       {"detail_return_to", return_to},
                       {"check_status_options", plain(status_options())},
                       {"hide_page_actions", true},
                       {"export_error", query_or(request, "export_error") == "1"},
                       {"page_scripts", nlohmann::json::array({{{"src", kChecksScript}}})}};
  if (page) {
    // The client copy leaves out the summary and is handed over twice: as a view model, and as
    // text that display_json makes from the ordered value and not from the sorted one of plain().
    ojson payload = group_page_json(*page);
    ojson client = payload;
    client.erase("summary");
    extra["detail_payload"] = plain(payload);
    extra["detail_client_payload"] = plain(client);
    extra["detail_client_json"] = display_json(client);
    extra["detail_view"] = plain(detail_view(*page, check_key, return_to));
    extra["load_error"] = nullptr;
  } else {
    // detail_view and detail_client_json are not set in this branch, so the template has to test
    // load_error or detail_payload before using them.
    extra["detail_payload"] = nullptr;
    extra["detail_client_payload"] = nullptr;
    extra["load_error"] = kDetailLoadError;
  }
  return context.page(request, "checks_detail.html", "checks", "Ellenőrzési ügy", extra);
}

// The group page's data as JSON. Entity type and severity are required here and not resolved, and
// a missing one ends the request before the database is used. The two failures differ: 404 with
// kDetailLoadError when issue_group_page gives no page, 500 with kRecordListError when the read
// fails.
Response checks_detail_data(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  const std::string entity_type = required_query(request, "entity_type");
  const std::string severity = required_query(request, "severity");
  const RequestFields numbers = read_query_fields(request, kRecordListFields);
  const std::optional<std::int64_t> detail_page = numbers.integer("detail_page");
  const std::optional<std::int64_t> selected = numbers.integer("selected");
  Session& session = context.db();
  require_workspace_access(session);
  return unless_fault(
      session, "checks", "Checks detail record list could not be loaded",
      [&] {
        const auto page = issue_group_page(session, check_key, entity_type, severity, query_or(request, "q"),
                                           query_or(request, "record_status"), detail_page.value_or(1),
                                           DEFAULT_PAGE_SIZE, selected);
        if (!page) return failure_json(kDetailLoadError, 404);
        return ok_json(group_page_json(*page));
      },
      [] { return failure_json(kRecordListError, 500); });
}

// One record's detail as JSON. The lookup takes the group's key, type and severity along with the
// id. No result is a 404 and a fault a 500, both with the same text, so a caller can tell them
// apart only by the HTTP status.
Response checks_detail_record(const Request& request, RequestContext& context) {
  const std::string check_key = request.path_param("check_key");
  const std::string entity_type = required_query(request, "entity_type");
  const std::string severity = required_query(request, "severity");
  // Dereferenced without a test because the name ends in "_id", for which the route table refuses
  // anything but a whole number. A parameter renamed without that ending loses the guarantee, and
  // dereferencing an empty optional is undefined behaviour.
  const std::int64_t issue_id = *request.id_param("issue_id");
  Session& session = context.db();
  require_workspace_access(session);
  return unless_fault(
      session, "checks", "Checks selected record could not be loaded",
      [&] {
        const auto record = issue_record_detail(session, check_key, entity_type, severity, issue_id);
        if (!record) return failure_json(kRecordDetailError, 404);
        return ok_json(ojson{{"selected", selected_json(*record)}});
      },
      [] { return failure_json(kRecordDetailError, 500); });
}

// --- Writes ----------------------------------------------------------------------------------------------

Response checks_regenerate(const Request&, RequestContext& context) {
  Session& session = context.db();
  // Asks for write access and a finished setup, where the reading handlers use the defaults. The
  // rebuild has no fallback answer here: an exception from it leaves the handler.
  require_workspace_access(session, AccessIntent::write, SetupRequired::yes);
  regenerate_all_issues(session);
  return Response::redirect(kOverviewPath);
}

// Changes the status of one finding for two kinds of caller: a form gets a redirect to its return
// address, a JSON caller the changed record and the new summary of its group. The change stays
// uncommitted until that summary has been read. Failures take two paths: the fallback of
// unless_fault answers a fault, the outer catch a FindingStatusError that reaches it.
Response checks_issue_status(const Request& request, RequestContext& context) {
  const std::int64_t issue_id = *request.id_param("issue_id");
  const std::string status = required_form_value(request, "status");
  const std::string return_to = checks_return_address(request.form_value("return_to"));
  const bool json_caller = is_json_caller(request);
  const auto failed_redirect = [&] {
    return Response::redirect(with_toast(return_to, kStatusChangeError, "danger"));
  };

  const std::optional<std::string> fingerprint = shown_fingerprint(request);

  Session& session = context.db();
  try {
    return unless_fault(
        session, "checks", "Checks record status could not be updated",
        [&] {
          // Commit::no leaves the transaction open for the summary read below. The two nullopt
          // arguments stand where person_issue_status passes the person, whom this address does
          // not name.
          const DataQualityIssue changed = set_finding_status(session, issue_id, status, std::nullopt,
                                                              std::nullopt, Commit::no, as_view(fingerprint));
          // Built before the commit, inside the same transaction: the header already counts the change.
          const auto summary =
              issue_group_summary(session, changed.check_key, changed.entity_type, changed.severity);
          // If the summary cannot be read, the exception leaves before this line and the change is
          // not committed.
          session.commit();
          if (!json_caller) return Response::redirect(return_to);
          return ok_json(ojson{{"record", record_json(changed)},
                               {"summary", summary ? summary_json(*summary) : ojson(nullptr)}});
        },
        [&] { return json_caller ? failure_json(kStatusChangeError, 500) : failed_redirect(); });
  } catch (const FindingStatusError& error) {
    // Drops whatever the refused change left in the open transaction before an answer is built.
    session.rollback();
    if (json_caller) return finding_status_failure_json(error);
    // A stale page is told to reload; other refusals name no reason on the page.
    if (error.reason() == FindingStatusError::Reason::stale_finding) {
      return Response::redirect(with_toast(return_to, error.message(), "warning"));
    }
    return failed_redirect();
  }
}

// The same change under a person's address, always answered in JSON. The person goes to
// set_finding_status with the finding's id, and Commit::yes replaces the separate commit, since no
// summary is read afterwards. Only FindingStatusError is caught; other exceptions leave the
// handler.
Response person_issue_status(const Request& request, RequestContext& context) {
  const std::string entity_type = request.path_param("entity_type");
  const std::int64_t entity_id = *request.id_param("entity_id");
  const std::int64_t issue_id = *request.id_param("issue_id");
  const std::string status = required_form_value(request, "status");
  // entity_type has no "_id" ending, so the route table lets any non-empty text through, and the
  // two accepted values are tested here before the database is used.
  if (entity_type != "student" && entity_type != "employee") return failure_json(kInvalidPersonType, 400);
  const std::optional<std::string> fingerprint = shown_fingerprint(request);
  Session& session = context.db();
  try {
    const DataQualityIssue changed = set_finding_status(session, issue_id, status, entity_type, entity_id,
                                                        Commit::yes, as_view(fingerprint));
    return ok_json(ojson{{"record", record_json(changed)}});
  } catch (const FindingStatusError& error) {
    session.rollback();
    return finding_status_failure_json(error);
  }
}

}  // namespace

// No two of these patterns fit the same path: they differ in length or in a literal segment, so
// their order does not matter. A new pattern that overlaps one of them would be chosen by
// position, as match takes the first that fits. The handlers read the parameters back by these
// names, so both sides change together.
void register_checks_routes(RouteTable& table) {
  table.add(Method::get, "/checks", checks_overview);
  table.add(Method::post, "/checks/regenerate", checks_regenerate);
  table.add(Method::get, "/checks/detail/{check_key}", checks_detail);
  table.add(Method::get, "/checks/detail/{check_key}/data", checks_detail_data);
  table.add(Method::get, "/checks/detail/{check_key}/records/{issue_id}", checks_detail_record);
  table.add(Method::post, "/checks/issues/{issue_id}/status", checks_issue_status);
  table.add(Method::post, "/people/{entity_type}/{entity_id}/issues/{issue_id}/status", person_issue_status);
}

}  // namespace dorvas
