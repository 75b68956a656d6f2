// Export file names: a name that is already taken in the export folder gets a counter before its
// extension, so exports in the same second never overwrite each other.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/core/time.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/issue_export.h"
#include "app/services/exports/list_workbook.h"
#include "tests/services/exports_fixture.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using testing::ExportEnvironment;

constexpr const char* kName = "20250901_101500_adatminosegi_hibalista.xlsx";

struct TakenNamesCase {
  const char* label;
  std::vector<std::string> taken;  // files already in the folder; a trailing "/" makes a folder
  std::string expected;
};

class UnusedExportPath : public ::testing::TestWithParam<TakenNamesCase> {};

TEST_P(UnusedExportPath, TakesTheFirstFreeNameWithACounterBeforeTheExtension) {
  const TakenNamesCase& c = GetParam();
  testing::TempDir dir;
  for (const std::string& name : c.taken) {
    if (name.back() == '/') {
      fs::create_directories(dir.path() / name);
    } else {
      std::ofstream(dir.path() / name) << "x";
    }
  }
  EXPECT_EQ(unused_export_path(dir.path(), kName), dir.path() / c.expected);
  // Only looked at: nothing is created or replaced.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, c.taken.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusedExportPath,
    ::testing::Values(TakenNamesCase{"FreeName", {}, kName},
                      TakenNamesCase{"OtherTypeDoesNotCount", {"20250901_101500_tanulok.xlsx"}, kName},
                      TakenNamesCase{"TakenName", {kName}, "20250901_101500_adatminosegi_hibalista_2.xlsx"},
                      TakenNamesCase{"TakenTwice",
                                     {kName, "20250901_101500_adatminosegi_hibalista_2.xlsx"},
                                     "20250901_101500_adatminosegi_hibalista_3.xlsx"},
                      TakenNamesCase{"GapIsFilledFirst",
                                     {kName, "20250901_101500_adatminosegi_hibalista_3.xlsx"},
                                     "20250901_101500_adatminosegi_hibalista_2.xlsx"},
                      TakenNamesCase{"FolderOfThatNameCounts",
                                     {std::string(kName) + "/"},
                                     "20250901_101500_adatminosegi_hibalista_2.xlsx"}),
    [](const ::testing::TestParamInfo<TakenNamesCase>& info) { return std::string(info.param.label); });

TEST(ExportFileNames, TwoExportsInARowKeepTwoFilesAndEachLogRowPointsAtItsOwn) {
  ExportEnvironment env;
  Session session = env.session();
  // Taking the name of this second in advance makes both exports below need a counter.
  const std::string name = export_file_name(ISSUE_EXPORT_TYPE);
  fs::create_directories(exports_dir());
  std::ofstream(exports_dir() / name) << "older file";

  const fs::path first = export_issues(session);
  const fs::path second = export_issues(session);

  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_regular_file(first)) << first;
  EXPECT_TRUE(fs::is_regular_file(second)) << second;
  EXPECT_EQ(first.parent_path(), exports_dir());
  EXPECT_EQ(second.parent_path(), exports_dir());
  // The file that was there first is left alone.
  std::ifstream older(exports_dir() / name);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older file");

  const std::string stem = fs::path(name).stem().string();
  const std::set<std::string> names = {first.filename().string(), second.filename().string()};
  // Unless the clock passed into the next second in between, both carry this second's name plus a counter.
  if (export_file_name(ISSUE_EXPORT_TYPE) == name) {
    EXPECT_EQ(names, (std::set<std::string>{stem + "_2.xlsx", stem + "_3.xlsx"}));
  }

  const auto logs = env.committed_logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].path, first.string());
  EXPECT_EQ(logs[0].filename, first.filename().string());
  EXPECT_EQ(logs[1].path, second.string());
  EXPECT_EQ(logs[1].filename, second.filename().string());
}

// The stamp in an export's name and its log row, as the page shows it (Europe/Budapest), name one moment
// alike, also on a computer set to another zone.
TEST(ExportFileNames, TheNamesStampIsTheLogRowsTimeAsShown) {
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  ExportEnvironment env;
  Session session = env.session();
  const fs::path written = export_issues(session);
  const auto logs = env.committed_logs();
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(logs.size(), 1u);
  const std::string shown = file_stamp(utc_to_budapest(logs[0].created_at));  // "YYYYMMDD_HHMMSS"
  const std::string stamp = written.filename().string().substr(0, 15);
  // The log row is stamped a moment after the file is named: both in the same hour, unless that moment
  // passed an hour's end.
  if (shown.substr(11) >= "0003") {
    EXPECT_EQ(stamp.substr(0, 11), shown.substr(0, 11)) << stamp << " vs " << shown;
  }
  EXPECT_LE(stamp, shown);
}

}  // namespace
}  // namespace dorvas
