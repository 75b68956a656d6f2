// The server-rendered timetable pages: subject distribution, lesson cards, the weekly editor, the print
// sheets, the master data with the editing settings, and the daily, three-day and weekly overviews.
//
// The pages change no timetable data. The editor, print and overview pages store the view date the user
// asked for (the one write of a GET here); the shell's school-year error handling answers a refused read
// or write check. Grids, card panels, the card table and the print sheets are written in C++
// (timetable/page_markup.h) and joined to the rendered page in one step.

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <unordered_map>

#include "app/app/display_json.h"
#include "app/app/html_rows.h"
#include "app/app/page_context.h"
#include "app/app/page_request.h"
#include "app/app/pagination.h"
#include "app/app/redirect.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/app/template_rows.h"
#include "app/app/timetable/lesson_card_payloads.h"
#include "app/app/timetable/lesson_card_table.h"
#include "app/app/timetable/page_helpers.h"
#include "app/app/timetable/page_markup.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/timetable/cards/card_bundles.h"
#include "app/services/timetable/cards/lesson_cards.h"
#include "app/services/timetable/cards/unplaced_cards.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/imports/ttf_import.h"
#include "app/services/timetable/project_upkeep/manual_master_data.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/targets/master_data.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/target_lookups.h"
#include "app/services/timetable/views/daily_overview.h"
#include "app/services/timetable/views/printable_timetable.h"
#include "app/services/timetable/views/weekly_overview.h"
#include "app/services/timetable/vocabulary/school_year_validity.h"
#include "app/services/timetable/vocabulary/target_labels.h"
#include "app/services/timetable/vocabulary/vocabulary.h"

namespace dorvas {
namespace {

using nlohmann::json;

// The editor and the overview send the browser here when not_ready holds for the active project;
// the other pages of the file have no such check.
constexpr std::string_view kPreparationSources = "/timetable/preparation#timetable-project-sources";
// Target for links from an issue that have gone out of date: the class or teacher id names nothing
// any more, or none of the highlighted cards belongs to the project.
constexpr std::string_view kStaleLink = "/timetable/conflicts?navigation_error=stale";
// The print page uses this value in two places: as the chosen name, meaning one sheet set for all
// names, and as the value of the week option that covers all weeks. The template receives it as
// print_all_value, so both sides compare the same text.
constexpr std::string_view kPrintAll = "__all__";
constexpr std::string_view kAllWeeksLabel = "Minden hetirend";
// The overview's panel shows this many cards at once, more than a full HD screen has room for; the rest
// follow after the page's first frame.
constexpr std::size_t kPanelCardsAtOnce = 24;
// The stylesheets of the overviews, in the order of every page's list. Each element of a page is matched
// against every stylesheet it loads, one sheet after another, and the week's grid has thousands: the
// overviews leave out the sheets of the other pages, none of whose rules style anything they show (the
// browser test of the overview rows checks it, dialogs, print and a drag included).
constexpr std::array<std::string_view, 8> kOverviewStylesheets = {
    "tokens", "base", "layout", "components", "auth", "timetable_projects", "timetable_editor", "timetable"};

// A missing parameter and an empty one both come back as "", so callers test with empty() and
// cannot tell the two apart.
std::string query_text(const Request& request, std::string_view key) {
  return request.query_param(key).value_or("");
}

// The text without ASCII white space at its ends, as a string the page keeps.
std::string ascii_trimmed(std::string_view text) { return std::string(trim_ascii_space(text)); }

// A whole number as the pages read one (blanks around, a sign, digits); none otherwise.
std::optional<long long> whole_number(std::string_view text) {
  // The trimmed copy has to stay alive as a named string, because digits below is a view into it.
  std::string value = ascii_trimmed(text);
  std::string_view digits = value;
  bool negative = false;
  // One sign is taken off at most: "-3" leaves the digits "3" with negative set, while "--3"
  // leaves "-3", which the digit check then refuses.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Fifteen digits always fit a long long, so std::stoll cannot throw for a number out of range.
  // Longer input counts as no number.
  if (!all_ascii_digits(digits) || digits.size() > 15) return std::nullopt;
  const long long number = std::stoll(std::string(digits));
  return negative ? -number : number;
}

// Turns the optional project into the optional id that the services take, so the handlers can run
// the same calls with and without an active project.
std::optional<std::int64_t> id_of(const std::optional<TimetableWorkspace>& project) {
  return project ? std::optional<std::int64_t>(project->id) : std::nullopt;
}

// No project at all is not "not ready": the editor and overview then render, and add_frame marks
// the page with no_project. Only the four states named here cause a redirect; any other status
// lets the page open.
bool not_ready(const std::optional<TimetableWorkspace>& project) {
  if (!project) return false;
  const std::string& status = project->status;
  return status == workspace_statuses::ERROR || status == workspace_statuses::INITIALIZING ||
         status == workspace_statuses::AWAITING_IMPORTS ||
         status == workspace_statuses::AWAITING_EXISTING_EXPORT;
}

// The view date asked by the page's "valid_on" (shown_view_date, which stores an asked one).
std::string view_date(Session& db, const Request& request, std::optional<std::int64_t> project) {
  // An absent or blank valid_on arrives as "", which asks for no particular date. The handlers
  // call this once and pass the result on, so the grid, the page data and the notice speak of the
  // same day.
  return shown_view_date(db, project, ascii_trimmed(query_text(request, "valid_on")));
}

// What the page says of the view date it shows (none when there is nothing to say): that the date asked
// could not be read and which one is shown instead, and that the date shown lies outside the selected
// school year, with a link to the same page on the year's first day. The date stays as the view date rule
// chose and stored it; only the page tells.
json view_date_notice(Session& db, const Request& request, const std::string& shown) {
  // Collects up to two independent lines. Both can appear together, when the asked date was
  // unreadable and the date shown in its place lies outside the year.
  json lines = json::array();
  const std::string asked = ascii_trimmed(query_text(request, "valid_on"));
  // A missing date is not an error; only text that was given and that normalize_date cannot read
  // is reported.
  if (!asked.empty() && !normalize_date(Value(asked))) {
    lines.push_back("A megadott dátum („" + asked + "”) nem értelmezhető. A megjelenített dátum: " + shown +
                    ".");
  }
  json notice = json::object();
  // The range check needs both a readable shown date and a selected school year. Without either of
  // them it is skipped, and only the line about the unreadable date can remain.
  const std::optional<Date> day = normalize_date(Value(shown));
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(db);
  if (day && year) {
    // The year runs from 1 September to 31 August, both days included. With a start year of 2024,
    // 2024-09-01 and 2025-08-31 raise no notice, while 2025-09-01 does.
    const int first = school_year_start_year(year->school_year);
    if (*day < Date{first, 9, 1} || *day > Date{first + 1, 8, 31}) {
      lines.push_back("A megjelenített dátum (" + shown + ") kívül esik a kiválasztott tanéven (" +
                      year->school_year + ").");
      // Used for both the link and its label, so the words and the target cannot name different
      // days.
      const std::string inside = school_year_validity(year->school_year).start;
      // The link rebuilds the current query without its valid_on and appends the new one. View,
      // name, week and filters survive the jump, and the query holds one date, not the old one
      // beside the new.
      QueryParams query;
      for (const auto& [key, value] : request.query) {
        if (key != "valid_on") query.emplace_back(key, value);
      }
      query.emplace_back("valid_on", inside);
      notice["href"] = request.path + "?" + encode_query(query);
      notice["link_label"] = "Ugrás a tanév első napjára (" + inside + ")";
    }
  }
  // JSON null tells the template there is nothing to show. The link keys exist only when the date
  // lies outside the year, so a notice about an unreadable date alone has no href.
  if (lines.empty()) return nullptr;
  notice["lines"] = std::move(lines);
  return notice;
}

// Settles the week a page opens with: the asked one, else the default from the settings. The
// result is one of VIEW_WEEK_TYPES or the every-week value, since the default passes the same
// check as the request.
std::string selected_week_type(const Request& request, const TimetableSettings& settings) {
  // An unknown week in the request ends as the every-week value, not as the default from the
  // settings: the default steps in only for an empty parameter.
  const std::string asked = query_text(request, "week_type");
  const std::string week = asked.empty() ? settings.default_week_type : asked;
  return std::find(VIEW_WEEK_TYPES.begin(), VIEW_WEEK_TYPES.end(), week) != VIEW_WEEK_TYPES.end()
             ? week
             : std::string(week_types::EVERY_WEEK);
}

// The one JSON shape of a target, shared by the card maps of the editor and overview and by the
// class lists of the master data.
json target_view(const ScheduleTarget& target) {
  return {{"id", target.id},
          {"name", target.name},
          {"kreta_name", target.kreta_name},
          {"target_type", target.target_type}};
}

// JSON object keys are text, so the card id 17 becomes the key "17". Starting from json::object()
// makes an empty map come out as {} and not as null, so the script can look ids up without a
// check.
json card_targets_view(const std::map<std::int64_t, ScheduleTarget>& targets) {
  json out = json::object();
  for (const auto& [card_id, target] : targets) out[std::to_string(card_id)] = target_view(target);
  return out;
}

// Keyed like card_targets_view. Each entry says how many cards the bundle counts and whether this
// card is its primary one.
json bundles_view(const std::map<std::int64_t, BundleProjection>& bundles) {
  json out = json::object();
  for (const auto& [card_id, bundle] : bundles)
    out[std::to_string(card_id)] = {{"count", bundle.count}, {"primary", bundle.primary}};
  return out;
}

// Works for a map whose keys std::to_string accepts and whose values nlohmann can convert; here it
// is used for bundle keys (text) and for lists of names.
template <class Map>
json id_map_view(const Map& map) {
  json out = json::object();
  for (const auto& [id, value] : map) out[std::to_string(id)] = value;
  return out;
}

// The set's order carries over, so the ids appear ascending and without duplicates.
json id_list(const std::set<std::int64_t>& ids) {
  return json(std::vector<std::int64_t>(ids.begin(), ids.end()));
}

// The scripts of a page that exist beside the program: a page whose script has not been installed works
// without it instead of asking for a missing file.
json page_scripts(const RequestContext& context, std::initializer_list<std::string_view> names) {
  json scripts = json::array();
  for (const std::string_view name : names) {
    // With the error_code overload a failed lookup yields false and does not throw, so an
    // unreadable path leaves the script out and the page still renders.
    std::error_code error;
    if (std::filesystem::exists(context.static_dir() / "js" / name, error))
      scripts.push_back({{"src", "js/" + std::string(name)}});
  }
  return scripts;
}

// The cards, editor and overview pages all pass their data through here, so page_data_json goes
// through the same two conversions on each of them.
std::string page_data(const json& data) { return script_json(display_json(data)); }

// The class or group whose lessons a page shows, offered a room for all of them at once: its KRÉTA name
// and the button's words.
json room_target_view(const std::string& name, const std::string& target_type) {
  // Any type other than "class" gets the group's wording.
  return {{"name", name},
          {"label", target_type == "class" ? "Terem az egész osztálynak…" : "Terem az egész csoportnak…"}};
}

// The cards filtered to one class or group: the filter text names an active target of the project.
json filtered_room_target(const std::map<std::string, std::string>& filters,
                          const std::vector<ScheduleTarget>& targets) {
  // The filters are the raw query parameters by name, so a page opened without a target has no
  // such key at all.
  const auto asked = filters.find("target");
  if (asked == filters.end()) return nullptr;
  // Both sides are compared in canonical form. A text that is empty in that form is turned away
  // first, as it would otherwise match a target whose canonical name is empty.
  const std::string wanted = canonical(asked->second);
  if (wanted.empty()) return nullptr;
  for (const ScheduleTarget& target : targets) {
    // The whole name has to match, and the first target that does wins. A partial filter text
    // therefore offers no room button, even if it narrows the table to one class.
    if (canonical(target.kreta_name) == wanted)
      return room_target_view(target.kreta_name, target.target_type);
  }
  return nullptr;
}

// What the page scripts send and offer beside the page's own data: the project every edit names, and the
// card editor's choices with the teachers' ids, which a teacher change of a placed lesson sends.
// The choices are read once per page: the template context merges the same ones.
void add_script_data(json& data, Session& db, const std::optional<std::int64_t>& project_id,
                     const CardEditorChoices& editor) {
  // Null when there is no active project, so the key is present either way.
  data["workspace_id"] = project_id ? json(*project_id) : json(nullptr);
  json choices = json::object();
  // Fills the same choices that the cards and editor pages also merge into their template context.
  // Here they go into an object of their own, which ends up under "card_editor" together with
  // teacher_ids.
  add_card_editor_choices(choices, editor);
  const std::map<std::string, std::int64_t> ids = timetable_teacher_ids_by_name(db, project_id);
  json teachers = json::array();
  for (const std::string& name : editor.teachers) {
    // The ids are keyed by canonical name, so the editor's spelling is converted for the lookup
    // but sent as it stands. A teacher without an id is left out of teacher_ids.
    if (const auto found = ids.find(canonical(name)); found != ids.end())
      teachers.push_back({{"id", found->second}, {"name", name}});
  }
  choices["teacher_ids"] = std::move(teachers);
  data["card_editor"] = std::move(choices);
}

// Shown in place of the status label when a READY project still has unplaced cards.
constexpr std::string_view kInProgressLabel = "Folyamatban";

// What every page of the frame shows: the project's state and counts, which sub-page is open.
void add_frame(json& extra, const std::optional<TimetableWorkspace>& project, const TimetableSummary& summary,
               std::string_view subnav) {
  // The summary goes in twice, here at the top level and again inside timetable_frame. Without a
  // project only the inner one is taken out below.
  extra["summary"] = timetable_summary_view(summary);
  // An object with a single true entry, such as {"cards": true}: the template can ask for its own
  // tab by key, and the other tabs are simply absent.
  extra["subnav"] = {{std::string(subnav), true}};
  // A prepared project whose lessons are not all placed is work in progress, not done.
  const bool prepared = project && project->status == workspace_statuses::READY;
  // A READY project with 3 unplaced cards has prepared true and ready false, so its label is
  // "Folyamatban". With 0 unplaced, ready is true and the label is that of the status itself.
  const bool ready = prepared && summary.unplaced == 0;
  extra["timetable_frame"] = {{"no_project", !project.has_value()},
                              {"status_label", !project             ? std::string()
                                               : prepared && !ready ? std::string(kInProgressLabel)
                                                                    : status_label(project->status)},
                              {"ready", ready},
                              {"summary", timetable_summary_view(summary)}};
  // Without a project there are no counts worth showing in the frame, so the key is removed and
  // the template can test for its presence.
  if (!project) extra["timetable_frame"].erase("summary");
  // The rows and grids are not template data; insert_rows_markup joins them to the page later. The
  // markers are handed over here, so add_frame has to run before the page is rendered.
  extra["rows_marker"] = kRowsMarker;
  extra["later_rows_marker"] = kLaterRowsMarker;
}

// Set by the timetable pages except the subject distribution, which keeps the common header and
// actions.
void add_page_flags(json& extra) {
  extra["hide_page_header"] = true;
  extra["hide_page_actions"] = true;
}

// Shared by the pages whose large parts are written in C++. The template runs first, then the two
// pieces of markup are joined to the body: first is the card table, grid or print sheets, second
// the panel of unplaced cards or "" on pages without one.
Response render(RequestContext& context, const Request& request, std::string_view template_name,
                std::string_view title, const json& extra, std::string_view first, std::string_view second) {
  Response response = context.page(request, template_name, "timetable", title, extra);
  // The body is changed in place after the template has run, so no template code sees this markup
  // and its size costs the template engine nothing.
  insert_rows_markup(response.body, first, second);
  return response;
}

// ---- Subject distribution -------------------------------------------------------------------------

Response timetable_ttf(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  const std::optional<std::int64_t> project_id = id_of(project);
  // Read once; the loop below both writes the table rows and sums the weekly hours from this list.
  const std::vector<TimetableTeachingAssignment> assignments = project_teaching_assignments(db, project_id);
  std::string table_rows;
  HtmlRowWriter writer(table_rows);
  writer.reserve(assignments.size(), 160);
  // Summed as a double, so fractional weekly hours add up without rounding; only the finished
  // total is turned into a label.
  double hours = 0;
  for (const TimetableTeachingAssignment& assignment : assignments) {
    writer.open_row({{"data-assignment-id", std::to_string(assignment.id)}});
    writer.cell_text(assignment.teacher_name);
    writer.cell_text(assignment.subject_name);
    writer.cell_text(lesson_target_name(&assignment));
    writer.open_cell(CellVisibility::shown, "tt-num");
    writer.text(print_count_label(assignment.weekly_hours));
    writer.close_cell();
    writer.close_row();
    hours += assignment.weekly_hours;
  }
  // The newest "ttf" import of this project, if there is one. It is only shown beside the table
  // and does not decide which assignments are listed.
  const std::optional<ImportBatch> batch = _latest_project_batch(db, "ttf", project_id);
  // The list stays empty on purpose: the rows travel as table_rows. The template has to go by
  // assignment_count and has_assignments, not by the length of the array.
  json extra = {{"assignments", json::array()},
                {"assignment_count", assignments.size()},
                {"has_assignments", !assignments.empty()},
                {"weekly_hours_label", print_count_label(hours)},
                {"batch", row_or_null(batch)},
                {"message", timetable_last_message(db)}};
  add_frame(extra, project, timetable_issue_summary(db, project_id, context.issue_group_keys()), "ttf");
  // Calls context.page itself, since render always opens the "timetable" section and this page
  // belongs to "ttf".
  Response response =
      context.page(request, "timetable/ttf.html", "ttf", "Órarend - Tantárgyfelosztás", extra);
  insert_rows_markup(response.body, table_rows, "");
  return response;
}

// ---- Lesson cards ---------------------------------------------------------------------------------

Response timetable_cards(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  const std::optional<std::int64_t> project_id = id_of(project);
  // Holds all query parameters, page included, not only those that filter. When a key is repeated,
  // the one that comes last in request.query wins.
  std::map<std::string, std::string> filters;
  for (const auto& [key, value] : request.query) filters[key] = value;

  std::vector<LessonCardTableRow> all_rows = _lesson_card_table_rows(db, project_id);
  // Counted on the unfiltered list, so the tabs show totals for the project whatever the other
  // filters are. This has to happen before all_rows is moved into the filter call below.
  json counts = {{"all", all_rows.size()}};
  // These keys and "all" have to cover the tab keys further down: each tab reads counts by its
  // key, and a key missing here would give it a null count.
  for (const std::string_view status : {"placed", "unplaced", "unclassified", "conflict", "reviewed"}) {
    counts[std::string(status)] = count_lesson_card_table_rows(all_rows, {{"status", std::string(status)}});
  }
  // The list is handed over by move to spare a copy of the large rows; all_rows must not be read
  // after this line.
  const std::vector<LessonCardTableRow> rows = _filter_lesson_card_table_rows(std::move(all_rows), filters);

  // One fixed page size of 25, with "all" as the only alternative.
  PaginationOptions options;
  options.label = "órakártya";
  options.default_size = 25;
  options.sizes = {25};
  options.allow_all = true;
  const PaginationState state =
      _pagination_state(request.page(), static_cast<std::int64_t>(rows.size()), options);
  // The offset is cut to the list's length, so a page past the end gives an empty table and not a
  // pointer beyond the data. With 60 rows and an offset of 50, first is 50 and the span below
  // covers min(25, 10) = 10 rows.
  const std::size_t first = std::min(rows.size(), static_cast<std::size_t>(state.offset));
  const std::size_t count = state.is_all ? rows.size() : static_cast<std::size_t>(state.page_size);
  // A view into the list: the rows are large, and "all" would copy every one.
  const std::span<const LessonCardTableRow> page_rows(rows.data() + first,
                                                      std::min(count, rows.size() - first));
  // page_rows only refers to rows, so rows has to stay unchanged until the markup is written and
  // the counts below are taken.
  std::string table_rows;
  write_card_table_rows(table_rows, page_rows);

  json cards_data = {{"page", "cards"}};
  // Read once and used three times: for the script's data, for finding the target the room button
  // belongs to, and for the template's own context.
  const CardEditorChoices editor_choices = _card_editor_template_context(db);
  add_script_data(cards_data, db, project_id, editor_choices);
  const json room_target = filtered_room_target(filters, editor_choices.schedule_targets);
  json filters_view = json::object();
  for (const auto& [key, value] : filters) filters_view[key] = value;
  // Asks with contains first, because [] on the map would add an empty "status" to the filters
  // that the tab links are built from.
  const std::string status = filters.contains("status") ? filters["status"] : "all";
  json tabs = json::array();
  for (const auto& [key, label] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{{"all", "Összes"},
                                                                            {"placed", "Elhelyezett"},
                                                                            {"unplaced", "Elhelyezetlen"},
                                                                            {"conflict", "Problémás"},
                                                                            {"unclassified", "Besorolatlan"},
                                                                            {"reviewed", "Átnézett"}}) {
    // A tab keeps the other filters but drops the page, which belonged to the longer or shorter
    // list before. From "status=placed&subject=X&page=3" the tab "conflict" links to
    // "/timetable/cards?subject=X&status=conflict".
    QueryParams params;
    for (const auto& [k, v] : filters) {
      if (k != "status" && k != "page") params.emplace_back(k, v);
    }
    // The tab of all cards is the address without a status, so it does not carry "status=all".
    if (key != "all") params.emplace_back("status", std::string(key));
    const std::string query = encode_query(params);
    // A status that is empty or has no count, such as a mistyped one, marks the "all" tab as
    // active, so one tab is lit whatever the query says.
    tabs.push_back(
        {{"key", key},
         {"label", label},
         {"count", counts[std::string(key)]},
         {"href", "/timetable/cards" + (query.empty() ? std::string() : "?" + query)},
         {"active", status == key || (key == "all" && (status.empty() || !counts.contains(status)))}});
  }
  // Three counts with different scopes: row_count is this page of the table, filtered_count is
  // what the filters let through, and has_cards looks at the whole project. They let the template
  // tell "no cards yet" from "no card matches".
  json extra = {{"rows", json::array()},
                {"row_count", page_rows.size()},
                {"has_rows", !page_rows.empty()},
                {"has_cards", counts["all"].get<std::size_t>() > 0},
                {"filtered_count", rows.size()},
                {"pagination", pagination_view(state)},
                {"summary_counts", counts},
                {"status_tabs", std::move(tabs)},
                {"filters", filters_view},
                {"room_target", room_target},
                {"week_type_options", std::vector<std::string>(WEEK_TYPES.begin(), WEEK_TYPES.end())},
                {"page_data_json", page_data(cards_data)},
                {"page_scripts", page_scripts(context, {"timetable/cards.js"})}};
  add_frame(extra, project, timetable_issue_summary(db, project_id, context.issue_group_keys()), "cards");
  add_page_flags(extra);
  // Merged at the top level for the template; the script finds the same choices under
  // "card_editor" in the page data.
  add_card_editor_choices(extra, editor_choices);
  return render(context, request, "timetable/cards.html", "Órarend - Órakártyák", extra, table_rows, "");
}

// ---- Editor -----------------------------------------------------------------------------------------

bool grid_has_lessons(const std::vector<GridRow>& grid) {
  // Stops at the first lesson found. A grid without rows, or with empty cells alone, counts as
  // having none, which is what makes editor_grid try another week.
  for (const GridRow& row : grid) {
    for (const GridCell& cell : row.cells) {
      if (!cell.items.empty()) return true;
    }
  }
  return false;
}

// What the editor is asked to show: a class, teacher or room view and its name, and the ids a link from
// an issue names the view by.
struct EditorAsked {
  std::string view;
  std::string name;
  // True only for the exact value "1". It switches on the stale-link checks: without it an unknown
  // id just leads to the view's first name.
  bool from_issue = false;
  // Kept as text, so that an id which was given but matches nothing can still be told from no id
  // at all in names_a_vanished_view.
  std::string target_id;
  std::string teacher_id;
};

// Reads the request without touching the database. The name is not settled yet:
// name_class_by_target_id and name_teacher_by_id may replace it, names_a_vanished_view may refuse
// it, and settle_view_name finally makes it one of the offered names or "".
EditorAsked editor_asked(const Request& request) {
  EditorAsked asked;
  asked.view = query_text(request, "view");
  // An unknown or missing view becomes the class view, so the later steps can rely on one of three
  // values.
  if (asked.view != "room" && asked.view != "class" && asked.view != "teacher") asked.view = "class";
  asked.name = query_text(request, "name");
  asked.from_issue = query_text(request, "from_issue") == "1";
  asked.target_id = ascii_trimmed(query_text(request, "target_id"));
  asked.teacher_id = ascii_trimmed(query_text(request, "teacher_id"));
  return asked;
}

// The names the view offers and, for the teacher view, the teachers' ids by canonical name.
struct EditorViewNames {
  std::vector<std::string> names;
  std::map<std::string, std::int64_t> teacher_ids;
};

EditorViewNames editor_view_names(Session& db, const std::string& view,
                                  std::optional<std::int64_t> project_id) {
  // The ids are read only for the teacher view. For a class or room view the map is empty, so a
  // lookup by name finds no teacher id.
  return {_timetable_view_names(db, view), view == "teacher" ? timetable_teacher_ids_by_name(db, project_id)
                                                             : std::map<std::string, std::int64_t>{}};
}

// The class view named by its target's id: that class, when it is an active class of the project.
void name_class_by_target_id(Session& db, EditorAsked& asked, std::optional<std::int64_t> project_id) {
  if (asked.view != "class" || !all_ascii_digits(asked.target_id)) return;
  // Reads at most 18 digits. The largest 64-bit number has 19, so 18 digits always fit and
  // std::stoll cannot overflow.
  const std::int64_t wanted = std::stoll(asked.target_id.substr(0, 18));
  // Without a match asked.name stays as the request gave it. This differs from name_teacher_by_id,
  // which clears the name first.
  for (const ScheduleTarget& target : active_schedule_targets(db, false, project_id)) {
    // The id alone is not enough: the same list can hold groups, and a group's id must not name a
    // class view.
    if (target.id == wanted && target.target_type == "class") {
      asked.name = target.kreta_name;
      return;
    }
  }
}

// The teacher view named by the teacher's id: the view's name of that id, "" when none has it.
void name_teacher_by_id(EditorAsked& asked, const EditorViewNames& names) {
  if (asked.view != "teacher" || !all_ascii_digits(asked.teacher_id)) return;
  const std::int64_t wanted = std::stoll(asked.teacher_id.substr(0, 18));
  // A teacher id overrides a name in the same link. Cleared before the search, the name stays ""
  // when no teacher has the id, which names_a_vanished_view then recognises for a link from an
  // issue.
  asked.name.clear();
  // Walks the offered names rather than the id map, so asked.name gets the exact spelling of the
  // list. settle_view_name compares exactly and would otherwise replace it with the first name.
  for (const std::string& candidate : names.names) {
    const auto id = names.teacher_ids.find(canonical(candidate));
    if (id != names.teacher_ids.end() && id->second == wanted) {
      asked.name = candidate;
      return;
    }
  }
}

// A link from an issue whose class or teacher id names nothing any more.
bool names_a_vanished_view(const EditorAsked& asked) {
  // For "from_issue=1&view=class&target_id=42" without a name, where 42 is no active class, this
  // is true. If the link also carries a class name, that name is kept and the link is not stale.
  return asked.from_issue && asked.name.empty() &&
         ((asked.view == "class" && !asked.target_id.empty()) ||
          (asked.view == "teacher" && !asked.teacher_id.empty()));
}

// An unknown name shows the view's first one; a view without names shows none.
void settle_view_name(EditorAsked& asked, const std::vector<std::string>& names) {
  // The comparison is exact, with no canonical form. After this step asked.name is either in names
  // or empty, which the later steps use as the sign for "no view to show".
  if (names.empty()) {
    asked.name.clear();
  } else if (std::find(names.begin(), names.end(), asked.name) == names.end()) {
    asked.name = names.front();
  }
}

// The card ids of "highlight_cards": digits separated by commas or semicolons, anything else skipped.
std::set<std::int64_t> highlighted_card_ids(const Request& request) {
  // A set, so a repeated id counts once and the lookups while the markup is written stay cheap.
  std::set<std::int64_t> highlight;
  const std::string text = query_text(request, "highlight_cards");
  std::size_t start = 0;
  // Each round takes the text up to the next separator, or to the end. "12, 7;x3" gives the pieces
  // "12", "7" (after trimming) and "x3"; the last is skipped, and the result is {7, 12}.
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(",;", start);
    const std::string piece =
        ascii_trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The limit of 18 digits keeps std::stoll in range. A longer number is skipped whole, not
    // shortened.
    if (all_ascii_digits(piece) && piece.size() <= 18) highlight.insert(std::stoll(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return highlight;
}

// The card panel's filters; the teacher view filters by its teacher, whose id it then names.
struct EditorFilters {
  CardFilters cards;
  bool show_other = false;
  // JSON null unless the teacher view has a name with a known id, so the value can go into the
  // page data as it is.
  json selected_teacher_id = nullptr;
};

EditorFilters editor_filters(const Request& request, const std::string& asked_week, const EditorAsked& asked,
                             const EditorViewNames& names) {
  EditorFilters filters;
  filters.cards.teacher = query_text(request, "teacher");
  filters.cards.target = query_text(request, "target");
  filters.cards.subject = query_text(request, "subject");
  filters.cards.q = query_text(request, "q");
  // The week the page was asked for, not the one editor_grid may fall back to: the filters are
  // built before the grid, and the panel keeps to them.
  filters.cards.week_type = asked_week;
  filters.show_other = query_text(request, "show_other") == "1";
  // In the teacher view the teacher shown replaces a "teacher" filter from the query, so the panel
  // and the grid cannot be about different people.
  if (asked.view == "teacher" && !asked.name.empty()) {
    filters.cards.teacher = asked.name;
    if (const auto id = names.teacher_ids.find(canonical(asked.name)); id != names.teacher_ids.end())
      filters.selected_teacher_id = id->second;
  }
  return filters;
}

// The unplaced cards of the panel: a class view's in its sections, else one list.
struct EditorPanelCards {
  // listed holds the panel's cards in both cases: for a class view it is the sections joined in
  // order. Targets, bundles and the card count are taken from listed, so a section added later has
  // to be copied into it too.
  std::vector<CardSection> sections;
  std::vector<TimetableLessonCard> listed;
};

EditorPanelCards editor_panel_cards(Session& db, const EditorAsked& asked, const EditorFilters& filters,
                                    std::optional<std::int64_t> project_id) {
  EditorPanelCards out;
  const std::string& name = asked.name;
  // A class view without a name, as in a project with no classes, takes the other branch and lists
  // the unplaced cards as one plain list.
  if (asked.view == "class" && !name.empty()) {
    out.sections = class_view_unplaced_sections(db, name, filters.cards, project_id);
    if (filters.show_other) {
      out.sections.push_back({"unclassified", "Egyéb / besorolatlan csoportok",
                              unclassified_group_cards_for_view(db, name, filters.cards, project_id)});
    }
    // Runs after the optional "unclassified" section has been added, so its cards get targets and
    // bundle keys like the rest.
    for (const CardSection& section : out.sections)
      out.listed.insert(out.listed.end(), section.cards.begin(), section.cards.end());
  } else {
    out.listed = unplaced_cards(db, filters.cards, project_id).rows;
    // The teacher view lists that teacher's own cards. The side filter alone is a substring test, which
    // would list the cards of "Kiss Annamária" (or "Tanár 10") under "Kiss Anna" (or "Tanár 1") as well.
    if (asked.view == "teacher" && !name.empty()) {
      // Computed once outside the filter, as each card's own teacher name is brought to the same
      // form for comparison.
      const std::string own = canonical(name);
      std::erase_if(out.listed,
                    [&](const TimetableLessonCard& card) { return canonical(card.teacher_name) != own; });
    }
  }
  return out;
}

// The week grid and the week it shows: without an asked week, an empty every-week grid gives way to the
// first of week A and B that has lessons.
struct EditorGrid {
  std::vector<GridRow> rows;
  std::string week;
};

EditorGrid editor_grid(Session& db, const EditorAsked& asked, const std::string& asked_week, bool week_asked,
                       const std::string& valid_on, const TimetableSettings& settings) {
  // _timetable_grid takes the periods as int, while the print and overview services take 64-bit
  // ones, hence the separate copy here.
  const std::vector<int> periods(settings.periods.begin(), settings.periods.end());
  EditorGrid grid{
      _timetable_grid(db, asked.view, asked.name, asked_week, Value(valid_on), settings.days, periods),
      asked_week};
  // A week named in the request is kept even if its grid is empty; only a page opened without one
  // looks further.
  if (week_asked || grid_has_lessons(grid.rows)) return grid;
  for (const std::string_view fallback : {week_types::WEEK_A, week_types::WEEK_B}) {
    std::vector<GridRow> other =
        _timetable_grid(db, asked.view, asked.name, fallback, Value(valid_on), settings.days, periods);
    // The week travels with its rows, so the selected option, the script data and the grid markup
    // all follow the fallback. If the asked grid and week A are empty and week B has lessons, the
    // week returned is B and the template gets week_fallback as true.
    if (grid_has_lessons(other)) return {std::move(other), std::string(fallback)};
  }
  // Neither week had lessons, so the empty grid stays with the week it was asked for.
  return grid;
}

// What the grid and the panel show of their cards: targets, bundles, clashes and linked classes.
struct EditorCardFacts {
  // The maps differ in reach: targets cover the cards in the panel and the grid, bundle_keys and
  // bundles only those in the panel, while conflicts come from the whole project.
  std::map<std::int64_t, ScheduleTarget> targets;
  std::map<std::int64_t, std::string> bundle_keys;
  std::map<std::int64_t, BundleProjection> bundles;
  std::set<std::int64_t> conflicts;
  std::map<std::int64_t, std::vector<std::string>> linked_by_card;
};

EditorCardFacts editor_card_facts(Session& db, const EditorPanelCards& panel, const EditorGrid& grid,
                                  std::optional<std::int64_t> project_id) {
  // Panel cards and placed cards together, because both kinds are drawn with their target and
  // linked classes. A card placed in more than one cell appears more than once, which the maps
  // keyed by card id absorb.
  std::vector<TimetableLessonCard> shown_cards = panel.listed;
  for (const GridRow& row : grid.rows) {
    for (const GridCell& cell : row.cells) {
      for (const PlacedLesson& lesson : cell.items) shown_cards.push_back(lesson.card);
    }
  }
  EditorCardFacts facts;
  facts.targets = card_target_map(db, shown_cards, project_id);
  // Only the panel's cards are bundled, so the placed lessons are left out here.
  facts.bundle_keys = unplaced_card_bundle_keys(db, panel.listed, project_id);
  // The sections are passed when there are any, since a class view draws its cards section by
  // section; a plain list has none and passes a null pointer.
  facts.bundles = _unplaced_bundle_projection(panel.listed, facts.bundle_keys,
                                              panel.sections.empty() ? nullptr : &panel.sections);
  facts.conflicts = cards_with_actual_conflicts(db, project_id);
  // A cache by target: many cards belong to the same class or group, so 30 cards of one target
  // cost a single linked_class_names call.
  std::unordered_map<std::int64_t, std::vector<std::string>> linked_by_target;
  CardReadContext project_reads(db, project_id);  // the project's targets and links, read once for all
  for (const TimetableLessonCard& card : shown_cards) {
    // A card without a target gets no entry in linked_by_card, so readers have to expect missing
    // ids.
    if (!card.schedule_target_id) continue;
    auto found = linked_by_target.find(*card.schedule_target_id);
    if (found == linked_by_target.end())
      found =
          linked_by_target
              .emplace(*card.schedule_target_id, linked_class_names(project_reads, card.schedule_target_id))
              .first;
    facts.linked_by_card[card.id] = found->second;
  }
  return facts;
}

std::string editor_panel_markup(const EditorPanelCards& cards, const EditorCardFacts& facts,
                                const CardMarks& marks) {
  std::string markup;
  UnplacedPanelData panel;
  // A class view becomes one group per section; a plain list becomes a single group with empty key
  // and title. The groups hold pointers to the card vectors, which therefore must not change
  // before write_unplaced_panel has run.
  if (!cards.sections.empty()) {
    for (const CardSection& section : cards.sections)
      panel.groups.push_back({section.key, section.title, &section.cards});
  } else {
    panel.groups.push_back({"", "", &cards.listed});
  }
  panel.targets = &facts.targets;
  panel.bundle_keys = &facts.bundle_keys;
  panel.bundles = &facts.bundles;
  panel.empty_text =
      "Nincs elhelyezetlen órakártya ebben a nézetben. Egy órát a rácsról ide húzva vehet le, új kártyát "
      "az „Új órakártya” gombbal vehet fel.";
  write_unplaced_panel(markup, panel, marks);
  return markup;
}

// Everything of the page that the editor script reads too.
struct EditorShown {
  // All members are references to locals of timetable_editor, so the struct must not outlive that
  // call. It is filled by position, so changing the order here means changing the initializer
  // there as well.
  const EditorAsked& asked;
  const EditorGrid& grid;
  const std::string& valid_on;
  const TimetableSettings& settings;
  const EditorCardFacts& facts;
  const std::set<std::int64_t>& highlight;
  const EditorFilters& filters;
};

json editor_script_data(const EditorShown& shown) {
  // The week is the grid's own, after a possible fallback, so that the script works on the week
  // the reader sees. The project id and the editor choices are missing here; add_script_data adds
  // them afterwards.
  return {{"page", "editor"},
          {"view", shown.asked.view},
          {"view_name", shown.asked.name},
          {"selected_week_type", shown.grid.week},
          {"valid_on", shown.valid_on},
          {"read_only", false},
          {"days", shown.settings.days},
          {"periods", shown.settings.periods},
          {"card_targets", card_targets_view(shown.facts.targets)},
          {"bundle_keys", id_map_view(shown.facts.bundle_keys)},
          {"bundle_projection", bundles_view(shown.facts.bundles)},
          {"highlight_card_ids", id_list(shown.highlight)},
          {"conflict_card_ids", id_list(shown.facts.conflicts)},
          {"linked_class_names_by_card", id_map_view(shown.facts.linked_by_card)},
          {"selected_teacher_id", shown.filters.selected_teacher_id}};
}

// The view, name and week choices of the page's head.
void add_editor_choices(json& extra, const EditorAsked& asked, const std::vector<std::string>& view_names,
                        const std::string& week) {
  // asked.name has been settled by now, so one option is selected whenever the list is not empty,
  // provided the names differ from one another.
  json names_view = json::array();
  for (const std::string& candidate : view_names)
    names_view.push_back({{"name", candidate}, {"selected", candidate == asked.name}});
  json view_options = json::array();
  for (const auto& [key, label] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"class", "Osztály"}, {"teacher", "Tanár"}, {"room", "Terem"}})
    view_options.push_back({{"key", key}, {"label", label}, {"selected", key == asked.view}});
  // Selects the week the grid shows, which after a fallback is not the one that was asked for.
  json week_options = json::array();
  for (const std::string_view option : VIEW_WEEK_TYPES)
    week_options.push_back({{"value", option}, {"selected", option == week}});
  extra["view_names"] = std::move(names_view);
  extra["view_options"] = std::move(view_options);
  extra["week_options"] = std::move(week_options);
}

json editor_template_data(Session& db, const EditorShown& shown, const EditorPanelCards& cards,
                          const std::vector<std::string>& view_names, const std::string& asked_week,
                          std::optional<std::int64_t> project_id) {
  // Only the ids go to the template; the cards themselves are already written into the panel
  // markup.
  json sections_view = json::array();
  for (const CardSection& section : cards.sections) {
    json ids = json::array();
    for (const TimetableLessonCard& card : section.cards) ids.push_back(card.id);
    sections_view.push_back({{"key", section.key}, {"title", section.title}, {"card_ids", std::move(ids)}});
  }
  json cards_view = json::array();
  for (const TimetableLessonCard& card : cards.listed) cards_view.push_back(card.id);
  const CardFilters& filters = shown.filters.cards;
  // What the filter form shows again. Its week is the asked one, so sending the form does not
  // silently turn a fallback into a choice, and show_other is the same "1" or "" that
  // editor_filters reads.
  const json filters_view = {{"teacher", filters.teacher},
                             {"target", filters.target},
                             {"subject", filters.subject},
                             {"q", filters.q},
                             {"show_other", shown.filters.show_other ? "1" : ""},
                             {"week_type", asked_week}};
  const TimetableSettings& settings = shown.settings;
  // The grid is an empty array because its rows are inserted as markup. Several maps appear both
  // here and in editor_script_data, so a renamed key has to be followed in the template and the
  // script alike.
  json extra = {{"grid", json::array()},
                {"days", settings.days},
                {"periods", settings.periods},
                {"timetable_settings", settings_view(settings)},
                {"view_week_types", std::vector<std::string>(VIEW_WEEK_TYPES.begin(), VIEW_WEEK_TYPES.end())},
                {"view", shown.asked.view},
                {"view_name", shown.asked.name},
                // A class view shows the class's lessons, and those of the groups linked to it.
                {"room_target", shown.asked.view == "class" && !shown.asked.name.empty()
                                    ? room_target_view(shown.asked.name, "class")
                                    : json(nullptr)},
                {"has_view_names", !view_names.empty()},
                {"selected_week_type", shown.grid.week},
                {"week_fallback", shown.grid.week != asked_week},
                {"valid_on", shown.valid_on},
                {"cards", std::move(cards_view)},
                {"card_count", cards.listed.size()},
                {"card_sections", std::move(sections_view)},
                {"card_targets", card_targets_view(shown.facts.targets)},
                {"bundle_keys", id_map_view(shown.facts.bundle_keys)},
                {"bundle_projection", bundles_view(shown.facts.bundles)},
                {"read_only", false},
                {"highlight_card_ids", id_list(shown.highlight)},
                {"conflict_card_ids", id_list(shown.facts.conflicts)},
                {"linked_class_names_by_card", id_map_view(shown.facts.linked_by_card)},
                {"target_names", schedule_target_names(db, false, project_id)},
                {"filters", filters_view},
                {"selected_teacher_id", shown.filters.selected_teacher_id},
                {"default_validity_start", settings.default_validity_start},
                {"default_validity_end", settings.default_validity_end}};
  add_editor_choices(extra, shown.asked, view_names, shown.grid.week);
  return extra;
}

Response timetable_editor(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  // Leaves before view_date is called, so a project that is not ready gets no view date stored.
  if (not_ready(project)) return Response::redirect(kPreparationSources);
  const std::optional<std::int64_t> project_id = id_of(project);
  const TimetableSettings settings = _timetable_settings(db);

  EditorAsked asked = editor_asked(request);
  // Order matters in this block: the class id is resolved first, the offered names are read next,
  // and the teacher id is looked up among those names.
  name_class_by_target_id(db, asked, project_id);
  const EditorViewNames names = editor_view_names(db, asked.view, project_id);
  name_teacher_by_id(asked, names);
  // Has to stand before settle_view_name, which would fill the empty name with the first class or
  // teacher and so open the wrong timetable for a stale link.
  if (names_a_vanished_view(asked)) return Response::redirect(kStaleLink);
  settle_view_name(asked, names.names);
  // Goes by the raw parameter: an unreadable week still counts as asked, so the page shows the
  // every-week grid without trying week A or B.
  const bool week_asked = !query_text(request, "week_type").empty();
  const std::string asked_week = selected_week_type(request, settings);
  const std::string valid_on = view_date(db, request, project_id);

  std::set<std::int64_t> highlight = highlighted_card_ids(request);
  // Only a link from an issue is held against the project's cards. Ids that are gone are dropped;
  // as long as one is left the page opens, and with none left the link is stale. Other links keep
  // their ids unchecked.
  if (asked.from_issue && !highlight.empty()) {
    const std::set<std::int64_t> own = project_card_ids(db, project_id);
    std::erase_if(highlight, [&](std::int64_t id) { return !own.contains(id); });
    if (highlight.empty()) return Response::redirect(kStaleLink);
  }
  // The steps build on each other: the filters need the settled name, the panel needs the filters,
  // and the facts need both the panel's cards and the grid of the week finally shown.
  const EditorFilters filters = editor_filters(request, asked_week, asked, names);
  const EditorPanelCards cards = editor_panel_cards(db, asked, filters, project_id);
  const EditorGrid grid = editor_grid(db, asked, asked_week, week_asked, valid_on, settings);
  const EditorCardFacts facts = editor_card_facts(db, cards, grid, project_id);

  // Holds pointers to highlight and to the conflicts in facts, so neither may change until both
  // the grid and the panel are written.
  const CardMarks marks{&highlight, &facts.conflicts, settings.density};
  std::string grid_markup;
  write_editor_grid(grid_markup, grid.rows, {asked.view, asked.name, grid.week, valid_on}, facts.targets,
                    marks);
  const std::string panel_markup = editor_panel_markup(cards, facts, marks);

  // Ties the finished parts together, so the script data and the template data are drawn from the
  // same values.
  const EditorShown shown{asked, grid, valid_on, settings, facts, highlight, filters};
  json script_data = editor_script_data(shown);
  const CardEditorChoices editor_choices = _card_editor_template_context(db);
  // Completes the script data and therefore has to come before page_data turns it into text below.
  add_script_data(script_data, db, project_id, editor_choices);
  json extra = editor_template_data(db, shown, cards, names.names, asked_week, project_id);
  extra["view_date_notice"] = view_date_notice(db, request, valid_on);
  extra["workspace_error"] = query_text(request, "workspace_error");
  extra["page_data_json"] = page_data(script_data);
  extra["page_scripts"] = page_scripts(context, {"timetable/editor.js"});
  add_frame(extra, project, timetable_issue_summary(db, project_id, context.issue_group_keys()), "editor");
  add_page_flags(extra);
  add_card_editor_choices(extra, editor_choices);
  // The grid goes to the first place in the page and the panel to the second; the template's
  // markers expect this order.
  return render(context, request, "timetable/editor.html", "Órarend - Szerkesztő", extra, grid_markup,
                panel_markup);
}

// ---- Print --------------------------------------------------------------------------------------------

Response timetable_print(const Request& request, RequestContext& context) {
  // This page does not ask not_ready, so unlike the editor and the overview it opens whatever
  // state the project is in.
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  const std::optional<std::int64_t> project_id = id_of(project);
  const TimetableSettings settings = _timetable_settings(db);
  const std::string scope = print_scope(query_text(request, "scope"));
  const std::vector<std::string> names = printable_timetable_names(db, scope);
  const std::string asked = query_text(request, "name");
  // Both stay empty when the scope has no names. The service is then asked for no sheets, and the
  // page still renders with has_print_pages telling whether there are any.
  std::string print_name;
  std::vector<std::string> selected;
  if (!names.empty()) {
    if (asked == kPrintAll) {
      print_name = std::string(kPrintAll);
      selected = names;
    } else {
      // A name missing from this scope, for instance one left over after switching from classes to
      // rooms, falls back to the first name.
      print_name = std::find(names.begin(), names.end(), asked) != names.end() ? asked : names.front();
      selected = {print_name};
    }
  }
  const std::string week = query_text(request, "week_type");
  // Only week A and week B narrow the print. Any other text, the every-week type included, prints
  // all weeks.
  const bool one_week = week == week_types::WEEK_A || week == week_types::WEEK_B;
  // "All weeks" has three forms here: "__all__" for the week selector, the Hungarian label for the
  // sheets' heading, and an empty string for printable_timetable_pages.
  const std::string selected_week = one_week ? week : std::string(kPrintAll);
  const std::string week_label = one_week ? week : std::string(kAllWeeksLabel);
  const std::string valid_on = view_date(db, request, project_id);
  const std::vector<std::int64_t> periods(settings.periods.begin(), settings.periods.end());
  const std::vector<PrintPage> pages = printable_timetable_pages(db, scope, selected, one_week ? week : "",
                                                                 Value(valid_on), settings.days, periods);
  std::string sheets;
  // Writes the complete sheets at once; the template receives only names, titles and lesson counts
  // of the pages.
  write_print_sheets(sheets, pages, printable_timetable_heading(db), settings.days, week_label, valid_on);

  json names_view = json::array();
  // When all names are printed print_name is "__all__", and the choice is shown through
  // print_all_selected.
  for (const std::string& name : names)
    names_view.push_back({{"name", name}, {"selected", name == print_name}});
  json scopes = json::array();
  for (const auto& [key, label] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"class", "Osztály"}, {"teacher", "Tanár"}, {"room", "Terem"}, {"subject", "Tantárgy"}})
    scopes.push_back({{"key", key}, {"label", label}, {"selected", key == scope}});
  json week_options = json::array();
  // The option for all weeks stands first and is selected unless week A or B was asked for, so the
  // selector has a selected entry for any query.
  week_options.push_back({{"value", kPrintAll}, {"label", kAllWeeksLabel}, {"selected", !one_week}});
  for (const std::string_view option : {week_types::WEEK_A, week_types::WEEK_B})
    week_options.push_back({{"value", option}, {"label", option}, {"selected", option == week}});
  json pages_view = json::array();
  for (const PrintPage& page : pages)
    pages_view.push_back(
        {{"name", page.name}, {"title", page.title}, {"lesson_count_label", page.lesson_count_label}});
  json extra = {{"print_scope", scope},
                {"print_scopes", std::move(scopes)},
                {"print_names", std::move(names_view)},
                {"print_name", print_name},
                {"print_all_value", kPrintAll},
                {"print_all_selected", print_name == kPrintAll},
                {"print_pages", std::move(pages_view)},
                {"print_page_count", pages.size()},
                {"has_print_pages", !pages.empty()},
                {"days", settings.days},
                {"periods", settings.periods},
                {"week_types", std::vector<std::string>(WEEK_TYPES.begin(), WEEK_TYPES.end())},
                {"week_options", std::move(week_options)},
                {"selected_week_type", selected_week},
                {"selected_week_label", week_label},
                {"valid_on", valid_on},
                {"page_scripts", page_scripts(context, {"timetable_print.js"})}};
  add_frame(extra, project, timetable_issue_summary(db, project_id, context.issue_group_keys()), "print");
  add_page_flags(extra);
  return render(context, request, "timetable/print.html", "Órarend - Nyomtatás", extra, sheets, "");
}

// ---- Settings and master data ------------------------------------------------------------------------

Response timetable_settings_page(const Request& /*request*/, RequestContext& /*context*/) {
  // The settings are edited on the master data page, so this address only leads to their place
  // there.
  return Response::redirect("/timetable/master-data#editing-settings");
}

json master_sections_view(const std::vector<ManualMasterSection>& sections) {
  json out = json::array();
  for (const ManualMasterSection& section : sections) {
    json rows = json::array();
    for (const ManualMasterRow& row : section.rows) {
      // Starts from the item's own columns and adds the derived values on top. A key below that
      // has the same name as a column replaces the column's value.
      json item = row_view(row.item);
      item["manual"] = row.manual;
      item["source_label"] = row.source_label;
      item["linked_class_names"] = row.linked_class_names;
      // Joined here so the template can print one text: the classes 9.A and 9.B become "9.A, 9.B",
      // and a row without linked classes gets "".
      item["linked_class_label"] = [&] {
        std::string label;
        for (const std::string& name : row.linked_class_names) label += (label.empty() ? "" : ", ") + name;
        return label;
      }();
      item["editable"] = row.editable;
      item["deletable"] = row.deletable;
      item["original_name"] = row.original_name;
      // Usage figures from the service: how many cards and placements refer to this entry. They go
      // out beside deletable and are not used here to work it out.
      item["card_count"] = row.usage.card_count;
      item["placement_count"] = row.usage.placement_count;
      item["in_use"] = row.usage.in_use;
      rows.push_back(std::move(item));
    }
    json inactive = json::array();
    // Inactive entries carry only their own columns, without usage counts or the editable and
    // deletable flags.
    for (const ManualMasterInactiveRow& row : section.inactive_rows) inactive.push_back(row_view(row.item));
    json classes = json::array();
    for (const ScheduleTarget& target : section.classes) classes.push_back(target_view(target));
    // The pointer may be null, in which case the section still appears, with empty texts in place
    // of its label, anchor and description.
    const ManualMasterType* type = section.type;
    // has_rows and has_inactive look at the section itself, not at the JSON arrays, which are
    // moved into the object in the same expression.
    out.push_back({{"item_type", section.item_type},
                   {"label", type ? type->label : ""},
                   {"singular", type ? type->singular : ""},
                   {"anchor", type ? type->anchor : ""},
                   {"placeholder", type ? type->placeholder : ""},
                   {"description", type ? type->description : ""},
                   {"rows", std::move(rows)},
                   {"has_rows", !section.rows.empty()},
                   {"manual_count", section.manual_count},
                   {"imported_count", section.imported_count},
                   {"inactive_rows", std::move(inactive)},
                   {"has_inactive", !section.inactive_rows.empty()},
                   {"classes", std::move(classes)},
                   {"is_group", section.item_type == "group"}});
  }
  return out;
}

Response timetable_master_data_page(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  const std::optional<std::int64_t> project_id = id_of(project);
  const TimetableSettings settings = _timetable_settings(db);
  json types = json::array();
  for (const ManualMasterType& type : MANUAL_MASTER_TYPES)
    types.push_back({{"kind", type.kind}, {"label", type.label}, {"anchor", type.anchor}});
  const ParallelBlockManagementOverview blocks = parallel_block_management_overview(db);
  json block_rows = json::array();
  for (const BlockEditorBlock& block : blocks.blocks) {
    // The members are joined into one text such as "9.A, 9.B" for display; member_count is sent
    // separately, so nobody has to count commas.
    std::string members;
    for (const ScheduleTarget& target : block.targets)
      members += (members.empty() ? "" : ", ") + target.kreta_name;
    block_rows.push_back({{"id", block.block.id},
                          {"name", block.block.name},
                          {"members", members},
                          {"member_count", block.targets.size()}});
  }
  json block_targets = json::array();
  // Lists the targets a block can be made of, each with the name of the block it is assigned to.
  for (const BlockEditorTarget& target : blocks.targets) {
    block_targets.push_back({{"id", target.target.id},
                             {"kreta_name", target.target.kreta_name},
                             {"assigned_block_name", target.assigned_block_name}});
  }
  json extra = {{"timetable_settings", settings_view(settings)},
                {"manual_master_sections", master_sections_view(manual_master_overview(db, project_id))},
                {"manual_master_types", std::move(types)},
                {"parallel_block_manager",
                 {{"blocks", std::move(block_rows)},
                  {"targets", std::move(block_targets)},
                  {"has_blocks", !blocks.blocks.empty()},
                  {"has_targets", !blocks.targets.empty()}}}};
  add_frame(extra, project, timetable_issue_summary(db, project_id, context.issue_group_keys()),
            "master_data");
  add_page_flags(extra);
  // This page has no markup written in C++, so it is rendered directly and nothing is inserted
  // afterwards.
  return context.page(request, "timetable/master_data.html", "timetable", "Órarend - Törzsadatok", extra);
}

// ---- Overview -----------------------------------------------------------------------------------------

Response timetable_overview(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::optional<TimetableWorkspace> project = get_active_workspace(db);
  if (not_ready(project)) return Response::redirect(kPreparationSources);
  const std::optional<std::int64_t> project_id = id_of(project);
  const TimetableSettings settings = _timetable_settings(db);

  std::string mode = query_text(request, "mode");
  // The view kinds and ranges are checked against fixed lists, so an unknown mode shows classes
  // and an unknown range shows one day.
  if (mode != "room" && mode != "class" && mode != "subject" && mode != "teacher") mode = "class";
  std::string range = query_text(request, "range");
  if (range != "week" && range != "daily" && range != "three") range = "daily";
  const std::string asked_day = query_text(request, "day");
  // A day outside the configured ones becomes the first configured day. Without any configured day
  // the text is empty, and the selector has no options.
  std::string day = std::find(settings.days.begin(), settings.days.end(), asked_day) != settings.days.end()
                        ? asked_day
                        : (settings.days.empty() ? std::string() : settings.days.front());
  // The raw parameter decides whether the daily view may look for another week, just as in the
  // editor.
  const bool week_asked = !query_text(request, "week_type").empty();
  std::string week = selected_week_type(request, settings);
  const std::string valid_on = view_date(db, request, project_id);
  const std::vector<std::int64_t> periods(settings.periods.begin(), settings.periods.end());

  // Read with empty filters: the panel lists the project's unplaced cards whatever mode, day or
  // week the grid shows.
  const std::vector<TimetableLessonCard> unplaced = unplaced_cards(db, {}, project_id).rows;
  const std::map<std::int64_t, ScheduleTarget> targets = card_target_map(db, unplaced, project_id);
  const std::map<std::int64_t, std::string> bundle_keys = unplaced_card_bundle_keys(db, unplaced, project_id);
  const std::map<std::int64_t, BundleProjection> bundles = _unplaced_bundle_projection(unplaced, bundle_keys);
  // Depends on the mode, since it tells the script for each card which names of that mode it fits.
  const std::map<std::int64_t, std::vector<std::string>> compatibility =
      overview_unplaced_compatibility(db, unplaced, mode, project_id);
  const std::set<std::int64_t> conflicts = cards_with_actual_conflicts(db, project_id);
  // The lessons' and cards' colours as classes, written once into the page's head.
  CardColours colours;
  // Nothing is highlighted here, hence the null pointer. The colour classes are collected in
  // colours while the grid and the panel are written, so the style element must be asked for after
  // both.
  const CardMarks marks{nullptr, &conflicts, settings.density, &colours};

  std::string grid_markup;
  json extra = json::object();
  std::string template_name;
  std::string title;
  json data = {{"page", "overview"}};
  if (range == "daily") {
    DailyOverview overview =
        timetable_daily_overview(db, mode, day, week, Value(valid_on), periods, project_id);
    // Only a page opened without a day looks for another one. If Monday and Tuesday are empty and
    // Wednesday has 5 lessons, Wednesday is shown.
    if (asked_day.empty() && overview.visible_lesson_count == 0) {
      for (const std::string& other : settings.days) {
        if (other == day) continue;
        DailyOverview candidate =
            timetable_daily_overview(db, mode, other, week, Value(valid_on), periods, project_id);
        if (candidate.visible_lesson_count > 0) {
          // day changes together with the overview, because the week search below, the day
          // selector and the script data all read it afterwards.
          overview = std::move(candidate);
          day = other;
          break;
        }
      }
    }
    // Tried after the day search and for the day chosen there. When no day has lessons in the
    // first week, that is still the first day: the fallback weeks are not searched day by day.
    if (!week_asked && overview.visible_lesson_count == 0) {
      for (const std::string_view fallback : {week_types::WEEK_A, week_types::WEEK_B}) {
        DailyOverview candidate =
            timetable_daily_overview(db, mode, day, fallback, Value(valid_on), periods, project_id);
        if (candidate.visible_lesson_count > 0) {
          overview = std::move(candidate);
          week = std::string(fallback);
          break;
        }
      }
    }
    write_daily_overview(grid_markup, overview, marks);
    // Only the figures go to the template; the rows are in grid_markup.
    extra["overview"] = {{"mode", overview.mode},
                         {"day", overview.day},
                         {"entity_count", overview.entity_count},
                         {"has_rows", !overview.rows.empty()},
                         {"visible_lesson_count", overview.visible_lesson_count}};
    extra["days"] = settings.days;
    template_name = "timetable/overview.html";
    title = "Órarend - Áttekintő";
  } else {
    // The longer ranges show at most the first five configured days. With six days configured five
    // are taken; with four the minimum keeps the range from running past the end.
    std::vector<std::string> school_days(
        settings.days.begin(),
        settings.days.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(5, settings.days.size())));
    // A missing, unreadable or negative window becomes a negative number, which means "start at
    // the chosen day" in the next step.
    long long window = whole_number(query_text(request, "window")).value_or(-1);
    if (window < 0) {
      // The window then begins at the position of the chosen day, or at 0 when that day is not
      // among the school days.
      const auto at = std::find(school_days.begin(), school_days.end(), day);
      window = at == school_days.end() ? 0 : at - school_days.begin();
    }
    // Only 0, 1 and 2 are possible starts, as three of five days fit in three ways. The fourth
    // day, at position 3, is pulled back to 2, so the window covers the third to fifth day.
    // Clamping comes before the cast, since a 15-digit number would not fit an int.
    const int window_start = static_cast<int>(std::clamp<long long>(window, 0, 2));
    std::vector<std::string> shown = school_days;
    if (range == "three") {
      shown.clear();
      // The second bound matters when fewer than five days are configured: with four days and a
      // start of 2, only positions 2 and 3 are shown.
      for (int i = window_start; i < window_start + 3 && i < static_cast<int>(school_days.size()); ++i)
        shown.push_back(school_days[static_cast<std::size_t>(i)]);
    }
    // Unlike the daily view, this branch takes the week as it was settled and does not look for
    // another one when it is empty.
    const WeeklyOverview overview =
        timetable_weekly_overview(db, mode, shown, week, Value(valid_on), periods, project_id);
    // The flag marks the whole week, which is drawn in a compact form; three days are not.
    write_weekly_overview(grid_markup, overview, range == "week", marks);
    extra["overview"] = {{"mode", overview.mode},
                         {"days", overview.days},
                         {"entity_count", overview.entity_count},
                         {"has_rows", !overview.rows.empty()},
                         {"visible_lesson_count", overview.visible_lesson_count}};
    extra["days"] = std::vector<std::string>(TIMETABLE_DAYS.begin(), TIMETABLE_DAYS.end());
    extra["selected_range"] = range;
    extra["compact_week"] = range == "week";
    extra["window_start"] = window_start;
    extra["overview_search"] = query_text(request, "q");
    extra["academic_read_only"] = false;
    json windows = json::array();
    for (int start = 0; start <= 2; ++start) {
      // A label needs the first and the third day of its window. With four days the window at 2
      // would need a fifth, so its label is just the number "2".
      const std::string label = school_days.size() >= static_cast<std::size_t>(start + 3)
                                    ? school_days[static_cast<std::size_t>(start)] + " – " +
                                          school_days[static_cast<std::size_t>(start + 2)]
                                    : std::to_string(start);
      windows.push_back({{"start", start}, {"label", label}, {"selected", start == window_start}});
    }
    extra["windows"] = std::move(windows);
    // Replaces the page name set at the top, so the script can tell the weekly board from the
    // daily one.
    data["page"] = "overview_weekly";
    data["selected_range"] = range;
    data["window_start"] = window_start;
    template_name = "timetable/overview_weekly.html";
    title = "Órarend - Heti áttekintő";
  }

  extra["view_date_notice"] = view_date_notice(db, request, valid_on);

  std::string panel_markup;
  UnplacedPanelData panel;
  // A single group without key or title, as the overview does not divide its unplaced cards. The
  // panel points to the maps and the list above, which stay untouched until it is written.
  panel.groups.push_back({"", "", &unplaced});
  panel.targets = &targets;
  panel.bundle_keys = &bundle_keys;
  panel.bundles = &bundles;
  panel.compatibility = &compatibility;
  panel.empty_text =
      "Minden órakártya el van helyezve. Egy órát a rácsról ide húzva vehet le, új kártyát az „Új órakártya” "
      "gombbal vehet fel.";
  panel.shown_at_once = kPanelCardsAtOnce;
  // Uses the same marks as the grid, so a colour that occurs in both is shared, and the colours of
  // unplaced cards reach the page's head as well.
  write_unplaced_panel(panel_markup, panel, marks);

  json modes = json::array();
  for (const auto& [key, label] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"class", "Osztályok"}, {"teacher", "Tanárok"}, {"room", "Termek"}, {"subject", "Tantárgyak"}})
    modes.push_back({{"key", key}, {"label", label}, {"selected", key == mode}});
  json ranges = json::array();
  for (const auto& [key, label] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"daily", "Egy nap"}, {"three", "Három nap"}, {"week", "Teljes hét"}})
    ranges.push_back({{"key", key}, {"label", label}, {"selected", key == range}});
  // Built after the fallbacks, so the selectors show the day and the week the grid really has.
  json day_options = json::array();
  for (const std::string& option : settings.days)
    day_options.push_back({{"value", option}, {"selected", option == day}});
  json week_options = json::array();
  for (const std::string_view option : VIEW_WEEK_TYPES)
    week_options.push_back({{"value", option}, {"selected", option == week}});

  // These too are the final values, which lets the script work on what is displayed and not on
  // what the query said.
  data["selected_mode"] = mode;
  data["selected_day"] = day;
  data["selected_week_type"] = week;
  data["valid_on"] = valid_on;
  data["read_only"] = false;
  data["periods"] = settings.periods;
  // The page script's maps; the templates show none of them, so the template context leaves them out (each
  // value handed to the renderer costs its conversion).
  data["card_targets"] = card_targets_view(targets);
  data["bundle_keys"] = id_map_view(bundle_keys);
  data["bundle_projection"] = bundles_view(bundles);
  data["card_compatibility"] = id_map_view(compatibility);
  const CardEditorChoices editor_choices = _card_editor_template_context(db);
  add_script_data(data, db, project_id, editor_choices);
  // The grid's rows below the first screen are shown by its script after the first frame; without scripts
  // they are shown at once.
  std::string head_styles = colours.style_element();
  // The hidden attribute sets display to none, and table-row-group is the normal display value of
  // a tbody; !important makes it win, so a browser without scripts shows the later rows.
  head_styles += "<noscript><style>.tt-overview>tbody.tt-ov-later[hidden]{display:table-row-group!important}";
  head_styles += "</style></noscript>";
  // Adds the parts common to both ranges to what the branches above have set; a key present in
  // both takes the value given here. The page data is turned into text at this point, so anything
  // added to data later would be lost.
  extra.update({{"selected_mode", mode},
                {"selected_day", day},
                {"selected_week_type", week},
                {"selected_range", range},
                {"mode_options", std::move(modes)},
                {"range_options", std::move(ranges)},
                {"day_options", std::move(day_options)},
                {"week_options", std::move(week_options)},
                {"valid_on", valid_on},
                {"read_only", false},
                {"overview_unplaced_cards", unplaced.size()},
                {"overview_unplaced_empty", unplaced.empty()},
                {"page_data_json", page_data(data)},
                {"head_styles", std::move(head_styles)},
                // A frame drawn while the grid is half parsed is style, layout and paint of a thousand
                // cards done twice; the browser draws the page once its data (the end of the board) is in.
                {"render_after", "timetable-page-data"},
                {"page_scripts", page_scripts(context, {"timetable/overview.js"})},
                {"page_stylesheets", json(kOverviewStylesheets)}});
  add_frame(extra, project, timetable_issue_summary(db, project_id, context.issue_group_keys()), "overview");
  add_page_flags(extra);
  // The card editor takes its choices from the page data; the overview's templates show none of them. The
  // page is large and Hungarian: written in characters up to U+00FF only, the browser decodes it into its
  // narrow strings.
  Response response = render(context, request, template_name, title, extra, grid_markup, panel_markup);
  // Has to be the last step on the body, so that the inserted grid and panel are converted along
  // with the rendered template.
  escape_beyond_latin1(response.body);
  return response;
}

}  // namespace

// The handlers are local to this file, so this function is the only way to reach them from
// outside. The routes are all GET.
void register_timetable_page_routes(RouteTable& table) {
  table.add(Method::get, "/timetable/ttf", timetable_ttf);
  table.add(Method::get, "/timetable/cards", timetable_cards);
  table.add(Method::get, "/timetable/editor", timetable_editor);
  table.add(Method::get, "/timetable/print", timetable_print);
  table.add(Method::get, "/timetable/settings", timetable_settings_page);
  table.add(Method::get, "/timetable/master-data", timetable_master_data_page);
  table.add(Method::get, "/timetable/overview", timetable_overview);
}

}  // namespace dorvas
