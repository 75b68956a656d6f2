#include "desktop_launcher/window_module_loader.h"

#include <dlfcn.h>

#include <system_error>

#include "app/core/logging.h"
#include "app/platform/desktop_opener.h"
#include "app/platform/headless_platform.h"
#include "desktop_launcher/window_module.h"

namespace dorvas {

namespace {

std::unique_ptr<WindowRuntime> unusable_module(const std::filesystem::path& module, Platform& headless,
                                               const std::string& cause) {
  module_logger("desktop_launcher")
      ->warn("the window module {} cannot be used, running in browser mode: {}", module.string(), cause);
  headless.show_error(WINDOW_MODULE_NOTICE_TITLE, window_module_notice(module));
  return nullptr;
}

}  // namespace

std::filesystem::path window_module_path() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return {};
  return executable.parent_path() / WINDOW_MODULE_FILE_NAME;
}

std::string window_module_notice(const std::filesystem::path& module) {
  return "A DORVAS asztali ablaka nem nyitható meg, mert hiányzik vagy hibás egy szükséges "
         "futtatókörnyezeti összetevő.\n\n"
         "Hiányzó vagy hibás modul: " +
         (module.empty() ? std::string(WINDOW_MODULE_FILE_NAME) : module.string()) +
         "\n\n"
         "A DORVAS most böngészős módban indul: a címét a böngésződben nyithatod meg. Kérlek futtasd újra "
         "a DORVAS telepítőt, hogy az asztali ablak ismét működjön.";
}

std::unique_ptr<WindowRuntime> open_window_module(const std::filesystem::path& module, Platform& headless) {
  if (!has_desktop_session()) return nullptr;
  // A name without a folder would be searched along the library path; the module is only ever the one
  // named by its folder.
  if (!module.has_parent_path()) return unusable_module(module, headless, "no folder for the module");
  // Lazy binding, as when the toolkit was linked to the executable: its libraries are bound as they are
  // called, not all at once. Global, so that the toolkit's own plug-ins find it as they did then.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return unusable_module(module, headless, error != nullptr ? error : "dlopen failed");
  }
  // The handle is never closed: GTK cannot be unloaded once started, and a module that was refused costs
  // nothing loaded.
  auto* mark =
      reinterpret_cast<decltype(&dorvas_window_module_mark)>(::dlsym(handle, WINDOW_MODULE_MARK_SYMBOL));
  auto* open =
      reinterpret_cast<decltype(&dorvas_window_module_open)>(::dlsym(handle, WINDOW_MODULE_OPEN_SYMBOL));
  if (mark == nullptr || open == nullptr) {
    return unusable_module(module, headless, "it is not a DORVAS window module");
  }
  const std::string expected = window_module_build_mark();
  const char* found = mark();
  if (found == nullptr || expected != found) {
    return unusable_module(
        module, headless,
        "it was built for " + std::string(found != nullptr ? found : "?") + ", not for " + expected);
  }
  const WindowModuleHost host{&headless, module_logger("desktop_launcher")};
  return std::unique_ptr<WindowRuntime>(open(&host));
}

std::unique_ptr<WindowRuntime> detect_window() {
  static HeadlessPlatform headless;
  return open_window_module(window_module_path(), headless);
}

}  // namespace dorvas
