// desktop_launcher: the program's entry point (see launcher.h for the run and gtk_window_host.h for the
// window).

#include <string>
#include <vector>

#include "desktop_launcher/gtk_window_host.h"
#include "desktop_launcher/launcher.h"
#include "pdf/mupdf_engine.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  static const dorvas::MupdfEngine pdf_engine;
  return dorvas::safe_main(arguments, dorvas::detect_gtk_window, &pdf_engine);
}
