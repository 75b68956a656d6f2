/*
 * Checks how the desktop helpers turn requests into platform calls: opening a folder or file and
 * asking for a folder or save path. Each test passes a FakePlatform, which records what it is
 * asked and gives the answers the test sets beforehand, so both the return value and the recorded
 * request can be compared. The open tests touch real files in a TempDir, while the dialog tests
 * only compare paths under a made-up root.
 */
#include "app/services/backups/desktop_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/services/backups/backup_fixture.h"
#include "tests/support/fake_platform.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::FakePlatform;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;

TEST(OpenFolder, CreatesAMissingFolderAndOpensIt) {
  TempDir dir;
  FakePlatform platform;
  const fs::path folder = dir.path() / "DORVAS" / "exports";
  EXPECT_TRUE(open_folder(platform, folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_THAT(platform.opened(), ElementsAre(folder.string()));

  // The folder exists by now, so a false result can only come from the platform's own answer.
  platform.set_open_result(false);  // no desktop session
  EXPECT_FALSE(open_folder(platform, folder));
}

TEST(OpenFile, OpensOnlyAFileThatExists) {
  TempDir dir;
  FakePlatform platform;
  EXPECT_FALSE(open_file(platform, dir.path() / "missing.xlsx"));
  // The empty list shows that a missing file is turned down before the platform is asked; the
  // false result alone would not prove that.
  EXPECT_THAT(platform.opened(), IsEmpty());
  write_bytes(dir.path() / "report.pdf", "%PDF");
  EXPECT_TRUE(open_file(platform, dir.path() / "report.pdf"));
  EXPECT_THAT(platform.opened(), ElementsAre((dir.path() / "report.pdf").string()));
}

TEST(ChooseFolder, StartsInTheExportsFolderUnlessGivenAnother) {
  const AppDirs dirs = AppDirs::under("/x/DORVAS");
  FakePlatform platform;
  EXPECT_EQ(choose_folder(platform, std::nullopt, dirs), dirs.exports_dir);
  // No answer is set on the fake, and each result equals the folder the dialog started in.
  EXPECT_EQ(choose_folder(platform, fs::path("/srv/exportok"), dirs), fs::path("/srv/exportok"));
  const auto requests = platform.folder_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].title, "Alapértelmezett export mappa kiválasztása");
  EXPECT_EQ(requests[0].start_folder, dirs.exports_dir);
  EXPECT_EQ(requests[1].start_folder, fs::path("/srv/exportok"));

  platform.cancel_dialogs();
  // Cancelling gives nullopt and not the default folder, so a caller can tell it from a choice.
  EXPECT_EQ(choose_folder(platform, std::nullopt, dirs), std::nullopt);
}

TEST(ChooseSaveFile, DefaultsToTheRegistryExportWorkbook) {
  const AppDirs dirs = AppDirs::under("/x/DORVAS");
  FakePlatform platform;
  // An empty choice leaves every field to the defaults; the result is the start folder joined with
  // the proposed name.
  EXPECT_EQ(choose_save_file(platform, {}, dirs), dirs.exports_dir / "dorvas_export.xlsx");
  const auto request = platform.save_requests().at(0);
  EXPECT_EQ(request.title, "Export mentési helyének kiválasztása");
  EXPECT_EQ(request.start_folder, dirs.exports_dir);
  EXPECT_EQ(request.proposed_name, "dorvas_export.xlsx");
  EXPECT_EQ(request.default_extension, ".xlsx");
  ASSERT_EQ(request.file_types.size(), 2u);
  EXPECT_EQ(request.file_types[0].label, "Excel munkafüzet");
  EXPECT_EQ(request.file_types[0].pattern, "*.xlsx");
  EXPECT_EQ(request.file_types[1].label, "Minden fájl");
  EXPECT_EQ(request.file_types[1].pattern, "*.*");
}

TEST(ChooseSaveFile, PassesTheCallersNamesAndTypes) {
  const AppDirs dirs = AppDirs::under("/x/DORVAS");
  FakePlatform platform;
  SaveFileChoice choice;
  choice.initial_folder = "/srv/riportok";
  choice.default_filename = "riport.pdf";
  choice.title = "Riport mentése";
  choice.default_extension = ".pdf";
  choice.file_types = std::vector<FileType>{{"PDF dokumentum", "*.pdf"}};
  // The answer lies outside initial_folder, so the returned path must come from the dialog and not
  // from the choice.
  platform.answer_dialogs_with("/home/tanar/riport.pdf");
  EXPECT_EQ(choose_save_file(platform, choice, dirs), fs::path("/home/tanar/riport.pdf"));
  const auto request = platform.save_requests().at(0);
  EXPECT_EQ(request.title, "Riport mentése");
  EXPECT_EQ(request.start_folder, fs::path("/srv/riportok"));
  EXPECT_EQ(request.proposed_name, "riport.pdf");
  EXPECT_EQ(request.default_extension, ".pdf");
  ASSERT_EQ(request.file_types.size(), 1u);
  EXPECT_EQ(request.file_types[0].pattern, "*.pdf");

  platform.cancel_dialogs();
  EXPECT_EQ(choose_save_file(platform, choice, dirs), std::nullopt);
}

}  // namespace
}  // namespace dorvas
