// desktop_launcher: the program's entry point (see launcher.h for the run and window_module.h for the
// window, which is opened at run time only when a display is present).

#include <string>
#include <vector>

#include "desktop_launcher/launcher.h"
#include "desktop_launcher/window_module_loader.h"
#include "pdf/mupdf_engine.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  static const dorvas::MupdfEngine pdf_engine;
  return dorvas::safe_main(arguments, dorvas::detect_window, &pdf_engine);
}
