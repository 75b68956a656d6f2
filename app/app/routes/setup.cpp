// The setup wizard: the page that takes a new installation, a restarted setup and a new school year
// through their steps, and the actions of the steps that are its own (privacy, institution and sites,
// password, school-year label, completion). The import steps post to the import centre's upload and import
// actions with return_to=setup, which bring the user back here.
//
// Where the user stands is worked out anew on every request from what is stored (school year, password,
// successful imports, completion flags), so an interrupted wizard resumes at the right step.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/parameter_error.h"
#include "app/app/request_context.h"
#include "app/app/request_fields.h"
#include "app/app/routes/import_centre_view.h"
#include "app/app/routes/routes.h"
#include "app/app/session_cookie.h"
#include "app/app/setup_progress.h"
#include "app/core/config.h"
#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/source_queries.h"
#include "app/importers/upload_storage.h"
#include "app/models/import_catalogue.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/password_rules.h"
#include "app/services/setup/setup_state.h"
#include "app/services/sites/sites.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// setup_page compares the `gate` parameter with this value to tell the user that an earlier step
// has to be finished first.
constexpr std::string_view GATE_PREVIOUS_STEP = "previous-step-required";
// The code goes into the address while the message below is stored as the wizard's message;
// institution_refused takes both.
constexpr std::string_view INSTITUTION_SAVE_FAILED = "institution_save_failed";
constexpr std::string_view INSTITUTION_SAVE_FAILED_MESSAGE =
    "Az intézményi adatok mentése technikai hiba miatt nem sikerült. Kérjük, próbálja újra.";
// For the case that creating the workspace threw nothing and yet no school year is selected
// afterwards.
constexpr std::string_view WORKSPACE_MISSING_CODE = "workspace_missing";
constexpr std::string_view WORKSPACE_MISSING_MESSAGE = "Nem jött létre a tanévi munkatér.";
constexpr std::string_view INSTITUTION_DATA_INVALID_MESSAGE =
    "Töltse ki a kötelező intézményi adatokat a folytatáshoz.";

// The institution step's optional texts, written trimmed after the name and the school year.
constexpr std::string_view kContactFields[] = {"postal_code", "city",  "address", "county",
                                               "phone",       "email", "website"};

// The result has a query string already, so callers add further parameters with "&".
std::string setup_address(int step) { return "/setup?step=" + std::to_string(step); }

// The step given here is the one the user is sent back to, not the one that was refused.
std::string gated_address(int step) {
  return setup_address(step) + "&gate=" + std::string(GATE_PREVIOUS_STEP);
}

// A form may repeat a field, and form_value asks for a single value. The repeated site_code and
// site_short_name fields come out as lists in the order the form sent them.
std::vector<std::string> form_values(const Request& request, std::string_view key) {
  std::vector<std::string> values;
  for (const auto& [name, value] : request.form)
    if (name == key) values.push_back(value);
  return values;
}

// --- Which step the page may show --------------------------------------------------------------------

struct WizardPosition {
  // May lie outside the wizard's steps, since setup_page limits it only to -1 to 99;
  // setup_page_redirect deals with the rest.
  int requested_step = 1;
  bool new_year_mode = false;
  // The furthest step open to a normal setup. It does not limit a new-year setup.
  int resume_step = 2;
  // Lets the ladder pass over step 3, which has nothing left to ask once a password exists.
  bool password_configured = false;
};

// The redirect ladder of GET /setup, first rule that holds; none to show the requested step.
std::optional<std::string> setup_page_redirect(const WizardPosition& at) {
  // The ladder uses nothing but its argument, so the order of the rules can be followed without a
  // database. Each rule relies on the ones above it having failed.
  const int step = at.requested_step;
  // Stands before the lower bound, so a new-year request for step 1 goes straight to step 4 and
  // not by way of step 2.
  if (at.new_year_mode && step < 4) return setup_address(4) + "&new_year=1";
  // Step 2 is the lowest step with a page, so a plain /setup, which counts as step 1, lands here.
  if (step < 2) return setup_address(2);
  if (step > 6) return setup_address(6);
  // In a new-year setup the remaining steps, 4 to 6, are all open, so neither the gate nor the
  // password rule applies.
  if (at.new_year_mode) return std::nullopt;
  // With a resume step of 3, a request for step 5 goes back to step 3 with the gate notice, while
  // a request for step 2 is allowed, so earlier steps can be revisited.
  if (step > at.resume_step) return gated_address(at.resume_step);
  if (step == 3 && at.password_configured) return setup_address(4);
  return std::nullopt;
}

// --- View model pieces --------------------------------------------------------------------------------

template <class Row>
json batch_row_view(const Row& row) {
  // Follows the row mapping instead of naming the columns, so a newly mapped field appears in the
  // view without a change here. A value of a type not handled below is left out.
  json view = json::object();
  for (const RowField<Row>& field : row_mapping<Row>().fields) {
    const Value value = field.get(row);
    // An empty column stays in the view as null, so the template finds the key in either case.
    if (std::holds_alternative<std::monostate>(value)) {
      view[std::string(field.name)] = nullptr;
    } else if (std::holds_alternative<DateTime>(value)) {
      // Keeps the date in its stored text form; batch_view adds a readable version under a
      // separate key.
      view[std::string(field.name)] = stored_datetime_text(std::get<DateTime>(value));
    } else if (std::holds_alternative<std::int64_t>(value)) {
      view[std::string(field.name)] = std::get<std::int64_t>(value);
    } else if (std::holds_alternative<bool>(value)) {
      view[std::string(field.name)] = std::get<bool>(value);
    } else if (std::holds_alternative<std::string>(value)) {
      view[std::string(field.name)] = std::get<std::string>(value);
    }
  }
  return view;
}

// The newest global batch of a KIR kind with what the step shows of it.
// The pending file of a key under the name it had on the user's computer; empty when there is none.
std::string pending_display_name(Session& session, std::string_view key) {
  // The path decides whether a file is pending. A remembered name without a path is ignored.
  const std::string path = _get_setup_setting(session, pending_import_setting_key(key));
  if (path.empty()) return "";
  const std::string name = _get_setup_setting(session, pending_import_name_setting_key(key));
  // Without a remembered name, one is derived from the stored path.
  return name.empty() ? upload_display_name(path) : name;
}

json batch_view(Session& session, std::string_view key) {
  // Having no batch is an ordinary state and gives null, so callers must check for an object
  // before reading fields, as last_import_result does.
  const std::optional<ImportBatch> batch = latest_batch(session, key);
  if (!batch) return nullptr;
  json view = batch_row_view(*batch);
  // A batch keeps the stored, stamped name; the file the user chose is shown as chosen.
  const bool pending_file =
      batch->original_path && !batch->original_path->empty() &&
      *batch->original_path == _get_setup_setting(session, pending_import_setting_key(key));
  // Replaces the filename that batch_row_view has just copied. The remembered name is used only if
  // the batch was made from the file that is pending now; otherwise the pending name would belong
  // to another upload.
  view["filename"] = pending_file ? pending_display_name(session, key) : upload_display_name(batch->filename);
  view["is_successful"] = is_successful_import(*batch);
  view["created_at_display"] = _format_datetime(Value(batch->created_at));
  return view;
}

// The headline counts of the school year that the summary step shows.
json summary_view(Session& session) {
  // Returns before setup_summary is asked, because the counts belong to a school year and none is
  // selected.
  if (!selected_school_year_workspace(session)) return nullptr;
  return dashboard_counts_view(setup_summary(session));
}

// An empty cell has to become an empty string here, before the general formatting is asked for a
// text.
std::string cell_text(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return "";
  return _field_value(value);
}

// Turns the recognised file into what the template draws: the headers, the sample rows as plain
// text, and flags for the parts that may be empty.
json preview_view(const ImportPreview& preview) {
  json rows = json::array();
  std::vector<std::string> headers;
  for (const SheetRow& row : preview.first_rows) {
    // The column names are taken from the keys of the first row that has cells; once filled, later
    // rows leave them alone. A file without rows therefore gives no headers.
    if (headers.empty())
      for (std::size_t i = 0; i < row.size(); ++i) headers.push_back(row.key(i));
    json cells = json::array();
    // Goes by the row's own length, so a short row gives fewer cells and is not filled up.
    for (std::size_t i = 0; i < row.size(); ++i) cells.push_back(cell_text(row.value(i)));
    rows.push_back({{"cells", std::move(cells)}});
  }
  json view = {{"filename", preview.filename},
               {"recognized_export_type", preview.recognized_export_type},
               {"import_status", preview.import_status},
               {"is_importable", preview.import_status == RECOGNITION_IMPORTABLE},
               {"number_of_rows", preview.number_of_rows},
               {"number_of_columns", preview.number_of_columns},
               {"sheet_name", preview.sheet_name},
               {"headers", headers},
               {"first_rows", std::move(rows)},
               {"has_first_rows", !preview.first_rows.empty()}};
  std::string missing;
  // Only a preview that carries KIR details can name missing headers. Without them the text stays
  // empty and the flag below is false.
  if (preview.kir) {
    for (const std::string& header : preview.kir->missing_required_headers)
      missing += (missing.empty() ? "" : ", ") + header;
  }
  view["has_missing_headers"] = !missing.empty();
  view["missing_headers_text"] = missing;
  return view;
}

struct PreviewOutcome {
  // Null together with an empty `failure` means there was nothing to preview, which is not an
  // error. `failure` is set only for a file that was read and refused.
  json data = nullptr;
  std::optional<std::string> failure;
};

PreviewOutcome preview_pending_upload(Session& session, const std::optional<std::string>& key) {
  PreviewOutcome outcome;
  // The page was opened without a preview request.
  if (!key) return outcome;
  // The key comes from the address, so it is checked against the supported ones before it is used
  // to look up a setting.
  const std::vector<std::string_view> keys = supported_import_keys();
  if (std::find(keys.begin(), keys.end(), *key) == keys.end()) return outcome;
  const std::string path = _get_setup_setting(session, pending_import_setting_key(*key));
  std::error_code ignored;
  // A stored path whose file is no longer on disk counts as nothing pending. The error code keeps
  // a failed check from throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, ignored)) return outcome;
  try {
    outcome.data = preview_view(preview_import_file(path, *key, pending_display_name(session, *key)));
  } catch (const ImportValidationError& error) {
    // Only a refused file becomes a message on the page; other exceptions leave this function.
    outcome.failure = _import_validation_message(error);
  }
  return outcome;
}

json sites_view(Session& session, const std::optional<SchoolYearWorkspace>& year) {
  json rows = json::array();
  // Before the institution step is first saved there may be no school year, and the list then goes
  // on to the fallback below.
  if (year) {
    for (const InstitutionSite& site : list_sites(session, year->id)) {
      rows.push_back({{"site_code", site.site_code},
                      {"short_name", site.short_name.value_or("")},
                      {"is_headquarters", site.is_headquarters}});
    }
  }
  // The form needs at least one row to edit, so without stored sites it gets a headquarters row
  // with the configured code and an empty name.
  if (rows.empty()) {
    rows.push_back({{"site_code", get_setting(session, HEADQUARTERS_CODE_SETTING)},
                    {"short_name", ""},
                    {"is_headquarters", true}});
  }
  // Added last, so stored rows and the fallback row are numbered alike, starting from 0.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i]["index"] = i;
  return rows;
}

// `default_years`: the configured label first, then the built-in ones; empty and repeated labels dropped.
std::vector<std::string> default_years(Session& session) {
  // A plain search through the list is enough for so few labels, and unlike a set it keeps the
  // order in which they were added.
  std::vector<std::string> years;
  auto add = [&](std::string label) {
    if (label.empty() || std::find(years.begin(), years.end(), label) != years.end()) return;
    years.push_back(std::move(label));
  };
  // Added first, so it heads the list, where school_year_form_hint takes its example from. It is
  // trimmed so that a label with outer spaces is recognised as the same as a built-in one.
  add(std::string(trim_ascii_space(get_setting(session, setting_keys::SCHOOL_YEAR))));
  for (const std::string_view label : DEFAULT_SCHOOL_YEARS) add(std::string(label));
  return years;
}

// If the chosen value is not in the list, no option is selected and none is added for it.
json options_view(const std::vector<std::string>& values, std::string_view chosen) {
  json options = json::array();
  for (const std::string& value : values)
    options.push_back({{"value", value}, {"selected", value == chosen}});
  return options;
}

// The line under a refused school year: the form the field needs, with the example taken from the year
// typed when it begins with one ("2025/2027" -> "2025/2026"), else the first offered label.
std::string school_year_form_hint(std::string_view given, const std::vector<std::string>& offered) {
  // The fixed label is needed only if no year is offered at all, since front() must not be called
  // on an empty list.
  std::string example = offered.empty() ? std::string("2026/2027") : offered.front();
  // The digit check comes before std::stoi, which would throw on other text. 9999 is excluded
  // because the following year would have five digits. A start such as "0999" passes here but
  // fails the test for 1000 below, so the offered example stays.
  if (given.size() >= 4 && all_ascii_digits(given.substr(0, 4)) && given.substr(0, 4) != "9999") {
    const int first = std::stoi(std::string(given.substr(0, 4)));
    if (first >= 1000) example = std::to_string(first) + "/" + std::to_string(first + 1);
  }
  return "A tanév két egymást követő év perjellel elválasztva, például " + example + ".";
}

// The institution fields that a refused step named (`invalid`), each with the line that says what it needs;
// the refused school year is shown again as typed.
json invalid_view(const Request& request, const std::vector<std::string>& offered) {
  json view = json::object();
  // Present only if the year was refused and was not blank; see institution_fields_refused.
  const std::string given = request.query_param("given_year").value_or("");
  // Goes through all parameters because `invalid` is repeated, once for each refused field. Values
  // other than the two known names are ignored.
  for (const auto& [key, value] : request.query) {
    if (key != "invalid") continue;
    if (value == "institution_name") {
      view["institution_name"] = {{"hint", "Adja meg az intézmény nevét."}};
    } else if (value == "school_year") {
      view["school_year"] = {{"hint", school_year_form_hint(given, offered)}, {"given", given}};
    }
  }
  return view;
}

// What each step asks of the user, shown under its label in the stepper.
std::string_view step_needs(int number) {
  // The cases follow the step numbers and not the positions in the stepper. Step 6 is covered by
  // the default.
  switch (number) {
    case 2:
      return "Intézményi adatok, tanév és feladatellátási helyek";
    case 3:
      return "Legalább 8 karakter, benne nagybetű";
    case 4:
      return "KIR tanulói Excel export (.xlsx)";
    case 5:
      return "KIR alkalmazotti Excel export (.xlsx)";
    default:
      return "Ellenőrzés és a beállítás lezárása";
  }
}

// The stepper rows. A step is done once the stored state has moved past it (the resume step is later);
// the ones up to the highest open step are links. `position` is the row's place in the list (1, 2, ...),
// the number the user sees; `number` is the step itself.
json steps_view(bool new_year_mode, int step, int resume_step, int max_step) {
  // The flags are not exclusive. With step 4 shown and both resume step and highest step at 5,
  // steps 2 and 3 are done and open, 4 is current, 5 is open and pending, and 6 is only pending.
  json rows = json::array();
  int position = 0;
  for (const SetupStepLabel& row : setup_steps(new_year_mode)) {
    const bool current = row.number == step;
    // The step on the screen is never marked as done, even if the user has come back to it after
    // finishing it.
    const bool done = row.number < resume_step && !current;
    rows.push_back({{"number", row.number},
                    {"position", ++position},
                    {"label", std::string(row.label)},
                    {"needs", std::string(step_needs(row.number))},
                    {"is_current", current},
                    {"is_done", done},
                    {"is_open", row.number <= max_step && !current},
                    {"is_pending", !current && !done},
                    {"href", setup_address(row.number) + (new_year_mode ? "&new_year=1" : "")}});
  }
  return rows;
}

// Where the registry's export is found, as the import centre's cards say it.
constexpr std::string_view kStudentExportHint =
    "KIR személyi nyilvántartó → Exportok → Exportálás aktuális vagy korábbi állapot szerint. Innen töltsd "
    "le a tanulói aktuális teljes Excel exportot.";
constexpr std::string_view kEmployeeExportHint =
    "KIR személyi nyilvántartó → Exportok → Exportálás aktuális vagy korábbi állapot szerint. Innen töltsd "
    "le az alkalmazotti/pedagógus aktuális teljes Excel exportot.";

// The import step (4 or 5) as the page lays it out: its source, the forms' targets, the pending upload and
// its preview, the latest attempt and whether the step is done.
json import_step_view(Session& session, int step, bool new_year_mode,
                      const std::optional<std::string>& preview_key, const json& preview) {
  // Every step other than 4 counts as the employee import, so the caller has to make sure that the
  // step is 4 or 5.
  const std::string key = step == 4 ? "student" : "employee";
  const bool ready = _has_successful_import(session, key);
  const std::string pending = pending_display_name(session, key);
  // A preview is attached only if it was made for this step's kind: with preview=student in the
  // address, step 5 shows none. An absent key never equals the step's key, so it gives null as
  // well. The next link leads from 4 to 5 and from 5 to 6.
  return {{"key", key},
          {"title", step == 4 ? "KIR tanulói export" : "KIR alkalmazotti/pedagógus export"},
          {"hint", std::string(step == 4 ? kStudentExportHint : kEmployeeExportHint)},
          {"upload_action", "/uploads/" + key},
          {"import_action", "/imports/" + key + "/import"},
          {"pending_filename", pending},
          {"preview", preview_key == key ? preview : json(nullptr)},
          {"batch", batch_view(session, key)},
          {"is_ready", ready},
          {"next_href", setup_address(step + 1) + (new_year_mode ? "&new_year=1" : "")},
          {"next_label", step == 4 ? "Tovább az alkalmazotti importra" : "Tovább az összegzésre"}};
}

// The result of the import that led to this step, shown once: the import step sets the key on success.
json last_import_result(Session& session) {
  const std::string key = _get_setup_setting(session, setup_keys::SETUP_LAST_IMPORT);
  if (key.empty()) return nullptr;
  // Cleared before the checks below, so a value that turns out to be unfit for display is used up
  // too and does not return on the next page.
  _set_setup_setting(session, setup_keys::SETUP_LAST_IMPORT, "");
  if (key != "student" && key != "employee") return nullptr;
  json batch = batch_view(session, key);
  // The latest batch may have failed or be missing by now. The box reports a success, so in both
  // cases nothing is shown.
  if (!batch.is_object() || !batch.value("is_successful", false)) return nullptr;
  batch["title"] = key == "student" ? "KIR tanulói export" : "KIR alkalmazotti/pedagógus export";
  return batch;
}

// The way back from a new year's wizard: the latest other school year whose setup is complete.
json previous_year_view(Session& session) {
  // May be empty, in which case no year is passed over for being the selected one.
  const std::optional<std::int64_t> selected = selected_workspace_id(session);
  std::optional<SchoolYearWorkspace> best;
  for (const SchoolYearWorkspaceSummary& row : school_year_workspace_summary_rows(session)) {
    const SchoolYearWorkspace& year = row.workspace;
    // Leaves out the year being set up and years whose own setup was never finished.
    if (!year.setup_completed || (selected && year.id == *selected)) continue;
    // Labels are compared as text, which puts them in order of time because they begin with a
    // four-digit year: "2026/2027" is greater than "2025/2026".
    if (!best || year.school_year > best->school_year) best = year;
  }
  if (!best) return nullptr;
  return {{"id", best->id}, {"school_year", best->school_year}};
}

// --- Handlers -----------------------------------------------------------------------------------------

Response setup_page(const Request& request, RequestContext& context) {
  // A request without a step counts as step 1, which the ladder then turns into the first step the
  // user can see.
  static constexpr FieldRule kStepField[] = {{"step", RequestFieldKind::integer, Presence::optional, "1"}};
  // Limited while still a 64-bit number, so the cast to int can't lose anything: 5000000000
  // becomes 99, and the ladder sends it to step 6.
  const int step = static_cast<int>(
      std::clamp<std::int64_t>(*read_query_fields(request, kStepField).integer("step"), -1, 99));
  Session& session = context.db();
  const bool new_year_mode = is_new_year_setup(session);
  const int resume_step = _resume_setup_step(session);
  const bool password_configured = password_is_configured(session);
  // Decided before the view is built. last_import_result clears what it reads, so if it ran for a
  // redirected request, the result would be gone before the user saw it.
  if (auto target = setup_page_redirect({step, new_year_mode, resume_step, password_configured}))
    return Response::redirect(*target);

  // A new-year setup may open any of its steps at once; otherwise the stepper links end at the
  // resume step.
  const int max_step = new_year_mode ? 6 : resume_step;
  const bool rerun_mode = is_setup_rerun(session);
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session);

  const std::optional<std::string> preview_key = request.query_param("preview");
  const PreviewOutcome preview = preview_pending_upload(session, preview_key);
  // The stored message is only read here. A failure of the current preview takes its place for
  // this one response and is not saved.
  std::string message = _get_setup_setting(session, setup_keys::SETUP_LAST_MESSAGE);
  if (preview.failure) message = *preview.failure;

  const bool student_ready = _has_successful_import(session, "student");
  const bool employee_ready = _has_successful_import(session, "employee");
  const bool both_ready = student_ready && employee_ready;
  // Given to the template as it is and as a whole percent rounded to the nearest: 0.375 gives 37.5
  // + 0.5, cut to 38.
  const double progress = setup_stepper_progress(step, new_year_mode);
  std::vector<std::string> institution_types(INSTITUTION_TYPES.begin(), INSTITUTION_TYPES.end());
  const std::vector<std::string> years = default_years(session);
  // The selected year's own label wins over the setting, which is the source only as long as no
  // year is selected.
  const std::string chosen_year =
      year ? year->school_year : std::string(trim_ascii_space(get_setting(session, "school_year")));

  // `current` holds a single key named after the step, for example is_4, so the template can pick
  // the step's section by testing a name instead of comparing numbers.
  json extra = {
      {"step", step},
      {"steps", steps_view(new_year_mode, step, resume_step, max_step)},
      {"stepper_progress", progress},
      {"stepper_percent", static_cast<int>(progress * 100.0 + 0.5)},
      {"max_setup_step", max_step},
      {"rerun_mode", rerun_mode},
      {"first_run", !rerun_mode},
      {"new_year_mode", new_year_mode},
      {"institution_types", institution_types},
      {"institution_type_options", options_view(institution_types, get_setting(session, "institution_type"))},
      {"default_years", years},
      {"school_year_options", options_view(years, chosen_year)},
      {"onboarding_sites", sites_view(session, year)},
      {"student_batch", batch_view(session, "student")},
      {"employee_batch", batch_view(session, "employee")},
      {"pending_student_filename", pending_display_name(session, "student")},
      {"pending_employee_filename", pending_display_name(session, "employee")},
      {"student_ready", student_ready},
      {"employee_ready", employee_ready},
      {"full_sources_ready", both_ready},
      {"both_ready", both_ready},
      {"password_configured", password_configured},
      {"privacy_accepted", get_setting(session, setup_keys::PRIVACY_ACCEPTED) == "true"},
      {"summary", summary_view(session)},
      {"setup_message", message},
      {"preview_type", preview_key ? json(*preview_key) : json(nullptr)},
      {"preview_data", preview.data},
      {"error", request.query_param("error").value_or("")},
      {"password_error", request.query_param("password_error").value_or("")},
      {"institution_error", request.query_param("institution_error").value_or("")},
      {"invalid", invalid_view(request, years)},
      {"setup_gate_blocked", request.query_param("gate") == GATE_PREVIOUS_STEP},
      {"current", {{"is_" + std::to_string(step), true}}},
      {"page_intro", new_year_mode ? "Az új tanévhez töltse be a KIR tanulói és alkalmazotti exportot."
                                   : "Néhány lépésben beállítjuk az intézményt, a belépési jelszót és "
                                     "betöltjük a KIR-adatokat."},
      {"password_min_length", PASSWORD_MIN_LENGTH},
      {"page_scripts", json::array({{{"src", "js/setup.js"}}})},
  };
  // On the other steps the key is absent and not null.
  if (step == 4 || step == 5)
    extra["import_step"] = import_step_view(session, step, new_year_mode, preview_key, preview.data);
  // Showing the page changes stored state here: the result is used up by this call, so a reload
  // shows the step without it.
  extra["import_result"] = last_import_result(session);
  if (new_year_mode) extra["previous_year"] = previous_year_view(session);
  const std::string_view title = rerun_mode ? "Beállító varázsló" : "Első beállítás";
  return context.page(request, "setup/wizard.html", "setup", title, extra);
}

Response accept_privacy(const Request&, RequestContext& context) {
  // Stored as text; setup_page compares the setting with exactly "true".
  set_setting(context.db(), setup_keys::PRIVACY_ACCEPTED, "true");
  return Response::redirect(setup_address(2));
}

// The wizard message after a refused or failed institution step, stored under the school year that is
// selected once the step's work is undone.
Response institution_refused(Session& session, std::string_view message, std::string_view code) {
  // Must run after the caller's undo(), because a rollback coming later would take this message
  // away too. The message is stored, and only the code goes into the address.
  set_setup_last_message(session, message);
  return Response::redirect(with_query_param(setup_address(2), "institution_error", code));
}

// The required institution fields whose values the step refuses, in the form's order.
std::vector<std::string_view> invalid_institution_fields(std::string_view name,
                                                         std::string_view school_year) {
  // Expects the name already trimmed, but trims the year itself. A blank name with the year
  // "2025/2027" gives both fields, in this order, since those years don't follow each other.
  std::vector<std::string_view> fields;
  if (name.empty()) fields.push_back("institution_name");
  if (!is_school_year_label(trim_ascii_space(school_year))) fields.push_back("school_year");
  return fields;
}

// The refusal of the required institution fields: the message is the same for every such field, so the
// address names the fields (and the school year as typed), which the form marks with what each needs.
Response institution_fields_refused(Session& session, const WorkspaceAccessError& refusal,
                                    const std::vector<std::string_view>& fields,
                                    std::string_view school_year) {
  // Like institution_refused, this must run only after the caller has undone the step's work.
  _set_setup_setting(session, setup_keys::SETUP_LAST_MESSAGE, refusal.message());
  std::string target = with_query_param(setup_address(2), "institution_error", refusal.code());
  // One `invalid` parameter for each field; invalid_view reads them all back and picks the hint
  // for each.
  for (const std::string_view field : fields) target = with_query_param(target, "invalid", field);
  // The typed year is carried along only if it was itself refused, so the form can show it again.
  // A blank one has nothing to show.
  if (std::find(fields.begin(), fields.end(), "school_year") != fields.end() &&
      !trim_ascii_space(school_year).empty()) {
    target = with_query_param(target, "given_year", trim_ascii_space(school_year));
  }
  return Response::redirect(target);
}

Response save_institution(const Request& request, RequestContext& context) {
  // Both required values are read before the try block. If either call throws, the exception
  // leaves the handler without passing through undo(), and nothing has been written by then.
  const std::string institution_type = required_form_value(request, "institution_type");
  const std::string school_year = required_form_value(request, "school_year");
  // A field the form didn't send is treated like an empty one.
  auto field = [&](std::string_view key) {
    return std::string(trim_ascii_space(request.form_value(key).value_or("")));
  };

  Session& session = context.db();
  // Remembered before the workspace is created, so that undo can select the same school year
  // again.
  const std::optional<std::int64_t> pinned_before =
      session.info().integer(info_keys::SCHOOL_YEAR_WORKSPACE_ID);
  auto undo = [&] {
    // The rollback covers the database, and the selected workspace has to be put back separately.
    // Otherwise the message of a refusal would be stored under a school year whose creation has
    // just been undone.
    session.rollback();
    set_session_workspace(session, pinned_before);
  };
  try {
    const std::optional<std::string> headquarters = request.form_value("site_headquarters");
    // The sites are checked before the first write, so a wrong site list is refused without a
    // workspace having been created. A missing headquarters field is passed on as an empty value,
    // distinct from an empty text.
    const std::vector<SiteDraft> drafts =
        validate_onboarding_sites(form_values(request, "site_code"), form_values(request, "site_short_name"),
                                  headquarters ? Value(*headquarters) : Value());
    const std::string name = field("institution_name");
    // A blank name or year is refused with the same error the workspace service uses, so both end
    // in the same catch branch below.
    if (name.empty() || trim_ascii_space(school_year).empty())
      throw WorkspaceAccessError::institution_data_invalid();
    // Commit::no keeps the new year, its sites and the settings in one transaction up to the
    // commit below, so a failure in between leaves none of them behind.
    create_school_year_workspace(session, name, school_year, Commit::no);
    // Read back to get the id for the sites and the label as it was stored.
    const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session);
    if (!year)
      throw SiteValidationError(std::string(WORKSPACE_MISSING_MESSAGE), std::string(WORKSPACE_MISSING_CODE));
    replace_onboarding_sites(session, year->id, drafts, field("postal_code"), field("city"),
                             field("address"));

    _set_setting_without_commit(session, "institution_type", institution_type);
    _set_setting_without_commit(session, "institution_name", name);
    _set_setting_without_commit(session, "om_identifier", field("om_identifier"));
    // Takes the label from the workspace and not from the form, so the setting and the selected
    // year agree.
    _set_setting_without_commit(session, setting_keys::SCHOOL_YEAR, year->school_year);
    for (const std::string_view key : kContactFields) _set_setting_without_commit(session, key, field(key));
    // The message is cleared both under the school year and in the general settings, so an earlier
    // refusal doesn't reappear on the next step. This also belongs to the transaction.
    set_school_year_setting(session, setup_keys::SETUP_LAST_MESSAGE, "", Commit::no);
    _set_setting_without_commit(session, setup_keys::SETUP_LAST_MESSAGE, "");
    session.commit();
    return Response::redirect(setup_address(3));
  } catch (const SiteValidationError& refusal) {
    // Each catch branch calls undo() before anything else, because the answers below write their
    // message to the same session.
    undo();
    return institution_refused(session, refusal.message(), refusal.code());
  } catch (const WorkspaceAccessError& refusal) {
    undo();
    // Only this refusal concerns fields that can be marked in the form. The name is read from the
    // request again, since the one in the try block is out of reach here.
    if (refusal.code() == workspace_errors::INSTITUTION_DATA_INVALID) {
      return institution_fields_refused(
          session, refusal, invalid_institution_fields(field("institution_name"), school_year), school_year);
    }
    return institution_refused(session, refusal.message(), refusal.code());
  } catch (const std::exception& failure) {
    undo();
    module_logger("setup")->error("saving the institution step failed: {}", failure.what());
    // The user gets the general text; the cause has gone to the log.
    return institution_refused(session, INSTITUTION_SAVE_FAILED_MESSAGE, INSTITUTION_SAVE_FAILED);
  }
}

Response save_password(const Request& request, RequestContext& context) {
  Session& session = context.db();
  // A password that exists can't be replaced through the wizard. The request simply moves on to
  // the next step.
  if (password_is_configured(session)) return Response::redirect(setup_address(4));
  const int resume_step = _resume_setup_step(session);
  // A form can be posted without opening the page first, so the rule that step 2 must be finished
  // is checked here as well, with the same gate address the page uses.
  if (resume_step < 3) return Response::redirect(gated_address(resume_step));
  try {
    // Missing fields are passed on as empty texts, so set_password judges them like any other
    // input.
    set_password(session, request.form_value("password").value_or(""),
                 request.form_value("confirmation").value_or(""));
  } catch (const PasswordValidationError& refusal) {
    return Response::redirect(with_query_param(setup_address(3), "password_error", refusal.message()));
  }
  Response response = Response::redirect(setup_address(4));
  // Reached only after the password has been stored. The cookie goes out with the redirect, so the
  // request for step 4 already carries the new onboarding session.
  _set_session_cookie(response, context.sessions().create(SessionKind::onboarding));
  return response;
}

Response save_school_year_label(const Request& request, RequestContext& context) {
  // Required even if a selected year makes its value unused below.
  const std::string given = required_form_value(request, "school_year");
  Session& session = context.db();
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session);
  // The selected year's label takes precedence over the form, so this step can't make the setting
  // differ from the school year in use.
  set_setting(session, setting_keys::SCHOOL_YEAR,
              std::string(trim_ascii_space(year ? year->school_year : given)));
  return Response::redirect(setup_address(4));
}

Response complete_setup(const Request&, RequestContext& context) {
  Session& session = context.db();
  // Has to be read before mark_setup_completed, after which it could no longer tell a first setup
  // from a repeated one.
  const bool was_completed = setup_marked_completed(session);
  // The three conditions are checked again on the final click, because the form can be posted from
  // an old page.
  const bool ready = password_is_configured(session) && _has_successful_import(session, "student") &&
                     _has_successful_import(session, "employee");
  // Nothing has been marked at this point, so the user can finish the open step and try again.
  if (!ready) return Response::redirect(setup_address(6));
  mark_setup_completed(session);
  set_setting(session, setup_keys::SETUP_COMPLETED, "true");
  // Ends a restarted setup, so the flag doesn't bring the wizard back in that mode.
  set_setting(session, setup_keys::SETUP_RERUN, "false");
  // Whoever ran the wizard again or added a school year keeps the session and goes straight to the
  // dashboard.
  if (was_completed) return Response::redirect("/dashboard");

  // After the first setup the current session ends in all its parts: the session entry, the
  // timetable history kept under its token, and the cookie. The user then logs in with the new
  // password.
  context.sessions().discard(context.session_token());
  context.timetable_history().discard_session(context.session_token());
  Response response = Response::redirect("/login");
  _clear_session_cookie(response);
  return response;
}

}  // namespace

// The import steps have no action here, since import_step_view points their forms at /uploads and
// /imports. Completion is posted to /setup/enter.
void register_setup_routes(RouteTable& table) {
  table.add(Method::get, "/setup", setup_page);
  table.add(Method::post, "/setup/privacy", accept_privacy);
  table.add(Method::post, "/setup/institution", save_institution);
  table.add(Method::post, "/setup/password", save_password);
  table.add(Method::post, "/setup/year", save_school_year_label);
  table.add(Method::post, "/setup/enter", complete_setup);
}

}  // namespace dorvas
