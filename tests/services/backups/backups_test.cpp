/*
 * Tests making backups of the database file, pruning old ones, the log of backups and the status
 * summary built from them. Each test works in its own temporary application folder and calls
 * create_backup with or without a session: the copy and the log line are made either way, the
 * settings are written only with a session. Results are read back from the folder, from the log's
 * raw bytes and through fresh sessions. Old backups are given set modification times, because the
 * order of the list and the choice of files to delete depend on those and not on names.
 */
#include "app/services/backups/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/services/backups/backup_fixture.h"

namespace dorvas {
namespace {

using testing::BackupEnvironment;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::file_time_at;
using testing::read_bytes;
using testing::write_bytes;

// "dorvas_backup_20260131_142501.db" -> "2026-01-31T14:25:01".
std::string created_at_of(const std::string& filename) {
  // The six groups are year to second. The counter of a clashing name, as in "_2.db", is matched
  // by a non-capturing group, so such a name yields the same time as the one without it.
  static const std::regex pattern(
      R"(dorvas_backup_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(?:_\d+)?\.db)");
  std::smatch m;
  // Returns the odd name as text, so that the caller's comparison fails and shows it.
  if (!std::regex_match(filename, m, pattern)) return "<not a backup name: " + filename + ">";
  return m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" + m[5].str() + ":" +
         m[6].str();
}

// Lines keep their line feed, which lets a comparison cover the exact bytes written.
std::vector<std::string> log_lines(const BackupEnvironment& env) {
  std::vector<std::string> lines;
  std::string text = read_bytes(env.log_path());
  std::size_t begin = 0;
  // For "a\nb\n" the first round takes "a\n" and moves begin to 2, the second takes "b\n" and
  // moves it to 4, the size of the text. A rest without a line feed is left over and reported
  // below.
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin + 1));
  }
  EXPECT_EQ(begin, text.size()) << "the log ends without a line feed";
  return lines;
}

// `seconds` after the epoch in Europe/Budapest, the zone of every time a person reads (file-name stamps
// included), by the C library's own conversion and formatting whatever zone the computer is set to.
std::string budapest_text(std::time_t seconds, const char* format) {
  // TZ belongs to the whole process, so no other thread may convert times or read the environment
  // while this runs. The old value is copied at once because setenv can invalidate the pointer,
  // and a null pointer is remembered so that an unset variable is unset again.
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  setenv("TZ", "Europe/Budapest", 1);
  // localtime_r need not look at TZ itself, so the change takes effect through this call.
  tzset();
  std::tm local{};
  localtime_r(&seconds, &local);
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Puts the restored zone into effect; without it later conversions could go on using Budapest
  // time.
  tzset();
  char buffer[32];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

// The form in which the settings, the log and the status give times: no zone and no fraction.
std::string local_iso(std::time_t seconds) { return budapest_text(seconds, "%Y-%m-%dT%H:%M:%S"); }

// Old backups named for `count` consecutive days, the later the newer.
std::vector<std::string> add_old_backups(const BackupEnvironment& env, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[64];
    // Day i + 1 of January 2020, so count must not exceed 31 if the names are to stay real dates.
    std::snprintf(name, sizeof name, "dorvas_backup_202001%02d_120000.db", i + 1);
    const auto path = env.dirs().backups_dir / name;
    write_bytes(path, "old");
    // The base is 2020-01-01 12:00 UTC and each step adds one day of 86,400 seconds, so the order
    // by time agrees with the order by name.
    std::filesystem::last_write_time(path, file_time_at(1'577'880'000 + i * 86'400));
    names.push_back(name);
  }
  return names;
}

TEST(BackupRetention, StoredValueReadsAsAWholeNumberOfAtLeastOne) {
  struct Case {
    std::string stored;
    std::int64_t expected;
  };
  // Blanks around the number and a plus sign are allowed, and values below 1 become 1. Text that
  // is not a whole number gives the default of 10, so "2.5" is not cut to 2. A number too large
  // for 64 bits is held at the maximum.
  const std::vector<Case> cases = {
      {"3", 3}, {" 7 ", 7},  {"+2", 2},   {"0", 1},    {"-4", 1},
      {"", 10}, {"abc", 10}, {"2.5", 10}, {"1e3", 10}, {"99999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(backup_retention_from_setting(c.stored), c.expected) << c.stored;
}

TEST(CreateBackup, CopiesTheDatabaseByteForByteKeepingItsModificationTime) {
  BackupEnvironment env;
  // A time well in the past tells a preserved modification time from that of a file written just
  // now.
  std::filesystem::last_write_time(env.dirs().db_path, file_time_at(1'700'000'000));
  const std::string bytes = read_bytes(env.dirs().db_path);

  Session session = env.session();
  const auto path = create_backup(backup_reason::MANUAL, &session, env.dirs());

  EXPECT_EQ(path.parent_path(), env.dirs().backups_dir);
  EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex(R"(dorvas_backup_[0-9]{8}_[0-9]{6}\.db)"));
  // The bytes were read before the call, so equality also shows that the settings stored by this
  // backup are not in its own copy.
  EXPECT_EQ(read_bytes(path), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(path), file_time_at(1'700'000'000));
  EXPECT_THAT(BackupEnvironment::names_in(env.dirs().backups_dir), ElementsAre(path.filename().string()));

  // The settings are committed.
  EXPECT_EQ(env.setting("backup_enabled"), "true");
  EXPECT_EQ(env.setting("backup_retention"), "10");
  // The setting and the file name must come from one reading of the clock, or they could differ by
  // a second.
  EXPECT_EQ(env.setting("backup_last_at"), created_at_of(path.filename().string()));
  EXPECT_EQ(env.setting("backup_last_path"), path.string());
  EXPECT_EQ(env.setting("backup_last_result"), "Sikeres");
}

TEST(CreateBackup, KeepsAStoredBackupEnabledValueAndFillsAnEmptyOne) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Only an empty value is filled in; "igen" is kept although it is neither "true" nor "false".
  for (const Case& c : std::vector<Case>{{"false", "false"}, {"", "true"}, {"igen", "igen"}}) {
    BackupEnvironment env;
    Session session = env.session();
    set_setting(session, "backup_enabled", c.stored);
    // An unreadable retention is not only read as 10, the stored text is replaced by it as well.
    set_setting(session, "backup_retention", "abc");
    create_backup(backup_reason::DEFAULT, &session, env.dirs());
    EXPECT_EQ(env.setting("backup_enabled"), c.expected) << c.stored;
    EXPECT_EQ(env.setting("backup_retention"), "10");
  }
}

TEST(CreateBackup, LogLinesAreAppendedInTheirExactForm) {
  BackupEnvironment env;
  Session session = env.session();
  const auto first =
      create_backup("Import előtti automatikus mentés: KIR tanulói export", &session, env.dirs());
  const auto size = std::filesystem::file_size(first);
  const auto second = create_backup("Kézi \"próba\" \\ mentés", nullptr, env.dirs());

  const std::string name = first.filename().string();
  const std::vector<std::string> lines = log_lines(env);
  ASSERT_EQ(lines.size(), 2u);
  // Key order and the space after each colon and comma are part of the format: created_at,
  // filename, path, reason, result, size.
  EXPECT_EQ(lines[0],
            "{\"created_at\": \"" + created_at_of(name) + "\", \"filename\": \"" + name + "\", \"path\": \"" +
                first.string() +
                "\", \"reason\": \"Import előtti automatikus mentés: KIR tanulói export\", \"result\": "
                "\"Sikeres\", \"size\": " +
                std::to_string(size) + "}\n");
  // This name may carry a counter if both backups fell into one second; created_at_of accepts both
  // forms.
  const std::string second_name = second.filename().string();
  EXPECT_EQ(lines[1],
            "{\"created_at\": \"" + created_at_of(second_name) + "\", \"filename\": \"" + second_name +
                "\", \"path\": \"" + second.string() +
                "\", \"reason\": \"Kézi \\\"próba\\\" \\\\ mentés\", \"result\": \"Sikeres\", \"size\": " +
                std::to_string(std::filesystem::file_size(second)) + "}\n");
}

TEST(CreateBackup, WithoutADatabaseFileMakesAnEmptyFileAndLogsIt) {
  BackupEnvironment env;
  std::filesystem::remove(env.dirs().db_path);
  // Two seconds of margin, as the file system may record times more coarsely than the clock
  // reports them.
  const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);

  const auto path = create_backup(backup_reason::DEFAULT, nullptr, env.dirs());

  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_GE(std::filesystem::last_write_time(path), before);
  const std::string name = path.filename().string();
  // The entry differs from that of a normal backup in its result text and in the size of 0.
  EXPECT_THAT(log_lines(env), ElementsAre("{\"created_at\": \"" + created_at_of(name) +
                                          "\", \"filename\": \"" + name + "\", \"path\": \"" + path.string() +
                                          "\", \"reason\": \"Kézi mentés\", \"result\": \"Üres adatbázisfájl "
                                          "létrehozva\", \"size\": 0}\n"));
  EXPECT_FALSE(std::filesystem::exists(env.dirs().db_path));  // no database is created by a backup
}

TEST(CreateBackup, TwoBackupsInOneSecondKeepTwoFilesAndTheirOwnLogLines) {
  // Decision: backups never replace each other; a clashing name gets a counter before ".db".
  BackupEnvironment env;
  std::filesystem::path first, second;
  // If the clock moves to the next second between the two calls, the names do not clash and
  // nothing is proved, so the pair is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {  // until both fall into one second
    // Removes the files of the previous attempt, so that the first name is free of a counter and
    // the folder ends up with exactly two backups.
    for (const auto& file : list_backup_files(env.dirs())) std::filesystem::remove(file);
    first = create_backup(backup_reason::DEFAULT, nullptr, env.dirs());
    second = create_backup(backup_reason::DEFAULT, nullptr, env.dirs());
    if (second.filename().string().ends_with("_2.db")) break;
  }
  const std::string stem = first.stem().string();
  EXPECT_EQ(second.filename().string(), stem + "_2.db");
  EXPECT_THAT(list_backup_files(env.dirs()), ::testing::UnorderedElementsAre(first, second));
  // The log still holds the lines of earlier attempts, so only the newest two are asked for.
  const auto entries = backup_log_entries(2, env.dirs());
  ASSERT_THAT(entries, ::testing::SizeIs(2));
  EXPECT_EQ(entries[0].filename, second.filename().string());
  EXPECT_EQ(entries[0].path, second.string());
  EXPECT_EQ(entries[1].filename, first.filename().string());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both binary files on failure.
  EXPECT_TRUE(read_bytes(second) == read_bytes(env.dirs().db_path));
}

TEST(CreateBackup, TakenWhileCommitsGoOnHoldsWholeCommitsUpToTheLastAcknowledged) {
  constexpr std::int64_t kRowsPerCommit = 20;
  // Both paths are tried, as a backup must be consistent whether or not the caller hands it a
  // session.
  for (const bool with_session : {false, true}) {
    BackupEnvironment env;
    sqlite_connection(env.dirs().db_path).execute_script("CREATE TABLE batches (batch INTEGER, row INTEGER)");
    std::atomic<std::int64_t> acknowledged{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      try {
        // Batch numbers start at 1 and rise without gaps, which the checks on the finished copies
        // build on.
        for (std::int64_t batch = 1; !stop.load(); ++batch) {
          Session session = env.session();
          for (std::int64_t row = 0; row < kRowsPerCommit; ++row) {
            session.execute_unscoped_sql("INSERT INTO batches VALUES (?, ?)", {batch, row});
          }
          session.commit();
          // Set only after commit has returned, so the number is a lower bound for what a backup
          // started later has to contain.
          acknowledged.store(batch);
          // A pause, as between two requests: the backup's own session gets the write lock in between.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      } catch (const std::exception& error) {
        ADD_FAILURE() << "a commit failed: " << error.what();
        // Lets the waiting loop below finish; if an early commit failed, the count would otherwise
        // stay under 5 and the test would hang.
        acknowledged.store(INT64_MAX / 2);
      }
    });
    while (acknowledged.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::pair<std::filesystem::path, std::int64_t>> backups;
    // An exception must not skip the join further down: destroying a thread that is still joinable
    // ends the whole process.
    try {
      for (int taken = 0; taken < 4; ++taken) {
        // Read before the backup begins. Commits made during the copy may be in it or not, but
        // those up to this number must be.
        const std::int64_t before = acknowledged.load();
        if (with_session) {
          Session session = env.session();
          backups.emplace_back(create_backup(backup_reason::MANUAL, &session, env.dirs()), before);
        } else {
          backups.emplace_back(create_backup(backup_reason::MANUAL, nullptr, env.dirs()), before);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the backup failed: " << error.what();
    }
    stop.store(true);
    writer.join();

    for (const auto& [path, before] : backups) {
      Connection copy = sqlite_connection(path, ReadOnly::no, EnforceForeignKeys::no);
      EXPECT_EQ(copy.query("PRAGMA integrity_check").front().at(0), Value(std::string("ok")));
      const Row counts =
          copy.query("SELECT count(*), count(DISTINCT batch), coalesce(max(batch), 0) FROM batches").front();
      const std::int64_t rows = std::get<std::int64_t>(counts.at(0));
      const std::int64_t batches = std::get<std::int64_t>(counts.at(1));
      // Each commit adds 20 rows, so three batches mean 60; a count of 50 would reveal a commit
      // copied in part.
      EXPECT_EQ(rows, batches * kRowsPerCommit) << path << " holds part of a commit";
      EXPECT_GE(std::get<std::int64_t>(counts.at(2)), before) << path << " misses an acknowledged commit";
      // Without gaps the highest batch equals the number of batches. Batches 1, 2 and 4 would give
      // 4 against 3 and so expose the lost one.
      EXPECT_EQ(std::get<std::int64_t>(counts.at(2)), batches) << path << " misses an earlier commit";
    }
  }
}

TEST(CreateBackup, WithoutASessionWritesNoSetting) {
  BackupEnvironment env;
  create_backup(backup_reason::DEFAULT, nullptr, env.dirs());
  // The fallback text stands for an absent row, which an empty stored value would not produce.
  EXPECT_EQ(env.setting("backup_last_at"), "<missing>");
  EXPECT_EQ(env.setting("backup_enabled"), "<missing>");
}

TEST(CreateBackup, RetentionKeepsTheNewestFilesAndTheOneJustMade) {
  struct Case {
    std::string stored;  // "<missing>": no row
    // Includes the backup just made. With 11 old files, the pending-reset one and the new one
    // there are 13, so a retention of 50 deletes nothing.
    std::size_t remaining;
  };
  const std::vector<Case> cases = {{"0", 1}, {"1", 1},          {"3", 3},  {"abc", 10},
                                   {"", 10}, {"<missing>", 10}, {"50", 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE("backup_retention " + c.stored);
    BackupEnvironment env;
    const std::vector<std::string> old = add_old_backups(env, 11);  // 2020-01-01 .. 2020-01-11
    // Counts as an ordinary backup for retention, and with the date of the twelfth day it is the
    // newest of the older files.
    write_bytes(env.dirs().backups_dir / "dorvas_backup_pending_reset_20200112_120000.db", "pending");
    std::filesystem::last_write_time(
        env.dirs().backups_dir / "dorvas_backup_pending_reset_20200112_120000.db",
        file_time_at(1'577'880'000 + 11 * 86'400));
    // Neither this name nor notes.txt belongs to the backups: they take up no place in the count
    // and must survive even a retention of 1.
    write_bytes(env.dirs().backups_dir / "app.pre-migration-v3-to-v5-20200101T000000Z-abcdef12.db",
                "migration");
    write_bytes(env.dirs().backups_dir / "notes.txt", "not a backup");
    Session session = env.session();
    if (c.stored != "<missing>") set_setting(session, "backup_retention", c.stored);

    const auto made = create_backup(backup_reason::DEFAULT, &session, env.dirs());

    // Expected newest first. The new file leads because its time is that of the database, which
    // was created moments ago.
    std::vector<std::filesystem::path> expected = {made};
    std::vector<std::string> older = {"dorvas_backup_pending_reset_20200112_120000.db"};
    for (auto it = old.rbegin(); it != old.rend(); ++it) older.push_back(*it);
    // One place is already taken by the new backup, hence i + 1. With 3 remaining, the loop adds
    // the pending-reset file and the one of 11 January; with 1 it adds none.
    for (std::size_t i = 0; i + 1 < c.remaining && i < older.size(); ++i) {
      expected.push_back(env.dirs().backups_dir / older[i]);
    }
    EXPECT_THAT(list_backup_files(env.dirs()), ElementsAreArray(expected));
    EXPECT_TRUE(std::filesystem::exists(env.dirs().backups_dir / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(env.dirs().backups_dir /
                                        "app.pre-migration-v3-to-v5-20200101T000000Z-abcdef12.db"));
  }
}

TEST(CreateBackup, BackupJustMadeSurvivesRetentionEvenWithAnOlderModificationTime) {
  BackupEnvironment env;
  add_old_backups(env, 3);
  Session session = env.session();
  set_setting(session, "backup_retention", "2");
  // The copy keeps the database's time, older than every existing backup.
  std::filesystem::last_write_time(env.dirs().db_path, file_time_at(1'000'000'000));
  const auto made = create_backup(backup_reason::DEFAULT, &session, env.dirs());
  // By age alone the files of 2 and 3 January would fill both places and the new one would go.
  // Instead it keeps a place, the file of 2 January is deleted, and the list, sorted by time, puts
  // the new backup last.
  EXPECT_THAT(list_backup_files(env.dirs()),
              ElementsAre(env.dirs().backups_dir / "dorvas_backup_20200103_120000.db", made));
}

// ---- Log entries ----

TEST(BackupLogEntries, SkipsLinesThatAreNotObjectsAndListsNewestFirst) {
  BackupEnvironment env;
  // Mixes usable lines with plain text, an array, an empty line, invalid UTF-8 and a bare number.
  // The usable ones include one ended by a carriage return and line feed and a last one with no
  // line end.
  write_bytes(
      env.log_path(),
      "{\"created_at\": \"2026-01-01T10:00:00\", \"filename\": \"a.db\", \"path\": \"/b/a.db\", \"reason\": "
      "\"Kézi mentés\", \"result\": \"Sikeres\", \"size\": 10}\n"
      "not json\n"
      "[1, 2, 3]\n"
      "\n"
      "{\"filename\": \"\xff\xfe.db\"}\n"
      "{\"created_at\": \"2026-01-02T10:00:00\", \"filename\": \"b.db\", \"size\": \"12\", \"reason\": 5}\r\n"
      "42\n"
      "{\"filename\": \"c.db\", \"size\": 3}");
  const auto entries = backup_log_entries(12, env.dirs());
  ASSERT_EQ(entries.size(), 3u);
  // Absent text fields are read as empty strings, so a line with only a name and a size is still
  // an entry.
  EXPECT_EQ(entries[0], (BackupLogEntry{"", "c.db", "", "", "", 3}));
  // Values of the wrong type do not discard the line: the number 5 becomes the text "5", while the
  // size given as a string becomes 0.
  EXPECT_EQ(entries[1], (BackupLogEntry{"2026-01-02T10:00:00", "b.db", "", "5", "", 0}));
  EXPECT_EQ(entries[2],
            (BackupLogEntry{"2026-01-01T10:00:00", "a.db", "/b/a.db", "Kézi mentés", "Sikeres", 10}));
  // The limit counts usable entries from the newest end, and 0 asks for none.
  EXPECT_EQ(backup_log_entries(2, env.dirs()).size(), 2u);
  EXPECT_TRUE(backup_log_entries(0, env.dirs()).empty());
}

TEST(BackupLogEntries, MissingLogGivesNone) {
  BackupEnvironment env;
  EXPECT_TRUE(backup_log_entries(12, env.dirs()).empty());
}

TEST(BackupLogEntries, ReadsBackTheLinesTheBackupWrites) {
  BackupEnvironment env;
  const auto path =
      create_backup("Karbantartási művelet előtti automatikus mentés: logs", nullptr, env.dirs());
  const auto entries = backup_log_entries(12, env.dirs());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].filename, path.filename().string());
  // Reading must undo what writing did to the path and the accented reason, so both are compared
  // in full.
  EXPECT_EQ(entries[0].path, path.string());
  EXPECT_EQ(entries[0].reason, "Karbantartási művelet előtti automatikus mentés: logs");
  EXPECT_EQ(entries[0].size, static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

// ---- Status ----

TEST(BackupStatus, WithoutSettingsOrFilesShowsThatNothingHappenedYet) {
  BackupEnvironment env;
  Session session = env.session();
  const BackupStatus status = backup_status(session, env.dirs());
  // With no stored value backups count as enabled, the same default that create_backup writes.
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.last_at, "még nincs");
  EXPECT_EQ(status.last_result, "nincs adat");
  EXPECT_EQ(status.next_planned, "Következő import, visszaállítás vagy karbantartási művelet előtt");
  EXPECT_EQ(status.count, 0);
  EXPECT_EQ(status.folder, env.dirs().backups_dir.string());
  // A missing retention is shown as the default of 10, although no row holds it.
  EXPECT_EQ(status.retention, 10);
  EXPECT_EQ(status.database_size, static_cast<std::int64_t>(std::filesystem::file_size(env.dirs().db_path)));
  EXPECT_EQ(status.latest_file, "");
  EXPECT_TRUE(status.log_entries.empty());
}

TEST(BackupStatus, WithoutSettingsTakesTheNewestFilesTimeAsSuccessful) {
  BackupEnvironment env;
  add_old_backups(env, 2);
  Session session = env.session();
  const BackupStatus status = backup_status(session, env.dirs());
  // Taken from the modification time and not from the name: the second file is stamped 12:00 UTC
  // on 2 January, which is 13:00 in Budapest in winter, while its name says 120000.
  EXPECT_EQ(status.last_at, local_iso(1'577'880'000 + 86'400));
  EXPECT_EQ(status.last_result, "Sikeres");
  EXPECT_EQ(status.count, 2);
  EXPECT_EQ(status.latest_file, "dorvas_backup_20200102_120000.db");
}

TEST(BackupStatus, ReadsTheSettingsAndTheNewest12LogEntries) {
  BackupEnvironment env;
  std::string log;
  // Fourteen lines against a limit of twelve, so the two oldest, f1 and f2, must be left out.
  for (int i = 1; i <= 14; ++i) log += "{\"filename\": \"f" + std::to_string(i) + ".db\"}\n";
  write_bytes(env.log_path(), log);
  Session session = env.session();
  set_setting(session, "backup_enabled", "false");
  // The status applies the same lower bound as retention itself, so a stored 0 is shown as 1.
  set_setting(session, "backup_retention", "0");
  set_setting(session, "backup_last_at", "2026-01-31T14:25:01");
  set_setting(session, "backup_last_result", "Üres adatbázisfájl létrehozva");
  // Without a database file the status must report a size of 0 rather than fail.
  std::filesystem::remove(env.dirs().db_path);

  const BackupStatus status = backup_status(session, env.dirs());
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.retention, 1);
  EXPECT_EQ(status.last_at, "2026-01-31T14:25:01");
  EXPECT_EQ(status.last_result, "Üres adatbázisfájl létrehozva");
  EXPECT_EQ(status.database_size, 0);
  std::vector<std::string> names;
  for (const BackupLogEntry& entry : status.log_entries) names.push_back(entry.filename);
  EXPECT_THAT(names, ElementsAre("f14.db", "f13.db", "f12.db", "f11.db", "f10.db", "f9.db", "f8.db", "f7.db",
                                 "f6.db", "f5.db", "f4.db", "f3.db"));
}

TEST(BackupStatus, AfterABackupShowsItsSettings) {
  BackupEnvironment env;
  Session session = env.session();
  const auto path = create_backup(backup_reason::MANUAL, &session, env.dirs());
  // Uses the session that was handed to the backup, so it must see the settings which that call
  // has just stored.
  const BackupStatus status = backup_status(session, env.dirs());
  EXPECT_EQ(status.last_at, created_at_of(path.filename().string()));
  EXPECT_EQ(status.last_result, "Sikeres");
  EXPECT_EQ(status.count, 1);
  EXPECT_EQ(status.latest_file, path.filename().string());
  ASSERT_EQ(status.log_entries.size(), 1u);
  EXPECT_EQ(status.log_entries[0].reason, "Kézi biztonsági mentés");
}

TEST(ReinitializeSettings, AddsTheMissingDefaults) {
  BackupEnvironment env;
  Session session = env.session();
  reinitialize_settings(session);
  EXPECT_EQ(env.setting("setup_completed"), "false");
  // The setting that was there before keeps its value; defaults are added beside it.
  EXPECT_EQ(env.setting("marker"), "current");
}

}  // namespace
}  // namespace dorvas
