#include "desktop_launcher/failure_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/db/connection.h"
#include "app/db/migrations/migration_error.h"
#include "app/services/password_reset/key_registry.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using testing::read_file;

template <typename E>
std::exception_ptr failure_of(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(LauncherErrorLog, EachWriteReplacesTheWholeLogAndCreatesItsFolder) {
  testing::ScopedLocalAppData local;
  const auto log = local.dorvas() / "logs" / "desktop_launcher_error.log";
  EXPECT_EQ(launcher_error_log_path(), log);
  write_launcher_error("first failure, a long report\nwith two lines\n");
  EXPECT_EQ(read_file(log), "first failure, a long report\nwith two lines\n");
  write_launcher_error("second");
  EXPECT_EQ(read_file(log), "second") << "only the newest report stays";
}

TEST(LauncherErrorLog, AnUnwritableLogIsSkippedSilently) {
  testing::ScopedLocalAppData local;
  std::filesystem::create_directories(local.dorvas());
  std::ofstream(local.dorvas() / "logs") << "a file where the folder should be";
  EXPECT_NO_THROW(write_launcher_error("report"));
}

TEST(FailureReport, NamesTheFailuresKindAndMessage) {
  EXPECT_EQ(failure_report(failure_of(SupportResetKeyRegistryError("registry_missing"))),
            "kind: dorvas::SupportResetKeyRegistryError\nmessage: registry_missing\n");
  EXPECT_EQ(failure_report(failure_of(std::runtime_error("boom"))),
            "kind: std::runtime_error\nmessage: boom\n");
  EXPECT_EQ(failure_report(failure_of(42)), "kind: int\nmessage: (none)\n");
}

TEST(FriendlyErrorMessage, DataStoreErrorsShowTheirUserMessageAndTheLogHint) {
  DatabaseMigrationError migration("migration_validation_failed");
  EXPECT_EQ(friendly_error_message(failure_of(migration)),
            migration.user_message() + "\n\nRészletek a DORVAS alkalmazás naplómappájában találhatók.");
  EXPECT_EQ(failure_report(failure_of(migration)),
            "kind: dorvas::DatabaseMigrationError\nmessage: migration_validation_failed\n")
      << "the log names the category";
  EXPECT_EQ(friendly_error_message(failure_of(ForeignKeyEnforcementError(FOREIGN_KEY_ENFORCEMENT_DISABLED))),
            "Az adatbázis biztonsági ellenőrzése nem sikerült. A DORVAS nem indult el; kérjük, forduljon a "
            "DORVAS támogatásához.\n\n"
            "Részletek a DORVAS alkalmazás naplómappájában találhatók.");
}

TEST(FriendlyErrorMessage, OtherFailuresGetTheGeneralTextAndTheLogHint) {
  const std::string expected =
      "A DORVAS indítása nem sikerült.\n\n"
      "Kérlek ellenőrizd, hogy a Microsoft Edge WebView2 Runtime telepítve van-e, majd indítsd újra az "
      "alkalmazást.\n\n"
      "Részletek a DORVAS alkalmazás naplómappájában találhatók.";
  EXPECT_EQ(friendly_error_message(failure_of(SupportResetKeyRegistryError("malformed_json"))), expected);
  EXPECT_EQ(friendly_error_message(failure_of(std::runtime_error("server"))), expected);
}

}  // namespace
}  // namespace dorvas
