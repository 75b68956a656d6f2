// The settings page and its own actions through the real HTTP server: the institution data, the
// password, a new school year and the export folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_dirs.h"
#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/authentication/authentication.h"
#include "app/services/backups/backups.h"
#include "app/services/sites/sites.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// An installation after its setup: a password, the school year 2026/2027 selected and current, a user
// logged in.
class SettingsRoutesTest : public ::testing::Test {
 public:
  // The client is made from app_, so app_ has to be constructed before it. The setup flag, the
  // password and the year are in place before the login, so every test starts with pages that open
  // instead of redirecting to the setup or the login.
  SettingsRoutesTest() : user_(app_.client()) {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    app_.set_setting("institution_name", "Minta Iskola");
    year_ = app_.add_school_year("2026/2027", true);
    user_.log_in_as(SessionKind::authenticated);
  }

  // Opens a new database session for each call, so it reads what the request before it has
  // committed. The fallback text tells a key that was not stored from one stored as empty, which
  // the tests of empty form fields depend on.
  std::string setting(std::string_view key) {
    Session session = app_.db();
    return get_setting(session, key, "<missing>");
  }

  // Stores a site of the selected year past the rules (for prepared and broken states).
  void add_raw_site(std::int64_t year, const std::string& code, bool headquarters, bool active,
                    const std::string& type = "other") {
    Session session = app_.db();
    // The bypass has to be set on this session before the insert. It lets a test build states such
    // as active sites without a headquarters.
    session.info().set("workspace_guard_bypass", true);
    session.insert(require_table("institution_sites"), {{"school_year_workspace_id", year},
                                                        {"site_code", code},
                                                        {"normalized_code", normalize_site_code(code)},
                                                        {"site_type", type},
                                                        {"is_headquarters", headquarters},
                                                        {"is_active", active}});
    // Without the commit the row would stay in this session, and the server, which reads through
    // its own, would not see the site.
    session.commit();
  }

  // Returns the labels of all stored years, so comparing the whole list shows both that a refused
  // year was not added and that the old one is still there.
  std::vector<std::string> school_year_labels() {
    Session session = app_.db();
    std::vector<std::string> labels;
    for (const SchoolYearWorkspaceSummary& row : school_year_workspace_summary_rows(session))
      labels.push_back(row.workspace.school_year);
    return labels;
  }

  // Keep app_ above user_: members are constructed in the order of declaration, and the client is
  // created from the application.
  TestApp app_;
  TestClient user_;
  std::int64_t year_ = 0;
};

// ---- the page -------------------------------------------------------------------------------------------

TEST_F(SettingsRoutesTest, ThePageShowsEverySectionWithTheStoredData) {
  // The stored identifier and one active headquarters give the form and the site list something to
  // show. The name comes from the fixture.
  app_.set_setting("om_identifier", "035123");
  add_raw_site(year_, "035123001", true, true, "headquarters");
  const Reply page = user_.get("/settings");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<title>Beállítások · DORVAS</title>"));
  for (const char* heading :
       {"Intézményi adatok", "Alkalmazásjelszó", "Tanévek", "Feladatellátási helyek", "Export mappa",
        "Alkalmazásmappák", "Biztonsági mentések", "Importfuttatások", "Helyi adatbázis"}) {
    // The match includes the end of the opening tag and the closing h2, so the same words in a
    // menu or a paragraph do not count as the section's heading.
    EXPECT_TRUE(page.contains(std::string(">") + heading + "</h2>")) << heading;
  }
  EXPECT_TRUE(page.contains("value=\"Minta Iskola\"")) << "the form is pre-filled from the settings";
  EXPECT_TRUE(page.contains("value=\"035123\""));
  EXPECT_TRUE(page.contains("035123001 — Feladatellátási hely")) << "the site's display label";
  // The fixture's only year is already current, so its own address must not appear as the target
  // of a make-current form.
  EXPECT_FALSE(page.contains("action=\"/school-years/" + std::to_string(year_) + "/make-current\""))
      << "the current year offers no make-current action";
  EXPECT_TRUE(page.contains(testing::served_static_root() + "/js/settings.js"));
}

TEST_F(SettingsRoutesTest, TheNoticesOfTheAddressAreShown) {
  struct Case {
    const char* query;
    const char* text;
  };
  // Two kinds of parameter are covered. password_error and site_error carry the text itself,
  // form-encoded, and the page shows it decoded; school_year_error carries a code that the page
  // turns into a sentence. The expected text is a part of that sentence, not all of it.
  const Case cases[] = {
      {"saved=1", "Az intézményi adatok mentése sikerült."},
      {"tab=password&password_success=1", "Az alkalmazásjelszó módosítása sikerült."},
      {"tab=password&password_error=A+k%C3%A9t+jelsz%C3%B3+nem+egyezik.", "A két jelszó nem egyezik."},
      {"school_year_error=school_year_exists", "Ez a tanév már létezik"},
      {"school_year_error=active_site_required", "nincs aktív feladatellátási helye"},
      {"delete_pending=1", "A helyi adatbázis törlése függőben van"},
      {"delete_error=1", "A helyi adatbázis törlése nem sikerült."},
      {"site_error=Az+utols%C3%B3+feladatell%C3%A1t%C3%A1si+hely+nem+t%C3%B6r%C3%B6lhet%C5%91.",
       "Az utolsó feladatellátási hely nem törölhető."},
  };
  for (const Case& c : cases) {
    const Reply page = user_.get(std::string("/settings?") + c.query);
    ASSERT_EQ(page.status, 200) << c.query;
    EXPECT_TRUE(page.contains(c.text)) << c.query;
  }
  // The word belongs to the notice of the pending deletion, so its absence shows that the matches
  // above came from the address and not from text the page has anyway.
  EXPECT_FALSE(user_.get("/settings").contains("függőben")) << "no notice without a parameter";
}

TEST_F(SettingsRoutesTest, APendingDeletionFlagShowsWithoutAnyParameter) {
  // The folder of the flag may not exist yet, and opening the file would then fail without a word.
  // The stream is a temporary, so the file is written and closed before the page is requested.
  std::filesystem::create_directories(app_dirs().pending_database_reset_flag.parent_path());
  std::ofstream(app_dirs().pending_database_reset_flag) << "reset";
  EXPECT_TRUE(user_.get("/settings").contains("A helyi adatbázis törlése függőben van"));
}

TEST_F(SettingsRoutesTest, BackupsAreListedByFileNameDescendingAtMostTwenty) {
  // The names are chosen around the limit of twenty. In descending order "pending" comes before
  // the dated names, because p sorts after the digit 2, and "app." comes last. The list is
  // therefore the pending copy and the days 21 down to 3, which makes 1 + 19 = 20; day 2 is the
  // first left out.
  const std::filesystem::path folder = app_dirs().backups_dir;
  std::filesystem::create_directories(folder);
  auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "x"; };
  touch("app.pre-migration-20260101T000000Z.db");
  touch("dorvas_backup_pending_reset_20260102_100000.db");
  for (int day = 1; day <= 21; ++day) {
    char name[64];
    // The day is padded to two digits so that the order of the names is also the order of the
    // dates; unpadded, day 9 would sort above day 21.
    std::snprintf(name, sizeof name, "dorvas_backup_202601%02d_100000.db", day);
    touch(name);
  }
  // Not a backup by its name; it must not be listed.
  touch("notes.txt");

  const Reply page = user_.get("/settings");
  ASSERT_EQ(page.status, 200);
  const std::size_t pending = page.body.find("dorvas_backup_pending_reset_20260102_100000.db");
  const std::size_t newest = page.body.find("<code>dorvas_backup_20260121_100000.db</code>");
  const std::size_t oldest_shown = page.body.find("<code>dorvas_backup_20260103_100000.db</code>");
  ASSERT_NE(pending, std::string::npos);
  ASSERT_NE(newest, std::string::npos);
  ASSERT_NE(oldest_shown, std::string::npos);
  // Positions in the page body stand for the order of the list: a smaller offset is a row further
  // up.
  EXPECT_LT(pending, newest) << "the pending-deletion copy sorts before the ordinary backups";
  EXPECT_LT(newest, oldest_shown);
  EXPECT_FALSE(page.contains("<code>dorvas_backup_20260102_100000.db</code>")) << "beyond the twentieth";
  EXPECT_FALSE(page.contains("app.pre-migration-")) << "the pre-migration backup sorts last, past the limit";
  EXPECT_FALSE(page.contains("notes.txt"));
}

TEST_F(SettingsRoutesTest, EveryListedBackupShowsItsKindAndSize) {
  // This backup is made by the program, so its reason is on record and the page can name it. The
  // files written below by hand have no such record.
  const std::filesystem::path made = create_backup(backup_reason::BEFORE_SETUP_RESTART);
  const std::filesystem::path folder = app_dirs().backups_dir;
  // Fills a file with the given number of bytes, since the page takes the size from the file
  // itself. Binary mode keeps the count exact on every platform.
  auto write = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(folder / name, std::ios::binary) << std::string(bytes, 'x');
  };
  write("dorvas_backup_20200101_100000.db", 512);
  write("dorvas_backup_20200102_100000.db", 12 * 1024);
  write("dorvas_backup_20200103_100000.db", 3'565'158);  // 3.4 MiB
  write("dorvas_backup_pending_reset_20200104_100000.db", 1024 * 1024);

  const Reply page = user_.get("/settings");
  ASSERT_EQ(page.status, 200);
  struct Case {
    std::string name;
    std::string kind;
    std::string size;
  };
  // The hand-made files show that no log entry was found, except the pending-reset one, whose kind
  // is known from its name alone. Sizes are in units of 1024 with a decimal comma: 12288 bytes are
  // 12,0 kB, and 3565158 / 1048576 is just under 3.4 and rounds to 3,4 MB. The size of the real
  // backup is left empty because it is not fixed.
  const Case cases[] = {
      {made.filename().string(), "Beállító varázsló újraindítása előtti automatikus mentés", ""},
      {"dorvas_backup_20200101_100000.db", "Nincs naplóbejegyzés", "512 bájt"},
      {"dorvas_backup_20200102_100000.db", "Nincs naplóbejegyzés", "12,0 kB"},
      {"dorvas_backup_20200103_100000.db", "Nincs naplóbejegyzés", "3,4 MB"},
      {"dorvas_backup_pending_reset_20200104_100000.db", "Adatbázis törlése előtti mentés", "1,0 MB"},
  };
  for (const Case& c : cases) {
    // The row stops right after the size text, so an empty expected size matches whatever size the
    // page prints there.
    const std::string row = "<li><code>" + c.name + "</code> <span class=\"settings-file-kind\">" + c.kind +
                            "</span> <span class=\"settings-file-size\">" + c.size;
    EXPECT_TRUE(page.contains(row)) << row;
  }
}

// ---- institution data -----------------------------------------------------------------------------------

TEST_F(SettingsRoutesTest, SavingTheInstitutionDataWritesTheFormAsGiven) {
  // Both values are stored beforehand to show two different treatments: om_identifier is sent
  // empty and survives, while phone is not sent at all and is cleared.
  app_.set_setting("om_identifier", "035123");
  app_.set_setting("phone", "+36 1 555 0000");
  const Reply reply = user_.post_form("/settings", {{"institution_type", "Gimnázium"},
                                                    {"institution_name", "  Új Név  "},
                                                    {"om_identifier", ""},
                                                    {"school_year", ""},
                                                    {"city", "Szeged"},
                                                    {"email", "titkarsag@example.hu"}});
  EXPECT_EQ(summary(reply), "303 /settings?saved=1");
  struct Expected {
    const char* key;
    const char* value;
  };
  // All values are read back after one request, so a field that overwrote another would show up
  // here too.
  for (const Expected& e :
       {Expected{"institution_type", "Gimnázium"}, Expected{"institution_name", "  Új Név  "},  // blanks kept
        Expected{"om_identifier", "035123"},                // empty field keeps the value
        Expected{"school_year", "2026/2027"},               // the selection's label stays
        Expected{"city", "Szeged"}, Expected{"phone", ""},  // an absent field is the empty text
        Expected{"email", "titkarsag@example.hu"}}) {
    EXPECT_EQ(setting(e.key), e.value) << e.key;
  }

  // An empty name is stored as it is, unlike an empty om_identifier, and a non-empty om_identifier
  // does replace the old value.
  user_.post_form("/settings", {{"institution_name", ""}, {"om_identifier", "999"}});
  EXPECT_EQ(setting("institution_name"), "");
  EXPECT_EQ(setting("om_identifier"), "999");
}

TEST_F(SettingsRoutesTest, SavingWithoutASelectedYearIsRefusedAndWritesNothing) {
  // Takes away the selected year that the fixture made; the year itself is not what is missing.
  app_.clear_school_year_selection();
  EXPECT_EQ(summary(user_.post_form("/settings", {{"institution_name", "Más"}})),
            "303 /settings?workspace_error=WORKSPACE_NOT_FOUND");
  // The same refusal in its other form: a page caller is redirected with the code in the address,
  // a JSON caller gets 409 with the code in the body. This client has its own cookies, so it has
  // to log in before it can reach the route.
  TestClient json_user = app_.client().as_json();
  json_user.log_in_as(SessionKind::authenticated);
  const Reply json = json_user.post_form("/settings", {{"institution_name", "Más"}});
  EXPECT_EQ(json.status, 409);
  EXPECT_EQ(json.json()["error"]["code"], "WORKSPACE_NOT_FOUND");
  // Checked after both attempts, so it covers the form post and the JSON one.
  EXPECT_EQ(setting("institution_name"), "Minta Iskola");
}

// ---- password -------------------------------------------------------------------------------------------

TEST_F(SettingsRoutesTest, APasswordChangeAnswersWithTheRuleTextAndKeepsThePassword) {
  // Sets a password the test knows, since the form has to repeat the current one.
  app_.set_password("Regi1234");
  struct Case {
    Fields form;
    std::string location;
  };
  // Each row breaks one rule and keeps the others, so the message in the address shows which check
  // refused it. The text travels form-encoded: a plus is a blank and %C3%B3 is the letter ó. A
  // missing confirmation is treated like one that differs.
  const Case cases[] = {
      {{{"current_password", "Rossz1234"}, {"new_password", "Ujjelszo1"}, {"confirmation", "Ujjelszo1"}},
       "/settings?tab=password&password_error=A+megadott+jelenlegi+jelsz%C3%B3+nem+megfelel%C5%91."},
      {{{"current_password", "Regi1234"}, {"new_password", "rovid"}, {"confirmation", "rovid"}},
       "/settings?tab=password&password_error="
       "A+jelsz%C3%B3nak+legal%C3%A1bb+8+karakterb%C5%91l+kell+%C3%A1llnia."},
      {{{"current_password", "Regi1234"}, {"new_password", "Ujjelszo1"}, {"confirmation", "Ujjelszo2"}},
       "/settings?tab=password&password_error=A+k%C3%A9t+jelsz%C3%B3+nem+egyezik."},
      {{{"current_password", "Regi1234"}, {"new_password", "Ujjelszo1"}},  // no confirmation field at all
       "/settings?tab=password&password_error=A+k%C3%A9t+jelsz%C3%B3+nem+egyezik."},
  };
  for (const Case& c : cases) {
    const Reply reply = user_.post_form("/settings/password", c.form);
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(reply.location(), c.location);
  }
  // Read after all the refused attempts, so none of them may have replaced the password.
  Session session = app_.db();
  EXPECT_TRUE(verify_password(session, "Regi1234"));
}

// A cookie copied before the change must not outlive the password it was opened with; the user who
// changed it stays logged in. A refused change ends nothing.
TEST_F(SettingsRoutesTest, APasswordChangeEndsEveryOtherLoginSession) {
  // Four clients take part: user_ makes the change, other has a login of its own, copied holds the
  // same token as user_, and reset is in the middle of a password reset. Only the first and the
  // third, which share one session, may survive.
  app_.set_password("Regi1234");
  TestClient other = app_.client();
  other.log_in_as(SessionKind::authenticated);
  TestClient copied = app_.client();
  // The token is taken from the fixture's login, so the cookie has to exist by now; the client
  // itself does not log in.
  copied.set_cookie("dorvas_session", *user_.cookie("dorvas_session"));
  TestClient reset = app_.client();
  reset.log_in_as(SessionKind::reset, "kerelem-1");

  // The current password is wrong here. This attempt comes before the successful one, while the
  // other sessions are still open and could be lost by mistake.
  const Reply refused = user_.post_form(
      "/settings/password",
      {{"current_password", "Rossz1234"}, {"new_password", "Ujjelszo1"}, {"confirmation", "Ujjelszo1"}});
  ASSERT_EQ(refused.status, 303);
  EXPECT_EQ(other.get("/settings").status, 200) << "a refused change ends no session";

  const Reply reply = user_.post_form(
      "/settings/password",
      {{"current_password", "Regi1234"}, {"new_password", "Ujjelszo1"}, {"confirmation", "Ujjelszo1"}});
  EXPECT_EQ(summary(reply), "303 /settings?tab=password&password_success=1");
  {
    // The session lives in its own block, so it is closed before the requests that follow.
    Session session = app_.db();
    EXPECT_TRUE(verify_password(session, "Ujjelszo1"));
    EXPECT_FALSE(verify_password(session, "Regi1234"));
  }
  EXPECT_EQ(user_.get("/settings").status, 200) << "the acting session stays";
  EXPECT_EQ(summary(other.get("/settings")), "303 /login");
  EXPECT_EQ(summary(reset.get("/auth/reset/password")), "303 /login");
  // The ended session is refused in both forms: a page redirects to the login, a JSON caller gets
  // 401 with a code.
  EXPECT_EQ(summary(other.as_json().get("/dashboard")),
            R"(401 {"error":{"code":"AUTHENTICATION_REQUIRED"}})");
  EXPECT_EQ(copied.get("/settings").status, 200) << "the acting session's own token is the one kept";
}

// Only the program's own pages may change data: a changing request the browser marks as another site's
// is refused whatever its Origin says, one with a foreign Origin as before; tools that send neither
// header keep working. Nothing of a refused request is stored.
TEST_F(SettingsRoutesTest, AChangingRequestFromAnotherSiteIsRefusedWhateverItsOrigin) {
  // The server's own address, which is what a browser would send as Origin from one of its pages.
  const std::string own = app_.base_url();
  struct Case {
    std::optional<std::string> fetch_site;
    std::optional<std::string> origin;
    int status;
  };
  // The table crosses both headers. same-site and cross-site are refused even with the program's
  // own Origin; same-origin, none and an absent header pass unless the Origin is foreign. The
  // address with port 1 is the same host on another port, which still counts as another site.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 303},
      {std::nullopt, own, 303},
      {std::nullopt, "http://evil.example", 403},
      {"same-origin", std::nullopt, 303},
      {"same-origin", own, 303},
      {"same-origin", "http://evil.example", 403},
      {"none", std::nullopt, 303},
      {"none", own, 303},
      {"same-site", std::nullopt, 403},
      {"same-site", own, 403},
      {"same-site", "http://127.0.0.1:1", 403},
      {"cross-site", std::nullopt, 403},
      {"cross-site", own, 403},
      {"cross-site", "http://evil.example", 403},
  };
  int index = 0;
  for (const Case& c : cases) {
    Fields headers;
    if (c.fetch_site) headers.emplace_back("Sec-Fetch-Site", *c.fetch_site);
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    // A new name for every case: if a name were reused, a value stored by an earlier case could
    // make a later one look right.
    const std::string name = "Iskola " + std::to_string(++index);
    const std::string label =
        c.fetch_site.value_or("(no Sec-Fetch-Site)") + " / " + c.origin.value_or("(no Origin)");
    // The login cookie is sent in all cases, so a 403 comes from the headers and not from a
    // missing session.
    const Reply reply = user_.post_form("/settings", {{"institution_name", name}}, headers);
    EXPECT_EQ(reply.status, c.status) << label;
    if (c.status == 403) {
      EXPECT_EQ(reply.body,
                "A kérés elutasítva: egy másik webhelyről indított műveletet a DORVAS nem fogad el.")
          << label;
      EXPECT_NE(setting("institution_name"), name) << label << ": nothing changed";
    } else {
      EXPECT_EQ(setting("institution_name"), name) << label;
    }
  }
  // A link from another site still opens a page.
  EXPECT_EQ(user_.get("/settings", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

// ---- new school year ------------------------------------------------------------------------------------

TEST_F(SettingsRoutesTest, ANewSchoolYearCopiesOnlyTheActiveSitesAndBecomesSelectedAndCurrent) {
  // One active and one inactive site, so the copy can be told from a plain copy of all sites. The
  // label is posted with blanks around it and is expected back without them.
  add_raw_site(year_, "HQ-1", true, true, "headquarters");
  add_raw_site(year_, "TEL-2", false, false, "branch");
  const Reply reply = user_.post_form("/settings/school-years", {{"school_year", " 2027/2028 "}});
  EXPECT_EQ(summary(reply), "303 /setup?step=4&new_year=1");

  Session session = app_.db();
  // Selected and current are two separate marks, and the new year must carry both. They are
  // asserted before use because either may be empty.
  const std::optional<SchoolYearWorkspace> selected = selected_school_year_workspace(session);
  const std::optional<SchoolYearWorkspace> current = current_school_year_workspace(session);
  ASSERT_TRUE(selected && current);
  EXPECT_EQ(selected->school_year, "2027/2028");
  EXPECT_EQ(current->id, selected->id);
  // The name is not in the form; it comes from the institution data already stored.
  EXPECT_EQ(selected->institution_name, "Minta Iskola");
  const std::vector<InstitutionSite> copied = list_sites(session, selected->id);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].site_code, "HQ-1");
  EXPECT_TRUE(copied[0].is_headquarters && copied[0].is_active);
  EXPECT_EQ(list_sites(session, year_).size(), 2u) << "the old year keeps its sites";
}

TEST_F(SettingsRoutesTest, ARefusedSchoolYearLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    // Gets the fixture as an argument, so the rows of the table need no captures. It runs just
    // before its own request, not when the table is built.
    std::function<void(SettingsRoutesTest&)> prepare;
    const char* label;
    const char* code;
  };
  // The rows that test the label or the name first add an active headquarters, so the refusal
  // cannot come from the sites. The last two rows do the reverse: the label is good, and the sites
  // are missing or have no headquarters among them.
  const Case cases[] = {
      {"existing label", [](SettingsRoutesTest& t) { t.add_raw_site(t.year_, "HQ", true, true); },
       "2026/2027", "school_year_exists"},
      {"empty institution name",
       [](SettingsRoutesTest& t) {
         t.add_raw_site(t.year_, "HQ", true, true);
         t.app_.set_setting("institution_name", "");
       },
       "2027/2028", "institution_data_invalid"},
      {"years not consecutive", [](SettingsRoutesTest& t) { t.add_raw_site(t.year_, "HQ", true, true); },
       "2027/2029", "institution_data_invalid"},
      {"empty label", [](SettingsRoutesTest& t) { t.add_raw_site(t.year_, "HQ", true, true); }, "",
       "institution_data_invalid"},
      {"no active site to copy", [](SettingsRoutesTest&) {}, "2027/2028", "active_site_required"},
      {"active sites without a headquarters",
       [](SettingsRoutesTest& t) { t.add_raw_site(t.year_, "A", false, true); }, "2027/2028",
       "site_headquarters_integrity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    const Reply reply = user_.post_form("/settings/school-years", {{"school_year", c.label}});
    EXPECT_EQ(summary(reply), std::string("303 /settings?school_year_error=") + c.code);
    // The list must be exactly the fixture's year: a new year that was inserted before the refusal
    // and left behind would show here.
    EXPECT_EQ(school_year_labels(), std::vector<std::string>{"2026/2027"});
    Session session = app_.db();
    // The old year must also keep both marks, since a successful creation moves them to the new
    // year.
    EXPECT_EQ(selected_school_year_workspace(session)->id, year_);
    EXPECT_EQ(current_school_year_workspace(session)->id, year_);
    // Back to the fixture's state for the next case.
    session.execute_unscoped_sql("DELETE FROM institution_sites");
    // The deletion has to be committed before the next case, whose request reads the sites through
    // another session. Otherwise the headquarters of this case would still be there and the rows
    // about missing sites would not test what they say.
    session.commit();
    app_.set_setting("institution_name", "Minta Iskola");
  }
}

// ---- export folder --------------------------------------------------------------------------------------

TEST_F(SettingsRoutesTest, ChoosingTheExportFolderStoresTheChosenFolderAndCreatesIt) {
  // Neither level of this path exists yet, so finding the directory afterwards proves that the
  // action created it.
  const std::filesystem::path chosen = app_.app_data_dir() / "Exportok" / "2026";
  // The answer has to be set before the request, because the dialog is opened and answered while
  // the request is being served.
  app_.platform().answer_dialogs_with(chosen);
  EXPECT_EQ(summary(user_.post_form("/settings/select-export-folder")), "303 /settings");
  EXPECT_EQ(setting("default_export_folder"), chosen.string());
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
  ASSERT_EQ(app_.platform().folder_requests().size(), 1u);
  EXPECT_EQ(app_.platform().folder_requests()[0].start_folder, app_dirs().exports_dir)
      << "with no stored folder the dialog starts in the exports folder";

  app_.platform().cancel_dialogs();
  EXPECT_EQ(summary(user_.post_form("/settings/select-export-folder")), "303 /settings");
  EXPECT_EQ(setting("default_export_folder"), chosen.string()) << "a cancelled dialog changes nothing";
  // The requests add up over the test, so the second dialog is at index 1.
  ASSERT_EQ(app_.platform().folder_requests().size(), 2u);
  EXPECT_EQ(app_.platform().folder_requests()[1].start_folder, chosen) << "then it starts in the stored one";
  EXPECT_TRUE(user_.get("/settings").contains(chosen.string()));
}

TEST_F(SettingsRoutesTest, OpeningTheExportFolderOpensTheStoredOneOrTheExportsFolder) {
  // Removed first, so that its presence at the end shows the action created it again. No folder is
  // stored at this point, which makes the exports folder the one to open.
  std::filesystem::remove_all(app_dirs().exports_dir);
  EXPECT_EQ(summary(user_.post_form("/settings/open-export-folder")), "303 /settings");
  const std::filesystem::path elsewhere = app_.app_data_dir() / "Máshol";
  app_.set_setting("default_export_folder", elsewhere.string());
  EXPECT_EQ(summary(user_.post_form("/settings/open-export-folder")), "303 /settings");
  // The list holds both openings in order: the exports folder first, then the stored folder, which
  // did not exist before its request either.
  EXPECT_EQ(app_.platform().opened(),
            (std::vector<std::string>{app_dirs().exports_dir.string(), elsewhere.string()}));
  EXPECT_TRUE(std::filesystem::is_directory(app_dirs().exports_dir)) << "a missing folder is created";
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere));
}

TEST_F(SettingsRoutesTest, EveryActionNeedsALogin) {
  TestClient anonymous = app_.client();
  // The posts carry no fields, yet the answer is the login page and not a form error, so the login
  // is checked before the input.
  for (const char* path : {"/settings/password", "/settings/school-years", "/settings",
                           "/settings/select-export-folder", "/settings/open-export-folder"}) {
    EXPECT_EQ(summary(anonymous.post_form(path)), "303 /login") << path;
  }
  EXPECT_EQ(summary(anonymous.get("/settings")), "303 /login");
  // No dialog was requested, so the refused action did not run behind its redirect.
  EXPECT_TRUE(app_.platform().folder_requests().empty());
}

}  // namespace
}  // namespace dorvas
