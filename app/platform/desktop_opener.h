#pragma once
// Starting the desktop's default program for a file, folder or address (xdg-open), shared by the
// headless and the window platform.

#include <string>

namespace dorvas {

// True when the environment names a graphical session (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool has_desktop_session();

// Starts `xdg-open target` as a child process with an argument vector (never through a shell, so the
// target is passed as it is, blanks and shell characters included). False without a desktop session or
// when xdg-open cannot be started. Does not wait for it; the child is reaped in the background.
bool start_desktop_opener(const std::string& target);

}  // namespace dorvas
