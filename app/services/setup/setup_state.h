#pragma once
// The little state the setup wizard keeps of its own, and the tests other pages ask of it.
//
// Wizard settings (`setup_last_message`, `pending_{key}_path`) live per school year while a school year
// is selected, and globally before the first one exists. Where the user stands in the wizard is never
// stored: it is worked out from the selected school year, the password and the successful imports
// (`_resume_setup_step`, app/app/setup_progress.h) and from the completion flags below.
//
// Every call works through the caller's session on the caller's thread. Database failures pass through;
// the writes that commit say so.

#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

class ImportValidationError;

namespace setup_keys {
inline constexpr std::string_view SETUP_COMPLETED = "setup_completed";  // global, "true" or "false"
inline constexpr std::string_view SETUP_RERUN = "setup_rerun";          // global, "true" during a rerun
inline constexpr std::string_view SETUP_LAST_MESSAGE = "setup_last_message";
// The source key of the wizard's last successful import, shown once by the step it led to.
inline constexpr std::string_view SETUP_LAST_IMPORT = "setup_last_import";
inline constexpr std::string_view PRIVACY_ACCEPTED = "privacy_accepted";
// The import centre's one-shot message and, with a refusal, the key of the card it belongs on and the name
// of the file it refused; the page shows them once and clears all three.
inline constexpr std::string_view IMPORT_LAST_MESSAGE = "import_last_message";
inline constexpr std::string_view IMPORT_LAST_MESSAGE_CARD = "import_last_message_card";
inline constexpr std::string_view IMPORT_LAST_MESSAGE_FILE = "import_last_message_file";
}  // namespace setup_keys

// `_get_setup_setting`: with a school year selected, the year's own value (an empty stored value gives
// `default_value`); otherwise the global setting (only a missing row or a null gives `default_value`).
std::string _get_setup_setting(Session& session, std::string_view key, std::string_view default_value = "");

// `_set_setup_setting`: with a school year selected, the year's value and the global setting of the same
// key, committed together; otherwise the global setting alone (committed).
void _set_setup_setting(Session& session, std::string_view key, std::string_view value);

// The same writes inside the caller's transaction, for settings that must reach the disk together with
// the caller's other work (one transaction, one wait for the disk); the caller commits or rolls back.
void write_setup_setting(Session& session, std::string_view key, std::string_view value);

// The messages that survive a redirect, stored as the web layer worded them ("" clears one); each write is
// a _set_setup_setting of its own (committed).
// The wizard's message (setup_last_message).
void set_setup_last_message(Session& session, std::string_view text);
// The import centre's message alone, for an outcome that belongs on no card.
void set_import_last_message(Session& session, std::string_view text);
// The import centre's message shown on the card (or preview) of source `card`, naming the file `file_name`.
void set_import_card_message(Session& session, std::string_view text, std::string_view card,
                             std::string_view file_name);

// `_set_setting_without_commit`: inserts the global setting or changes its value inside the caller's
// transaction; the caller commits (or rolls back).
void _set_setting_without_commit(Session& session, std::string_view key, std::string_view value);

// Whether the global setup_completed is exactly "true".
bool setup_marked_completed(Session& session);

// `_require_setup`: the global setup_completed is not "true", or a school year is selected whose
// setup_completed is false. Pages that need a finished setup send the user to the wizard while it holds.
bool _require_setup(Session& session);

// The new-year run: the global setup_completed is "true", a school year is selected, and that year's
// setup_completed is false.
bool is_new_year_setup(Session& session);

// The rerun of an installation that was set up before: the global setup_completed is "true" or the global
// setup_rerun is "true". The wizard titles itself "Beállító varázsló" then, "Első beállítás" otherwise.
bool is_setup_rerun(Session& session);

// `_setup_step_for_export`: 4 for "student", 5 for any other source key.
int _setup_step_for_export(std::string_view source_key);

// `_import_validation_message`: the error's message, and when its details list "missing_columns", a blank
// and those headers joined by ", ".
std::string _import_validation_message(const ImportValidationError& error);

// "pending_{source key}_path".
std::string pending_import_setting_key(std::string_view source_key);

// "pending_{source key}_name": the name the pending file had on the user's computer, written with the
// path by every accepted upload (the stored name is sanitised and stamped).
std::string pending_import_name_setting_key(std::string_view source_key);

// `_pending_import_filename`: the last path component of the wizard setting pending_{key}_path, or the
// empty text when the setting is empty.
std::string _pending_import_filename(Session& session, std::string_view source_key);

// One row of the wizard's stepper.
struct SetupStepLabel {
  int number;
  std::string_view label;
  bool operator==(const SetupStepLabel&) const = default;
};

// The steps of the run: 2 to 6 for first and later runs; without the password step (3) for a new-year
// run.
std::vector<SetupStepLabel> setup_steps(bool new_year_mode);

// The stepper's progress from 0 to 1: (step - 1) / 5 for first and later runs; in a new-year run 0 at step
// 2, 1/3 at step 4, 2/3 at step 5, 1 at step 6 and 0 for any other step.
double setup_stepper_progress(int step, bool new_year_mode);

}  // namespace dorvas
