/*
 * Follows an upload from the name the user sent, through the stored file, to the name shown later.
 * A stored name is a time stamp, a counter if the name is already taken, and the sanitized upload
 * name, shortened where it would grow too long. Showing it removes the stamp again, so saving and
 * displaying must agree on the stamp's form. A wrong extension is refused with an
 * ImportValidationError before anything is written. Most tests pass a temporary folder directly;
 * the one for the default folder redirects LOCALAPPDATA and restores it.
 */
#include "app/importers/upload_storage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/importers/import_validation_error.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using testing::read_file;
using testing::TempDir;

// Runs f, which must throw an ImportValidationError with this code and message and without
// details. An exception of another type is not caught here and fails the test by itself.
void expect_code(const std::function<void()>& f, std::string_view code, std::string_view message) {
  try {
    f();
    // Reached when f returns normally; without this line a missing refusal would pass unnoticed.
    ADD_FAILURE() << "no ImportValidationError";
  } catch (const ImportValidationError& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(e.message(), message);
    EXPECT_TRUE(e.details().empty());
  }
}

// Replacement counts characters, not bytes: "ááá" is six bytes in UTF-8 but gives three
// underscores, and the four-byte emoji gives one.
TEST(SanitizeFilename, KeepsOnlySafeCharactersOnePerCharacter) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Separators and colons are replaced while dots stay, so "../../etc/passwd" becomes the single
  // path component ".._.._etc_passwd". Inner spaces are kept, outer ones trimmed, and a name with
  // nothing left falls back to export.xlsx.
  const Case cases[] = {
      {"tanulók (1).xlsx", "tanul_k _1_.xlsx"},
      {"ááá.xlsx", "___.xlsx"},
      {"KTAN_031234_001_export-2.xlsx", "KTAN_031234_001_export-2.xlsx"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"C:\\fakepath\\a.xlsx", "C__fakepath_a.xlsx"},
      {"  a b.xlsx  ", "a b.xlsx"},
      {"tab\there.xlsx", "tab_here.xlsx"},
      {"\xff\xfe.xlsx", "__.xlsx"},  // stray bytes count one each
      {"\xF0\x9F\x98\x80.xlsx", "_.xlsx"},
      {"", "export.xlsx"},
      {"   ", "export.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_filename(c.name), c.expected);
  }
}

TEST(ValidateXlsxExtension, AcceptsOnlyXlsxInAnyCase) {
  EXPECT_NO_THROW(validate_xlsx_extension("a.xlsx"));
  EXPECT_NO_THROW(validate_xlsx_extension("tanulók.XLSX"));
  // The last extension counts, so "a.xlsx.txt" is refused. ".xlsx" is refused too: as in
  // std::filesystem, a name that merely starts with a dot has no extension.
  for (const char* name : {"a.xls", "a.xlsx.txt", "a.csv", "xlsx", ".xlsx", "a"}) {
    SCOPED_TRACE(name);
    expect_code([&] { validate_xlsx_extension(name); }, "unsupported_extension",
                "Csak .xlsx formátumú Excel-fájl tölthető fel.");
  }
}

TEST(SaveUploadFile, StoresUnderTheTimeStampAndTheSafeName) {
  TempDir dir;
  // The folder does not exist yet, so saving has to create it.
  const auto folder = dir.path() / "uploads";
  // These bytes are no real workbook: saving judges the name and copies the stream unchanged.
  std::istringstream content("PK fake workbook bytes");
  const auto stored =
      save_upload_file_in(folder, content, "tanulók (1).xlsx", std::array<std::string_view, 1>{".xlsx"});
  EXPECT_EQ(stored.parent_path(), folder);
  // The stamp comes from the clock, so its digits are matched by shape and the rest of the name
  // literally.
  EXPECT_TRUE(std::regex_match(stored.filename().string(), std::regex(R"(\d{8}_\d{6}_tanul_k _1_\.xlsx)")))
      << stored;
  EXPECT_EQ(read_file(stored), "PK fake workbook bytes");
}

TEST(FitName, ShortensBeforeTheExtension) {
  struct Case {
    std::string name;
    std::size_t max;
    std::string expected;
  };
  // The maximum includes the extension: at 9, ".xlsx" takes 5 and leaves 4 for "tanu". ".hidden"
  // counts as having no extension and is cut at its end. In the last row the extension alone is
  // longer than 10, so it can't be kept whole and the name is cut at its end as well.
  const std::vector<Case> cases = {
      {"tanulok.xlsx", 20, "tanulok.xlsx"},
      {"tanulok.xlsx", 9, "tanu.xlsx"},
      {"tanulok", 4, "tanu"},
      {".hidden", 3, ".hi"},
      {"a." + std::string(30, 'x'), 10, "a.xxxxxxxx"},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_name(c.name, c.max), c.expected) << c.name;
}

TEST(SaveUploadFile, ALegalLongNameIsShortenedToFitWithItsExtension) {
  TempDir dir;
  // A stamp such as 20260131_142501_ adds 16 bytes, so even the 240-byte name would reach 256, one
  // more than the 255 checked below. All three lengths therefore need shortening.
  for (const std::size_t length : {240u, 250u, 255u}) {
    const std::string name = std::string(length - 5, 'k') + ".xlsx";
    for (int copy = 0; copy < 2; ++copy) {  // the second one with a counter
      std::istringstream content("bytes");
      const auto stored =
          save_upload_file_in(dir.path(), content, name, std::array<std::string_view, 1>{".xlsx"});
      const std::string stored_name = stored.filename().string();
      EXPECT_LE(stored_name.size(), 255u) << length;
      EXPECT_TRUE(stored_name.ends_with("kkk.xlsx")) << stored_name;
      // The counter is optional in the pattern because the second save may fall into the next
      // second and then has a stamp of its own.
      EXPECT_TRUE(std::regex_search(stored_name, std::regex(R"(^\d{8}_\d{6}(-\d+)?_k)"))) << stored_name;
      EXPECT_EQ(read_file(stored), "bytes");
    }
  }
}

TEST(SaveUploadFile, TwoUploadsOfOneNameNeverReplaceEachOther) {
  // Decision: an upload in the same second as another of the same name gets a counter after the stamp.
  TempDir dir;
  // Equal paths would collapse in the set, so a size of three proves three different files.
  std::set<std::filesystem::path> stored;
  for (int i = 0; i < 3; ++i) {
    std::istringstream content("upload " + std::to_string(i));
    stored.insert(
        save_upload_file_in(dir.path(), content, "a.xlsx", std::array<std::string_view, 1>{".xlsx"}));
  }
  ASSERT_EQ(stored.size(), 3u);
  std::set<std::string> contents;
  for (const auto& path : stored) {
    // The first file carries no counter and the next ones count from 2, hence 2 or 3 here. It is
    // optional because the clock may move on between the saves.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(\d{8}_\d{6}(-[23])?_a\.xlsx)")))
        << path;
    contents.insert(read_file(path));
  }
  // Reading all contents back shows that no later upload overwrote an earlier one.
  EXPECT_EQ(contents, (std::set<std::string>{"upload 0", "upload 1", "upload 2"}));
}

TEST(UploadDisplayName, DropsTheStampOfTheStoredName) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  // A stamp is eight digits, an underscore, six digits, optionally a hyphen with a counter, then
  // an underscore, and some name must follow it. "20260131_142501_" has nothing behind the stamp
  // and is shown whole, which keeps the shown name from being empty. Folders in front are dropped.
  const Case cases[] = {
      {"20260131_142501_ktan.xlsx", "ktan.xlsx"},
      {"20260131_142501-2_ktan.xlsx", "ktan.xlsx"},
      {"20260131_142501-12_ktan 2026.xlsx", "ktan 2026.xlsx"},
      {"/a/uploads/20260131_142501_kped.xlsx", "kped.xlsx"},
      {"20260131_142501_20260131_142501_x.xlsx", "20260131_142501_x.xlsx"},  // only one stamp is ours
      // Not a stamp of ours: shown whole.
      {"ktan.xlsx", "ktan.xlsx"},
      {"2026013_142501_ktan.xlsx", "2026013_142501_ktan.xlsx"},
      {"20260131-142501_ktan.xlsx", "20260131-142501_ktan.xlsx"},
      {"20260131_142501-_ktan.xlsx", "20260131_142501-_ktan.xlsx"},
      {"20260131_142501ktan.xlsx", "20260131_142501ktan.xlsx"},
      {"20260131_142501_", "20260131_142501_"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_display_name(c.stored), c.shown) << c.stored;
}

TEST(UploadDisplayName, GivesBackTheSafeNameOfEveryStoredUpload) {
  TempDir dir;
  for (int i = 0; i < 2; ++i) {
    std::istringstream content("x");
    const auto stored = save_upload_file_in(dir.path(), content, "KIR tanulók.xlsx",
                                            std::array<std::string_view, 1>{".xlsx"});
    // The accents are lost on saving, so the most that can come back is the sanitized name, not
    // the one uploaded.
    EXPECT_EQ(upload_display_name(stored.string()), sanitize_filename("KIR tanulók.xlsx")) << stored;
  }
}

TEST(SaveUploadFile, ANameNeverLeavesTheUploadsFolder) {
  TempDir dir;
  const auto folder = dir.path() / "uploads";
  std::istringstream content("x");
  const auto stored =
      save_upload_file_in(folder, content, "../../evil.xlsx", std::array<std::string_view, 1>{".xlsx"});
  EXPECT_EQ(stored.parent_path(), folder);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // only uploads/
}

TEST(SaveUploadFile, RefusesTheExtensionBeforeWritingAnything) {
  TempDir dir;
  const auto folder = dir.path() / "uploads";
  std::istringstream content("x");
  expect_code(
      [&] { save_upload_file_in(folder, content, "tanulok.xls", std::array<std::string_view, 1>{".xlsx"}); },
      "unsupported_extension", "Csak .xlsx formátumú Excel-fájl tölthető fel.");
  // Saving creates the folder itself, so its absence shows that the extension was checked before
  // the first change on disk.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(SaveUploadFile, AcceptsTheGivenSetOfExtensions) {
  TempDir dir;
  const std::array<std::string_view, 2> allowed = {".xlsx", ".dorvas-orarend"};
  std::istringstream content("{}");
  const auto stored = save_upload_file_in(dir.path(), content, "Órarend.DORVAS-ORAREND", allowed);
  // The extension is compared without regard to case but stored as the user wrote it. The accented
  // first letter has become the underscore before "rarend".
  EXPECT_TRUE(stored.filename().string().ends_with("_rarend.DORVAS-ORAREND")) << stored;
  std::istringstream other("x");
  expect_code([&] { save_upload_file_in(dir.path(), other, "a.csv", allowed); }, "unsupported_extension",
              "Csak .xlsx formátumú Excel-fájl tölthető fel.");
}

TEST(SaveUploadFile, DefaultsToTheUploadsFolderOfTheApplication) {
  TempDir dir;
  const char* previous = std::getenv("LOCALAPPDATA");
  // The value is copied because the pointer from getenv may no longer be valid once the variable
  // is changed. Later code only compares that pointer with null.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  // The application folders have to be determined anew after the variable changes. The second
  // reset at the end keeps later tests in this process from using the temporary folder.
  reset_app_dirs_for_tests();
  std::istringstream content("x");
  const auto stored = save_upload_file(content, "a.xlsx");
  EXPECT_EQ(stored.parent_path(), dir.path() / "DORVAS" / "uploads");
  // A variable that was not set before is removed again, not left behind with a value.
  if (previous != nullptr) {
    ::setenv("LOCALAPPDATA", saved.c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
  reset_app_dirs_for_tests();
}

}  // namespace
}  // namespace dorvas
