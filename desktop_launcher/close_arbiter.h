#pragma once
// Close arbitration for the desktop window, and the two host functions offered to the page.
// Platform-free: the window is reached through WindowControl, which the GTK host implements on its main
// loop and tests implement with a manual clock.
//
// Window closing states (flags in brackets):
//   open → a close request is cancelled and the exit prompt is scheduled 25 ms later [prompt pending];
//   prompt pending → further requests are cancelled without a second prompt; the page answers:
//     true  → its exit dialog is up (open again; its confirmation calls exit_app);
//     false or failure → [confirmed] and the window is closed;
//   printing [print dialog active] → every close request is cancelled, and the close control is grey;
//   confirmed → the close goes on. A close that fails after confirmation returns to open.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace dorvas {

inline constexpr const char* EXIT_DIALOG_SCRIPT =
    "Boolean(window.openAppExitDialog && window.openAppExitDialog())";
inline constexpr std::chrono::milliseconds CLOSE_PROMPT_DELAY{25};

// What the arbiter needs of the window. All calls come from the window's own thread, and the callbacks
// must be run there too.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Runs `task` once, after `delay`.
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Evaluates `script` in the page and calls `done` with its result as a boolean, or with none when the
  // evaluation failed.
  virtual void evaluate_boolean(const std::string& script, std::function<void(std::optional<bool>)> done) = 0;
  // Asks the window to close; the request comes back through CloseArbiter::handle_native_close.
  // False when the window could not be asked (it is gone).
  virtual bool close() = 0;
  // Enables or greys out the window's close control; true when the control was changed.
  virtual bool set_close_enabled(bool enabled) = 0;
};

struct ExitAppAnswer {
  bool ok = false;
};

struct PrintDialogAnswer {
  bool ok = true;
  bool close_control_updated = false;
};

// The answers as the page receives them: {"ok":true} and {"ok":true,"close_control_updated":false}.
std::string to_json(const ExitAppAnswer& answer);
std::string to_json(const PrintDialogAnswer& answer);

class CloseArbiter {
 public:
  // `stop_server` sets the server's stop flag; it must not block.
  CloseArbiter(WindowControl& window, std::function<void()> stop_server);

  // Called when the window is about to close: true lets the close go on, false cancels it.
  bool handle_native_close();

  // Host function: the page's exit dialog confirmed leaving.
  ExitAppAnswer exit_app();

  // Host function: the page reports the system print dialog open (true) or closed (false).
  PrintDialogAnswer set_print_dialog_active(bool active);

  bool app_close_confirmed() const { return app_close_confirmed_; }
  bool native_close_prompt_pending() const { return native_close_prompt_pending_; }
  bool system_print_dialog_active() const { return system_print_dialog_active_; }

 private:
  void show_native_close_prompt();
  void close_confirmed();

  WindowControl& window_;
  std::function<void()> stop_server_;
  std::atomic<bool> app_close_confirmed_{false};
  std::atomic<bool> native_close_prompt_pending_{false};
  std::atomic<bool> system_print_dialog_active_{false};
};

}  // namespace dorvas
