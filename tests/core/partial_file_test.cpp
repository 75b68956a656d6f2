/*
 * Checks a file that is written under a hidden temporary name and gets its real name only when
 * published. Inner blocks end the PartialFile before the folder is listed, so the listing shows
 * what its destructor left behind. The folder object is declared first and therefore outlives the
 * file. The last test covers the error codes that count as a full disk, which the failed-write
 * test relies on.
 */
#include "app/core/partial_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "app/core/disk_full_error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::read_file;
using testing::TempDir;

// Every file of `folder` by name, with its content.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

TEST(PartialFile, TheFileIsHiddenUntilPublishedAndGoneWhenAbandoned) {
  TempDir dir;
  {
    PartialFile file(dir.path(), "lista.xlsx");
    file.write("első ");
    file.write("második");
    const std::map<std::string, std::string> meanwhile = files_in(dir.path());
    ASSERT_EQ(meanwhile.size(), 1u);
    const std::string name = meanwhile.begin()->first;
    // Only the start and the end of the name are fixed; the part between them is left open.
    EXPECT_TRUE(name.starts_with(".lista.xlsx.") && name.ends_with(".partial")) << name;
    // The mask keeps the read, write and execute bits, so the file must be exactly 0600: closed to
    // group and others while it is being written.
    EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_TRUE(files_in(dir.path()).empty()) << "a file that was never published leaves nothing";

  // The temporary stream is destroyed at the end of this statement, so the old content is on file
  // before the PartialFile is made.
  std::ofstream(dir.path() / "lista.xlsx") << "régi";
  {
    PartialFile file(dir.path(), "lista.xlsx");
    file.write("új tartalom");
    file.publish(dir.path() / "lista.xlsx");
    EXPECT_EQ(file.path(), dir.path() / "lista.xlsx");
  }
  EXPECT_EQ(files_in(dir.path()), (std::map<std::string, std::string>{{"lista.xlsx", "új tartalom"}}))
      << "publishing replaces the file of that name, and the object's end keeps it";
}

TEST(PartialFile, PublishingAsNewTakesTheFirstFreeNameAndNeverReplacesOne) {
  TempDir dir;
  const auto candidate = [&](int attempt) {
    return dir.path() / ("mentes_" + std::to_string(attempt) + ".db");
  };
  std::ofstream(candidate(1)) << "egy";
  std::ofstream(candidate(2)) << "kettő";

  PartialFile file(dir.path(), "mentes");
  file.write("három");
  // Attempts count from 1: names 1 and 2 are taken, so the third wins. Had counting begun at 0,
  // the free mentes_0.db would have been used.
  EXPECT_EQ(file.publish_as_new(candidate), candidate(3));
  EXPECT_EQ(files_in(dir.path()),
            (std::map<std::string, std::string>{
                {"mentes_1.db", "egy"}, {"mentes_2.db", "kettő"}, {"mentes_3.db", "három"}}));

  PartialFile crowded(dir.path(), "mentes");
  try {
    // The publish above took the third name, so with a limit of 3 no attempt can succeed.
    crowded.publish_as_new(candidate, 3);
    ADD_FAILURE() << "every name was taken";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
}

TEST(PartialFile, AWriteWithoutRoomFailsAsAFullDiskAndLeavesNothing) {
  // No room at all fails on the first byte; 1000 bytes of room fail partway through the 4096, when
  // some content may already be written.
  for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{1000}}) {
    TempDir dir;
    {
      PartialFile file(dir.path(), "feltoltes");
      try {
        // Lives only inside the try block, so the limit is lifted before the handler runs and
        // before the PartialFile is destroyed.
        const FileSizeLimit full(room);
        file.write(std::string(4096, 'x'));
        ADD_FAILURE() << "the write fitted in " << room << " bytes";
      } catch (const fs::filesystem_error& error) {
        EXPECT_TRUE(is_disk_full(error.code())) << room << ": " << error.what();
      }
    }
    EXPECT_TRUE(files_in(dir.path()).empty()) << room;
  }
}

TEST(DiskFullError, OnlyTheSystemsWantOfRoomIsAFullDisk) {
  struct Case {
    std::error_code code;
    bool full;
  };
  // The same condition must be recognised in both the generic and the system category, and a
  // default code, which means no error, is not a full disk.
  const Case cases[] = {
      {std::error_code(ENOSPC, std::generic_category()), true},
      {std::error_code(ENOSPC, std::system_category()), true},
      {std::error_code(EDQUOT, std::generic_category()), true},
      {std::error_code(EFBIG, std::system_category()), true},
      {std::error_code(EACCES, std::generic_category()), false},
      {std::error_code(EIO, std::generic_category()), false},
      {std::error_code(ENOENT, std::system_category()), false},
      {std::error_code(), false},
      // The same number in another category means something else.
      {std::error_code(ENOSPC, std::iostream_category()), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_disk_full(c.code), c.full) << c.code.category().name() << " " << c.code.value();
  }
  // The technical text comes back only through detail(); message, code and title are the fixed
  // constants.
  const DiskFullError error("save workbook x.xlsx: No space left on device");
  EXPECT_EQ(error.message(), DISK_FULL_MESSAGE);
  EXPECT_EQ(error.code(), DISK_FULL_CODE);
  EXPECT_EQ(error.title(), DISK_FULL_TITLE);
  EXPECT_EQ(error.detail(), "save workbook x.xlsx: No space left on device");
}

}  // namespace
}  // namespace dorvas
