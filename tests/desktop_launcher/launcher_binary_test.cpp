// The built desktop_launcher, run as the user or an installer runs it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/db/connection.h"
#include "tests/desktop_launcher/current_database.h"
#include "tests/desktop_launcher/launcher_process.h"
#include "tests/support/ed25519_test_keys.h"
#include "tests/support/killed_writer.h"
#include "tests/support/read_file.h"

namespace dorvas {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::LauncherProcess;
using testing::read_file;

// The error box of a failure that is none of the named kinds, for the application folder under `local`.
std::string general_failure_box(const fs::path& local) {
  // The failed registry test compares this with the whole of standard error, so every blank line
  // and the closing newline count. The last line is built from `local` because each run has its
  // own temporary folder.
  return "DORVAS indítási hiba\n\n"
         "A DORVAS indítása nem sikerült.\n\n"
         "Kérjük, indítsa újra az alkalmazást. Ha a hiba ismétlődik, forduljon a DORVAS támogatásához.\n\n"
         "Részletek a DORVAS alkalmazás naplómappájában találhatók.\n" +
         (local / "DORVAS" / "logs" / "desktop_launcher_error.log").string() + "\n";
}

// A resource root holding only a registry file, for DORVAS_RESOURCE_ROOT.
class ResourceRoot {
 public:
  // Replaces the registry file under this root. If it is not called, app/resources does not exist
  // either, which is how a test gets a missing registry.
  void write_registry(const std::string& text) {
    fs::create_directories(dir_.path() / "app" / "resources");
    // The unnamed stream is flushed and closed at the end of this statement, so the text is in the
    // file before a launcher starts.
    std::ofstream(dir_.path() / "app" / "resources" / "support_reset_public_keys.json", std::ios::binary)
        << text;
  }
  // An entry in NAME=value form, ready for the extra list of headless_environment.
  std::string variable() const { return "DORVAS_RESOURCE_ROOT=" + dir_.path().string(); }

 private:
  // Tests declare the ResourceRoot ahead of the launcher, so the child is ended before this folder
  // object is destroyed.
  testing::TempDir dir_;
};

// One run of the launcher: the arguments it gets and what it must print.
struct SwitchCase {
  const char* name;
  std::vector<std::string> arguments;
  // The whole of standard output, compared for equality, so a second line or a missing newline
  // fails the case.
  const char* output;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case makes its own folder and its own process in the test body.
class LauncherSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(LauncherSwitches, PrintOneLineExitZeroAndCreateNoFolder) {
  testing::TempDir local;
  LauncherProcess launcher(GetParam().arguments, testing::headless_environment(local.path()));
  // Waiting comes first because it also reads both pipes to their end; out() and err() are empty
  // until something has read them.
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();
  EXPECT_EQ(launcher.out(), GetParam().output);
  // HOME and the cache and settings folders point under this folder too, so a stray cache file
  // would fail the check as well.
  EXPECT_TRUE(fs::is_empty(local.path())) << "neither switch touches the application folder";
}

// With both switches given, the metadata line alone is printed even though the registry switch
// stands first. The last row shows a switch being found behind an unrelated argument. The function
// at the end turns the case name into the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FirstSwitchRuns, LauncherSwitches,
    ::testing::Values(
        SwitchCase{"metadata", {"--verify-product-metadata"}, "DORVAS_PRODUCT_METADATA_OK:1.0.1:1.0.1.0\n"},
        SwitchCase{"registry",
                   {"--verify-support-reset-registry"},
                   "support-reset-registry-ok:1:dorvas-support-2026\n"},
        SwitchCase{"both_registry_first",
                   {"--verify-support-reset-registry", "--verify-product-metadata"},
                   "DORVAS_PRODUCT_METADATA_OK:1.0.1:1.0.1.0\n"},
        SwitchCase{"among_other_arguments",
                   {"--other", "--verify-support-reset-registry", "value"},
                   "support-reset-registry-ok:1:dorvas-support-2026\n"}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// The keys are written in the order b, c, a and must come out as a, b, c after the count 3. The
// active key, support-b, gets no special place.
TEST(LauncherRegistrySwitch, PrintsKeyIdsInAscendingOrderWhateverTheFileOrder) {
  auto active = testing::Ed25519TestKey::generate();
  auto previous = testing::Ed25519TestKey::generate();
  auto older = testing::Ed25519TestKey::generate();
  nlohmann::ordered_json registry = {{"schema_version", 1},
                                     {"expected_production_key_id", "support-b"},
                                     {"keys",
                                      {{{"key_id", "support-b"},
                                        {"status", "active"},
                                        {"algorithm", "Ed25519"},
                                        {"public_key_b64", active.public_key_b64()}},
                                       {{"key_id", "support-c"},
                                        {"status", "previous"},
                                        {"algorithm", "Ed25519"},
                                        {"public_key_b64", older.public_key_b64()}},
                                       {{"key_id", "support-a"},
                                        {"status", "previous"},
                                        {"algorithm", "Ed25519"},
                                        {"public_key_b64", previous.public_key_b64()}}}}};
  ResourceRoot resources;
  resources.write_registry(registry.dump(2));
  testing::TempDir local;
  LauncherProcess launcher({"--verify-support-reset-registry"},
                           testing::headless_environment(local.path(), {resources.variable()}));
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();
  EXPECT_EQ(launcher.out(), "support-reset-registry-ok:3:support-a,support-b,support-c\n");
}

// Both cases must end the same way, with exit code 1, the general error box and a log, and differ
// in the category in the log: one has no file, the other has JSON cut off before its closing
// brace.
TEST(LauncherRegistrySwitch, UnreadableRegistryFailsLikeAFailedStart) {
  struct Case {
    const char* registry;  // null: no file at all
    const char* category;
  };
  for (const Case& c :
       {Case{nullptr, "registry_missing"}, Case{"{\"schema_version\": 1", "malformed_json"}}) {
    ResourceRoot resources;
    if (c.registry != nullptr) resources.write_registry(c.registry);
    testing::TempDir local;
    LauncherProcess launcher({"--verify-support-reset-registry"},
                             testing::headless_environment(local.path(), {resources.variable()}));
    EXPECT_EQ(launcher.wait_for_exit(30s), 1);
    // Nothing on standard output, so a caller reading it finds no result line after a failure.
    EXPECT_EQ(launcher.out(), "");
    EXPECT_EQ(launcher.err(), general_failure_box(local.path()))
        << "the error box, on standard error without a display";
    const fs::path dorvas = local.path() / "DORVAS";
    // The whole log is compared: the kind and the category, with nothing added about the path or
    // the parser's own words.
    EXPECT_EQ(read_file(dorvas / "logs" / "desktop_launcher_error.log"),
              std::string("kind: dorvas::SupportResetKeyRegistryError\nmessage: ") + c.category + "\n");
    EXPECT_FALSE(fs::exists(dorvas / "data")) << "the data store is not touched";
  }
}

// Returns the full address with /startup at its end, or an empty string if the line does not come
// within 60 s or the output closes first. Waiting for the newline as well keeps a partial read
// from cutting the address short.
std::string startup_address(LauncherProcess& launcher) {
  if (!launcher.wait_for_output("/startup\n", 60s)) return {};
  std::smatch match;
  static const std::regex address(R"(http://127\.0\.0\.1:(\d+)/startup)");
  // The match points into the launcher's own output buffer, so the text is copied out before
  // anything more is read into it.
  return std::regex_search(launcher.out(), match, address) ? match.str(0) : std::string();
}

// Each signal gets a fresh folder, database and launcher, so the second round owes nothing to how
// the first one stopped.
TEST(LauncherBrowserMode, ServesTheStartupPageAndStopsCleanlyOnSigtermAndSigint) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    testing::TempDir local;
    testing::prepare_current_database(local.path());
    const auto started = std::chrono::steady_clock::now();
    LauncherProcess launcher({}, testing::headless_environment(local.path()));
    const std::string address = startup_address(launcher);
    ASSERT_FALSE(address.empty()) << launcher.out() << launcher.err();
    // The address is printed once the readiness probe succeeded: a figure to quote, not to assert.
    const auto ready_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("launcher start to first successful readiness probe (current database): %lld ms\n",
                static_cast<long long>(ready_ms.count()));

    const std::string base = address.substr(0, address.size() - std::string("/startup").size());
    httplib::Client client(base);
    // Asked before redirects are followed, so the 200 must come from /startup itself.
    auto startup = client.Get("/startup");
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->status, 200);
    EXPECT_NE(startup->body.find("DORVAS indítása"), std::string::npos);
    // The start page is expected to lead to the login form by redirect, so the client has to
    // follow it.
    client.set_follow_location(true);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("action=\"/auth/login\""), std::string::npos) << "the start page led to login";
    for (const char* folder : {"data", "uploads", "exports", "logs", "backups"}) {
      EXPECT_TRUE(fs::is_directory(local.path() / "DORVAS" / folder)) << folder;
    }

    ASSERT_EQ(::kill(launcher.pid(), signal_number), 0);
    EXPECT_EQ(launcher.wait_for_exit(30s), 0) << "signal " << signal_number << ": " << launcher.err();
    // A refused connection gives an empty result, which converts to false.
    EXPECT_FALSE(client.Get("/startup")) << "the server stopped with the launcher";
    EXPECT_FALSE(fs::exists(local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log"));
  }
}

TEST(LauncherBrowserMode, StartAfterAWriterKilledMidTransactionRollsItBackAndServesTheLoginPage) {
  testing::TempDir local;
  testing::prepare_current_database(local.path());
  const fs::path db = local.path() / "DORVAS" / "data" / "app.db";
  ASSERT_TRUE(testing::kill_writer_mid_transaction(
      db,
      "INSERT INTO app_settings (key, value, updated_at) VALUES ('interrupted_' || ?1, "
      "hex(randomblob(300)), '2026-01-01 00:00:00.000000')",
      4000));
  // SQLite keeps the old pages in this rollback journal until a commit. Its presence proves that
  // the kill left a transaction open; without it the checks below could pass with nothing to roll
  // back.
  ASSERT_TRUE(fs::exists(db.string() + "-journal"));

  LauncherProcess launcher({}, testing::headless_environment(local.path()));
  const std::string address = startup_address(launcher);
  ASSERT_FALSE(address.empty()) << launcher.out() << launcher.err();
  httplib::Client client(address.substr(0, address.size() - std::string("/startup").size()));
  client.set_follow_location(true);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("action=\"/auth/login\""), std::string::npos) << "the start page led to login";
  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  // The launcher must have ended before the database is opened below, so the rows are read with no
  // server at work on them.
  EXPECT_EQ(launcher.wait_for_exit(30s), 0) << launcher.err();

  // What the setup committed is there; not one row of the killed transaction is.
  Connection connection = sqlite_connection(db, ReadOnly::yes);
  // Takes the first column of the first row; at() throws when there is no row, so a missing
  // setting fails the test.
  const auto value = [&](const std::string& sql) { return connection.query(sql).at(0).at(0); };
  EXPECT_EQ(std::get<std::string>(value("SELECT value FROM app_settings WHERE key = 'setup_completed'")),
            "true");
  // The prefix is the one the killed writer gave its keys, so the count covers the rows it
  // inserted.
  EXPECT_EQ(std::get<std::int64_t>(value("SELECT count(*) FROM app_settings WHERE key LIKE 'interrupted_%'")),
            0);
}

TEST(LauncherStartFailure, FailedDataStoreFoldersWriteTheLogAndExitOne) {
  testing::TempDir local;
  // Only the parent is made as a folder; the next line puts a plain file where the launcher needs
  // a folder.
  fs::create_directories(local.path() / "DORVAS");
  std::ofstream(local.path() / "DORVAS" / "data") << "a file where the data folder belongs";
  LauncherProcess launcher({}, testing::headless_environment(local.path()));
  EXPECT_EQ(launcher.wait_for_exit(60s), 1);
  EXPECT_NE(launcher.err().find("Érintett fájl: " + (local.path() / "DORVAS" / "data").string() + "\n"),
            std::string::npos)
      << launcher.err();
  // The logs folder lies beside the blocked data path, so the log can still be written.
  const std::string log = read_file(local.path() / "DORVAS" / "logs" / "desktop_launcher_error.log");
  EXPECT_NE(log.find("DataFolderShapeError"), std::string::npos) << log;
  EXPECT_EQ(launcher.out().find("/startup"), std::string::npos) << "no address is offered";
}

}  // namespace
}  // namespace dorvas
