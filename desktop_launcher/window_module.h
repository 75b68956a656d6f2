#pragma once
// The desktop window as a module of its own. GTK and WebKitGTK bring about 150 shared libraries, whose
// loading and relocation took most of a start; browser mode needs none of them. So the window host
// (gtk_window_host.cpp, gtk_platform.cpp) is built into libdorvas_window.so, which lies beside the
// executable and which the launcher opens with dlopen only once it knows a display is present
// (window_module_loader.h).
//
// What crosses the boundary is declared here and in window_runtime.h: the module links nothing of the
// program (no symbol of the executable), it is handed the launcher's headless platform and logger, and it
// answers with a WindowRuntime. Both sides are built from the same sources; the build mark keeps an
// executable from using a module of another release.

#include <memory>
#include <string>

#include "app/core/product_metadata.h"
#include "app/platform/platform.h"
#include "desktop_launcher/window_runtime.h"

namespace spdlog {
class logger;
}

namespace dorvas {

inline constexpr const char* WINDOW_MODULE_FILE_NAME = "libdorvas_window.so";

// Raised whenever WindowModuleHost, WindowRuntime or Platform change shape, so that an older module of the
// same release is refused rather than called through a different layout.
inline constexpr int WINDOW_MODULE_INTERFACE = 2;

// The text both sides compare: the release and the interface.
inline std::string window_module_build_mark() {
  return std::string(APP_VERSION) + "/" + std::to_string(WINDOW_MODULE_INTERFACE);
}

// What the launcher hands the module; it outlives the window runtime.
struct WindowModuleHost {
  // Answers what needs no window: opening files and addresses, process queries, the fonts folder, and
  // error boxes while the window's main loop does not run.
  Platform* headless = nullptr;
  // The launcher's logger.
  std::shared_ptr<spdlog::logger> logger;
  // Where the web view keeps its data and cache (local storage, HSTS, the page cache): inside the
  // application folder, beside everything else the program keeps, not under the toolkit's default
  // folders named for the executable.
  std::string web_view_data_dir;
};

// The two functions the module exports, looked up by these names.
inline constexpr const char* WINDOW_MODULE_MARK_SYMBOL = "dorvas_window_module_mark";
inline constexpr const char* WINDOW_MODULE_OPEN_SYMBOL = "dorvas_window_module_open";

}  // namespace dorvas

extern "C" {
// The module's build mark (window_module_build_mark() of its build), a text the module owns.
__attribute__((visibility("default"))) const char* dorvas_window_module_mark();
// The window runtime when GTK starts on the display, otherwise null. The caller owns the runtime; the
// module stays loaded for the rest of the process.
__attribute__((visibility("default"))) dorvas::WindowRuntime* dorvas_window_module_open(
    const dorvas::WindowModuleHost* host);
}
