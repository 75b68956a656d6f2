// The student and employee pages: the filtered, sorted and paginated lists, the detail page and the
// detail modal of one person with its findings and the sources of its values, the deletion of one
// person, and the quick search of the page scripts (GET /api/search).

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "app/app/database_page_context.h"
#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/app/page_context.h"
#include "app/app/pagination.h"
#include "app/app/request_context.h"
#include "app/app/routes/people_list_rows.h"
#include "app/app/routes/routes.h"
#include "app/app/template_rows.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_lifecycle.h"
#include "app/models/kir_columns.h"
#include "app/models/row_mapping.h"
#include "app/services/people/people_lists.h"
#include "app/services/people/quick_search.h"
#include "app/services/people/source_context.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// What differs between the student and the employee pages.
struct PersonPages {
  // Chooses the table read for one person, the count compared with zero, and the parts only one
  // kind has: class names and guardian contacts for students, contact details for employees.
  PersonKind kind;
  // Also the stem of the route parameter: the handlers append "_id" to it and look up "student_id"
  // or "employee_id", so it has to agree with the placeholders in register_people_routes. The
  // finding and source lookups get it as their entity type.
  std::string_view entity_type;  // "student" / "employee"
  // Base of the sort, quick filter and delete links, and the prefix a return_to value has to start
  // with to be used.
  std::string_view list_path;    // "/students"
  std::string_view active;       // menu key
  std::string_view list_title;
  std::string_view detail_title;
  // Joined with "/list.html", "/detail.html" and "/modal.html", so each directory named here needs
  // those three templates.
  std::string_view template_dir;  // "students"
  std::string_view row_label;     // pagination noun
  // Passed along with the export_log id when the list looks up the result of an export.
  std::string_view export_type;   // export log type of the list's export
  std::string_view export_path;
  std::string_view not_found_toast;
  std::string_view deleted_toast;
  // If one of these keys has a value in the request, the list reports filters_active to its
  // template.
  std::span<const std::string_view> active_filter_keys;
  // Fixes both which fields the detail page shows and their order. Like the other views in this
  // struct it owns nothing, so the array behind it has to outlive the constant.
  std::span<const KirColumn> column_map;
};

// The values are matched to the members by position. Most are string views, so two swapped
// neighbours still compile and only show up as a wrong title, path or toast. Keep the order of the
// struct when adding a member, and extend both constants together.
const PersonPages kStudentPages{PersonKind::student,
                                "student",
                                "/students",
                                "students",
                                "Tanulók",
                                "Tanuló részletei",
                                "students",
                                "tanuló",
                                "tanulok",
                                "/exports/students",
                                "Az adott tanuló nem található.",
                                "Tanuló törölve.",
                                STUDENT_ACTIVE_FILTER_KEYS,
                                STUDENT_COLUMN_MAP};

// Filled in the same member order as kStudentPages. The paths here have to match the routes
// registered at the end, since links and redirects are built from them.
const PersonPages kEmployeePages{PersonKind::employee,
                                 "employee",
                                 "/employees",
                                 "employees",
                                 "Alkalmazottak",
                                 "Alkalmazott részletei",
                                 "employees",
                                 "alkalmazott",
                                 "alkalmazottak",
                                 "/exports/employees",
                                 "Az adott alkalmazott nem található.",
                                 "Alkalmazott törölve.",
                                 EMPLOYEE_ACTIVE_FILTER_KEYS,
                                 EMPLOYEE_COLUMN_MAP};

// One choice of the quick filter bar: value travels in the "quick" query parameter and is compared
// with the current one, label is the text shown.
struct QuickFilter {
  std::string_view value;
  std::string_view label;
};

// The bar shows the choices in this order, after the "Mind" entry that quick_filters_view puts in
// front. The values are part of the page's links, so renaming one also changes what a stored link
// means.
constexpr QuickFilter kStudentQuickFilters[] = {
    {"active", "Aktív jogviszony"},
    {"suspended", "Szünetel"},
    {"sni", "SNI"},
    {"btmn", "BTMN"},
    {"individual", "Egyéni munkarend"},
    {"guest", "Vendégtanuló"},
    {"temporary", "Ideiglenes jogviszony"},
    {"lower", "6–10 évesek"},
    {"upper", "10–15 évesek"},
    {"hh", "HH/HHH"},
    {"missing", "Hiányos alapadat"},
};

// A separate set from the student one, even where a value such as "active" occurs in both: each
// list handler passes its own array.
constexpr QuickFilter kEmployeeQuickFilters[] = {
    {"active", "Aktív jogviszony"},
    {"teacher", "Pedagógus"},
    {"noks", "NOKS"},
    {"leader", "Vezető"},
    {"deputy", "Vezetőhelyettes"},
    {"full_time", "Teljes munkaidő"},
    {"part_time", "Részmunkaidő"},
    {"fixed_term", "Határozott idejű"},
    {"indefinite", "Határozatlan idejű"},
    {"expiring", "Lejárati dátummal"},
    {"missing_hr", "Hiányos HR adat"},
    {"absent", "Tartósan távol"},
    {"issue", "Van ellenőrzési tétele"},
};

// ---- Values as template data ------------------------------------------------------------------------

template <class RowT>
Value field_of(const RowT& row, std::string_view name) {
  // Linear search through the mapped fields of the row type; the first field with the name wins.
  for (const RowField<RowT>& field : row_mapping<RowT>().fields) {
    if (field.name == name) return field.get(row);
  }
  // A name the mapping does not know gives a default-constructed Value instead of an error, so a
  // misspelt field in a column map does not stop the page.
  return Value{};
}

// Keeps an absent value apart from an empty one: no text becomes null, while "" stays "". The
// overload for numbers does the same for 0.
json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json optional_json(const std::optional<std::int64_t>& number) {
  return number ? json(*number) : json(nullptr);
}

// Starts from the stored columns and adds the display texts beside them, so the template has both
// the raw status or field name and its readable form. The session is needed for the fingerprint.
json finding_view(Session& db, const DataQualityIssue& finding, std::string_view entity_type) {
  json view = row_view(finding);
  view["fingerprint"] = finding_fingerprint(db, finding);
  view["display_title"] = _issue_title(finding);
  view["display_description"] = _issue_description(finding);
  view["display_reason"] = _issue_reason(finding);
  view["display_action"] = _issue_action(finding);
  view["display_field"] = finding.field_name ? _field_label(*finding.field_name) : "";
  view["display_status"] = _finding_status(finding.status);
  // Exactly "Kritikus" gets the danger class; every other severity is shown as a warning.
  view["severity_class"] = finding.severity == "Kritikus" ? "danger" : "warning";
  // Finding 7 of student 12 gives "/people/student/12/issues/7/status". A finding without an
  // entity id gets 0 in that place.
  view["status_url"] = "/people/" + std::string(entity_type) + "/" +
                       std::to_string(finding.entity_id.value_or(0)) + "/issues/" +
                       std::to_string(finding.id) + "/status";
  return view;
}

// Keeps the order of the findings, and gives an empty array, not null, when there are none.
json findings_view(Session& db, const std::vector<DataQualityIssue>& findings, std::string_view entity_type) {
  json list = json::array();
  for (const DataQualityIssue& finding : findings) list.push_back(finding_view(db, finding, entity_type));
  return list;
}

// The import source's own columns with a readable source name and time added; used for the file
// behind each linked record.
json source_file_view(const ImportSource& source) {
  json view = row_view(source);
  view["display_source"] = _source_label(source.source_key);
  view["display_created_at"] = _format_datetime(source.created_at);
  return view;
}

// Turns the source context into four parts, primary source, links, field values and conflicts,
// plus two flags, so the template need not work out for itself whether there is anything to show.
json source_context_view(const SourceContext& context) {
  json primary = nullptr;
  // Without a primary source the value stays null, and has_sources below relies on exactly that.
  if (const auto& entry = context.primary_source) {
    primary = {{"source_key", entry->source_key},
               {"filename", entry->filename},
               {"row_index", optional_json(entry->row_index)},
               {"match_type", entry->match_type},
               {"display_match", _match_label(entry->match_type)},
               {"education_id", optional_json(entry->education_id)},
               {"display_name", optional_json(entry->display_name)}};
  }
  json links = json::array();
  // Each link carries three things side by side: how the record was matched, the record itself and
  // the file it came from.
  for (const LinkedSourceRow& link : context.links) {
    links.push_back({{"link",
                      {{"id", link.link_id},
                       {"match_type", link.match_type},
                       {"display_match", _match_label(link.match_type)},
                       {"confidence", link.confidence},
                       {"uncertain", link.uncertain}}},
                     {"record", row_view(link.record)},
                     {"source", source_file_view(link.source)},
                     {"record_rows", [&] {
                        // The lambda is called on the spot, which lets the record's raw JSON be
                        // unfolded into label and value rows inside the initializer. An array
                        // keeps their order and any repeated labels.
                        json rows = json::array();
                        for (const JsonRow& row : _json_rows(link.record.raw_data_json))
                          rows.push_back({{"label", row.label}, {"value", row.value}});
                        return rows;
                      }()}});
  }
  json values = json::array();
  // One entry per value and source, so a field given by two sources appears twice here;
  // field_rows_view groups them by field.
  for (const FieldValue& value : context.field_values) {
    json view = row_view(value);
    view["display_source"] = _source_label(value.source_key);
    view["display_field"] = _field_label(value.field_name);
    values.push_back(std::move(view));
  }
  json conflicts = json::array();
  for (const FieldConflict& conflict : context.conflicts) {
    json view = row_view(conflict);
    view["display_field"] = _field_label(conflict.field_name);
    // The conflicting values are stored as JSON text in one column; here they become one row per
    // source with the raw and the normalized value.
    json sources = json::array();
    for (const SourceValue& source : _source_value_rows(conflict.values_json))
      sources.push_back({{"source", source.source}, {"raw", source.raw}, {"normalized", source.normalized}});
    view["source_values"] = std::move(sources);
    conflicts.push_back(std::move(view));
  }
  // primary and links are copied on purpose: has_sources reads both later in the same initializer,
  // and moving them out first would make it false. Field values alone do not count as sources for
  // this flag.
  return {{"primary_source", primary},
          {"links", links},
          {"field_values", values},
          {"conflicts", conflicts},
          {"has_sources", !primary.is_null() || !links.empty()},
          {"has_conflicts", !context.conflicts.empty()}};
}

// An array of pairs and not an object keyed by label, so two entries with the same label, such as
// two phone numbers, both survive in their given order.
json labelled_list(const std::vector<LabelledValue>& entries) {
  json list = json::array();
  for (const LabelledValue& entry : entries) list.push_back({{"label", entry.label}, {"value", entry.value}});
  return list;
}

// One object per contact, without merging. source_row is null when the contact has no row number,
// while the file name is passed on as it is.
json guardian_contacts_view(const std::vector<GuardianContact>& contacts) {
  json list = json::array();
  for (const GuardianContact& contact : contacts) {
    list.push_back({{"name", contact.name},
                    {"relationship", contact.relationship},
                    {"phone", contact.phone},
                    {"email", contact.email},
                    {"addresses", labelled_list(contact.addresses)},
                    {"source_filename", contact.source_filename},
                    {"source_row", optional_json(contact.source_row)}});
  }
  return list;
}

// The lists stay lists for the template; only the file names are also given as one ready text.
json employee_contacts_view(const EmployeeContactDetails& details) {
  return {{"record_count", details.record_count},
          {"addresses", labelled_list(details.addresses)},
          {"emails", labelled_list(details.emails)},
          {"phones", labelled_list(details.phones)},
          {"academic_years", details.academic_years},
          {"sites", details.sites},
          {"source_files", details.source_files},
          {"source_files_text", [&] {
             // The separator is added only when text already holds something: "a.xlsx" and
             // "b.xlsx" become "a.xlsx, b.xlsx", and no files give an empty text.
             std::string text;
             for (const std::string& name : details.source_files) text += (text.empty() ? "" : ", ") + name;
             return text;
           }()}};
}

// The person's fields in the registry's column order, each with its display text and the values the
// sources give for it.
template <class Person>
json field_rows_view(const Person& person, const PersonPages& pages, const SourceContext& context) {
  json rows = json::array();
  // The column map drives the loop, so a column without a value still gets its row. For each
  // column the field values and conflicts of the context are scanned in full, which is acceptable
  // for one person but not for a whole list.
  for (const KirColumn& column : pages.column_map) {
    const Value value = field_of(person, column.field);
    json row = {
        {"field", column.field}, {"label", column.header}, {"text", _field_value(value, column.field)}};
    // Yes/no columns also carry a status. When that is "missing" the text is blanked, so the
    // absence is told by bool_status alone and not a second time by the placeholder text.
    if (column.kind == ValueKind::yes_no) {
      const std::string status = _boolean_status(person, column.field);
      row["bool_status"] = status;
      if (status == "missing") row["text"] = "";
    }
    json sources = json::array();
    // Matched by field name. Several sources may give a value for one field; each gets its own
    // entry, and an absent raw or normalized value becomes an empty text.
    for (const FieldValue& field_value : context.field_values) {
      if (field_value.field_name != column.field) continue;
      sources.push_back({{"source", _source_label(field_value.source_key)},
                         {"raw", field_value.raw_value.value_or("")},
                         {"normalized", field_value.normalized_value.value_or("")}});
    }
    row["sources"] = std::move(sources);
    // One conflict naming this field is enough; further ones do not change the result.
    bool disputed = false;
    for (const FieldConflict& conflict : context.conflicts)
      disputed = disputed || conflict.field_name == column.field;
    row["disputed"] = disputed;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The page script and the module it imports, named in the page itself: the browser fetches both while it
// reads the page instead of learning of the import only when the first has arrived.
json people_page_scripts() { return json::array({{{"src", "js/json_post.js"}}, {{"src", "js/people.js"}}}); }

// ---- Lists ------------------------------------------------------------------------------------------

QueryParams without_keys(const QueryParams& params, std::initializer_list<std::string_view> keys) {
  // Drops every occurrence of the named keys and keeps the others in order, repeated ones
  // included. Link builders call it before appending their own value, because appending alone
  // would leave the old and the new value in the same query.
  QueryParams out;
  for (const auto& [key, value] : params) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) out.emplace_back(key, value);
  }
  return out;
}

// Adds no bare "?" when there are no parameters. The path must not contain a query of its own,
// since the "?" is added without looking for one.
std::string with_query(std::string_view path, const QueryParams& params) {
  const std::string query = encode_query(params);
  return query.empty() ? std::string(path) : std::string(path) + "?" + query;
}

template <std::size_t N>
json columns_view(const std::array<ListColumnChoice, N>& columns, const PersonPages& pages,
                  const QueryParams& params, const PersonFilters& filters) {
  // sort and dir are replaced below. page goes because a page number means nothing after
  // reordering, and the export_log and toast keys because they belong to one answer and would
  // repeat its message.
  const QueryParams base = without_keys(params, {"sort", "dir", "page", "export_log", "toast", "toast_type"});
  // As the lists read it: absent or empty is the default column, blanks only name none.
  const auto raw_sort = filters.find("sort");
  const std::string sort(
      raw_sort == filters.end() || raw_sort->second.empty() ? "full_name" : trim_space(raw_sort->second));
  // Only the exact value "desc" counts as descending; an absent or unknown direction is ascending.
  const bool descending = filter_value(filters, "dir") == "desc";
  json list = json::array();
  // The link of the sorted column turns its direction round, the others start ascending. With the
  // list sorted by full_name ascending, the full_name link carries dir=desc; once descending, it
  // carries dir=asc again.
  for (const ListColumnChoice& column : columns) {
    const bool sorted = sort == column.field;
    QueryParams link = base;
    link.emplace_back("sort", std::string(column.field));
    link.emplace_back("dir", sorted && !descending ? "desc" : "asc");
    list.push_back({{"field", column.field},
                    {"title", column.title},
                    {"shown_by_default", column.shown_by_default},
                    {"sort_href", with_query(pages.list_path, link)},
                    {"is_sorted", sorted},
                    {"sort_mark", sorted ? (descending ? "▼" : "▲") : ""},
                    {"aria_sort", sorted ? (descending ? "descending" : "ascending") : "none"}});
  }
  return list;
}

// Field and title only: unlike the columns of columns_view, these get no sort link and no mark.
template <std::size_t N>
json plain_columns_view(const std::array<ListColumn, N>& columns) {
  json list = json::array();
  for (const ListColumn& column : columns) list.push_back({{"field", column.field}, {"title", column.title}});
  return list;
}

json quick_filters_view(std::span<const QuickFilter> quick_filters, const PersonPages& pages,
                        const QueryParams& params, const PersonFilters& filters) {
  // The sort order and the other filters survive a change of quick filter, the page number does
  // not: "sort=full_name&quick=sni&page=3" gives the "btmn" choice the query
  // "sort=full_name&quick=btmn".
  const QueryParams base = without_keys(params, {"quick", "page", "export_log", "toast", "toast_type"});
  const std::string current = filter_value(filters, "quick").value_or("");
  json list = json::array();
  // "Mind" clears the quick filter: its link is the base without the key, and it is current only
  // when the value is absent or empty. An unknown value therefore marks no choice at all.
  list.push_back({{"value", ""},
                  {"label", "Mind"},
                  {"href", with_query(pages.list_path, base)},
                  {"is_current", current.empty()}});
  for (const QuickFilter& quick : quick_filters) {
    QueryParams link = base;
    link.emplace_back("quick", std::string(quick.value));
    list.push_back({{"value", quick.value},
                    {"label", quick.label},
                    {"href", with_query(pages.list_path, link)},
                    {"is_current", current == quick.value}});
  }
  return list;
}

// The values of the filter form's fields, with the choice lists marked.
json filter_form_view(const PersonFilters& filters) {
  json form = json::object();
  // The filters are copied first, so the option lists added below win if a request parameter
  // happens to have the same name as one of them.
  for (const auto& [key, value] : filters) form[key] = value;
  const std::string issue = filter_value(filters, "issue").value_or("");
  form["issue_options"] = json::array({{{"value", ""}, {"label", "Mindegy"}, {"selected", issue.empty()}},
                                       {{"value", "yes"}, {"label", "Van"}, {"selected", issue == "yes"}},
                                       {{"value", "no"}, {"label", "Nincs"}, {"selected", issue == "no"}}});
  // These flags use the values "igen" and "nem", whereas the issue filter above uses "yes" and
  // "no". Both compare exactly, so a value from the other pair selects nothing.
  auto flag_options = [&](std::string_view key) {
    const std::string value = filter_value(filters, key).value_or("");
    return json::array({{{"value", ""}, {"label", "Mindegy"}, {"selected", value.empty()}},
                        {{"value", "igen"}, {"label", "Igen"}, {"selected", value == "igen"}},
                        {{"value", "nem"}, {"label", "Nem"}, {"selected", value == "nem"}}});
  };
  // Holds the flags of both pages, so the student form data also has is_leader_options. A new flag
  // field in a form needs its key here to get its choices.
  for (std::string_view key :
       {"is_sni", "is_btmn", "individual_work_schedule", "guest_student", "is_leader", "is_deputy_leader"})
    form[std::string(key) + "_options"] = flag_options(key);
  return form;
}

// Shared body of both list pages: reads the filtered people, cuts out the requested page, looks up
// issue counts and classes for that page alone, renders the template and finally writes the rows
// into the rendered body. Person is named by the caller and has to be the type that read returns;
// the column counts are deduced.
template <class Person, std::size_t N, std::size_t O>
Response person_list(const Request& request, RequestContext& context, const PersonPages& pages,
                     std::vector<Person> (*read)(Session&, const PersonFilters&, StoredRow),
                     const std::array<ListColumnChoice, N>& columns,
                     const std::array<ListColumn, O>& optional, std::span<const QuickFilter> quick_filters) {
  Session& db = context.db();
  const PageRequest page_request = request.page();
  const QueryParams params = _params_dict(page_request);
  PersonFilters filters = person_filters(params);
  std::optional<ExportLog> export_result;
  // export_log refers to a finished export and does not narrow the list. It is taken out of the
  // filters before the people are read and the filter views are built. params still contains it,
  // which is why the links below strip it themselves.
  if (const auto log = filters.find("export_log"); log != filters.end()) {
    export_result = _export_result_log(db, log->second, pages.export_type);
    filters.erase(log);
  }

  // Reads all matching people, since the total for the pagination is the size of this vector; the
  // page is cut from it in memory.
  const std::vector<Person> people = read(db, filters, StoredRow::left_out);
  PaginationOptions options;
  options.label = pages.row_label;
  options.default_size = 25;
  options.sizes = {25, 50, 100};
  options.allow_all = true;
  // The page is a view into the list: copying thousands of persons for the "all" size costs more than
  // reading them.
  const PaginationState state =
      _pagination_state(page_request, static_cast<std::int64_t>(people.size()), options);
  // Both ends are clamped, so the span stays inside the vector even when the offset lies past its
  // end. With 60 people, size 25 and offset 50, first is 50 and the span has min(25, 10) = 10
  // entries. An empty list gives an empty span.
  const std::size_t first = std::min(people.size(), static_cast<std::size_t>(state.offset));
  const std::size_t count = state.is_all ? people.size() : static_cast<std::size_t>(state.page_size);
  // Points into people, so that vector must not be changed or moved from until the rows have been
  // written at the end.
  const std::span<const Person> page_rows(people.data() + first, std::min(count, people.size() - first));

  // Only the ids on this page are collected, which keeps the lookups below proportional to the
  // page and not to the whole list.
  std::vector<std::int64_t> ids;
  ids.reserve(page_rows.size());
  for (const Person& person : page_rows) ids.push_back(person.id);
  const auto issue_counts = _issue_counts_for(db, pages.entity_type, ids);
  // Stays empty for employees, but is still handed to the row writer so that both kinds take the
  // same path.
  std::map<std::int64_t, std::string> class_names;
  if (pages.kind == PersonKind::student) class_names = _class_names_for(db, ids);

  // These counts take no filters. own_count therefore lets the template tell a database without
  // such people from a filter that matched nobody.
  const PeopleCounts counts = people_counts(db);
  const std::int64_t own_count = pages.kind == PersonKind::student ? counts.students : counts.employees;
  // The form's further fields: the panel is open when one of them is in use.
  static constexpr std::string_view kMoreFilterKeys[] = {"relationship_status",
                                                         "gender",
                                                         "birth_year",
                                                         "age_min",
                                                         "age_max",
                                                         "is_sni",
                                                         "individual_work_schedule",
                                                         "guest_student",
                                                         "job_category",
                                                         "job_title",
                                                         "employment_status",
                                                         "weekly_hours_min",
                                                         "weekly_hours_max",
                                                         "is_leader"};
  // Keys of both pages are tested together; a key the current page does not use simply has no
  // value in an ordinary request.
  bool more_filters_active = false;
  for (std::string_view key : kMoreFilterKeys)
    more_filters_active = more_filters_active || filter_value(filters, key);
  bool filters_active = false;
  for (std::string_view key : pages.active_filter_keys)
    filters_active = filters_active || filter_value(filters, key);

  // The links differ in what they keep. export_return_url drops only export_log; the return
  // address after a deletion also drops the toast keys but keeps page, so the user comes back to
  // the same page; the export link drops page too.
  const QueryParams filter_params = without_keys(params, {"export_log"});
  const std::string return_to =
      with_query(pages.list_path, without_keys(params, {"export_log", "toast", "toast_type"}));
  const QueryParams export_params = without_keys(params, {"export_log", "toast", "toast_type", "page"});

  json filters_view = json::object();
  for (const auto& [key, value] : filters) filters_view[key] = value;
  // Null tells the template that there is no export result to announce.
  json export_view = nullptr;
  if (export_result) {
    export_view = row_view(*export_result);
    export_view["display_created_at"] = _format_datetime(export_result->created_at);
  }

  // Whether the page has persons is all the template asks of its rows: the rows themselves, their error
  // counts and classes are written into the page below, and each of the thousands of them held here would
  // be copied into the page context and converted for the renderer.
  const json extra = {
      {"rows", !page_rows.empty()},
      {"rows_marker", kRowsMarker},
      {"later_rows_marker", kLaterRowsMarker},
      {"head_styles", people_list_style(columns, pages.kind == PersonKind::student)},
      {"columns", columns_view(columns, pages, params, filters)},
      {"optional_columns", plain_columns_view(optional)},
      {"filters", filters_view},
      {"filter_form", filter_form_view(filters)},
      {"quick_filters", quick_filters_view(quick_filters, pages, params, filters)},
      {"pagination", pagination_view(state)},
      {"counts", {{"students", counts.students}, {"employees", counts.employees}}},
      {"source_data_available", own_count > 0},
      {"filters_active", filters_active},
      {"more_filters_active", more_filters_active},
      {"export_result", export_view},
      {"export_return_url", with_query(pages.list_path, filter_params)},
      {"export_url", with_query(pages.export_path, export_params)},
      {"list_path", pages.list_path},
      {"delete_return_to", return_to},
      {"hidden_sort", filter_value(filters, "sort").value_or("")},
      {"hidden_dir", filter_value(filters, "dir").value_or("")},
      {"hidden_page_size", filter_value(filters, "page_size").value_or("")},
      {"is_students", pages.kind == PersonKind::student},
      {"hide_page_actions", true},
      {"page_scripts", people_page_scripts()},
  };
  // The list's rows, then the block of its later rows, are written into the finished page (html_rows.h).
  Response response = context.page(request, std::string(pages.template_dir) + "/list.html", pages.active,
                                   pages.list_title, extra);
  // Holds pointers to issue_counts and class_names, which are locals here; the context must not be
  // kept beyond this call.
  const PeopleListRowsContext row_context{pages.list_path, pages.kind == PersonKind::student, &issue_counts,
                                          &class_names, context.list_display_texts()};
  // Runs last because it works on the rendered body, into which the template has put the markers
  // passed in extra. The span is built explicitly since an array would not be converted during
  // template argument deduction.
  response.body =
      people_list_page(response.body, page_rows, std::span<const ListColumnChoice>(columns), row_context);
  return response;
}

// ---- Detail page and modal -----------------------------------------------------------------------------

template <class Person>
json person_detail_extra(Session& db, const PersonPages& pages, std::int64_t id) {
  // The lookup may find nothing. That is not an error here: the result then has a null row, and
  // the callers still render their template with it.
  const std::optional<Row> found =
      db.get(require_table(pages.kind == PersonKind::student ? "students" : "employees"), id);
  // Defaults that hold for an unknown id as well, so the template can read these keys in both
  // cases.
  json extra = {{"row", nullptr},
                {"class_name", ""},
                {"issues", json::array()},
                {"ignored_issues", json::array()},
                {"list_path", pages.list_path},
                {"is_students", pages.kind == PersonKind::student}};
  // Read before the check for the person, so findings recorded under this id are shown even when
  // its row no longer exists.
  const auto [open, ignored] = _split_finding_statuses(person_findings(db, pages.entity_type, id));
  extra["issues"] = findings_view(db, open, pages.entity_type);
  extra["ignored_issues"] = findings_view(db, ignored, pages.entity_type);
  // A text and not a number: empty when nothing is open, "3" for three open findings, so the
  // template can print it as it is.
  extra["open_issue_count"] = open.empty() ? "" : std::to_string(open.size());
  extra["has_ignored_issues"] = !ignored.empty();
  // From here on the person exists. field_rows, source_context, the contacts and delete_action are
  // set only below, so code that uses them has to check that row is an object first.
  if (!found) return extra;
  const Person person = from_row<Person>(found->values());
  json row = row_view(person);
  // Added beside the stored columns as the heading name, with "Névtelen" as the text for a missing
  // one.
  row["_name"] = _format_missing(field_of(person, "full_name"), "Névtelen");
  extra["row"] = std::move(row);
  if (pages.kind == PersonKind::student) {
    // The lookup takes a list of ids, as the list page needs, so a single id is wrapped in an
    // array of one. A student without a class has no entry, and class_name keeps its empty
    // default.
    const std::int64_t ids[] = {id};
    const auto names = _class_names_for(db, ids);
    if (const auto name = names.find(id); name != names.end()) extra["class_name"] = name->second;
  }
  const SourceContext sources = source_context_for_entity(db, pages.entity_type, id);
  extra["field_rows"] = field_rows_view(person, pages, sources);
  extra["source_context"] = source_context_view(sources);
  // Exactly one of the two contact keys is set, depending on the kind.
  if (pages.kind == PersonKind::student) {
    extra["guardian_contacts"] = guardian_contacts_view(guardian_contacts_for_student(db, id));
  } else {
    extra["employee_contact_details"] = employee_contacts_view(employee_contact_details_for_employee(db, id));
  }
  // Without a return address; person_detail appends one, while person_modal leaves the path as it
  // is.
  extra["delete_action"] = std::string(pages.list_path) + "/" + std::to_string(id) + "/delete";
  return extra;
}

// substr cuts at the end of the text, so a text shorter than the prefix simply compares unequal.
bool begins_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

template <class Person>
Response person_detail(const Request& request, RequestContext& context, const PersonPages& pages) {
  // A missing id becomes 0 and goes through the same lookup as any other id, ending in the page
  // without a person if no such row exists.
  const std::int64_t id = request.id_param(std::string(pages.entity_type) + "_id").value_or(0);
  json extra = person_detail_extra<Person>(context.db(), pages, id);
  const std::string return_to = request.query_param("return_to").value_or("");
  // A return address that does not start with the list path, or none at all, is replaced by the
  // plain list.
  extra["return_to"] = begins_with(return_to, pages.list_path) ? return_to : std::string(pages.list_path);
  // delete_action exists only when the person was found; reading it as a string otherwise would
  // throw. The return address is encoded because it may hold a query itself: the "&" in
  // "/students?q=a&page=2" would otherwise end the parameter early.
  if (extra["row"].is_object()) {
    extra["delete_action"] = extra["delete_action"].get<std::string>() +
                             "?return_to=" + form_encode(extra["return_to"].get<std::string>());
  }
  extra["hide_page_actions"] = true;
  extra["page_scripts"] = people_page_scripts();
  return context.page(request, std::string(pages.template_dir) + "/detail.html", pages.active,
                      pages.detail_title, extra);
}

// The modal is a fragment that the list's script puts into its dialog: the page context without the
// layout around it.
template <class Person>
Response person_modal(const Request& request, RequestContext& context, const PersonPages& pages) {
  const std::int64_t id = request.id_param(std::string(pages.entity_type) + "_id").value_or(0);
  json extra = person_detail_extra<Person>(context.db(), pages, id);
  // Set for the modal alone; the detail page does not pass this key.
  extra["issues_first"] = true;
  // Supplies the database values of the page context, and has to live until _context has returned.
  DatabasePageContextSources sources(context.db());
  const json view = _context(request.page(), sources, pages.active, pages.detail_title, extra);
  return Response::html(context.templates().render(std::string(pages.template_dir) + "/modal.html", view));
}

Response person_delete(const Request& request, RequestContext& context, const PersonPages& pages) {
  const std::int64_t id = request.id_param(std::string(pages.entity_type) + "_id").value_or(0);
  // False when no person was deleted; it decides between the success and the warning toast below,
  // while the target is the same.
  const bool deleted = _delete_person_record(context.db(), pages.kind, id);
  const std::string return_to = request.query_param("return_to").value_or("");
  const std::string list_query = std::string(pages.list_path) + "?";
  // Narrower than a plain prefix test: "/students" and "/students?page=2" are accepted,
  // "/students/12" is not, as that could lead back to the page of the person just deleted.
  // Everything else goes to the plain list.
  const std::string target = return_to == pages.list_path || begins_with(return_to, list_query)
                                 ? return_to
                                 : std::string(pages.list_path);
  return Response::redirect(deleted ? with_toast(target, pages.deleted_toast, "success")
                                    : with_toast(target, pages.not_found_toast, "warning"));
}

// The handlers from here on bind the shared templates to one kind: the row type, the page
// constants and, for lists, the reader and the columns. These have to belong together, as the
// compiler cannot notice student pages paired with the Employee type.
Response students(const Request& request, RequestContext& context) {
  return person_list<Student>(request, context, kStudentPages, get_students, STUDENT_LIST_COLUMNS,
                              STUDENT_OPTIONAL_COLUMNS, kStudentQuickFilters);
}
Response employees(const Request& request, RequestContext& context) {
  return person_list<Employee>(request, context, kEmployeePages, get_employees, EMPLOYEE_LIST_COLUMNS,
                               EMPLOYEE_OPTIONAL_COLUMNS, kEmployeeQuickFilters);
}
Response student_detail(const Request& request, RequestContext& context) {
  return person_detail<Student>(request, context, kStudentPages);
}
Response employee_detail(const Request& request, RequestContext& context) {
  return person_detail<Employee>(request, context, kEmployeePages);
}
Response student_modal(const Request& request, RequestContext& context) {
  return person_modal<Student>(request, context, kStudentPages);
}
Response employee_modal(const Request& request, RequestContext& context) {
  return person_modal<Employee>(request, context, kEmployeePages);
}
// Deletion needs no row type; the kind inside the page constants is enough to choose the record.
Response student_delete(const Request& request, RequestContext& context) {
  return person_delete(request, context, kStudentPages);
}
Response employee_delete(const Request& request, RequestContext& context) {
  return person_delete(request, context, kEmployeePages);
}

// ---- Quick search ---------------------------------------------------------------------------------------

template <class Person>
nlohmann::ordered_json person_hits(const std::vector<Person>& people, std::string_view kind_label,
                                   std::string_view list_path) {
  // The ordered variant writes the keys in the order they are inserted, whereas plain json would
  // sort them by name.
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
  for (const Person& person : people) {
    // An absent and an empty name are treated alike, so both show "Ismeretlen" as the title.
    const std::string name = person.full_name.value_or("");
    const std::string education_id = person.education_id.value_or("");
    // The hit leads to the list searched for the education id, not to the detail page: "123" gives
    // "/students?q=123".
    hits.push_back({{"id", person.id},
                    {"title", name.empty() ? "Ismeretlen" : name},
                    {"subtitle", std::string(kind_label) + " · oktatási azonosító: " + education_id},
                    {"url", std::string(list_path) + "?q=" + education_id}});
  }
  return hits;
}

// Answers the search box with four groups of hits. An absent q is searched as an empty text;
// quick_search decides what that finds.
Response api_search(const Request& request, RequestContext& context) {
  const QuickSearchResult result = quick_search(context.db(), request.query_param("q").value_or(""));
  nlohmann::ordered_json imports = nlohmann::ordered_json::array();
  // Every import hit links to the common imports page; only the id tells the batches apart.
  for (const ImportBatch& batch : result.imports) {
    imports.push_back({{"id", batch.id},
                       {"title", _source_label(batch.export_type)},
                       {"subtitle", "Importforrás · " + batch.status},
                       {"url", "/imports"}});
  }
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  // Shortcuts carry an icon and no id, unlike the other groups.
  for (const SearchShortcut& shortcut : result.commands) {
    commands.push_back({{"title", shortcut.title},
                        {"subtitle", shortcut.subtitle},
                        {"url", shortcut.url},
                        {"icon", shortcut.icon}});
  }
  // All four keys are present even when a group is empty, in which case it is an empty array, so
  // the page script can go through each without checking for it.
  nlohmann::ordered_json answer;
  answer["students"] = person_hits(result.students, "Tanuló", "/students");
  answer["employees"] = person_hits(result.employees, "Alkalmazott", "/employees");
  answer["imports"] = std::move(imports);
  answer["commands"] = std::move(commands);
  return Response::json(answer);
}

}  // namespace

// The placeholder names have to equal entity_type plus "_id"; with another name the handlers would
// find no id and fall back to 0. Deletion is registered for POST alone, so merely opening its
// address does not remove a person.
void register_people_routes(RouteTable& table) {
  table.add(Method::get, "/students", students);
  table.add(Method::get, "/students/{student_id}", student_detail);
  table.add(Method::get, "/students/{student_id}/modal", student_modal);
  table.add(Method::post, "/students/{student_id}/delete", student_delete);
  table.add(Method::get, "/employees", employees);
  table.add(Method::get, "/employees/{employee_id}", employee_detail);
  table.add(Method::get, "/employees/{employee_id}/modal", employee_modal);
  table.add(Method::post, "/employees/{employee_id}/delete", employee_delete);
  table.add(Method::get, "/api/search", api_search);
}

}  // namespace dorvas
