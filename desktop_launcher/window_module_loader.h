#pragma once
// The launcher's runtime check: opening the window module (window_module.h) at run time, once a display is
// known to be present. Without one, or when the module cannot be used, the program runs in browser mode.
//
// Threads: main thread only (GTK starts on the thread that opens the module).

#include <filesystem>
#include <memory>
#include <string>

#include "app/platform/platform.h"
#include "desktop_launcher/window_runtime.h"

namespace dorvas {

// The title of the notice about an unusable window module.
inline constexpr const char* WINDOW_MODULE_NOTICE_TITLE = "DORVAS indítási figyelmeztetés";

// The window module's path: WINDOW_MODULE_FILE_NAME in the folder of the running executable (in the build
// tree the launcher's folder holds both). Empty when the executable's path cannot be read.
std::filesystem::path window_module_path();

// The window runtime from the module at `module`:
//   - without a desktop session: null, and the module is not opened;
//   - null too when GTK does not start on the display (browser mode, as without a display);
//   - a module that is missing, cannot be loaded (a library it needs is missing), is no DORVAS window
//     module or belongs to another build: the Hungarian notice (window_module_notice) is shown through
//     `headless` (standard error for the headless platform), the cause is logged, and the answer is null.
// A module once loaded stays loaded for the rest of the process. `headless` must outlive the runtime.
std::unique_ptr<WindowRuntime> open_window_module(const std::filesystem::path& module, Platform& headless);

// open_window_module on window_module_path() with a headless platform of its own: the executable's runtime
// check.
std::unique_ptr<WindowRuntime> detect_window();

// The notice about the unusable module at `module`: what failed, which module, that the program goes on in
// browser mode, and what to do.
std::string window_module_notice(const std::filesystem::path& module);

}  // namespace dorvas
