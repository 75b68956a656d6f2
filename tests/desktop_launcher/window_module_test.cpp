// The window module is opened only with a display, and a module that cannot be used ends the start with the
// missing-component error box: in process through open_window_module, and as the built launcher runs when
// its module is missing or no window can be shown.

#include "desktop_launcher/window_module_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "desktop_launcher/failure_report.h"
#include "desktop_launcher/window_module.h"
#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/fake_platform.h"
#include "tests/support/foreign_library.h"
#include "tests/support/read_file.h"

#ifndef DORVAS_STALE_WINDOW_MODULE_PATH
#error "DORVAS_STALE_WINDOW_MODULE_PATH must name the module built by stale_window_module.cpp"
#endif

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets (or, with none, removes) one variable of this process's environment for the object's life.
class ScopedVariable {
 public:
  // The old value is read in the initialiser list, before the body overwrites it; reading it after
  // apply would save the new value. Only the pointer to the name is kept, so the name must outlive
  // the object, as the string literals used here do.
  ScopedVariable(const char* name, std::optional<std::string> value)
      : name_(name), saved_(process_environment(name)) {
    apply(value);
  }
  // Restores the state found at construction: a variable that was not set then is removed again,
  // not left empty.
  ~ScopedVariable() { apply(saved_); }

 private:
  // An empty string and none are different requests: "" leaves the variable set to an empty value,
  // while none removes it. The 1 lets setenv replace a value that is already there.
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// A display named, though none answers: what the module check sees on a desktop.
struct NamedDisplay {
  // WAYLAND_DISPLAY is removed so that DISPLAY alone names a display, whatever session the tests
  // run in.
  ScopedVariable display{"DISPLAY", ":59"};
  ScopedVariable wayland{"WAYLAND_DISPLAY", std::nullopt};
};

// One variable is removed and the other left empty, so both ways of having no display are covered.
// The folder holds no module either: the null answer without an exception shows that the display
// is checked first, since the same missing file ends in an exception once a display is named.
TEST(WindowModule, IsNotOpenedWithoutADesktopSession) {
  ScopedVariable display("DISPLAY", std::nullopt);
  ScopedVariable wayland("WAYLAND_DISPLAY", "");
  testing::FakePlatform headless;
  testing::TempDir folder;
  EXPECT_EQ(open_window_module(folder.path() / WINDOW_MODULE_FILE_NAME, headless), nullptr);
  EXPECT_TRUE(headless.shown_errors().empty()) << "browser mode without a display is no fault";
}

// One row of the table below. The name becomes the end of the test's name, so it must be unique
// and hold only letters, digits and underscores; prepare is a plain function pointer, so its
// lambdas cannot capture anything.
struct UnusableModule {
  const char* name;
  // The module's path in the case's own folder, written there when the case needs a file.
  fs::path (*prepare)(const fs::path& folder);
  // What the cause says after the path.
  const char* reason;
};

// gtest finds this through the argument's type and prints the case name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const UnusableModule& c, std::ostream* os) { *os << c.name; }

class WindowModuleUnusable : public ::testing::TestWithParam<UnusableModule> {};

TEST_P(WindowModuleUnusable, EndsTheStartNamingTheModuleAndTheCause) {
  NamedDisplay display;
  testing::TempDir folder;
  const fs::path module = GetParam().prepare(folder.path());
  // An empty path means the case has no file to try, and going on would test something other than
  // the row describes.
  ASSERT_FALSE(module.empty());
  testing::FakePlatform headless;
  try {
    (void)open_window_module(module, headless);
    // Reached only when nothing was thrown. An exception of another type passes the handler and
    // fails the test through gtest.
    ADD_FAILURE() << "an unusable module must end the start";
  } catch (const RuntimeComponentError& error) {
    EXPECT_EQ(error.component(), "libdorvas_window.so");
    // rfind with start 0 can match only at the beginning, so the result 0 means that the cause
    // starts with the module's full path and a colon.
    EXPECT_EQ(error.cause().rfind(module.string() + ": ", 0), 0u) << error.cause();
    EXPECT_NE(error.cause().find(GetParam().reason), std::string::npos) << error.cause();
    EXPECT_EQ(std::string(error.what()),
              "the runtime component libdorvas_window.so cannot be loaded: " + error.cause());
  }
  EXPECT_TRUE(headless.shown_errors().empty()) << "the launcher shows the failed start, not the loader";
}

// The missing case gives a path in a folder that exists, so only the file is absent. The no_folder
// case gives a bare file name: dlopen searches the library path for a name without a slash, and
// the expected cause shows that the loader refuses it instead.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, WindowModuleUnusable,
    ::testing::Values(
        UnusableModule{"missing", [](const fs::path& folder) { return folder / WINDOW_MODULE_FILE_NAME; },
                       "No such file or directory"},
        UnusableModule{"not_a_library",
                       [](const fs::path& folder) {
                         const fs::path module = folder / WINDOW_MODULE_FILE_NAME;
                         // The temporary stream is closed at the end of this statement, so the
                         // text is on disk before the path is used. Its 27 bytes are fewer than an
                         // ELF header has, hence "file too short" and not a complaint about the
                         // header's contents.
                         std::ofstream(module) << "a file cut short in copying";
                         return module;
                       },
                       "file too short"},
        UnusableModule{"foreign_library", [](const fs::path&) { return testing::foreign_library(); },
                       "it is not a DORVAS window module"},
        UnusableModule{"other_release",
                       [](const fs::path&) { return fs::path(DORVAS_STALE_WINDOW_MODULE_PATH); },
                       "it was built for "},
        UnusableModule{"no_folder", [](const fs::path&) { return fs::path(WINDOW_MODULE_FILE_NAME); },
                       "no folder for the module"}),
    [](const ::testing::TestParamInfo<UnusableModule>& info) { return std::string(info.param.name); });

TEST(WindowModule, LiesBesideTheRunningProgram) {
  EXPECT_EQ(window_module_path(), fs::read_symlink("/proc/self/exe").parent_path() / "libdorvas_window.so");
}

// A launcher environment with a display named that does not answer and no programs on the path (browser
// mode would hand the address to the desktop's browser through xdg-open).
std::vector<std::string> silent_display_environment(const fs::path& local) {
  fs::create_directories(local / "no-programs");
  std::vector<std::string> environment = testing::headless_environment(local, {"DISPLAY=:59"});
  for (std::string& variable : environment) {
    // Matching at position 0 leaves variables such as LD_LIBRARY_PATH alone. The entry is replaced
    // in place; a list without a PATH entry would not gain one.
    if (variable.rfind("PATH=", 0) == 0) variable = "PATH=" + (local / "no-programs").string();
  }
  return environment;
}

TEST(LauncherWindowModule, ADisplayThatDoesNotAnswerGivesBrowserModeWithoutAnErrorBox) {
  testing::TempDir local;
  testing::prepare_current_database(local.path());
  testing::LauncherProcess launcher({}, silent_display_environment(local.path()));
  // The signal below is sent only after this line has appeared, so it reaches a launcher that is
  // already serving and not one still starting.
  EXPECT_TRUE(launcher.wait_for_output("/startup\n", 60s)) << launcher.out() << launcher.err();
  EXPECT_NE(launcher.out().find("A DORVAS böngészős módban fut: http://127.0.0.1:"), std::string::npos)
      << launcher.out();
  EXPECT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();
  EXPECT_EQ(launcher.err().find("DORVAS indítási hiba"), std::string::npos) << launcher.err();
  EXPECT_FALSE(fs::exists(local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log"))
      << "browser mode is no failed start";
}

TEST(LauncherWindowModule, AMissingModuleOnADesktopEndsTheStartWithTheMissingComponentBox) {
  // The launcher installed without its module.
  testing::TempDir installed;
  const fs::path program = installed.path() / "desktop_launcher";
  // The module is looked for beside the running program, so copying the executable alone is enough
  // to make it missing.
  fs::copy_file(DORVAS_LAUNCHER_PATH, program);
  testing::TempDir local;
  testing::LauncherProcess launcher({}, silent_display_environment(local.path()), program.string());
  // The display is the same silent one as in the test above, so the missing module alone turns
  // browser mode into exit code 1.
  EXPECT_EQ(launcher.wait_for_exit(60s), 1) << launcher.out() << launcher.err();
  EXPECT_EQ(launcher.err(),
            "DORVAS indítási hiba\n\n"
            "A DORVAS nem tudott elindulni, mert hiányzik egy szükséges futtatókörnyezeti összetevő.\n\n"
            "Hiányzó modul: libdorvas_window.so\n\n"
            "Kérjük, futtassa újra a DORVAS telepítőt.\n\n"
            "Részletek a DORVAS alkalmazás naplómappájában találhatók.\n" +
                (local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log").string() + "\n");
  EXPECT_EQ(launcher.out().find("böngészős módban"), std::string::npos) << "no browser mode after it";
  const fs::path module = installed.path() / WINDOW_MODULE_FILE_NAME;
  const std::string log = testing::read_file(local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log");
  // Only the start of the log is compared exactly; the system's own reason follows the path and is
  // looked for separately below.
  EXPECT_EQ(log.rfind("kind: dorvas::RuntimeComponentError\n"
                      "message: the runtime component libdorvas_window.so cannot be loaded: " +
                          module.string() + ": ",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(local.path() / "DORVAS" / "data")) << "the start ends before the data store";
}

}  // namespace
}  // namespace dorvas
