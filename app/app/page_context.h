#pragma once
// The shared page context: what every full page (`_context`) and the login, password-upgrade and
// password-reset pages (`_auth_context`) hand their template. Built anew for every request; nothing is
// cached, so every page shows the settings, school years, backups and notices as they are now.
//
// The keys that need the database come from PageContextSources, one group per owning unit, bound to the
// request's database session by the HTTP assembly. Keys a route passes as extras are added last and win
// over every computed key of the same name. Last of all `_context` adds `layout`, the values the shared
// layout shows (menu rows with the active one marked, the notice, the school-year chooser, the
// school-year error banner), derived from the final keys.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app/page_request.h"
#include "app/app/pagination.h"
#include "app/core/config.h"

namespace dorvas {

// Texts of a `workspace_error` code on the page.
inline constexpr std::string_view WORKSPACE_SETUP_INCOMPLETE_TITLE =
    "A tanév beállítása még nem fejeződött be";
inline constexpr std::string_view WORKSPACE_SETUP_INCOMPLETE_MESSAGE =
    "A folytatáshoz fejezze be a tanulói és alkalmazotti importot.";
inline constexpr std::string_view WORKSPACE_ERROR_TITLE = "A tanévi munkatér nem használható";
inline constexpr std::string_view WORKSPACE_ERROR_MESSAGE =
    "A kért művelet ebben a tanévi munkatérben nem végezhető el.";

inline constexpr std::string_view TIMETABLE_WORKSPACE_CANCEL_URL =
    "/timetable/editor?dismiss_new_timetable=1";

// The database-backed groups of the page context. Each call adds its keys to `context`; a call may be
// made at most once per page. Implementations read through one request's database session and are
// used on that request's thread only.
class PageContextSources {
 public:
  virtual ~PageContextSources() = default;

  // `settings` (every stored setting, key -> text, null as "") and `workspace_migration_state` (the
  // global setting school_year_workspace_migration_state, "" when unset).
  virtual void add_settings(nlohmann::json& context) = 0;

  // `school_year_workspace` (the selected year or null), `school_year_workspace_rows` (summary rows:
  // workspace, state, state_label, is_selected, is_current), `current_school_year_workspace` (or null) and
  // `school_year_workspace_state` ("active" when a year is selected, null otherwise). A workspace is an
  // object with at least `id`, `school_year` and `setup_completed`.
  virtual void add_school_year(nlohmann::json& context) = 0;

  // `last_import`, `active_sources` and `source_help_content` of the import centre.
  virtual void add_import_state(nlohmann::json& context) = 0;

  // `backup_status` of the backups unit.
  virtual void add_backup_status(nlohmann::json& context) = 0;

  // Timetable pages only: `active_timetable_workspace`, `timetable_workspace_rows`,
  // `timetable_import_tab_label`, and `show_timetable_workspace_chooser` (true when there is no active
  // project and `dismiss_new_timetable` is not "1"). May record the active project, which commits.
  virtual void add_timetable_projects(nlohmann::json& context, const PageRequest& request) = 0;

  // Person pages with a row id and no `source_context` of the route: `source_context` and, for students
  // `guardian_contacts`, for employees `employee_contact_details`. `entity_type` is "student" or
  // "employee".
  virtual void add_person_sources(nlohmann::json& context, std::string_view entity_type,
                                  const nlohmann::json& row_id) = 0;
};

// `_context`: the context of a full page with menu key `active` and title `title`; `extra` (an object,
// or null) is merged last. Calls the groups of `sources` that apply to the page. `kirstat_pdf_assistant`
// is the application's switch (AppResources), passed on as `enable_kirstat_pdf_assistant`.
nlohmann::json _context(const PageRequest& request, PageContextSources& sources, std::string_view active,
                        std::string_view title, const nlohmann::json& extra,
                        bool kirstat_pdf_assistant = ENABLE_KIRSTAT_PDF_ASSISTANT);

// `_auth_context`: `request`, `mode` (login, upgrade, reset_request or reset_password), `app_version`,
// `product_name`, `product_subtitle`, `auth_mode` ({<mode>: true}, for the template's sections), then
// `extra`. Reads no database.
nlohmann::json _auth_context(const PageRequest& request, std::string_view mode, const nlohmann::json& extra);

// The `request` key: {"path", "query_string" (form-encoded, "" when none), "params" (key -> last value)}.
nlohmann::json request_view(const PageRequest& request);

// The notice of the address: `toast` trimmed ("" when absent), and `toast_type` trimmed and lower-cased,
// "success" when absent, "info" when it is not one of TOAST_TYPES.
std::string toast_message_of(const PageRequest& request);
std::string toast_type_of(const PageRequest& request);

// The pagination state as template data: every key of the state, plus `has_rows` (total above 0) and an
// `is_current` flag on the offered size in use.
nlohmann::json pagination_view(const PaginationState& state);

}  // namespace dorvas
