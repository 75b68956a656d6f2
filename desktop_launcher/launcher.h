#pragma once
// The launcher's run: verification switches, the runtime check, the application on a background
// server thread, the readiness probe, then the desktop window or browser mode, and the failure report.
//
// Threads: everything here runs on the main thread; the server runs on its own thread (server_thread.h).

#include <string>
#include <vector>

#include "app/core/pdf_engine.h"
#include "desktop_launcher/window_runtime.h"

namespace dorvas {

// The whole run; returns the process's exit code: 0 after a verification switch or a normal end (window
// closed; SIGINT or SIGTERM in browser mode), 1 after a failure, which first replaces the launcher error
// log with the failure's technical report and shows the error box titled "DORVAS indítási hiba".
// `pdf_engine` is handed to the application (AppOptions); the executable passes the MuPDF engine, which
// this library does not link.
int safe_main(const std::vector<std::string>& arguments, const WindowRuntimeFactory& detect_window,
              const PdfEngine* pdf_engine = nullptr);

}  // namespace dorvas
