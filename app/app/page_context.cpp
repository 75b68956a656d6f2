/*
 * Assembles the JSON objects that pages are rendered from. A normal page starts with the request
 * and the fixed product texts, then the sources add their groups, the query supplies messages and
 * dialog values, and the route's `extra` is laid over the result. The layout values are derived
 * last, because they read what all earlier steps left in the context. The authentication pages get
 * a smaller object without sources or layout, and paging state is converted separately.
 */
#include "app/app/page_context.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/app/navigation.h"
#include "app/app/redirect.h"
#include "app/core/config.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// An absent parameter and one made of blanks both give an empty string, so callers need to test
// only for empty.
std::string query_trimmed(const PageRequest& request, std::string_view key) {
  return std::string(trim_space(query_value(request.query, key).value_or("")));
}

json menu_items_view() {
  json items = json::array();
  for (const MenuItem& item : MENU_ITEMS) {
    items.push_back({{"key", item.key}, {"label", item.label}, {"path", item.path}});
  }
  return items;
}

json navigation_view() {
  json items = json::array();
  for (const NavigationItem& item : navigation_items()) {
    // A row without an address keeps `href` as null here; layout_view later turns that null into
    // an empty string.
    items.push_back({{"key", item.key},
                     {"label", item.label},
                     {"href", item.href ? json(*item.href) : json(nullptr)},
                     {"state", navigation_state_name(item.state)},
                     {"explanation", item.explanation}});
  }
  return items;
}

// The example name of the new-timetable dialog names the selected school year (else the first one the
// setup offers), so the example fits the year the timetable is made for.
std::string new_timetable_example_name(const json& context) {
  // This fallback stays when the workspace is missing or null, or when its label is not text or is
  // blank. A label of "2025/2026" gives "pl. 2025/2026 őszi órarend". The school-year group must
  // already be in the context when this runs.
  std::string year(DEFAULT_SCHOOL_YEARS.front());
  if (const auto selected = context.find("school_year_workspace");
      selected != context.end() && selected->is_object()) {
    if (const auto label = selected->find("school_year"); label != selected->end() && label->is_string()) {
      if (const std::string text(trim_space(label->get<std::string>())); !text.empty()) year = text;
    }
  }
  return "pl. " + year + " őszi órarend";
}

bool is_person_page(std::string_view active) { return active == "students" || active == "employees"; }
bool is_timetable_page(std::string_view active) { return active == "timetable" || active == "ttf"; }

// The route passes a `row` whose id is present and not empty.
const json* row_id_of(const json& extra) {
  if (!extra.is_object()) return nullptr;
  const auto row = extra.find("row");
  if (row == extra.end() || !row->is_object()) return nullptr;
  const auto id = row->find("id");
  // Only null and the empty string count as a missing id; a numeric id passes whatever its value,
  // 0 included.
  if (id == row->end() || id->is_null() || (id->is_string() && id->get_ref<const std::string&>().empty())) {
    return nullptr;
  }
  // The pointer leads into the caller's `extra`, so it is valid only while that object lives
  // unchanged.
  return &*id;
}

// A missing key, a null and a value of another type all read as "", so a caller can chain this
// onto member_or_null without checking whether the group was provided.
std::string text_or_empty(const json& object, std::string_view key) {
  if (!object.is_object()) return "";
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

// The result refers either into `object` or to one static null, so nothing is copied and a lookup
// on a missing group is harmless. The static keeps that null alive after the return; `object`
// itself must outlive the use of the reference.
const json& member_or_null(const json& object, std::string_view key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

// Without a query the path stands alone, with no trailing "?"; otherwise the result looks like
// "/students?page=2".
std::string return_address(const PageRequest& request) {
  const std::string query = encode_query(request.query);
  return query.empty() ? request.path : request.path + "?" + query;
}

// "error" and "danger" are two names for the same kind, here and in the `sticky` flag of
// layout_view. Every type not listed, "info" among them, gets the last title.
std::string_view toast_title(std::string_view type) {
  if (type == "success") return "Kész";
  if (type == "warning") return "Figyelem";
  if (type == "error" || type == "danger") return "Hiba";
  return "Tájékoztatás";
}

json school_year_chooser(const json& context, const std::string& return_to) {
  const json& rows = member_or_null(context, "school_year_workspace_rows");
  if (!rows.is_array()) return false;  // the group was not provided: no chooser
  const json& selected = member_or_null(context, "school_year_workspace");
  // `selected` may be null when no year is chosen. value() throws on anything but an object, hence
  // the is_object() test before it; a workspace without `setup_completed` counts as still in
  // setup.
  json view = {{"selected_label", text_or_empty(selected, "school_year")},
               {"selected_in_setup", selected.is_object() && !selected.value("setup_completed", false)},
               {"has_rows", !rows.empty()},
               {"rows", json::array()}};
  for (const json& row : rows) {
    const json& workspace = member_or_null(row, "workspace");
    const json& id = member_or_null(workspace, "id");
    // The id becomes part of the action address (7 gives "/school-years/7/select"), so a row
    // without an integer id is left out. Passing this test also proves that the row and its
    // workspace are objects, which the value() calls below rely on.
    if (!id.is_number_integer()) continue;
    view["rows"].push_back({{"id", id},
                            {"label", text_or_empty(workspace, "school_year")},
                            {"state_label", text_or_empty(row, "state_label")},
                            {"is_selected", row.value("is_selected", false)},
                            {"is_current", row.value("is_current", false)},
                            {"in_setup", !workspace.value("setup_completed", false)},
                            {"action", "/school-years/" + std::to_string(id.get<std::int64_t>()) + "/select"},
                            {"return_to", return_to}});
  }
  return view;
}

// The values the shared layout shows, derived from the finished context.
json layout_view(const json& context, const PageRequest& request) {
  // Read from the context rather than passed in, so that a route which overrides `active` through
  // `extra` also moves the highlighted menu row.
  const std::string active = text_or_empty(context, "active");
  const std::string return_to = return_address(request);
  json navigation = json::array();
  // A missing list reads as null, and looping over a null runs zero times, which leaves the menu
  // empty.
  for (const json& item : member_or_null(context, "navigation_items")) {
    const std::string key = text_or_empty(item, "key");
    navigation.push_back({{"key", key},
                          {"label", text_or_empty(item, "label")},
                          {"href", text_or_empty(item, "href")},
                          {"explanation", text_or_empty(item, "explanation")},
                          {"is_deferred", text_or_empty(item, "state") == "deferred"},
                          {"is_active", key == active}});
  }
  json layout = {{"navigation", navigation}, {"return_to", return_to}};

  const std::string message = text_or_empty(context, "toast_message");
  // An absent toast is `false` rather than an object with empty fields, so one test of the value
  // itself decides whether there is anything to show.
  if (message.empty()) {
    layout["toast"] = false;
  } else {
    const std::string type = text_or_empty(context, "toast_type");
    layout["toast"] = {{"message", message},
                       {"type", type},
                       {"title", toast_title(type)},
                       {"sticky", type == "error" || type == "danger"}};
  }

  // The code alone decides whether the error appears: _context fills in the title and message on
  // every page, even when there is no error.
  if (text_or_empty(context, "workspace_error").empty()) {
    layout["workspace_error"] = false;
  } else {
    layout["workspace_error"] = {{"title", text_or_empty(context, "workspace_error_title")},
                                 {"message", text_or_empty(context, "workspace_error_message")}};
  }
  // The wizard is no page to come back to after a switch: it belongs to the year being set up. Without a
  // return address the switch goes where the guards send the chosen year (a finished one: its dashboard).
  const bool wizard = request.path == "/setup" || request.path.starts_with("/setup/");
  // Only the chooser's rows get the dashboard address; `layout["return_to"]` keeps the wizard's
  // own address.
  layout["school_year"] = school_year_chooser(context, wizard ? std::string("/dashboard") : return_to);
  return layout;
}

}  // namespace

json request_view(const PageRequest& request) {
  // Starts as an object so that a request without parameters gives {} and not null.
  json params = json::object();
  for (const auto& [key, value] : _params_dict(request)) params[key] = value;
  return {{"path", request.path}, {"query_string", encode_query(request.query)}, {"params", params}};
}

std::string toast_message_of(const PageRequest& request) { return query_trimmed(request, "toast"); }

std::string toast_type_of(const PageRequest& request) {
  // A missing type means success, but a given type that is not in TOAST_TYPES becomes "info".
  // Blanks and letter case are removed before the lookup, so " ERROR " is looked up as "error".
  const auto given = query_value(request.query, "toast_type");
  if (!given) return "success";
  const std::string type = lower_case(trim_space(*given));
  const bool known = std::find(std::begin(TOAST_TYPES), std::end(TOAST_TYPES), type) != std::end(TOAST_TYPES);
  return known ? type : "info";
}

json _context(const PageRequest& request, PageContextSources& sources, std::string_view active,
              std::string_view title, const json& extra, bool kirstat_pdf_assistant) {
  json context = {{"request", request_view(request)},
                  {"active", active},
                  {"title", title},
                  {"menu_items", menu_items_view()},
                  {"navigation_items", navigation_view()},
                  {"app_version", APP_VERSION},
                  {"product_name", PRODUCT_NAME},
                  {"product_subtitle", PRODUCT_SUBTITLE},
                  {"product_short_subtitle", PRODUCT_SHORT_SUBTITLE},
                  {"slogan", SLOGAN},
                  {"enable_kirstat_pdf_assistant", kirstat_pdf_assistant}};
  // The sources write straight into the context. They have to run before the timetable block,
  // whose example name reads the selected school year, and before layout_view, which reads the
  // year rows. Keys assigned further down replace the same keys set by a source.
  sources.add_settings(context);
  sources.add_import_state(context);
  sources.add_backup_status(context);
  sources.add_school_year(context);

  const std::string workspace_error = query_value(request.query, "workspace_error").value_or("");
  context["workspace_error"] = workspace_error;
  const bool setup_incomplete = workspace_error == "WORKSPACE_SETUP_INCOMPLETE";
  // Any code other than the setup one gets the general title and message, so an unknown code still
  // shows a readable text.
  context["workspace_error_title"] =
      setup_incomplete ? WORKSPACE_SETUP_INCOMPLETE_TITLE : WORKSPACE_ERROR_TITLE;
  context["workspace_error_message"] =
      setup_incomplete ? WORKSPACE_SETUP_INCOMPLETE_MESSAGE : WORKSPACE_ERROR_MESSAGE;
  context["toast_message"] = toast_message_of(request);
  context["toast_type"] = toast_type_of(request);

  if (is_timetable_page(active)) {
    sources.add_timetable_projects(context, request);
    context["timetable_workspace_cancel_url"] = TIMETABLE_WORKSPACE_CANCEL_URL;
    context["timetable_create_error"] = query_trimmed(request, "timetable_create_error");
    context["timetable_create_name"] = query_trimmed(request, "timetable_create_name");
    context["timetable_create_placeholder"] = new_timetable_example_name(context);
    // Exactly "1" opens the dialog; an absent parameter or another value leaves it closed.
    context["open_new_timetable_dialog"] = query_value(request.query, "new_timetable") == "1";
    const std::string mode = query_trimmed(request, "timetable_create_mode");
    // An unrecognised or missing mode falls back to "manual_empty", so the text from the query
    // never reaches the context unless it is one of these three.
    const bool known_mode = mode == "manual_empty" || mode == "kreta_imports" || mode == "existing_export";
    context["timetable_create_mode"] = known_mode ? mode : "manual_empty";
  }

  // A route that brings its own `source_context` skips the lookup. Pages without a row id, such as
  // a list, skip it as well.
  if (is_person_page(active) && !(extra.is_object() && extra.contains("source_context"))) {
    if (const json* row_id = row_id_of(extra)) {
      // is_person_page has admitted only "students" and "employees", so whatever is not the first
      // is an employee.
      sources.add_person_sources(context, active == "students" ? "student" : "employee", *row_id);
    }
  }

  // The route has the last word: its values replace whole top-level keys and are not merged into
  // nested objects. A null `extra` changes nothing.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) context[key] = value;
  }
  // Must stay after the merge, so that a toast or title set by the route reaches the layout too. A
  // route that passes its own `layout` keeps it untouched.
  if (!(extra.is_object() && extra.contains("layout"))) context["layout"] = layout_view(context, request);
  return context;
}

json _auth_context(const PageRequest& request, std::string_view mode, const json& extra) {
  // `auth_mode` holds a single member named after the mode: "login" gives {"login": true}, so a
  // mode can be tested by key without comparing texts.
  json context = {{"request", request_view(request)},     {"mode", mode},
                  {"app_version", APP_VERSION},           {"product_name", PRODUCT_NAME},
                  {"product_subtitle", PRODUCT_SUBTITLE}, {"auth_mode", {{std::string(mode), true}}}};
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) context[key] = value;
  }
  return context;
}

json pagination_view(const PaginationState& state) {
  json options = json::array();
  for (const PageSizeOption& option : state.page_size_options) {
    // The current option is found by comparing its value with the state's `page_size_value`, so
    // the two must be spelled alike for one to be marked.
    options.push_back({{"value", option.value},
                       {"label", option.label},
                       {"href", option.href},
                       {"is_current", option.value == state.page_size_value}});
  }
  // The numbers and addresses are copied as the state holds them. Only `has_rows` is worked out
  // here, from the total and not from the rows of the current page.
  return {{"total", state.total},
          {"label", state.label},
          {"page", state.page},
          {"page_size", state.page_size},
          {"page_size_value", state.page_size_value},
          {"offset", state.offset},
          {"page_count", state.page_count},
          {"start", state.start},
          {"end", state.end},
          {"is_all", state.is_all},
          {"has_previous", state.has_previous},
          {"has_next", state.has_next},
          {"first_href", state.first_href},
          {"previous_href", state.previous_href},
          {"next_href", state.next_href},
          {"last_href", state.last_href},
          {"page_size_options", options},
          {"has_rows", state.total > 0}};
}

}  // namespace dorvas
