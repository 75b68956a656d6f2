/*
 * Checks what a failed start leaves behind: a technical report in the log and a Hungarian message
 * for the user. Most tests wrap an error in an exception_ptr and compare the texts that
 * failure_report() and friendly_error_message() make of it, the first naming type and message, the
 * second choosing its wording by the kind of failure. The last two run safe_main() with a window
 * factory that throws and check exit code, error box and log together. The expected texts contain
 * real paths, so each test that needs them sets up its own application folder first.
 */
#include "desktop_launcher/failure_report.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/db/connection.h"
#include "app/db/migrations/migration_error.h"
#include "app/services/password_reset/key_registry.h"
#include "desktop_launcher/instance_lock.h"
#include "desktop_launcher/launcher.h"
#include "desktop_launcher/readiness_probe.h"
#include "desktop_launcher/start_checks.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using testing::read_file;

// Keeps the static type of its argument, so the pointer holds exactly an E. It takes values that
// are no exceptions too, such as the 42 used below.
template <typename E>
std::exception_ptr failure_of(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(LauncherErrorLog, EachWriteReplacesTheWholeLogAndCreatesItsFolder) {
  testing::ScopedLocalAppData local;
  const auto log = local.dorvas() / "logs" / "desktop_launcher_error.log";
  EXPECT_EQ(launcher_error_log_path(), log);
  EXPECT_TRUE(write_launcher_error("first failure, a long report\nwith two lines\n"));
  EXPECT_EQ(read_file(log), "first failure, a long report\nwith two lines\n");
  // Shorter than the first report on purpose: without truncation the end of the old text would
  // still follow "second".
  write_launcher_error("second");
  EXPECT_EQ(read_file(log), "second") << "only the newest report stays";
}

TEST(LauncherErrorLog, AnUnwritableLogIsSkippedSilently) {
  testing::ScopedLocalAppData local;
  std::filesystem::create_directories(local.dorvas());
  // A plain file with the name of the log folder keeps that folder from being created, which makes
  // the write fail without touching any permissions.
  std::ofstream(local.dorvas() / "logs") << "a file where the folder should be";
  // Starts as true, so the false expected below can only come from the call itself.
  bool written = true;
  EXPECT_NO_THROW(written = write_launcher_error("report"));
  EXPECT_FALSE(written) << "and says so, so the error box does not point to it";
}

TEST(FailureReport, NamesTheFailuresKindAndMessage) {
  EXPECT_EQ(failure_report(failure_of(SupportResetKeyRegistryError("registry_missing"))),
            "kind: dorvas::SupportResetKeyRegistryError\nmessage: registry_missing\n");
  EXPECT_EQ(failure_report(failure_of(std::runtime_error("boom"))),
            "kind: std::runtime_error\nmessage: boom\n");
  // A thrown value that is no std::exception still gets its type named; with no message to read,
  // the report says "(none)".
  EXPECT_EQ(failure_report(failure_of(42)), "kind: int\nmessage: (none)\n");
}

TEST(FriendlyErrorMessage, DataStoreErrorsShowTheirUserMessageTheFileAndTheLogHint) {
  testing::ScopedLocalAppData local;
  // What both messages below have in common: the database file, the hint to the log folder and the
  // full path of the log. Only the text in front of it depends on the error.
  const std::string tail = "\n\nÉrintett fájl: " + (local.dorvas() / "data" / "app.db").string() +
                           "\n\nRészletek a DORVAS alkalmazás naplómappájában találhatók.\n" +
                           (local.dorvas() / "logs" / "desktop_launcher_error.log").string();
  DatabaseMigrationError migration("migration_validation_failed");
  EXPECT_EQ(friendly_error_message(failure_of(migration)), migration.user_message() + tail);
  EXPECT_EQ(failure_report(failure_of(migration)),
            "kind: dorvas::DatabaseMigrationError\nmessage: migration_validation_failed\n")
      << "the log names the category";
  // The optional second argument adds a third line, "cause:", to the report. The error above was
  // made without one, and its report ends after the message.
  EXPECT_EQ(
      failure_report(failure_of(DatabaseMigrationError("source_integrity_failed", "file is not a database"))),
      "kind: dorvas::DatabaseMigrationError\nmessage: source_integrity_failed\ncause: file is not a "
      "database\n")
      << "and what SQLite said";
  // This error gives its own sentence but must end in the same tail as the migration error.
  EXPECT_EQ(friendly_error_message(failure_of(ForeignKeyEnforcementError(FOREIGN_KEY_ENFORCEMENT_DISABLED))),
            "Az adatbázis biztonsági ellenőrzése nem sikerült. A DORVAS nem indult el; kérjük, forduljon a "
            "DORVAS támogatásához." +
                tail);
}

TEST(FriendlyErrorMessage, TheLaunchersOwnRefusalsSayWhatIsWrongWhere) {
  testing::ScopedLocalAppData local;
  const std::filesystem::path app = local.dorvas();
  // Follows every text in the table, so the cases leave it out and the loop adds it.
  const std::string hint = "\n\nRészletek a DORVAS alkalmazás naplómappájában találhatók.\n" +
                           (app / "logs" / "desktop_launcher_error.log").string();
  struct Case {
    std::string name;
    std::exception_ptr failure;
    std::string text;
  };
  // The two damaged database cases differ in one line: a backup time is printed as given, and
  // without one the message says that the folder holds no backup. The detail "malformed" does not
  // appear in the text for the user. The two folder cases share an error type, and its Found value
  // decides whether a file or a folder is said to be in the way. Missing program folders get one
  // line each.
  const std::vector<Case> cases = {
      {"damaged database, a backup there",
       failure_of(
           DamagedDatabaseError(app / "data" / "app.db", app / "backups", "2026.01.31. 14:25", "malformed")),
       "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) sérült: nem olvasható adatbázisként, vagy "
       "az "
       "épségi ellenőrzése hibát talált. Ezen az alkalmazás újraindítása nem segít.\n\n"
       "A DORVAS nem módosította a fájlt: " +
           (app / "data" / "app.db").string() + "\n\nA mentések mappája: " + (app / "backups").string() +
           "\nA legújabb mentés ideje: 2026.01.31. 14:25\n\n"
           "Kérjük, forduljon a DORVAS támogatásához: a sérült fájl helyére egy mentés másolható vissza."},
      {"damaged database, no backup",
       failure_of(DamagedDatabaseError(app / "data" / "app.db", app / "backups", std::nullopt, "")),
       "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) sérült: nem olvasható adatbázisként, vagy "
       "az "
       "épségi ellenőrzése hibát talált. Ezen az alkalmazás újraindítása nem segít.\n\n"
       "A DORVAS nem módosította a fájlt: " +
           (app / "data" / "app.db").string() + "\n\nA mentések mappája: " + (app / "backups").string() +
           "\nA mappában nincs mentés.\n\n"
           "Kérjük, forduljon a DORVAS támogatásához: a sérült fájl helyére egy mentés másolható vissza."},
      {"a file where a folder belongs",
       failure_of(DataFolderShapeError(app / "logs", DataFolderShapeError::Found::file_instead_of_folder)),
       "A DORVAS nem tudott elindulni, mert az adatmappája (vagy annak egy mappája) helyén egy fájl áll.\n\n"
       "Érintett fájl: " +
           (app / "logs").string() +
           "\n\nKérjük, nevezze át vagy helyezze máshová ezt a fájlt, majd indítsa újra az alkalmazást."},
      {"a folder where the database belongs",
       failure_of(DataFolderShapeError(app / "data" / "app.db",
                                       DataFolderShapeError::Found::folder_instead_of_database)),
       "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) helyén egy mappa áll.\n\nÉrintett "
       "mappa: " +
           (app / "data" / "app.db").string() +
           "\n\nKérjük, nevezze át vagy helyezze máshová ezt a mappát, majd indítsa újra az alkalmazást."},
      {"the program's files missing",
       failure_of(ProgramFilesMissingError({"/opt/dorvas/app/templates", "/opt/dorvas/app/static"})),
       "A DORVAS nem tudott elindulni, mert hiányoznak vagy nem olvashatók a program saját fájljai (az "
       "oldalsablonok, a statikus fájlok vagy az erőforrásfájlok).\n\n"
       "Hiányzó mappa: /opt/dorvas/app/templates\nHiányzó mappa: /opt/dorvas/app/static\n\n"
       "Kérjük, telepítse újra a DORVAS programot."},
      {"another copy that does not answer",
       failure_of(InstanceBusyError(app / "data" / "dorvas.instance.lock")),
       "A DORVAS nem tudott elindulni, mert ugyanezen az adatmappán már fut egy másik példánya, amely nem "
       "válaszol.\n\nÉrintett fájl: " +
           (app / "data" / "dorvas.instance.lock").string() +
           "\n\nKérjük, várjon egy percet, majd indítsa újra az alkalmazást. Ha a hiba ismétlődik, zárja be "
           "a "
           "másik DORVAS ablakot."},
  };
  for (const Case& c : cases) {
    // Adds the name of the case to a failure message, since all cases fail on the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(friendly_error_message(c.failure), c.text + hint);
  }
  // The second argument says whether the log was written. With false, the hint to the log folder
  // is replaced by a sentence that the details could not be written, still with the path.
  EXPECT_EQ(friendly_error_message(failure_of(std::runtime_error("x")), false),
            "A DORVAS indítása nem sikerült.\n\nKérjük, indítsa újra az alkalmazást. Ha a hiba ismétlődik, "
            "forduljon a DORVAS támogatásához.\n\nA hiba részleteit nem sikerült a naplófájlba írni: " +
                (app / "logs" / "desktop_launcher_error.log").string())
      << "a log that could not be written is not pointed to";
}

TEST(FriendlyErrorMessage, NamesWhatFailedByTheKindOfFailure) {
  testing::ScopedLocalAppData local;  // the application folder that file-system errors are placed against
  const std::filesystem::path app = local.dorvas();
  // Builds the error that the standard library would throw for a failed create_directories, with a
  // chosen path and code, so that no real full disk or read-only file system is needed.
  const auto fs_error = [](const std::filesystem::path& path, std::errc code) {
    return failure_of(
        std::filesystem::filesystem_error("create_directories", path, std::make_error_code(code)));
  };
  // This text and the next five are shared by several cases or name one cause. They end before the
  // log hint and leave out the affected path, which the loop puts in.
  const std::string read_only =
      "A DORVAS nem tudott elindulni, mert az adatfájlja (app.db) vagy az adatmappája csak olvasható.\n\n"
      "Kérjük, ellenőrizze, hogy a DORVAS adatmappája és benne az app.db fájl írható-e, majd indítsa újra az "
      "alkalmazást.";
  const std::string disk_full =
      "A DORVAS nem tudott elindulni, mert betelt a lemez, ezért nem tudja írni az adatfájlját.\n\n"
      "Kérjük, szabadítson fel helyet a lemezen, majd indítsa újra az alkalmazást.";
  const std::string unavailable =
      "A DORVAS nem tudott elindulni, mert az adatfájlját (app.db) vagy az adatmappáját nem sikerült "
      "megnyitni.\n\n"
      "Kérjük, ellenőrizze, hogy a lemez elérhető-e, és hogy más program nem használja-e az adatfájlt, majd "
      "indítsa újra az alkalmazást.";
  const std::string server =
      "A DORVAS nem tudott elindulni, mert a helyi kiszolgálója nem indult el.\n\n"
      "Kérjük, indítsa újra az alkalmazást.";
  const std::string window =
      "A DORVAS indítása nem sikerült, mert az alkalmazás ablaka nem nyílt meg.\n\n"
      "Kérjük, ellenőrizze, hogy a WebKitGTK webes megjelenítő (a libwebkit2gtk-4.1 csomag) telepítve van-e, "
      "majd indítsa újra az alkalmazást.";
  const std::string other =
      "A DORVAS indítása nem sikerült.\n\n"
      "Kérjük, indítsa újra az alkalmazást. Ha a hiba ismétlődik, forduljon a DORVAS támogatásához.";
  struct Case {
    std::string name;
    std::exception_ptr failure;
    std::string text;   // before the log hint, without the place
    std::string place;  // the paragraph that names the folder or file, when there is one
  };
  // Used for the SQLite failures. These errors are built without a separate path, yet the message
  // must name app.db as the affected file.
  const std::string db = "Érintett fájl: " + (app / "data" / "app.db").string();
  // None of these folders exists here: each is named as the folder it is.
  const auto folder = [](const std::filesystem::path& path) { return "Érintett mappa: " + path.string(); };
  // The database errors carry a primary and an extended SQLite code. In the first case the two
  // differ, SQLITE_READONLY and SQLITE_READONLY_ROLLBACK, and the read-only text is still
  // expected. File-system errors are sorted by their error code and by their place: the
  // startup.html path begins with the application folder but leaves it through "..", so it gets
  // the general text and no place. The text inside a LauncherError or WindowStartError is not
  // shown to the user; only its kind counts.
  const std::vector<Case> cases = {
      {"a journal that a read-only connection cannot roll back",
       failure_of(DatabaseError("step: attempt to write a readonly database", SQLITE_READONLY,
                                SQLITE_READONLY_ROLLBACK)),
       read_only, db},
      {"a full disk under the database",
       failure_of(DatabaseError("step: database or disk is full", SQLITE_FULL, SQLITE_FULL)), disk_full, db},
      {"a database that cannot be opened",
       failure_of(
           DatabaseError("open app.db: unable to open database file", SQLITE_CANTOPEN, SQLITE_CANTOPEN)),
       unavailable, db},
      {"a database another program keeps locked",
       failure_of(DatabaseError("step: database is locked", SQLITE_BUSY, SQLITE_BUSY)), unavailable, db},
      {"a file where the data folder belongs", fs_error(app / "data", std::errc::not_a_directory),
       unavailable, folder(app / "data")},
      {"no space for the data folder", fs_error(app / "data", std::errc::no_space_on_device), disk_full,
       folder(app / "data")},
      {"an application folder the user may not write",
       fs_error(app / "backups", std::errc::permission_denied), read_only, folder(app / "backups")},
      {"a read-only file system", fs_error(app, std::errc::read_only_file_system), read_only, folder(app)},
      {"a missing file outside the application folder",
       fs_error(app / ".." / "templates" / "startup.html", std::errc::no_such_file_or_directory), other},
      {"a server that stopped",
       failure_of(LauncherError("A DORVAS helyi kiszolgáló hibával leállt:\nkind: x\n")), server},
      {"a window that did not open", failure_of(WindowStartError("the desktop window failed: no display")),
       window},
      {"a window module that cannot be loaded",
       failure_of(RuntimeComponentError("libdorvas_window.so",
                                        "/opt/dorvas/libdorvas_window.so: cannot open shared object file")),
       "A DORVAS nem tudott elindulni, mert hiányzik egy szükséges futtatókörnyezeti összetevő.\n\n"
       "Hiányzó modul: libdorvas_window.so\n\n"
       "Kérjük, futtassa újra a DORVAS telepítőt."},
      {"a key registry that cannot be read", failure_of(SupportResetKeyRegistryError("malformed_json")),
       other},
      {"any other error", failure_of(std::runtime_error("server")), other},
      {"something that is no exception", failure_of(42), other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.text;
    // Puts the place in as second paragraph. The +2 steps over the first blank line, so "A.\n\nB."
    // with the place P becomes "A.\n\nP\n\nB.". A case with a place therefore needs a text with a
    // blank line in it.
    if (!c.place.empty()) expected.insert(expected.find("\n\n") + 2, c.place + "\n\n");
    // The log hint is expected after every text, including the general one and the one for a
    // thrown int.
    EXPECT_EQ(friendly_error_message(c.failure),
              expected + "\n\nRészletek a DORVAS alkalmazás naplómappájában találhatók.\n" +
                  (app / "logs" / "desktop_launcher_error.log").string());
  }
}

TEST(LauncherFailure, WindowRuntimeThatCannotStartIsReportedAsAWindowFailure) {
  testing::ScopedLocalAppData local;
  // A value safe_main() is not expected to return, so the check for 1 shows that the call came
  // back with a result.
  int exit_code = -1;
  ::testing::internal::CaptureStderr();
  // On a thread of its own: the launcher blocks the stop signals of the thread it runs on.
  std::thread([&] {
    // The factory throws before there is a window. A plain runtime_error from it has to come out
    // as a WindowStartError, with its own message kept at the end.
    exit_code = safe_main(
        {}, []() -> std::unique_ptr<WindowRuntime> { throw std::runtime_error("cannot open display"); });
  }).join();
  // Read after join(), when the thread has finished writing to standard error and has set
  // `exit_code`.
  const std::string box = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(exit_code, 1);
  // The expected text is taken from another WindowStartError with the message "any". That works
  // because the box does not show the message, only the fixed text for this kind of failure.
  EXPECT_EQ(box, std::string("DORVAS indítási hiba\n\n") +
                     friendly_error_message(failure_of(WindowStartError("any"))) + "\n");
  EXPECT_NE(box.find("WebKitGTK"), std::string::npos) << "the Linux web view, not a Windows runtime";
  // The original cause, "cannot open display", is found in the log and not in the box.
  EXPECT_EQ(read_file(local.dorvas() / "logs" / "desktop_launcher_error.log"),
            "kind: dorvas::WindowStartError\nmessage: the desktop window failed: cannot open display\n");
  EXPECT_FALSE(std::filesystem::exists(local.dorvas() / "data")) << "the data store is not touched";
}

TEST(LauncherFailure, AMissingComponentOfTheWindowIsReportedAsItself) {
  testing::ScopedLocalAppData local;
  int exit_code = -1;
  ::testing::internal::CaptureStderr();
  // Runs on its own thread for the same reason as in the test above.
  std::thread([&] {
    exit_code = safe_main({}, []() -> std::unique_ptr<WindowRuntime> {
      // The same path as before, but this type must pass through safe_main() unchanged. Wrapped as
      // a window failure, it would advise the user to check WebKitGTK and not name the module that
      // is missing.
      throw RuntimeComponentError("libdorvas_window.so", "/x/libdorvas_window.so: file too short");
    });
  }).join();
  const std::string box = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(exit_code, 1);
  // Written out in full, unlike in the test above, so that the module name, the advice to run the
  // installer again and the log path are all checked in their order.
  EXPECT_EQ(box,
            std::string("DORVAS indítási hiba\n\n") +
                "A DORVAS nem tudott elindulni, mert hiányzik egy szükséges futtatókörnyezeti összetevő.\n\n"
                "Hiányzó modul: libdorvas_window.so\n\n"
                "Kérjük, futtassa újra a DORVAS telepítőt.\n\n"
                "Részletek a DORVAS alkalmazás naplómappájában találhatók.\n" +
                (local.dorvas() / "logs" / "desktop_launcher_error.log").string() + "\n")
      << "not turned into a window failure";
  // The log holds the loader's complete message with the path and "file too short", while the box
  // names just the module.
  EXPECT_EQ(
      read_file(local.dorvas() / "logs" / "desktop_launcher_error.log"),
      "kind: dorvas::RuntimeComponentError\n"
      "message: the runtime component libdorvas_window.so cannot be loaded: /x/libdorvas_window.so: file "
      "too short\n");
  // The factory fails before the data folder is created, so a start without a window leaves only
  // the log behind.
  EXPECT_FALSE(std::filesystem::exists(local.dorvas() / "data")) << "the data store is not touched";
}

}  // namespace
}  // namespace dorvas
