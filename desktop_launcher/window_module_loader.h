#pragma once
// The launcher's runtime check: opening the window module (window_module.h) at run time, once a display is
// known to be present. Without one the program runs in browser mode; with one, a module that cannot be used
// ends the start.
//
// Threads: main thread only (GTK starts on the thread that opens the module).

#include <filesystem>
#include <memory>

#include "app/platform/platform.h"
#include "desktop_launcher/window_runtime.h"

namespace dorvas {

// The window module's path: WINDOW_MODULE_FILE_NAME in the folder of the running executable (in the build
// tree the launcher's folder holds both). Empty when the executable's path cannot be read.
std::filesystem::path window_module_path();

// The web view's own folder in the application folder: "webview" with "data" (local storage, HSTS) and
// "cache" under it.
std::filesystem::path web_view_data_dir();

// The window runtime from the module at `module`:
//   - without a desktop session: null, and the module is not opened;
//   - null too when GTK does not start on the display (browser mode, as without a display);
//   - a module that is missing, cannot be loaded (a library it needs is missing), is no DORVAS window
//     module or belongs to another build: RuntimeComponentError (failure_report.h) naming
//     WINDOW_MODULE_FILE_NAME, with the path and the reason as its cause. Nothing is shown here: the
//     launcher reports it as the failed start it is.
// A module once loaded stays loaded for the rest of the process. `headless` is handed to the module and
// must outlive the runtime.
std::unique_ptr<WindowRuntime> open_window_module(const std::filesystem::path& module, Platform& headless);

// open_window_module on window_module_path() with a headless platform of its own: the executable's runtime
// check.
std::unique_ptr<WindowRuntime> detect_window();

}  // namespace dorvas
