// The built desktop_launcher started in surroundings that are broken or already taken: each start is
// refused, handed over or cleaned up at once, says what is wrong where, and leaves the data file as it was.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>

#include "app/db/connection.h"
#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::LauncherProcess;
using testing::read_file;

// The error code overload does not throw on a path that cannot be examined. Anything but a regular
// file reads as empty, so a kept file that disappears during the start shows up as a change unless
// it was empty before.
std::string file_bytes(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? read_file(path) : std::string();
}

// Under `temp`: the application folder (LOCALAPPDATA) and room for a program folder of the case's own.
struct Folder {
  // The one stored path; the others are worked out from it and need not exist yet.
  fs::path temp;
  // Must be the folder given to headless_environment, since the launcher finds its application
  // folder through LOCALAPPDATA.
  fs::path local() const { return temp / "local"; }
  fs::path dorvas() const { return local() / "DORVAS"; }
  fs::path db() const { return dorvas() / "data" / "app.db"; }
  fs::path program() const { return temp / "program"; }
};

// The program's files, with one folder left out, in folder.program(), for DORVAS_RESOURCE_ROOT.
std::string resources_without(const Folder& folder, const std::string& left_out) {
  // The links need their parent folder to exist first.
  fs::create_directories(folder.program() / "app");
  for (const char* name : {"templates", "static", "resources"}) {
    if (name != left_out) {
      // The target is made absolute because a relative link would be resolved from the folder that
      // holds the link, not from the working folder of the test.
      fs::create_directory_symlink(fs::canonical(resource_root() / "app" / name),
                                   folder.program() / "app" / name);
    }
  }
  // With "templates" left out, the root holds app/static and app/resources, and this entry makes
  // the launcher look there.
  return "DORVAS_RESOURCE_ROOT=" + folder.program().string();
}

// What a case prepared: the file whose bytes the start must leave as they were, the launcher's extra
// environment, and a copy already running on the folder, when the case needs one.
struct Prepared {
  // Compared byte by byte before and after the start. It need not be the database: a case may name
  // the file that is in the way.
  fs::path kept;
  // Empty by default, so a case can return just the path it wants kept.
  std::vector<std::string> environment = {};
  // Shared because LauncherProcess cannot be copied while Prepared can. Held by the test body, it
  // also kills the first copy if an assertion leaves the test early.
  std::shared_ptr<LauncherProcess> running = {};
};

// One broken or occupied folder and what the launcher must say about it. prepare runs before the
// start; check may be left empty.
struct StartCase {
  const char* name;
  std::function<Prepared(const Folder&)> prepare;
  int exit_code;                             // 0: the launcher is serving (or handed over) and is stopped
  std::vector<std::string> error_texts;      // each in standard error (the error box without a display)
  std::vector<std::string> output_texts;     // each in standard output
  std::function<void(const Folder&)> check;  // more to check while it runs or once it ended
};

// Without this, gtest would print the raw bytes of the struct beside the test name.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Paths in the expected texts are written with {dorvas} for the application folder.
std::string with_folder(std::string text, const Folder& folder) {
  // Each pass searches from the front again, which ends because the inserted path does not contain
  // the placeholder. With temp at /tmp/x, {dorvas}/data becomes /tmp/x/local/DORVAS/data.
  const std::string key = "{dorvas}";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
    text.replace(at, key.size(), folder.dorvas().string());
  }
  const std::string program = "{program}";
  for (auto at = text.find(program); at != std::string::npos; at = text.find(program)) {
    text.replace(at, program.size(), folder.program().string());
  }
  return text;
}

// Holds no state; the folder, the prepared files and the processes belong to the test body.
class LauncherStartCase : public ::testing::TestWithParam<StartCase> {};

// Runs one case: prepare the folder, remember the kept bytes, start the launcher, then compare its
// exit code, texts and the kept file. A case that serves is checked while it runs and stopped by
// SIGTERM; the others must end by themselves.
TEST_P(LauncherStartCase, SaysWhatAndWhereAtOnceAndLeavesTheDataFile) {
  const StartCase& c = GetParam();
  testing::TempDir temp;
  const Folder folder{temp.path()};
  const Prepared prepared = c.prepare(folder);
  const fs::path& kept = prepared.kept;
  // Read after prepare, so damage done on purpose is part of the state to be kept.
  const std::string bytes_before = file_bytes(kept);

  const auto started = std::chrono::steady_clock::now();
  LauncherProcess launcher({}, testing::headless_environment(folder.local(), prepared.environment));
  int exit_code = -1;
  // Exit code 0 alone does not tell serving from handing over. A case marks itself as serving by
  // naming /startup as its first output text; a_second_copy also expects 0 but names another text,
  // so it must end without a signal.
  if (c.exit_code == 0 && !c.output_texts.empty() && c.output_texts.front() == "/startup") {
    ASSERT_TRUE(launcher.wait_for_output("/startup\n", 30s)) << launcher.out() << launcher.err();
    // Runs as soon as the address has been printed, with no further wait, so what it looks for
    // must be done before the launcher offers its address.
    if (c.check) c.check(folder);
    ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
    exit_code = launcher.wait_for_exit(30s);
  } else {
    // Besides the code, this collects the rest of both outputs for the text checks below.
    exit_code = launcher.wait_for_exit(30s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 3s) << "told at once, not after the 45 s wait for a server";
    if (c.check) c.check(folder);
  }
  EXPECT_EQ(exit_code, c.exit_code) << launcher.out() << launcher.err();
  for (const std::string& text : c.error_texts) {
    EXPECT_NE(launcher.err().find(with_folder(text, folder)), std::string::npos)
        << "missing: " << with_folder(text, folder) << "\nin: " << launcher.err();
  }
  for (const std::string& text : c.output_texts) {
    EXPECT_NE(launcher.out().find(with_folder(text, folder)), std::string::npos)
        << "missing: " << with_folder(text, folder) << "\nin: " << launcher.out();
  }
  // All cases share this check: the messages use the formal Kérjük, and the informal form must not
  // slip in.
  EXPECT_EQ(launcher.err().find("Kérlek"), std::string::npos) << "the formal address throughout";
  EXPECT_EQ(launcher.err().find("frissítése nem fejeződött be"), std::string::npos)
      << "none of these is a failed upgrade";
  // Compared inside EXPECT_TRUE so that a failure prints the path and not two whole database
  // files.
  EXPECT_TRUE(file_bytes(kept) == bytes_before) << kept << " changed";
  // The first copy is still running while the bytes are compared. Its clean exit afterwards shows
  // that the second start did not bring it down.
  if (prepared.running) {
    ASSERT_EQ(::kill(prepared.running->pid(), SIGTERM), 0);
    EXPECT_EQ(prepared.running->wait_for_exit(30s), 0) << prepared.running->err();
  }
}

// Returns the path so that a case can name the fresh database as its kept file in the same
// expression.
fs::path current_database(const Folder& folder) {
  testing::prepare_current_database(folder.local());
  return folder.db();
}

// Creates the missing parent folders, which a file stream does not do, and replaces any earlier
// content. The stream closes with the statement, so the bytes are written on return.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A backup file whose modification time is 2026-01-31 14:25 local time.
void write_dated_backup(const Folder& folder) {
  const fs::path backup = folder.dorvas() / "backups" / "dorvas_backup_20260131_142500.db";
  // Written before the time is set, since writing would move the modification time to now.
  write_file(backup, "a backup");
  std::tm local{};
  // tm_year counts from 1900, giving 126, and tm_mon counts from 0, so 0 is January.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 31;
  local.tm_hour = 14;
  local.tm_min = 25;
  // Lets mktime work out whether daylight saving time applies on that day.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  // Access time first, then modification time; both get the same moment.
  const utimbuf times{when, when};
  ::utime(backup.c_str(), &times);
}

// Holds a placeholder, so it matches only after with_folder has put in the real path.
const std::string kLogHint =
    "Részletek a DORVAS alkalmazás naplómappájában találhatók.\n{dorvas}/logs/desktop_launcher_error.log";

// Each row gets its own temporary folder, so the order of the cases does not matter. The name at
// the end of each test comes from the row.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherStartCase,
    ::testing::Values(
        StartCase{"templates_missing",
                  [](const Folder& folder) {
                    // The database is a good one, which leaves the missing templates folder as the
                    // reason for the refusal.
                    return Prepared{current_database(folder), {resources_without(folder, "templates")}};
                  },
                  1,
                  {"hiányoznak vagy nem olvashatók a program saját fájljai",
                   "\nHiányzó mappa: {program}/app/templates\n\nKérjük, telepítse újra a DORVAS programot.",
                   kLogHint},
                  {},
                  [](const Folder& folder) {
                    EXPECT_NE(read_file(folder.dorvas() / "logs" / "desktop_launcher_error.log")
                                  .find("dorvas::ProgramFilesMissingError"),
                              std::string::npos);
                  }},
        StartCase{
            "data_folder_is_a_file",
            [](const Folder& folder) {
              // The file in the way is itself the kept file: the launcher must report it and not
              // replace it with a folder.
              write_file(folder.dorvas() / "data", "a file where the data folder belongs");
              return Prepared{folder.dorvas() / "data"};
            },
            1,
            {"az adatmappája (vagy annak egy mappája) helyén egy fájl áll.", "Érintett fájl: {dorvas}/data\n",
             "nevezze át vagy helyezze máshová ezt a fájlt", kLogHint},
            {},
            {}},
        StartCase{"database_is_a_folder",
                  [](const Folder& folder) {
                    // Writing a file below app.db makes app.db a folder, and that inner file is
                    // the one that must survive.
                    write_file(folder.db() / "inside.txt", "a folder where app.db belongs");
                    return Prepared{folder.db() / "inside.txt"};
                  },
                  1,
                  {"az adatfájlja (app.db) helyén egy mappa áll.", "Érintett mappa: {dorvas}/data/app.db\n",
                   "nevezze át vagy helyezze máshová ezt a mappát"},
                  {},
                  {}},
        StartCase{
            "database_not_a_database",
            [](const Folder& folder) {
              // Two times 4096 bytes of x: long enough to be read, but without the header every
              // SQLite file begins with.
              write_file(folder.db(), std::string(8192, 'x'));
              // Gives the box a latest backup to quote, 2026.01.31. 14:25. The next case writes
              // none and expects the box to say so.
              write_dated_backup(folder);
              return Prepared{folder.db()};
            },
            1,
            {"az adatfájlja (app.db) sérült", "Ezen az alkalmazás újraindítása nem segít.",
             "A DORVAS nem módosította a fájlt: {dorvas}/data/app.db\n",
             "A mentések mappája: {dorvas}/backups\nA legújabb mentés ideje: 2026.01.31. 14:25\n", kLogHint},
            {},
            [](const Folder& folder) {
              // The user sees plain words in the box, while SQLite's own message has to reach the
              // log.
              const std::string log = read_file(folder.dorvas() / "logs" / "desktop_launcher_error.log");
              EXPECT_NE(log.find("file is not a database"), std::string::npos) << "the cause: " << log;
            }},
        StartCase{
            "database_pages_damaged",
            [](const Folder& folder) {
              const fs::path db = current_database(folder);
              // With pages of 4096 bytes the first three take up bytes 0 to 12287, so the
              // overwriting starts at byte 12288.
              std::string bytes = read_file(db);
              // Every page after the first three overwritten: the schema reads, the tables do not.
              for (std::size_t i = 3 * 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
              write_file(db, bytes);
              return Prepared{db};
            },
            1,
            {"az adatfájlja (app.db) sérült", "A DORVAS nem módosította a fájlt: {dorvas}/data/app.db\n",
             "A mentések mappája: {dorvas}/backups\nA mappában nincs mentés."},
            {},
            [](const Folder& folder) {
              // SQLite words this differently from the case above: the header is accepted here and
              // the damage shows when a later page is read.
              const std::string log = read_file(folder.dorvas() / "logs" / "desktop_launcher_error.log");
              EXPECT_NE(log.find("database disk image is malformed"), std::string::npos)
                  << "the cause: " << log;
            }},
        StartCase{
            "leftovers_of_a_killed_run",
            [](const Folder& folder) {
              const fs::path db = current_database(folder);
              // Lies outside the application folder and has a space in its name, so the launcher
              // can learn of it only from the setting stored below.
              const fs::path chosen = folder.temp / "chosen exports";
              // The connection is a temporary that is gone at the end of the statement, so the
              // launcher does not meet an open one.
              sqlite_connection(db, ReadOnly::no)
                  .execute_script("UPDATE app_settings SET value = '" + chosen.string() +
                                  "' WHERE key = 'default_export_folder'");
              write_file(chosen / ".tanulok.xlsx.4242.5.partial", "half an export elsewhere");
              // Begins with a dot and ends in .partial like the leftovers, but lacks the two
              // numbers before the ending, so it must stay.
              write_file(chosen / ".another-program.partial", "not ours");
              write_file(folder.dorvas() / "incoming" / "upload-Ab12Cd", std::string(4096, 'u'));
              write_file(folder.dorvas() / "incoming" / "notes.txt", "not ours");
              write_file(folder.dorvas() / "backups" / ".dorvas_backup.4242.0.partial", "half a backup");
              write_file(folder.dorvas() / "exports" / ".tanulok.xlsx.4242.3.partial", "half an export");
              write_file(folder.dorvas() / "exports" / "tanulok.xlsx", "a finished export");
              // The running program writes its database; the files not its own stay as they are.
              return Prepared{chosen / ".another-program.partial"};
            },
            0,
            {},
            {"/startup"},
            [](const Folder& folder) {
              // The server is already up here, so these files must have been removed during the
              // start.
              EXPECT_FALSE(fs::exists(folder.dorvas() / "incoming" / "upload-Ab12Cd"));
              EXPECT_FALSE(fs::exists(folder.dorvas() / "backups" / ".dorvas_backup.4242.0.partial"));
              EXPECT_FALSE(fs::exists(folder.dorvas() / "exports" / ".tanulok.xlsx.4242.3.partial"));
              EXPECT_TRUE(fs::exists(folder.dorvas() / "incoming" / "notes.txt")) << "not its name";
              EXPECT_FALSE(fs::exists(folder.temp / "chosen exports" / ".tanulok.xlsx.4242.5.partial"))
                  << "the export folder the user chose is cleaned too";
              // A finished export has neither the leading dot nor the .partial ending and is left
              // in place.
              EXPECT_TRUE(fs::exists(folder.dorvas() / "exports" / "tanulok.xlsx"));
            }},
        StartCase{"a_second_copy",
                  [](const Folder& folder) {
                    // Starts the first copy and returns once it serves, so the kept bytes are read
                    // after its start and the copy under test finds the folder taken.
                    Prepared prepared{current_database(folder)};
                    prepared.running = std::make_shared<LauncherProcess>(
                        std::vector<std::string>{}, testing::headless_environment(folder.local()));
                    // An expectation and not an assertion, because the ASSERT macros return
                    // without a value and this function has to return one.
                    EXPECT_TRUE(prepared.running->wait_for_output("/startup\n", 30s))
                        << prepared.running->err();
                    return prepared;
                  },
                  0,
                  {},
                  {"A DORVAS már fut ezen az adatmappán: http://127.0.0.1:", "Nyissa meg ezt a címet"},
                  {}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(LauncherReadOnlyFolder, StillGetsItsMessageOutNamingTheFolder) {
  testing::TempDir temp;
  // temp.path() itself is passed as LOCALAPPDATA below, so the application folder sits directly in
  // it.
  const fs::path dorvas = temp.path() / "DORVAS";
  // Both folders are made now because nothing can be created once the mount is read-only. With
  // logs present, the failure is about writing, not about a missing folder.
  fs::create_directories(dorvas / "data");
  fs::create_directories(dorvas / "logs");
  // The folder made read-only for the launcher alone: a read-only bind mount in a namespace of its own
  // (the tests may run as root, whom file modes do not stop).
  const std::string mount = "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$0\"";
  // Tries the very same mounts with /bin/true in place of the launcher, so the test is skipped
  // exactly where they do not work. After sh -c, the first word behind the script is $0, the
  // program, and the next is $1, the folder.
  if (std::system(("unshare -rm sh -c '" + mount + "' /bin/true '" + dorvas.string() + "' >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  const auto started = std::chrono::steady_clock::now();
  // unshare and the shell both replace themselves by exec, so the child that is waited for is the
  // launcher and the exit code is its own.
  LauncherProcess launcher({"-rm", "sh", "-c", mount, DORVAS_LAUNCHER_PATH, dorvas.string()},
                           testing::headless_environment(temp.path()), "/usr/bin/unshare");
  EXPECT_EQ(launcher.wait_for_exit(30s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The path is left open after the slash, so the message may name any place inside the folder.
  EXPECT_NE(launcher.err().find("csak olvasható.\n\nÉrintett mappa: " + dorvas.string() + "/"),
            std::string::npos)
      << launcher.err();
  EXPECT_NE(launcher.err().find("A hiba részleteit nem sikerült a naplófájlba írni: " +
                                (dorvas / "logs" / "desktop_launcher_error.log").string()),
            std::string::npos)
      << "the box does not point to a log that is not there: " << launcher.err();
  // Looked at from outside the namespace, where the same folder is writable; a database created by
  // the launcher would show here.
  EXPECT_FALSE(fs::exists(dorvas / "data" / "app.db"));
}

std::string running_address(LauncherProcess& launcher) {
  if (!launcher.wait_for_output("/startup\n", 30s)) return {};
  std::smatch match;
  static const std::regex address(R"((http://127\.0\.0\.1:\d+)/startup)");
  return std::regex_search(launcher.out(), match, address) ? match.str(1) : std::string();
}

TEST(LauncherSecondCopy, FindsTheRunningCopyPrintsItsAddressAndExitsZero) {
  testing::TempDir temp;
  const Folder folder{temp.path()};
  current_database(folder);
  LauncherProcess first({}, testing::headless_environment(folder.local()));
  const std::string address = running_address(first);
  ASSERT_FALSE(address.empty()) << first.out() << first.err();
  // Read after the first copy has printed its address, so what it writes while starting is already
  // in the file.
  const std::string before = read_file(folder.db());

  const auto started = std::chrono::steady_clock::now();
  LauncherProcess second({}, testing::headless_environment(folder.local()));
  EXPECT_EQ(second.wait_for_exit(30s), 0) << second.err();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The whole output is compared, which ties the printed address to the port the first copy really
  // uses.
  EXPECT_EQ(second.out(),
            "A DORVAS már fut ezen az adatmappán: " + address + "/\nNyissa meg ezt a címet a böngészőben.\n");
  EXPECT_EQ(second.err().find("DORVAS indítási hiba"), std::string::npos) << "no error: " << second.err();
  EXPECT_TRUE(read_file(folder.db()) == before) << "the second copy never opened the database";

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.wait_for_exit(30s), 0);
  // Once the first has ended, a start runs again (the lock died with it, its address was taken back).
  LauncherProcess third({}, testing::headless_environment(folder.local()));
  EXPECT_FALSE(running_address(third).empty()) << third.out() << third.err();
  ASSERT_EQ(::kill(third.pid(), SIGTERM), 0);
  EXPECT_EQ(third.wait_for_exit(30s), 0);
}

TEST(LauncherSecondCopy, AKilledCopyLeavesNoLockBehind) {
  testing::TempDir temp;
  const Folder folder{temp.path()};
  current_database(folder);
  {
    LauncherProcess killed({}, testing::headless_environment(folder.local()));
    ASSERT_FALSE(running_address(killed).empty());
    // SIGKILL cannot be caught, so none of the steps of an orderly stop are run.
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    // Collects the dead process before the next start. The result is -1 for an end by signal and
    // is not checked.
    killed.wait_for_exit(30s);
  }
  LauncherProcess next({}, testing::headless_environment(folder.local()));
  EXPECT_FALSE(running_address(next).empty()) << next.out() << next.err();
  ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
  EXPECT_EQ(next.wait_for_exit(30s), 0);
}

// Which copy wins is left to chance, so the race is run three times, each on a folder with no
// database yet.
TEST(LauncherSecondCopy, TwoStartedTogetherOnANewFolderGiveOneServerAndOneHandOver) {
  for (int round = 0; round < 3; ++round) {
    testing::TempDir temp;
    const Folder folder{temp.path()};
    LauncherProcess a({}, testing::headless_environment(folder.local()));
    LauncherProcess b({}, testing::headless_environment(folder.local()));
    // One of them serves; the other waits for its address, prints it and ends.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // exited() keeps the exit code it collects, so wait_for_exit can still return it below. The
    // loop ends with the first exit or after 30 s.
    while (!a.exited() && !b.exited() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // If neither has ended by the deadline, b is taken here and the next wait reports the failure.
    LauncherProcess& handed_over = a.exited() ? a : b;
    LauncherProcess& serving = a.exited() ? b : a;
    EXPECT_EQ(handed_over.wait_for_exit(30s), 0) << handed_over.err();
    EXPECT_NE(handed_over.out().find("A DORVAS már fut ezen az adatmappán: http://127.0.0.1:"),
              std::string::npos)
        << handed_over.out() << handed_over.err();
    EXPECT_EQ(handed_over.err().find("frissítése"), std::string::npos) << handed_over.err();
    // The address line has been waiting in the pipe since the serving copy printed it; this is the
    // first read of its output.
    EXPECT_FALSE(running_address(serving).empty()) << serving.out() << serving.err();
    ASSERT_EQ(::kill(serving.pid(), SIGTERM), 0);
    EXPECT_EQ(serving.wait_for_exit(30s), 0) << serving.err();
  }
}

}  // namespace
}  // namespace dorvas
