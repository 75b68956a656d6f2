/*
 * Decides whether a request to close the desktop window goes through. A native request is
 * cancelled until closing is confirmed, either by the page through exit_app or by a prompt script
 * that shows no dialog. The window is then asked to close again, and that second request passes
 * handle_native_close.
 */
#include "desktop_launcher/close_arbiter.h"

namespace dorvas {

std::string to_json(const ExitAppAnswer& answer) { return answer.ok ? R"({"ok":true})" : R"({"ok":false})"; }

std::string to_json(const PrintDialogAnswer& answer) {
  return std::string(R"({"ok":)") + (answer.ok ? "true" : "false") + R"(,"close_control_updated":)" +
         (answer.close_control_updated ? "true" : "false") + "}";
}

CloseArbiter::CloseArbiter(WindowControl& window, std::function<void()> stop_server)
    : window_(window), stop_server_(std::move(stop_server)) {}

bool CloseArbiter::handle_native_close() {
  // Tested before the print flag, so a confirmed close goes on even while a print dialog is open.
  if (app_close_confirmed_) return true;
  if (system_print_dialog_active_) return false;
  if (!native_close_prompt_pending_.exchange(true)) {
    window_.schedule(CLOSE_PROMPT_DELAY, [this] { show_native_close_prompt(); });
  }
  return false;
}

void CloseArbiter::show_native_close_prompt() {
  window_.evaluate_boolean(EXIT_DIALOG_SCRIPT, [this](std::optional<bool> dialog_shown) {
    // true: the page's exit dialog is up and decides; false or a failed evaluation: nothing to ask.
    if (!dialog_shown.value_or(false)) close_confirmed();
    native_close_prompt_pending_ = false;
  });
}

void CloseArbiter::close_confirmed() {
  // Set before close(), because the request comes back through handle_native_close, which would
  // otherwise cancel it.
  app_close_confirmed_ = true;
  if (!window_.close()) app_close_confirmed_ = false;
}

ExitAppAnswer CloseArbiter::exit_app() {
  app_close_confirmed_ = true;
  stop_server_();
  if (!window_.close()) {
    app_close_confirmed_ = false;
    return {.ok = false};
  }
  return {.ok = true};
}

PrintDialogAnswer CloseArbiter::set_print_dialog_active(bool active) {
  system_print_dialog_active_ = active;
  return {.ok = true, .close_control_updated = window_.set_close_enabled(!active)};
}

}  // namespace dorvas
