/*
 * Checks what the platform layer answers when nobody sits at a screen: dialogs, process queries,
 * the fonts folder, error messages and requests to open a path or URL. The opener tests steer the
 * code through DISPLAY, WAYLAND_DISPLAY and PATH, which belong to the whole process, so they
 * change them through ScopedEnv and leave them as they were. One of them puts a recording script
 * first on PATH and reads back what it received. The last suite runs a single test body over
 * several configurations of the fake platform.
 */
#include "app/platform/headless_platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/platform/desktop_opener.h"
#include "tests/support/fake_platform.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // The old value is copied before the change, because the pointer from getenv may become invalid
  // once the variable is set. An empty optional removes the variable, which differs from setting
  // it to an empty string.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Undone in reverse, so a name set twice gets back its first value: for A, then B, then C, the
    // saved values are A and B, and A is restored last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HeadlessPlatform, DialogsTakeTheProposedPathAsChosen) {
  HeadlessPlatform platform;
  SaveFileRequest save;
  save.start_folder = "/tmp/exports";
  save.proposed_name = "20250131_142501_tanulok.xlsx";
  EXPECT_EQ(platform.choose_save_file(save), fs::path("/tmp/exports/20250131_142501_tanulok.xlsx"));
  // The proposed name is still set here, so a name without a folder is not enough to make a path.
  save.start_folder.clear();
  EXPECT_EQ(platform.choose_save_file(save), std::nullopt) << "nothing to propose";
  EXPECT_EQ(platform.choose_folder(FolderRequest{.start_folder = "/tmp/exports"}), fs::path("/tmp/exports"));
  EXPECT_EQ(platform.choose_folder(FolderRequest{}), std::nullopt);
}

TEST(HeadlessPlatform, DialogDefaultsAreTheExportDialogsTexts) {
  SaveFileRequest save;
  EXPECT_EQ(save.title, "Export mentési helyének kiválasztása");
  EXPECT_EQ(save.default_extension, ".xlsx");
  ASSERT_EQ(save.file_types.size(), 2u);
  EXPECT_EQ(save.file_types[0].label, "Excel munkafüzet");
  EXPECT_EQ(save.file_types[0].pattern, "*.xlsx");
  EXPECT_EQ(save.file_types[1].label, "Minden fájl");
  EXPECT_EQ(save.file_types[1].pattern, "*.*");
  EXPECT_EQ(FolderRequest{}.title, "Alapértelmezett export mappa kiválasztása");
}

TEST(HeadlessPlatform, ProcessIsAliveWhileItRunsAndNotAfterItWasReaped) {
  HeadlessPlatform platform;
  EXPECT_TRUE(platform.is_process_alive(::getpid()));
  // Process 1 usually belongs to root, so an ordinary user may not signal it. Lack of permission
  // must not be taken for a missing process.
  EXPECT_TRUE(platform.is_process_alive(1)) << "a process of another owner counts as alive";
  // For kill(), 0 means the caller's own process group and -1 every process it may signal. Neither
  // names a single process, so both must answer false.
  EXPECT_FALSE(platform.is_process_alive(0));
  EXPECT_FALSE(platform.is_process_alive(-1));
  pid_t child = ::fork();
  // The child leaves through _exit, which skips the exit handlers and buffered output it inherited
  // from the test program.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // An exited child keeps its pid as a zombie until waitpid reaps it, so the answer is asked for
  // only afterwards.
  EXPECT_FALSE(platform.is_process_alive(child));
}

// Needs the DejaVu fonts installed on the machine that runs the tests.
TEST(HeadlessPlatform, FontsFolderHoldsDejaVuSans) {
  HeadlessPlatform platform;
  EXPECT_TRUE(fs::exists(platform.system_fonts_dir() / "DejaVuSans.ttf"));
}

TEST(HeadlessPlatform, ErrorBoxWritesTitleEmptyLineAndMessageToStandardError) {
  HeadlessPlatform platform;
  ::testing::internal::CaptureStderr();
  // The message has an empty line of its own, which must come through unchanged next to the one
  // added after the title.
  platform.show_error("DORVAS indítási hiba", "első bekezdés\n\nmásodik");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DORVAS indítási hiba\n\nelső bekezdés\n\nmásodik\n");
  EXPECT_FALSE(platform.apply_dark_title_bar()) << "no title bar to colour";
}

TEST(DesktopOpener, WithoutADisplayNothingIsOpened) {
  ScopedEnv env;
  // One variable is missing and the other is empty; both have to count as no display.
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", "");
  HeadlessPlatform platform;
  EXPECT_FALSE(has_desktop_session());
  EXPECT_FALSE(platform.open_path("/tmp"));
  EXPECT_FALSE(platform.open_url("http://127.0.0.1:1/startup"));
}

TEST(DesktopOpener, PassesTheTargetAsOneArgumentWithoutAShell) {
  testing::TempDir dir;
  // The script writes to a .tmp file and renames it, so this path appears only once its content is
  // complete. That lets the wait below stop as soon as the file exists.
  const fs::path record = dir.path() / "arguments";
  const fs::path opener = dir.path() / "xdg-open";
  // A stand-in xdg-open that writes each argument it got on a line of its own.
  std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                        << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv env;
  env.set("DISPLAY", ":99");
  // The test folder comes first so that its xdg-open is found before an installed one. The system
  // folders remain because the script calls mv.
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  HeadlessPlatform platform;
  // A shell would split this name at the spaces and act on the semicolon, the $(id), the ampersand
  // and the quotes. Recorded unchanged on a single line, it proves that none was involved.
  const fs::path target = dir.path() / "Export mappa; echo pwned $(id) & 'x'";
  ASSERT_TRUE(platform.open_path(target));
  // The opener runs as a separate process, so its record may come late. The loop waits 500 times
  // 10 ms, about 5 seconds, before giving up.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(record), target.string() + "\n");
}

TEST(DesktopOpener, MissingOpenerAnswersFalse) {
  testing::TempDir empty;
  ScopedEnv env;
  // A display is set, so the false answer comes from the missing xdg-open and not from the lack of
  // a desktop session.
  env.set("DISPLAY", ":99");
  env.set("PATH", empty.path().string());
  EXPECT_FALSE(start_desktop_opener("/tmp"));
}

// One configuration of the fake platform with the answers expected from both dialogs; an empty
// optional stands for a cancelled dialog. The configure member is a plain function pointer, so the
// lambdas given for it cannot capture anything.
struct DialogCase {
  const char* name;
  void (*configure)(testing::FakePlatform&);
  std::optional<fs::path> save_answer;
  std::optional<fs::path> folder_answer;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class FakePlatformDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(FakePlatformDialogs, AnswerAsConfiguredAndRecordTheRequests) {
  testing::FakePlatform platform;
  GetParam().configure(platform);
  SaveFileRequest save;
  save.start_folder = "/exports";
  save.proposed_name = "a.xlsx";
  EXPECT_EQ(platform.choose_save_file(save), GetParam().save_answer);
  EXPECT_EQ(platform.choose_folder(FolderRequest{.start_folder = "/exports"}), GetParam().folder_answer);
  // Stops the test if nothing was recorded, as the next line reads the first element. Requests are
  // recorded in the cancelled case too.
  ASSERT_EQ(platform.save_requests().size(), 1u);
  EXPECT_EQ(platform.save_requests()[0].proposed_name, "a.xlsx");
  EXPECT_EQ(platform.folder_requests().size(), 1u);
}

// The first case configures nothing and so pins the fake's default, which is to accept the
// proposal. In the last case one configured path answers both dialogs, whatever was proposed. The
// case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Modes, FakePlatformDialogs,
    ::testing::Values(DialogCase{"proposed", [](testing::FakePlatform&) {}, fs::path("/exports/a.xlsx"),
                                 fs::path("/exports")},
                      DialogCase{"cancelled", [](testing::FakePlatform& p) { p.cancel_dialogs(); },
                                 std::nullopt, std::nullopt},
                      DialogCase{"answered",
                                 [](testing::FakePlatform& p) { p.answer_dialogs_with("/chosen/b.xlsx"); },
                                 fs::path("/chosen/b.xlsx"), fs::path("/chosen/b.xlsx")}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvas
