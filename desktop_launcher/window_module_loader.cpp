#include "desktop_launcher/window_module_loader.h"

#include <dlfcn.h>

#include <system_error>

#include "app/core/logging.h"
#include "app/platform/desktop_opener.h"
#include "app/platform/headless_platform.h"
#include "desktop_launcher/failure_report.h"
#include "desktop_launcher/window_module.h"

namespace dorvas {

namespace {

// The component is named as installed, whatever path was tried: the installer restores that file. The cause
// names the path, for the log.
[[noreturn]] void unusable_module(const std::string& cause) {
  throw RuntimeComponentError(WINDOW_MODULE_FILE_NAME, cause);
}

}  // namespace

std::filesystem::path window_module_path() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return {};
  return executable.parent_path() / WINDOW_MODULE_FILE_NAME;
}

std::unique_ptr<WindowRuntime> open_window_module(const std::filesystem::path& module, Platform& headless) {
  if (!has_desktop_session()) return nullptr;
  // A name without a folder would be searched along the library path; the module is only ever the one
  // named by its folder.
  if (!module.has_parent_path()) unusable_module(module.string() + ": no folder for the module");
  // Lazy binding, as when the toolkit was linked to the executable: its libraries are bound as they are
  // called, not all at once. Global, so that the toolkit's own plug-ins find it as they did then.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) {
    // dlerror names the file it tried already.
    const char* error = ::dlerror();
    unusable_module(error != nullptr ? error : module.string() + ": dlopen failed");
  }
  // The handle is never closed: GTK cannot be unloaded once started, and a module that was refused costs
  // nothing loaded.
  auto* mark =
      reinterpret_cast<decltype(&dorvas_window_module_mark)>(::dlsym(handle, WINDOW_MODULE_MARK_SYMBOL));
  auto* open =
      reinterpret_cast<decltype(&dorvas_window_module_open)>(::dlsym(handle, WINDOW_MODULE_OPEN_SYMBOL));
  if (mark == nullptr || open == nullptr) {
    unusable_module(module.string() + ": it is not a DORVAS window module");
  }
  const std::string expected = window_module_build_mark();
  const char* found = mark();
  if (found == nullptr || expected != found) {
    unusable_module(module.string() + ": it was built for " + std::string(found != nullptr ? found : "?") +
                    ", not for " + expected);
  }
  const WindowModuleHost host{&headless, module_logger("desktop_launcher")};
  return std::unique_ptr<WindowRuntime>(open(&host));
}

std::unique_ptr<WindowRuntime> detect_window() {
  static HeadlessPlatform headless;
  return open_window_module(window_module_path(), headless);
}

}  // namespace dorvas
