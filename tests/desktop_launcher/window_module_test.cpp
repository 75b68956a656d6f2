// The window module is opened only with a display, and a module that cannot be used leaves the program in
// browser mode with a Hungarian notice: in process through open_window_module, and as the built launcher
// runs when its module is missing or no window can be shown.

#include "desktop_launcher/window_module_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "desktop_launcher/window_module.h"
#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/fake_platform.h"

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
  ScopedVariable(const char* name, std::optional<std::string> value)
      : name_(name), saved_(process_environment(name)) {
    apply(value);
  }
  ~ScopedVariable() { apply(saved_); }

 private:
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
  ScopedVariable display{"DISPLAY", ":59"};
  ScopedVariable wayland{"WAYLAND_DISPLAY", std::nullopt};
};

// The shared library that holds SQLite: loadable, but no DORVAS module.
fs::path foreign_library() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return info.dli_fname;
}

TEST(WindowModule, IsNotOpenedWithoutADesktopSession) {
  ScopedVariable display("DISPLAY", std::nullopt);
  ScopedVariable wayland("WAYLAND_DISPLAY", "");
  testing::FakePlatform headless;
  testing::TempDir folder;
  EXPECT_EQ(open_window_module(folder.path() / WINDOW_MODULE_FILE_NAME, headless), nullptr);
  EXPECT_TRUE(headless.shown_errors().empty()) << "browser mode without a display is no fault";
}

struct UnusableModule {
  const char* name;
  // The module's path in the case's own folder, written there when the case needs a file.
  fs::path (*prepare)(const fs::path& folder);
};

void PrintTo(const UnusableModule& c, std::ostream* os) { *os << c.name; }

class WindowModuleUnusable : public ::testing::TestWithParam<UnusableModule> {};

TEST_P(WindowModuleUnusable, LeavesBrowserModeWithANoticeNamingTheModule) {
  NamedDisplay display;
  testing::TempDir folder;
  const fs::path module = GetParam().prepare(folder.path());
  ASSERT_FALSE(module.empty());
  testing::FakePlatform headless;
  EXPECT_EQ(open_window_module(module, headless), nullptr);
  const auto shown = headless.shown_errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "DORVAS indítási figyelmeztetés");
  EXPECT_EQ(shown[0].message, window_module_notice(module));
  EXPECT_NE(shown[0].message.find("Hiányzó vagy hibás modul: " + module.string() + "\n"), std::string::npos);
  EXPECT_NE(shown[0].message.find("böngészős módban indul"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, WindowModuleUnusable,
    ::testing::Values(
        UnusableModule{"missing", [](const fs::path& folder) { return folder / WINDOW_MODULE_FILE_NAME; }},
        UnusableModule{"not_a_library",
                       [](const fs::path& folder) {
                         const fs::path module = folder / WINDOW_MODULE_FILE_NAME;
                         std::ofstream(module) << "a file cut short in copying";
                         return module;
                       }},
        UnusableModule{"foreign_library", [](const fs::path&) { return foreign_library(); }},
        UnusableModule{"other_release",
                       [](const fs::path&) { return fs::path(DORVAS_STALE_WINDOW_MODULE_PATH); }},
        UnusableModule{"no_folder", [](const fs::path&) { return fs::path(WINDOW_MODULE_FILE_NAME); }}),
    [](const ::testing::TestParamInfo<UnusableModule>& info) { return std::string(info.param.name); });

TEST(WindowModule, LiesBesideTheRunningProgram) {
  EXPECT_EQ(window_module_path(), fs::read_symlink("/proc/self/exe").parent_path() / "libdorvas_window.so");
}

// The launcher on a desktop whose display does not answer, in browser mode: its address is printed and
// served, and it stops cleanly. `program` is the launcher to run.
std::string run_in_browser_mode_on_a_silent_display(const std::string& program) {
  testing::TempDir local;
  testing::prepare_current_database(local.path());
  // No xdg-open on the path: browser mode would hand the address to the desktop's browser.
  fs::create_directories(local.path() / "no-programs");
  std::vector<std::string> environment = testing::headless_environment(local.path(), {"DISPLAY=:59"});
  for (std::string& variable : environment) {
    if (variable.rfind("PATH=", 0) == 0) variable = "PATH=" + (local.path() / "no-programs").string();
  }
  testing::LauncherProcess launcher({}, environment, program);
  EXPECT_TRUE(launcher.wait_for_output("/startup\n", 60s)) << launcher.out() << launcher.err();
  EXPECT_NE(launcher.out().find("A DORVAS böngészős módban fut: http://127.0.0.1:"), std::string::npos)
      << launcher.out();
  EXPECT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();
  EXPECT_FALSE(fs::exists(local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log"))
      << "browser mode is no failed start";
  return launcher.err();
}

TEST(LauncherWindowModule, ADisplayThatDoesNotAnswerGivesBrowserModeWithoutANotice) {
  const std::string err = run_in_browser_mode_on_a_silent_display(DORVAS_LAUNCHER_PATH);
  EXPECT_EQ(err.find("DORVAS indítási figyelmeztetés"), std::string::npos) << err;
}

TEST(LauncherWindowModule, AMissingModuleGivesTheNoticeThenBrowserMode) {
  // The launcher installed without its module.
  testing::TempDir installed;
  const fs::path program = installed.path() / "desktop_launcher";
  fs::copy_file(DORVAS_LAUNCHER_PATH, program);
  const std::string err = run_in_browser_mode_on_a_silent_display(program.string());
  EXPECT_NE(err.find("DORVAS indítási figyelmeztetés\n\n" +
                     window_module_notice(installed.path() / WINDOW_MODULE_FILE_NAME) + "\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace dorvas
