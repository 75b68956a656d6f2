#pragma once
// The desktop window: one maximised GTK window with a WebKitGTK view on the start-up page, the two host
// functions as WebKit script-message handlers (app/static/js/host.js turns them into window.DesktopApi),
// and close arbitration through CloseArbiter.

#include <memory>

#include "desktop_launcher/launcher.h"

namespace dorvas {

// The runtime check: the GTK window runtime when a display is present and GTK starts, otherwise null.
std::unique_ptr<WindowRuntime> detect_gtk_window();

}  // namespace dorvas
