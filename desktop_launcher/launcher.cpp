#include "desktop_launcher/launcher.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "app/app/application.h"
#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/core/product_metadata.h"
#include "app/db/database.h"
#include "app/platform/headless_platform.h"
#include "app/services/exports/export_folder.h"
#include "desktop_launcher/failure_report.h"
#include "desktop_launcher/instance_lock.h"
#include "desktop_launcher/readiness_probe.h"
#include "desktop_launcher/server_thread.h"
#include "desktop_launcher/start_checks.h"
#include "desktop_launcher/switches.h"

namespace dorvas {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Browser mode waits for SIGINT or SIGTERM with sigwait, so the signals must be blocked in every thread:
// block them before the first thread is started, and every thread inherits the mask.
void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A later start asks a window to come forward with SIGUSR1 (instance_lock.h); until a window answers it,
  // and in browser mode, it must not end the program. A handler that does nothing, not SIG_IGN: the
  // programs this one starts get the default back at exec.
  struct sigaction nothing {};
  nothing.sa_handler = [](int) {};
  sigemptyset(&nothing.sa_mask);
  nothing.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &nothing, nullptr);
}

void unblock_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// How long a second copy waits for the running copy's address: about as long as that one may take to
// answer its first request (readiness_probe.h).
constexpr std::chrono::seconds kRunningCopyWait{45};

void run_browser_mode(const std::string& startup_url, Platform& platform) {
  std::printf("A DORVAS böngészős módban fut: %s\n", startup_url.c_str());
  std::printf("Nyissa meg ezt a címet a böngészőben. Leállítás: Ctrl+C\n");
  std::fflush(stdout);
  platform.open_url(startup_url);
  sigset_t set = stop_signals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  module_logger("desktop_launcher")->info("stopping on signal {}", signal_number);
}

// Runs a step of the desktop window. What it throws becomes a WindowStartError, so that the error box
// names the window's runtime only when the window failed; a missing component of the program is let
// through as it is, as its box names the component and the installer.
template <typename Step>
auto window_step(const Step& step) -> decltype(step()) {
  try {
    return step();
  } catch (const RuntimeComponentError&) {
    throw;
  } catch (const std::exception& error) {
    throw WindowStartError(std::string("the desktop window failed: ") + error.what());
  } catch (...) {
    throw WindowStartError("the desktop window failed");
  }
}

class Launcher {
 public:
  Launcher(const WindowRuntimeFactory& detect_window, const PdfEngine* pdf_engine)
      : detect_window_(detect_window), pdf_engine_(pdf_engine) {}

  Platform& platform() { return window_ ? window_->platform() : headless_; }

  void main(const std::vector<std::string>& arguments) {
    // Invalid metadata stops every use of the program, the verification switches included.
    load_product_metadata();
    if (auto line = verification_switch_output(arguments)) {
      std::fputs(line->c_str(), stdout);
      std::fflush(stdout);
      return;
    }
    // Detecting the window may start toolkit threads, which inherit the mask they are born with: block
    // first, so none of them can take a stop signal that browser mode waits for, and give the signals back
    // when a window will run.
    block_stop_signals();
    window_ = window_step([this] { return detect_window_(); });
    if (window_) unblock_stop_signals();

    // Refusals that need no database come first, each within moments and naming what is at fault.
    check_program_files();
    const AppDirs& dirs = app_dirs();
    prepare_app_folder(dirs);
    InstanceClaim claim = claim_instance(instance_lock_path(dirs.data_dir), kRunningCopyWait);
    if (!claim.lock) {
      hand_over_to_running_copy(claim.running);
      return;
    }
    remove_unfinished_leftovers(dirs);

    AppOptions options;
    options.pdf_engine = pdf_engine_;
    std::unique_ptr<Application> app;
    try {
      app = create_app(platform(), ServerLimits{}, options);
    } catch (...) {
      std::rethrow_exception(explain_start_failure(std::current_exception(), dirs));
    }
    ensure_app_dirs();
    remove_unfinished_exports_elsewhere(dirs);

    const int port = free_loopback_port();
    const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
    ServerFailures failures;
    ServerThread server(*app, port, failures);
    // From here on the server is stopped and joined however main is left.
    struct StopServer {
      ServerThread& server;
      std::unique_ptr<Application>& app;
      ~StopServer() {
        if (!server.stop_and_join(SERVER_JOIN_TIMEOUT)) {
          module_logger("desktop_launcher")->warn("the server thread did not end within 5 s");
          (void)app.release();  // the detached thread may still use it
        }
      }
    } stop_server{server, app};

    wait_for_server(base_url, failures);
    module_logger("desktop_launcher")
        ->info(
            "server answered {} ms after the launcher started",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
                .count());
    const std::string startup_url = base_url + "/startup";
    claim.lock->publish(base_url + "/", window_ != nullptr);
    if (window_) {
      Application* running = app.get();
      window_step([&] { window_->run(startup_url, [running] { running->stop(); }); });
    } else {
      run_browser_mode(startup_url, platform());
    }
    // A copy started from now on starts afresh once this one has let go of the lock.
    claim.lock->withdraw();
  }

  bool has_window() const { return window_ != nullptr; }

 private:
  // Another copy runs on this application folder, and this one ends: a window of that copy is brought
  // forward (SIGUSR1, which its window host answers); a copy in browser mode gets its page opened in the
  // desktop's browser. Either way its address is printed.
  void hand_over_to_running_copy(const RunningCopy& running) {
    const bool presented = running.has_window && running.pid > 0 && ::kill(running.pid, SIGUSR1) == 0;
    module_logger("desktop_launcher")
        ->info("another copy runs on this folder at {}; {}", running.address,
               presented ? "brought its window forward" : "opening its address");
    std::printf("A DORVAS már fut ezen az adatmappán: %s\n", running.address.c_str());
    std::printf(presented ? "A DORVAS ablaka előtérbe került.\n" : "Nyissa meg ezt a címet a böngészőben.\n");
    std::fflush(stdout);
    if (!presented) platform().open_url(running.address);
  }

  // The export folder the user chose, when it is not the application folder's own, may hold unfinished
  // exports of a killed run too; a failure to look is no reason to stop the start.
  static void remove_unfinished_exports_elsewhere(const AppDirs& dirs) {
    try {
      Session session = SessionLocal();
      const std::filesystem::path folder = configured_export_folder(session);
      if (folder.lexically_normal() != dirs.exports_dir.lexically_normal()) remove_unfinished_exports(folder);
    } catch (const std::exception& error) {
      module_logger("desktop_launcher")->warn("cannot look for unfinished exports: {}", error.what());
    }
  }

  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  const WindowRuntimeFactory& detect_window_;
  const PdfEngine* pdf_engine_;
  std::unique_ptr<WindowRuntime> window_;
  HeadlessPlatform headless_;
};

}  // namespace

int safe_main(const std::vector<std::string>& arguments, const WindowRuntimeFactory& detect_window,
              const PdfEngine* pdf_engine) {
  Launcher launcher(detect_window, pdf_engine);
  try {
    launcher.main(arguments);
    return 0;
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    const bool logged = write_launcher_error(failure_report(failure));
    const std::string message = friendly_error_message(failure, logged);
    // The terminal that started a window gets the text too: the box may be dismissed, or never seen.
    if (launcher.has_window()) write_error_to_stderr(STARTUP_ERROR_TITLE, message);
    launcher.platform().show_error(STARTUP_ERROR_TITLE, message);
    return 1;
  }
}

}  // namespace dorvas
