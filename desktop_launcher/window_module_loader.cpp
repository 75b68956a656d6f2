#include "desktop_launcher/window_module_loader.h"

#include <dlfcn.h>

#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/core/program_module.h"
#include "app/platform/desktop_opener.h"
#include "app/platform/headless_platform.h"
#include "desktop_launcher/failure_report.h"
#include "desktop_launcher/window_module.h"

namespace dorvas {

std::filesystem::path window_module_path() { return beside_executable(WINDOW_MODULE_FILE_NAME); }

std::filesystem::path web_view_data_dir() { return app_dirs().app_data_dir / "webview"; }

std::unique_ptr<WindowRuntime> open_window_module(const std::filesystem::path& module, Platform& headless) {
  if (!has_desktop_session()) return nullptr;
  // Lazy binding, as when the toolkit was linked to the executable: its libraries are bound as they are
  // called, not all at once. Global, so that the toolkit's own plug-ins find it as they did then. GTK
  // cannot be unloaded once started, so the module stays.
  void* handle = nullptr;
  try {
    handle = open_program_module(module, RTLD_LAZY | RTLD_GLOBAL, "window", WINDOW_MODULE_MARK_SYMBOL,
                                 window_module_build_mark(), {WINDOW_MODULE_OPEN_SYMBOL});
  } catch (const ModuleUnusable& error) {
    // The component is named as installed, whatever path was tried: the installer restores that file.
    throw RuntimeComponentError(WINDOW_MODULE_FILE_NAME, error.what());
  }
  auto* open =
      reinterpret_cast<decltype(&dorvas_window_module_open)>(::dlsym(handle, WINDOW_MODULE_OPEN_SYMBOL));
  const WindowModuleHost host{&headless, module_logger("desktop_launcher"), web_view_data_dir().string()};
  return std::unique_ptr<WindowRuntime>(open(&host));
}

std::unique_ptr<WindowRuntime> detect_window() {
  static HeadlessPlatform headless;
  return open_window_module(window_module_path(), headless);
}

}  // namespace dorvas
