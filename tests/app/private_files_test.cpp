// Personal data stay the user's: after a first run, an import, a backup, an export and a restore every
// folder of the application is 0700 and every file in it 0600, though the program was started with a mask
// that would have let others read them.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/import_centre_fixture.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

class PermissiveMask {
 public:
  PermissiveMask() : previous_(::umask(022)) {}
  ~PermissiveMask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

fs::perms mode_of(const fs::directory_entry& entry) {
  return entry.symlink_status().permissions() & fs::perms::mask;
}

// Every entry under `folder` that is not private: "<path> <octal mode>".
std::vector<std::string> widely_readable(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::perms wanted = entry.is_directory() ? fs::perms(0700) : fs::perms(0600);
    if (mode_of(entry) != wanted) {
      found.push_back(fs::relative(entry.path(), folder).string() + " " +
                      std::to_string(static_cast<int>(mode_of(entry))));
    }
  }
  return found;
}

std::size_t files_in(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

TEST(PrivateFiles, EverythingTheProgramWritesIsTheUsersAlone) {
  const PermissiveMask mask;
  TestApp app;
  const fs::path folder = app.app_data_dir() / "DORVAS";
  EXPECT_EQ(widely_readable(folder), std::vector<std::string>{}) << "after the first run";

  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2026/2027", true);
  TestClient browser = app.client();
  browser.log_in_as(SessionKind::authenticated);

  const Reply upload =
      browser.post_multipart("/uploads/student", {{"return_to", "imports"}},
                             {{"file", "tanulok.xlsx", testing::kir_export(KirKind::student, 3)}});
  ASSERT_EQ(upload.location(), "/imports?preview=student");
  browser.post_form("/imports/student/import", {{"return_to", "imports"}});
  browser.post_form("/data/backup", {});
  ASSERT_EQ(browser.get("/exports/issues").status, 200);
  const fs::path backup = *fs::directory_iterator(folder / "backups");
  const Reply restore = browser.post_multipart("/data/restore", {},
                                               {{"file", "mentes.db", testing::read_bytes(backup.string())}});
  ASSERT_NE(restore.location().find("success"), std::string::npos) << restore.location();

  EXPECT_GE(files_in(folder / "uploads"), 1u);
  EXPECT_GE(files_in(folder / "backups"), 2u);
  EXPECT_GE(files_in(folder / "exports"), 1u);
  EXPECT_GE(files_in(folder / "logs"), 1u);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms(0700));
  EXPECT_EQ(widely_readable(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace dorvas
