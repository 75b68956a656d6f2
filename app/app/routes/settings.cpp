// The settings page and its own actions: the institution data, the password, a new school year and the
// default export folder. The site actions live in routes/sites.cpp, the folder, backup, restore and
// deletion actions under /data.
//
// Every action answers with a 303 redirect whose query string tells the page what happened (`saved`,
// `password_success`, `password_error`, `school_year_error`); the page turns those into notices.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/database_page_context.h"
#include "app/app/filters.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/app/template_rows.h"
#include "app/core/app_dirs.h"
#include "app/core/config.h"
#include "app/core/logging.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/authentication/password_rules.h"
#include "app/services/authentication/security_event.h"
#include "app/services/backups/backups.h"
#include "app/services/backups/data_folders.h"
#include "app/services/backups/desktop_actions.h"
#include "app/services/exports/export_folder.h"
#include "app/services/sites/site_errors.h"
#include "app/services/sites/sites.h"

namespace dorvas {
namespace {

using json = nlohmann::json;

// The same key that update_settings stores through kInstitutionFields, so create_school_year reads
// back the name last saved on this page.
constexpr std::string_view kInstitutionNameSetting = "institution_name";
// Shown when a password change fails for a reason other than the input itself. The cause goes to
// the log only.
constexpr std::string_view kPasswordChangeFailed = "Az alkalmazásjelszó módosítása nem sikerült.";
// Rows of import_batches that the page lists, newest first.
constexpr std::size_t kBatchLimit = 50;
constexpr std::size_t kBackupLimit = 20;
// Log lines read to name the kinds of the listed backups; the log only grows, the folder keeps a few.
constexpr std::size_t kBackupLogScan = 500;

// The institution form's fields in form order; `keep_when_empty` fields leave the stored value when the
// form sends them empty.
struct InstitutionField {
  // Serves both as the name of the form field and as the key of the stored setting, so the two
  // have to stay the same.
  std::string_view key;
  bool keep_when_empty;
};
// update_settings walks this table, so a field the form sends is stored only when it has a row
// here.
constexpr InstitutionField kInstitutionFields[] = {
    {"institution_type", false},
    {"institution_name", false},
    {"om_identifier", true},
    {"school_year", true},
    {"postal_code", false},
    {"city", false},
    {"address", false},
    {"county", false},
    {"phone", false},
    {"email", false},
    {"website", false},
};

// Refusal codes of a new school year and what the page says about them.
namespace school_year_error {
constexpr std::string_view EXISTS = "school_year_exists";
// This code and the next two are compared with the codes that the thrown errors carry, so their
// spelling must match the services' codes. The other two in this namespace are given out by
// create_school_year itself.
constexpr std::string_view INSTITUTION_DATA_INVALID = "institution_data_invalid";
constexpr std::string_view ACTIVE_SITE_REQUIRED = "active_site_required";
constexpr std::string_view HEADQUARTERS_INTEGRITY = "site_headquarters_integrity";
constexpr std::string_view CREATE_FAILED = "school_year_create_failed";
}  // namespace school_year_error

// One row of a lookup table: the code as it stands in the address and the sentence the page shows
// for it.
struct CodeText {
  std::string_view code;
  std::string_view text;
};
// A code without a row here still gives a notice, with the text of kUnknownSchoolYearError.
constexpr CodeText kSchoolYearErrorTexts[] = {
    {school_year_error::EXISTS, "Ez a tanév már létezik, ezért nem nyitható meg újra."},
    {school_year_error::INSTITUTION_DATA_INVALID,
     "Az új tanév megnyitásához meg kell adni az intézmény nevét, a tanév pedig két egymást követő évszám "
     "legyen perjellel elválasztva (például 2027/2028)."},
    {school_year_error::ACTIVE_SITE_REQUIRED,
     "Az előző tanévnek nincs aktív feladatellátási helye, ezért az új tanév nem nyitható meg."},
    {school_year_error::HEADQUARTERS_INTEGRITY,
     "Az előző tanév székhelyadatai sérültek, ezért az új tanév nem nyitható meg."},
    {school_year_error::CREATE_FAILED, "Az új tanév létrehozása nem sikerült."},
};
constexpr std::string_view kUnknownSchoolYearError = "Az új tanév megnyitása nem sikerült.";

// A missing parameter and an empty one both come back as an empty string, so callers can't tell
// them apart and test for content instead.
std::string query_text(const Request& request, std::string_view key) {
  return request.query_param(key).value_or("");
}

// ---- the page -----------------------------------------------------------------------------------------

json batch_rows(Session& session) {
  json rows = json::array();
  // Without a selected school year the list stays empty and the table is not queried.
  if (!selected_school_year_workspace(session)) return rows;
  static const TableDef& table = require_table("import_batches");
  Query query(table);
  // Batches created at the same moment are ordered by their id, so the order and the cut at the
  // limit stay the same from one page load to the next.
  query.order_by("created_at", Direction::desc).order_by("id", Direction::desc).limit(kBatchLimit);
  for (const Row& row : session.select(query)) {
    const ImportBatch batch = from_row<ImportBatch>(row.values());
    json view = row_view(batch);
    view["source_label"] = _source_label(Value(batch.export_type));
    view["created_at_display"] = _format_datetime(Value(batch.created_at));
    // A batch that carries a workspace id is shown as a timetable, one without it as a global
    // import.
    view["is_timetable"] = batch.workspace_id.has_value();
    rows.push_back(std::move(view));
  }
  return rows;
}

// A file size as the list shows it: bytes below a kilobyte, else kB or MB with one decimal and the
// Hungarian decimal comma ("512 bájt", "12,0 kB", "3,4 MB").
std::string size_text(std::int64_t bytes) {
  // The boundary itself already counts as a kilobyte: 1023 gives "1023 bájt", 1024 gives "1,0 kB".
  if (bytes < 1024) return std::to_string(bytes) + " bájt";
  const bool megabytes = bytes >= 1024 * 1024;
  const std::int64_t unit = megabytes ? 1024 * 1024 : 1024;
  // Counts in tenths of the unit with integers only; adding half a unit before the division rounds
  // to the nearest tenth. For 1536 bytes this is (15360 + 512) / 1024 = 15, shown as "1,5 kB".
  // Just below a megabyte the unit is still kB: 1048575 bytes give 10240 tenths, "1024,0 kB".
  const std::int64_t tenths = (bytes * 10 + unit / 2) / unit;
  // The last digit of the tenths is the decimal: 34 becomes "3,4".
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + (megabytes ? " MB" : " kB");
}

// What a backup file was made for: its reason in the backup log (the latest line of that name), else
// what its name says.
std::string backup_kind(const std::map<std::string, std::string>& logged, const std::string& name) {
  // A log line with an empty reason counts as no line, so the file name is asked next.
  if (const auto it = logged.find(name); it != logged.end() && !it->second.empty()) return it->second;
  // The name prefixes are only a fallback for files the log doesn't explain. A file that matches
  // neither prefix is still listed, marked as having no log entry.
  if (name.starts_with(PENDING_RESET_BACKUP_PREFIX)) return "Adatbázis törlése előtti mentés";
  if (name.starts_with("app.pre-migration-")) return "Adatbázis-frissítés előtti mentés";
  return "Nincs naplóbejegyzés";
}

// The ".db" files of the backups folder, file name descending, at most kBackupLimit, each with its kind
// and size. An empty file is no backup that could be restored (a failed backup of an earlier version left
// such files), so it is not listed.
json backup_files() {
  // The filesystem calls report through error codes instead of throwing, so a missing or
  // unreadable backups folder gives an empty list and the settings page still opens.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(app_dirs().backups_dir, error), end; !error && it != end;
       it.increment(error)) {
    // Kept apart from `error`, which the loop condition tests: a file whose size can't be read is
    // skipped, and the listing goes on with the next one.
    std::error_code size_error;
    // On failure file_size returns the largest possible value, which passes the test for being
    // above zero. The check of size_error after it is what keeps such a file out.
    if (it->is_regular_file(error) && it->path().extension() == ".db" && it->file_size(size_error) > 0 &&
        !size_error) {
      files.push_back(it->path());
    }
  }
  // A directory is read in no particular order, so the sort has to come before the cut below. With
  // 25 files the 20 with the highest names remain. The comparison is by name, not by file time.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() > b.filename().string(); });
  if (files.size() > kBackupLimit) files.resize(kBackupLimit);
  // Declared outside the try block, so a log that can't be read leaves the map as it is and the
  // files are still listed, with kinds taken from their names.
  std::map<std::string, std::string> logged;
  try {
    // Newest line first: the first reason seen for a name is that file's own.
    for (const BackupLogEntry& entry : backup_log_entries(kBackupLogScan))
      logged.emplace(entry.filename, entry.reason);
  } catch (const std::exception& error) {
    // The log only adds the reasons, so its failure is a warning and not an error of the page.
    module_logger("settings")->warn("The backup log could not be read for the backup list: {}", error.what());
  }
  json rows = json::array();
  for (const std::filesystem::path& file : files) {
    // The file may have gone since the folder was read; its row then stays in the list with a size
    // of 0.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(file, size_error);
    const std::int64_t bytes = size_error ? 0 : static_cast<std::int64_t>(size);
    rows.push_back({{"name", file.filename().string()},
                    {"path", file.string()},
                    {"size", bytes},
                    {"size_text", size_text(bytes)},
                    {"kind", backup_kind(logged, file.filename().string())}});
  }
  return rows;
}

// The settings handler also looks into the log_entries of this object to decide whether there is a
// backup log to show.
json backup_panel(Session& session) { return backup_status_view(backup_status(session)); }

// The workspace's own columns sit under "workspace", apart from the state and the two flags that
// the summary adds, so the names can't collide.
json school_year_rows(Session& session) {
  json rows = json::array();
  for (const SchoolYearWorkspaceSummary& row : school_year_workspace_summary_rows(session)) {
    rows.push_back({{"workspace", row_view(row.workspace)},
                    {"state", row.state},
                    {"state_label", row.state_label},
                    {"is_selected", row.is_selected},
                    {"is_current", row.is_current}});
  }
  return rows;
}

// `site_form` comes from the address and names the form to show open: "site-12" opens the one of
// the site with id 12, while "new" matches no row here and is handled by the settings handler.
json site_rows(Session& session, std::string_view site_form) {
  json rows = json::array();
  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(session);
  // Sites belong to a school year, so without a selected one there is nothing to list.
  if (!year) return rows;
  for (const InstitutionSite& site : list_sites(session, year->id)) {
    // A stored type without a label is not an error: the row then shows the stored type itself.
    const std::optional<std::string_view> label = site_type_label(site.site_type);
    // Built again for each site, because the selected option differs from row to row. A stored
    // type that is not among the labels leaves every option unselected.
    json types = json::array();
    for (const SiteTypeLabel& type : SITE_TYPE_LABELS) {
      types.push_back(
          {{"type", type.type}, {"label", type.label}, {"selected", type.type == site.site_type}});
    }
    rows.push_back({{"site", row_view(site)},
                    {"display_label", site_display_label(site)},
                    {"address_display", site_address_display(site)},
                    {"type_label", label ? std::string(*label) : site.site_type},
                    {"type_options", std::move(types)},
                    {"form_open", site_form == "site-" + std::to_string(site.id)}});
  }
  return rows;
}

// The options for the form of a new site. There is no stored type yet, so the default type is
// preselected, whereas site_rows preselects the type each site has.
json site_type_labels() {
  json labels = json::array();
  for (const SiteTypeLabel& type : SITE_TYPE_LABELS) {
    labels.push_back(
        {{"type", type.type}, {"label", type.label}, {"selected", type.type == DEFAULT_SITE_TYPE}});
  }
  return labels;
}

// A folder is marked clearable when clearable_folder returns a value for its key, so the page
// takes the decision from the backups service and keeps no list of its own.
json folder_rows() {
  json rows = json::array();
  for (const FolderItem& item : folder_items()) {
    rows.push_back({{"key", item.key},
                    {"label", item.label},
                    {"path", item.path.string()},
                    {"clearable", clearable_folder(item.key).has_value()}});
  }
  return rows;
}

// The code arrives in the address and can be any text. The result is one of the fixed sentences
// and never repeats the code.
std::string school_year_error_text(std::string_view code) {
  for (const CodeText& entry : kSchoolYearErrorTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  return std::string(kUnknownSchoolYearError);
}

// The one-off notices of the address, in the order the actions that set them are listed on the page.
json page_notices(const Request& request, std::string_view delete_pending) {
  json notices = json::array();
  // The flag is derived from the type here, so "danger" is the one type marked as an error, and
  // "success" and "warning" are not.
  auto add = [&](std::string_view type, std::string text) {
    notices.push_back({{"type", type}, {"text", std::move(text)}, {"is_error", type == "danger"}});
  };
  // Success notices appear for exactly "1"; another value is ignored. The error parameters below
  // count as set with any content.
  if (query_text(request, "saved") == "1") add("success", "Az intézményi adatok mentése sikerült.");
  if (query_text(request, "school_year_switched") == "1")
    add("success", "A kiválasztott tanév megváltozott.");
  if (query_text(request, "school_year_current") == "1")
    add("success", "A kiválasztott tanév lett az alapértelmezett tanév.");
  if (const std::string code = query_text(request, "school_year_error"); !code.empty())
    add("danger", school_year_error_text(code));
  // The caller has already combined the address and the flag file into this value, so the notice
  // stays on later visits too, when the address no longer carries the parameter.
  if (!delete_pending.empty())
    add("warning",
        "A helyi adatbázis törlése függőben van: a program következő indításakor történik meg, előtte "
        "biztonsági mentés készül.");
  // The code in the address decides only whether the notice appears; its text is fixed.
  if (!query_text(request, "delete_error").empty())
    add("danger", "A helyi adatbázis törlése nem sikerült. Az adatok változatlanok.");
  return notices;
}

// Reads everything the page shows and hands it to the template as one JSON object. The lists are
// made first, because several has_* entries are worked out from them.
Response settings(const Request& request, RequestContext& context) {
  Session& db = context.db();
  const std::string site_form = query_text(request, "site_form");
  std::string delete_pending = query_text(request, "delete_pending");
  std::error_code flag_error;
  // The flag file shows that a deletion is still waiting when the address doesn't say so. With the
  // error code, a failed check counts as no flag instead of throwing.
  if (delete_pending.empty() && std::filesystem::exists(app_dirs().pending_database_reset_flag, flag_error))
    delete_pending = "1";

  // A stored type outside INSTITUTION_TYPES, the empty default included, leaves no option
  // selected.
  const std::string institution_type = get_setting(db, "institution_type", "");
  json type_options = json::array();
  for (const std::string_view type : INSTITUTION_TYPES)
    type_options.push_back({{"value", type}, {"selected", type == institution_type}});

  const std::optional<SchoolYearWorkspace> year = selected_school_year_workspace(db);
  // These lists are copied into `extra` and not moved, because the has_* entries further down in
  // the same initializer still ask whether they are empty. A moved-from list would turn those
  // flags off.
  json batches = batch_rows(db);
  json backups = backup_files();
  json panel = backup_panel(db);
  json years = school_year_rows(db);
  json sites = site_rows(db, site_form);
  // If the view had no such key, this access would yield null, which counts as empty, so the page
  // would show no log.
  const bool has_backup_log = !panel["log_entries"].empty();
  json extra = {
      {"institution_types", INSTITUTION_TYPES},
      {"institution_type_options", std::move(type_options)},
      {"folders", folder_rows()},
      {"batches", batches},
      {"backups", backups},
      {"backup_panel", panel},
      {"school_year_rows", years},
      {"school_year_error", query_text(request, "school_year_error")},
      {"delete_error", query_text(request, "delete_error")},
      {"delete_pending", delete_pending},
      {"password_success", query_text(request, "password_success") == "1"},
      {"password_error", query_text(request, "password_error")},
      {"institution_site_rows", sites},
      {"site_type_labels", site_type_labels()},
      {"site_error", query_text(request, "site_error")},
      {"site_success", query_text(request, "site_success")},
      {"site_form", site_form},
      {"site_form_new", site_form == "new"},
      {"has_selected_year", year.has_value()},
      {"has_batches", !batches.empty()},
      {"has_backups", !backups.empty()},
      {"has_backup_log", has_backup_log},
      {"has_school_years", !years.empty()},
      {"has_sites", !sites.empty()},
      {"selected_year_label", year ? year->school_year : std::string()},
      {"export_folder", configured_export_folder(db).string()},
      {"export_folder_is_default", get_setting(db, DEFAULT_EXPORT_FOLDER_SETTING, "").empty()},
      {"password_tab", query_text(request, "tab") == "password"},
      {"settings_notices", page_notices(request, delete_pending)},
      {"page_scripts", json::array({{{"src", "js/settings.js"}}})},
  };
  return context.page(request, "settings.html", "settings", "Beállítások", extra);
}

// ---- actions ------------------------------------------------------------------------------------------

Response update_settings(const Request& request, RequestContext& context) {
  Session& db = context.db();
  // Refuses without a usable school year; the pipeline's handler answers for the WorkspaceAccessError.
  require_workspace_access(db, AccessIntent::write);
  // Goes by the table and not by what was sent, so extra form fields are ignored.
  for (const InstitutionField& field : kInstitutionFields) {
    const std::string value = form_text(request, field.key);
    // An empty om_identifier leaves the stored one in place, while an empty phone is written and
    // so clears the number.
    if (field.keep_when_empty && value.empty()) continue;
    write_setting(db, field.key, value);
  }
  // Follows the whole loop, and the redirect that reports success is reached only if neither the
  // writes nor the commit threw.
  db.commit();
  return Response::redirect("/settings?saved=1");
}

// Changes the password first and ends the other sessions only after that has succeeded, so a
// refused change logs nobody out.
Response settings_password_change(const Request& request, RequestContext& context) {
  Session& db = context.db();
  // Already has a query string, which is why the success case at the end can append its parameter
  // with "&".
  const std::string target = "/settings?tab=password";
  try {
    change_password(db, form_text(request, "current_password"), form_text(request, "new_password"),
                    form_text(request, "confirmation"));
  } catch (const PasswordValidationError& error) {
    // Ends the unfinished transaction before the handler answers, so nothing of a refused change
    // is left pending.
    db.rollback();
    // The message itself travels in the address, and the settings handler passes it to the
    // template as password_error.
    return Response::redirect(with_query_param(target, "password_error", error.message()));
  } catch (const std::exception& error) {
    db.rollback();
    // The exception text is for the log; the user gets the general sentence.
    module_logger("settings")->error("password change failed: {}", error.what());
    return Response::redirect(with_query_param(target, "password_error", kPasswordChangeFailed));
  }
  // A session opened with the old password (a copied cookie, say) ends with it; the user who changed it
  // stays logged in.
  for (const std::string& ended : context.sessions().invalidate_all_except(context.session_token()))
    context.timetable_history().discard_session(ended);
  // Recorded only here, after the change and the ending of the other sessions, so neither failure
  // path above produces this event.
  security_event(SecurityEvent::password_changed);
  return Response::redirect(target + "&password_success=1");
}

// Compares the whole label as text. A differently written label such as "2027/28" does not match a
// stored "2027/2028".
bool school_year_exists(Session& session, std::string_view label) {
  static const TableDef& table = require_table("school_year_workspaces");
  Query query(table);
  query.where_eq("school_year", std::string(label));
  return session.select_first(query).has_value();
}

// Opens a new school year from the stored institution name and the typed label. Refusals go back
// to the settings page with a code that school_year_error_text turns into a sentence; success
// leads into the setup wizard.
Response create_school_year(const Request& request, RequestContext& context) {
  Session& db = context.db();
  // Trimmed before both uses, so " 2027/2028 " is recognised as the existing 2027/2028 and no
  // label with outer spaces is passed on.
  const std::string label(trim_ascii_space(form_text(request, "school_year")));
  // Each refusal goes through here, so the rollback can't be forgotten on one of the paths.
  auto refuse = [&](std::string_view code) {
    db.rollback();
    return Response::redirect(with_query_param("/settings", "school_year_error", code));
  };
  try {
    // Asked beforehand so that a repeated year gets its own explanation instead of the general
    // failure text.
    if (school_year_exists(db, label)) return refuse(school_year_error::EXISTS);
    // Commit::yes leaves the commit to this call, so none follows in the handler. The name comes
    // from the settings and not from this form.
    create_school_year_workspace(db, get_setting(db, kInstitutionNameSetting, ""), label, Commit::yes);
  } catch (const WorkspaceAccessError& error) {
    // Only this code has a text the user can act on. Other access errors are logged and shown as a
    // general failure.
    if (error.code() == school_year_error::INSTITUTION_DATA_INVALID) return refuse(error.code());
    module_logger("settings")->error("new school year {} failed: {}", label, error.what());
    return refuse(school_year_error::CREATE_FAILED);
  } catch (const SiteValidationError& error) {
    // These two codes concern the previous year's sites and have texts of their own; other site
    // errors are logged and become the general failure.
    if (error.code() == school_year_error::ACTIVE_SITE_REQUIRED ||
        error.code() == school_year_error::HEADQUARTERS_INTEGRITY) {
      return refuse(error.code());
    }
    module_logger("settings")->error("new school year {} failed: {}", label, error.what());
    return refuse(school_year_error::CREATE_FAILED);
  } catch (const std::exception& error) {
    module_logger("settings")->error("new school year {} failed: {}", label, error.what());
    return refuse(school_year_error::CREATE_FAILED);
  }
  // Step 4 is the first step of the wizard for a new year; setup_page_redirect sends lower steps
  // there as well.
  return Response::redirect("/setup?step=4&new_year=1");
}

Response select_export_folder(const Request&, RequestContext& context) {
  Session& db = context.db();
  const std::optional<std::filesystem::path> chosen =
      choose_folder(context.platform(), configured_export_folder(db));
  // No folder chosen means nothing to do: the stored setting stays as it was.
  if (chosen) {
    try {
      // Comes before the setting is written. If the folder can't be created, the exception skips
      // the write and the earlier export folder stays in force.
      std::filesystem::create_directories(*chosen);
      // Stored as an absolute path, so its meaning doesn't depend on the directory the program is
      // started from.
      set_setting(db, DEFAULT_EXPORT_FOLDER_SETTING, std::filesystem::absolute(*chosen).string());
    } catch (const std::filesystem::filesystem_error& error) {
      // The redirect is the same as after success, so the log is the only place where this failure
      // shows.
      module_logger("settings")->warn("export folder {} not usable: {}", chosen->string(), error.what());
    }
  }
  return Response::redirect("/settings");
}

Response open_export_folder(const Request&, RequestContext& context) {
  // Read outside the try block, because the warning below needs the path too.
  const std::filesystem::path folder = configured_export_folder(context.db());
  try {
    open_folder(context.platform(), folder);
  } catch (const std::filesystem::filesystem_error& error) {
    // A folder that can't be opened is logged, and the user lands on the settings page as usual.
    module_logger("settings")->warn("export folder {} not opened: {}", folder.string(), error.what());
  }
  return Response::redirect("/settings");
}

}  // namespace

// The two /settings entries differ only in their method: GET shows the page, POST saves the
// institution form. All the POST handlers answer with a redirect, so reloading the page afterwards
// does not send the form again.
void register_settings_routes(RouteTable& table) {
  table.add(Method::get, "/settings", settings);
  table.add(Method::post, "/settings/password", settings_password_change);
  table.add(Method::post, "/settings/school-years", create_school_year);
  table.add(Method::post, "/settings", update_settings);
  table.add(Method::post, "/settings/select-export-folder", select_export_folder);
  table.add(Method::post, "/settings/open-export-folder", open_export_folder);
}

}  // namespace dorvas
