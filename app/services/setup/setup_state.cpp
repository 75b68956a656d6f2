/*
 * Reads and writes the setup wizard's settings and answers where a setup stands. Wizard settings
 * pass through one pair of functions that choose between the selected school year and the global
 * store, and the message setters build on the committing one. The completion tests combine the
 * global flag with the selected year's own flag. The remaining functions derive step numbers,
 * setting keys and texts without writing anything.
 */
#include "app/services/setup/setup_state.h"

#include <filesystem>
#include <variant>

#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/importers/import_validation_error.h"

namespace dorvas {

std::string _get_setup_setting(Session& session, std::string_view key, std::string_view default_value) {
  if (selected_school_year_workspace(session)) return get_school_year_setting(session, key, default_value);
  return get_setting(session, key, default_value);
}

void write_setup_setting(Session& session, std::string_view key, std::string_view value) {
  // Commit::no holds the year's value back, so it and the global value below become permanent in
  // one commit.
  if (selected_school_year_workspace(session)) set_school_year_setting(session, key, value, Commit::no);
  write_setting(session, key, value);
}

void _set_setup_setting(Session& session, std::string_view key, std::string_view value) {
  write_setup_setting(session, key, value);
  session.commit();
}

void set_setup_last_message(Session& session, std::string_view text) {
  _set_setup_setting(session, setup_keys::SETUP_LAST_MESSAGE, text);
}

void set_import_last_message(Session& session, std::string_view text) {
  _set_setup_setting(session, setup_keys::IMPORT_LAST_MESSAGE, text);
}

void set_import_card_message(Session& session, std::string_view text, std::string_view card,
                             std::string_view file_name) {
  set_import_last_message(session, text);
  _set_setup_setting(session, setup_keys::IMPORT_LAST_MESSAGE_CARD, card);
  _set_setup_setting(session, setup_keys::IMPORT_LAST_MESSAGE_FILE, file_name);
}

void _set_setting_without_commit(Session& session, std::string_view key, std::string_view value) {
  write_setting(session, key, value);
}

bool setup_marked_completed(Session& session) {
  return get_setting(session, setup_keys::SETUP_COMPLETED, "false") == "true";
}

bool _require_setup(Session& session) {
  // Without the global flag the answer is settled, and the school year is not looked up.
  if (!setup_marked_completed(session)) return true;
  const std::optional<SchoolYearWorkspace> selected = selected_school_year_workspace(session);
  // With no school year selected this is false: the global flag alone then counts as a finished
  // setup.
  return selected && !selected->setup_completed;
}

bool is_new_year_setup(Session& session) {
  // The one difference from _require_setup: an installation never completed is a first run, not a
  // new-year run.
  if (!setup_marked_completed(session)) return false;
  const std::optional<SchoolYearWorkspace> selected = selected_school_year_workspace(session);
  return selected && !selected->setup_completed;
}

bool is_setup_rerun(Session& session) {
  return setup_marked_completed(session) || get_setting(session, setup_keys::SETUP_RERUN) == "true";
}

int _setup_step_for_export(std::string_view source_key) { return source_key == "student" ? 4 : 5; }

std::string _import_validation_message(const ImportValidationError& error) {
  std::string message = error.message();
  const auto found = error.details().find("missing_columns");
  if (found == error.details().end()) return message;
  // A detail of another type or an empty list leaves the message as it is.
  const auto* columns = std::get_if<std::vector<std::string>>(&found->second);
  if (columns == nullptr || columns->empty()) return message;
  message += ' ';
  for (std::size_t i = 0; i < columns->size(); ++i) {
    if (i > 0) message += ", ";
    message += (*columns)[i];
  }
  return message;
}

std::string pending_import_setting_key(std::string_view source_key) {
  return "pending_" + std::string(source_key) + "_path";
}

std::string pending_import_name_setting_key(std::string_view source_key) {
  return "pending_" + std::string(source_key) + "_name";
}

std::string _pending_import_filename(Session& session, std::string_view source_key) {
  const std::string path = _get_setup_setting(session, pending_import_setting_key(source_key));
  if (path.empty()) return "";
  // Keeps what follows the last separator: "imports/a.xlsx" gives "a.xlsx".
  return std::filesystem::path(path).filename().string();
}

std::vector<SetupStepLabel> setup_steps(bool new_year_mode) {
  std::vector<SetupStepLabel> steps = {{2, "Intézmény és helyek"},
                                       {3, "Alkalmazásjelszó"},
                                       {4, "Tanulói import"},
                                       {5, "Alkalmazotti import"},
                                       {6, "Összegzés"}};
  // Removes the second entry, step 3, by position, so it depends on the order of the list above.
  // The other steps keep their numbers, leaving 2, 4, 5, 6.
  if (new_year_mode) steps.erase(steps.begin() + 1);
  return steps;
}

double setup_stepper_progress(int step, bool new_year_mode) {
  // Step 2 gives 0.2 and step 6 gives 1.0. Nothing is clamped, so the result stays within 0 to 1
  // only for steps 1 to 6.
  if (!new_year_mode) return (step - 1) / 5.0;
  switch (step) {
    case 4:
      // Three moves lead from step 2 to step 6 when step 3 is left out, hence thirds.
      return 1.0 / 3.0;
    case 5:
      return 2.0 / 3.0;
    case 6:
      return 1.0;
    default:
      return 0.0;
  }
}

}  // namespace dorvas
