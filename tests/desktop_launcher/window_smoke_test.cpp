// The real desktop window on a virtual X display: it opens on the start-up page and closes through the
// close arbitration when the window manager asks it to (WM_DELETE_WINDOW). Skipped where Xvfb is missing.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/desktop_launcher/launcher_process.h"

// After gtest: Xlib defines macros (None, Bool, ...) that clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// An Xvfb server on a display number of its own choosing, stopped with the object.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string displayfd = std::to_string(fds[1]);
    std::vector<std::string> args = {kXvfb, "-displayfd",  displayfd,   "-screen",
                                     "0",   "1400x900x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kXvfb, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The top-level window titled `title`, or 0.
Window find_window(Display* display, Window parent, const char* title) {
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    if (found == 0) found = find_window(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// What a window manager sends when the user clicks the close button.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

TEST(DesktopWindow, OpensOnTheStartupPageAndClosesWhenThePageHasNoExitDialog) {
  if (!fs::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay virtual_display;
  ASSERT_FALSE(virtual_display.name().empty()) << "Xvfb did not start";
  testing::TempDir local;
  fs::create_directories(local.path() / "runtime");
  fs::permissions(local.path() / "runtime", fs::perms::owner_all);
  testing::LauncherProcess launcher(
      {}, testing::headless_environment(local.path(),
                                        {"DISPLAY=" + virtual_display.name(),
                                         "XDG_RUNTIME_DIR=" + (local.path() / "runtime").string()}));
  ASSERT_TRUE(launcher.wait_for_error_output("/startup", 90s)) << launcher.err();
  EXPECT_NE(launcher.err().find("page loaded: http://127.0.0.1:"), std::string::npos) << launcher.err();
  EXPECT_EQ(launcher.out().find("böngészős módban"), std::string::npos) << "a window, not browser mode";

  Display* display = XOpenDisplay(virtual_display.name().c_str());
  ASSERT_NE(display, nullptr);
  Window window = find_window(display, DefaultRootWindow(display), "DORVAS");
  ASSERT_NE(window, 0u) << "no window titled DORVAS";
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  EXPECT_GE(attributes.width, 1024);
  EXPECT_GE(attributes.height, 680);

  request_close(display, window);
  EXPECT_EQ(launcher.wait_for_exit(20s), 0) << launcher.err();
  XCloseDisplay(display);
  EXPECT_FALSE(fs::exists(local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log"));
}

}  // namespace
}  // namespace dorvas
