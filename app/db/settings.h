#pragma once
// The settings store: the table app_settings, one row per key (its primary key), the value text or null,
// and updated_at, the time of the last change. Global keys, the per-school-year keys
// ("school_year_workspace:{id}:{key}") and the per-project keys all live here and go through these calls.
//
// Every call reads or writes through the given session; database failures (DatabaseError) pass through
// unchanged and nothing is retried.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/product_metadata.h"
#include "app/db/session.h"

namespace dorvas {

struct DefaultSetting {
  std::string_view key;
  std::string_view value;
};

// Added at start where their row is missing, in this order. app_version records the version that first
// filled in the defaults of a database and is never updated afterwards.
inline constexpr std::array<DefaultSetting, 10> DEFAULT_SETTINGS = {{
    {"setup_completed", "false"},
    {"institution_type", ""},
    {"institution_name", ""},
    {"om_identifier", ""},
    {"school_year", ""},
    {"default_export_folder", ""},
    {"timetable_default_validity_start", "2026.09.01"},
    {"timetable_default_validity_end", "2027.06.18"},
    {"timetable_view_date", ""},
    {"app_version", APP_VERSION},
}};

// For each key of DEFAULT_SETTINGS, in order, adds a row with the default when no row with that key
// exists; an existing row is never changed, whatever its value (also empty or null). Commits once at the
// end, and only when it added something (otherwise the session is left as it was). Returns how many rows
// it added.
std::size_t ensure_default_settings(Session& session);

// The stored value of `key`; `default_value` when the row is missing or its value is null. A stored empty
// text is returned as the empty text.
std::string get_setting(Session& session, std::string_view key, std::string_view default_value = "");

// Inserts the row, or changes its value; either way updated_at becomes now. Commits the session at once,
// together with anything else pending in it.
void set_setting(Session& session, std::string_view key, std::string_view value);

// set_setting without the commit: the write stays pending in the session's transaction.
void write_setting(Session& session, std::string_view key, std::string_view value);

// Every row of app_settings as key -> value, a null value given as the empty text.
std::map<std::string, std::string> get_settings(Session& session);

// The per-request pinning rule: fills the information of a freshly opened session from the settings.
//   - school_year_workspace_id: the id in selected_school_year_workspace_id, else the one in
//     current_school_year_workspace_id, stored as a whole number. A value counts as an id when, with
//     surrounding blanks removed, it consists of the decimal digits 0-9 alone and fits a 64-bit integer; a
//     missing row, a null, an empty or any other value does not (so a selected value holding letters gives
//     way to the current one, as the session's own school-year lookup does). With neither, the session
//     stays unpinned.
//   - workspace_migration_required: the value of school_year_workspace_migration_state when its row exists
//     and the value is not blank.
void pin_request_session(Session& session);

// The id a setting's value holds, by the rule above: with surrounding blanks removed, the decimal digits
// 0-9 alone, fitting a 64-bit integer; nullopt for anything else.
std::optional<std::int64_t> setting_id(std::string_view value);

// The app_settings table of the schema description.
const TableDef& app_settings_table();

}  // namespace dorvas
