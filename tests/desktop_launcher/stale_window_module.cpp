// A window module of another release, for the launcher's module check: its build mark names an older
// version, and its entry point must never be called (it would answer no window without a notice).

#include "desktop_launcher/window_module.h"

extern "C" const char* dorvas_window_module_mark() { return "0.9.0/1"; }

extern "C" dorvas::WindowRuntime* dorvas_window_module_open(const dorvas::WindowModuleHost*) {
  return nullptr;
}
