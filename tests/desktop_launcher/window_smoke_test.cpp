// The real desktop window on a virtual X display: it opens on the start-up page and closes through the
// close arbitration when the window manager asks it to (WM_DELETE_WINDOW). Each run starts on a database
// that is set up, so the start page leads to the login page. Skipped where Xvfb is missing.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/desktop_launcher/current_database.h"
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
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string displayfd = std::to_string(fds[1]);
    // Stopped as the destructor stops it (Xvfb then removes its socket and lock file) should the test end
    // without running the destructor.
    pid_ = testing::start_tied_child(
        {kXvfb, "-displayfd", displayfd, "-screen", "0", "1400x900x24", "-nolisten", "tcp"},
        testing::current_environment(), {{fds[1], fds[1]}, {null, STDERR_FILENO}}, SIGTERM);
    if (null >= 0) ::close(null);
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

// Whether the window offers its close function: GTK withdraws it through the Motif hints
// (functions = MWM_FUNC_ALL | MWM_FUNC_CLOSE, "all but close") while the window is not deletable.
bool close_offered(Display* display, Window window) {
  Atom hints_atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, hints_atom, 0, 5, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return true;
  }
  const long* hints = reinterpret_cast<const long*>(data);
  constexpr long kFunctionsHint = 1;
  constexpr long kAll = 1;
  constexpr long kClose = 32;
  bool offered = count < 2 || !(hints[0] & kFunctionsHint) || !((hints[1] & kAll) && (hints[1] & kClose));
  XFree(data);
  return offered;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A copy of the shipped templates, static files and resources for DORVAS_RESOURCE_ROOT, whose scripts a
// test may change.
class ResourceCopy {
 public:
  ResourceCopy() {
    fs::create_directories(dir_.path() / "app");
    for (const char* folder : {"templates", "static", "resources"}) {
      fs::copy(fs::path(DORVAS_SOURCE_ROOT) / "app" / folder, dir_.path() / "app" / folder,
               fs::copy_options::recursive);
    }
  }
  fs::path script(const char* name) const { return dir_.path() / "app" / "static" / "js" / name; }
  std::string variable() const { return "DORVAS_RESOURCE_ROOT=" + dir_.path().string(); }

 private:
  testing::TempDir dir_;
};

// The launcher in a window on its own virtual display, with the page open.
class DesktopWindow : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& extra_environment = {}) {
    if (!fs::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
    display_server_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_server_->name().empty()) << "Xvfb did not start";
    fs::create_directories(local_.path() / "runtime");
    fs::permissions(local_.path() / "runtime", fs::perms::owner_all);
    std::vector<std::string> extra = {"DISPLAY=" + display_server_->name(),
                                      "XDG_RUNTIME_DIR=" + (local_.path() / "runtime").string()};
    extra.insert(extra.end(), extra_environment.begin(), extra_environment.end());
    testing::prepare_current_database(local_.path());
    launcher_ = std::make_unique<testing::LauncherProcess>(
        std::vector<std::string>{}, testing::headless_environment(local_.path(), extra));
    ASSERT_TRUE(launcher_->wait_for_error_output("/startup\n", 90s)) << launcher_->err();
    ASSERT_NE(launcher_->err().find("page loaded: http://127.0.0.1:"), std::string::npos) << launcher_->err();
    EXPECT_EQ(launcher_->out().find("böngészős módban"), std::string::npos) << "a window, not browser mode";
    // The window goes away while the test still looks at it; Xlib's default handler would end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(display_server_->name().c_str());
    ASSERT_NE(display_, nullptr);
    window_ = find_window(display_, DefaultRootWindow(display_), "DORVAS");
    ASSERT_NE(window_, 0u) << "no window titled DORVAS";
  }
  void TearDown() override {
    launcher_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool running() { return !launcher_->exited(); }

  testing::TempDir local_;
  std::unique_ptr<VirtualDisplay> display_server_;
  std::unique_ptr<testing::LauncherProcess> launcher_;
  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(DesktopWindow, OpensOnTheStartupPageAndClosesWhenThePageHasNoExitDialog) {
  // Without the frame script the start-up page neither offers an exit dialog nor goes on.
  ResourceCopy resources;
  std::ofstream(resources.script("shell.js"), std::ios::trunc) << "";
  start({resources.variable()});
  if (IsSkipped() || HasFatalFailure()) return;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window_, &attributes);
  EXPECT_GE(attributes.width, 1024);
  EXPECT_GE(attributes.height, 680);
  EXPECT_TRUE(close_offered(display_, window_));

  request_close(display_, window_);
  EXPECT_EQ(launcher_->wait_for_exit(20s), 0) << launcher_->err();
  EXPECT_FALSE(fs::exists(local_.path() / "DORVAS" / "logs" / "desktop_launcher_error.log"));
  // The web view's data stay in the application folder, not under folders named for the executable.
  EXPECT_TRUE(fs::is_directory(local_.path() / "DORVAS" / "webview"));
  for (const fs::path& toolkit : {local_.path() / ".cache", local_.path() / ".local" / "share"}) {
    EXPECT_FALSE(fs::exists(toolkit / "desktop_launcher")) << toolkit;
  }
}

TEST_F(DesktopWindow, ASecondStartBringsTheWindowForwardAndEnds) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  testing::LauncherProcess second({}, testing::headless_environment(local_.path()));
  EXPECT_EQ(second.wait_for_exit(30s), 0) << second.err();
  EXPECT_NE(second.out().find("A DORVAS már fut ezen az adatmappán: http://127.0.0.1:"), std::string::npos)
      << second.out();
  EXPECT_NE(second.out().find("A DORVAS ablaka előtérbe került."), std::string::npos) << second.out();
  EXPECT_TRUE(launcher_->wait_for_error_output("brought forward for another start", 10s)) << launcher_->err();
  EXPECT_TRUE(running()) << "the window stays open";
  ASSERT_EQ(::kill(launcher_->pid(), SIGTERM), 0);
  EXPECT_EQ(launcher_->wait_for_exit(20s), 0) << launcher_->err();
}

TEST_F(DesktopWindow, StopSignalClosesTheWindowAndExitsCleanly) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(::kill(launcher_->pid(), SIGTERM), 0);
  EXPECT_EQ(launcher_->wait_for_exit(20s), 0) << launcher_->err();
}

// Appended to the real host.js: the page reports the print dialog open and checks the host's answer;
// once the test puts js/release.txt among the static files, it reports it closed and offers an exit
// dialog that greys the close control again and confirms through exit_app. (Polling, because WebKit
// throttles long timers of a page whose window has no window manager.)
constexpr const char* kPageScript = R"JS(
(function () {
  var api = window.DesktopApi;
  if (!api) return;
  function answered(a) {
    return Object.keys(a).length === 2 && a.ok === true && a.close_control_updated === true;
  }
  function whenReleased(then) {
    fetch("/static/js/release.txt", {cache: "no-store"}).then(function (r) {
      if (r.ok) then(); else setTimeout(function () { whenReleased(then); }, 100);
    }, function () { setTimeout(function () { whenReleased(then); }, 100); });
  }
  window.addEventListener("load", function () {
    api.set_print_dialog_active(true).then(function (a) {
      if (!answered(a)) return;
      whenReleased(function () {
        api.set_print_dialog_active(false).then(function (b) {
          if (!answered(b)) return;
          window.openAppExitDialog = function () {
            api.set_print_dialog_active(true).then(function () { api.exit_app(); });
            return true;
          };
        });
      });
    });
  });
})();
)JS";

TEST_F(DesktopWindow, PrintDialogRefusesClosingAndTheExitDialogLeavesThroughExitApp) {
  // The page script below stands in for the frame script, which would leave the start-up page.
  ResourceCopy resources;
  std::ofstream(resources.script("shell.js"), std::ios::trunc) << "";
  std::ofstream(resources.script("host.js"), std::ios::app) << kPageScript;
  const fs::path js = resources.script("host.js").parent_path();
  start({resources.variable()});
  if (IsSkipped() || HasFatalFailure()) return;

  ASSERT_TRUE(wait_until([&] { return !close_offered(display_, window_); }, 30s))
      << "set_print_dialog_active(true) greys the close control";
  request_close(display_, window_);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(running()) << "no close while the print dialog is open";
  std::ofstream(js / "release.txt") << "released";

  ASSERT_TRUE(wait_until([&] { return close_offered(display_, window_); }, 30s))
      << "set_print_dialog_active(false) enables it again";
  request_close(display_, window_);
  EXPECT_TRUE(wait_until([&] { return !running() || !close_offered(display_, window_); }, 30s))
      << "the page's exit dialog was asked for";
  EXPECT_EQ(launcher_->wait_for_exit(30s), 0) << launcher_->err();
}

TEST_F(DesktopWindow, TheLoginPageAnswersACloseRequestWithItsExitDialog) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(launcher_->wait_for_error_output("/login\n", 30s))
      << "the start-up page went on to the start page, which led to login: " << launcher_->err();
  request_close(display_, window_);
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(running()) << "the page showed its exit dialog instead of letting the window close";
  ASSERT_EQ(::kill(launcher_->pid(), SIGTERM), 0);
  EXPECT_EQ(launcher_->wait_for_exit(20s), 0) << launcher_->err();
}

}  // namespace
}  // namespace dorvas
