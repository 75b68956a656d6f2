// The built launcher and the PDF writer's module: the start loads neither the module nor cairo and pango,
// the first report PDF does, and a launcher installed without the module starts as before and refuses only
// the report PDF, in Hungarian.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::LauncherProcess;

constexpr const char* kPassword = "Tanev2026";
constexpr const char* kReportPdf = "/exports/report-student_summary?format=pdf";
constexpr const char* kReportWorkbook = "/exports/report-student_summary";

// The shared libraries process `pid` has mapped, one path a line.
std::string mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string libraries;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      libraries += line.substr(slash) + "\n";
  }
  return libraries;
}

// A ready launcher in browser mode on a set-up database whose password is kPassword, and a client logged
// in to it.
class LoggedInLauncher {
 public:
  explicit LoggedInLauncher(const std::string& program = DORVAS_LAUNCHER_PATH)
      : local_(prepared(dir_.path())), launcher_({}, testing::headless_environment(local_), program) {}

  // False (with the reason in `failure`) when the launcher did not get ready or the password did not log in.
  bool log_in(std::string& failure) {
    if (!launcher_.wait_for_output("/startup\n", 60s)) {
      failure = "not ready: " + launcher_.out() + launcher_.err();
      return false;
    }
    std::smatch match;
    static const std::regex address(R"(http://127\.0\.0\.1:\d+)");
    if (!std::regex_search(launcher_.out(), match, address)) {
      failure = "no address: " + launcher_.out();
      return false;
    }
    client_ = std::make_unique<httplib::Client>(match.str(0));
    // The password's hash takes a while on a busy machine, and so may the PDF.
    client_->set_read_timeout(60s);
    auto login = client_->Post("/auth/login", std::string("password=") + kPassword,
                               "application/x-www-form-urlencoded");
    if (!login) {
      failure = "the login was not answered: " + httplib::to_string(login.error());
      return false;
    }
    if (login->status != 303 || login->get_header_value("Location") != "/dashboard") {
      failure = "the password did not log in: " + std::to_string(login->status) + " " +
                login->get_header_value("Location");
      return false;
    }
    const std::string cookie = login->get_header_value("Set-Cookie");
    cookie_ = cookie.substr(0, cookie.find(';'));
    return true;
  }

  httplib::Result get(const std::string& path) { return client_->Get(path, {{"Cookie", cookie_}}); }
  LauncherProcess& process() { return launcher_; }
  const fs::path& local() const { return local_; }

 private:
  static fs::path prepared(const fs::path& dir) {
    testing::prepare_current_database(dir / "local", kPassword);
    return dir / "local";
  }

  testing::TempDir dir_;
  fs::path local_;
  LauncherProcess launcher_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_;
};

TEST(LauncherPdfWriter, TheStartLoadsNoneOfItTheFirstReportPdfDoes) {
  LoggedInLauncher launcher;
  std::string failure;
  ASSERT_TRUE(launcher.log_in(failure)) << failure;
  const std::string at_start = mapped_libraries(launcher.process().pid());
  for (const char* library : {"libdorvas_pdf_writer.so", "libcairo", "libpango"})
    EXPECT_EQ(at_start.find(library), std::string::npos) << library << " at the start:\n" << at_start;

  auto pdf = launcher.get(kReportPdf);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->status, 200);
  EXPECT_EQ(pdf->body.rfind("%PDF-", 0), 0u);
  const std::string after = mapped_libraries(launcher.process().pid());
  const fs::path module = fs::path(DORVAS_LAUNCHER_PATH).parent_path() / "libdorvas_pdf_writer.so";
  EXPECT_NE(after.find(module.string() + "\n"), std::string::npos) << "the module beside the launcher:\n"
                                                                   << after;
  EXPECT_NE(after.find("libcairo"), std::string::npos) << after;

  ASSERT_EQ(::kill(launcher.process().pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.process().wait_for_exit(30s), 0) << launcher.process().err();
}

TEST(LauncherPdfWriter, InstalledWithoutItTheLauncherStartsAndRefusesOnlyTheReportPdfInHungarian) {
  testing::TempDir installed;
  const fs::path program = installed.path() / "desktop_launcher";
  fs::copy_file(DORVAS_LAUNCHER_PATH, program);
  testing::link_program_files_beside(installed.path());
  LoggedInLauncher launcher(program.string());
  std::string failure;
  ASSERT_TRUE(launcher.log_in(failure)) << failure;

  // Asked twice: a refused module is tried again, and the server keeps serving either way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto pdf = launcher.get(kReportPdf);
    ASSERT_TRUE(pdf) << "attempt " << attempt;
    EXPECT_EQ(pdf->status, 400);
    EXPECT_NE(pdf->body.find("A PDF nem készült el"), std::string::npos) << pdf->body;
    EXPECT_NE(pdf->body.find("mert hiányzik a DORVAS egyik összetevője (libdorvas_pdf_writer.so). Kérlek "
                             "futtasd újra a DORVAS telepítőt."),
              std::string::npos)
        << pdf->body;
  }
  auto workbook = launcher.get(kReportWorkbook);
  ASSERT_TRUE(workbook);
  EXPECT_EQ(workbook->status, 200) << "the report's workbook needs no PDF writer";
  // The refused PDF left no file behind.
  for (const fs::directory_entry& file : fs::directory_iterator(launcher.local() / "DORVAS" / "exports"))
    EXPECT_NE(file.path().extension(), ".pdf") << file.path();

  ASSERT_EQ(::kill(launcher.process().pid(), SIGTERM), 0);
  EXPECT_EQ(launcher.process().wait_for_exit(30s), 0) << launcher.process().err();
  EXPECT_NE(launcher.process().err().find("the PDF writer module cannot be used: " +
                                          (installed.path() / "libdorvas_pdf_writer.so").string() + ": "),
            std::string::npos)
      << launcher.process().err();
  EXPECT_FALSE(fs::exists(launcher.local() / "DORVAS" / "logs" / "desktop_launcher_error.log"))
      << "a missing PDF writer is no failed start";
}

}  // namespace
}  // namespace dorvas
