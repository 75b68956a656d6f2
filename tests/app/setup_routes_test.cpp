// The setup wizard through the running application: which step GET /setup may show, the institution
// step's single transaction, the password step with its onboarding session, the year and privacy actions,
// completion, and the state helpers the other pages ask.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/db/school_year_workspaces.h"
#include "app/db/settings.h"
#include "app/models/kir_columns.h"
#include "app/services/authentication/authentication.h"
#include "app/services/setup/setup_state.h"
#include "app/services/sites/sites.h"
#include "tests/app/import_centre_fixture.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Counts across every school year, because the query is unscoped. The table name is pasted
// straight into the SQL, so callers pass literal names. COUNT(*) yields one row even for an empty
// table, so at(0) holds, and the result is a plain 0 when nothing was created. Each call opens its
// own session and so reads what the request before it left stored.
std::int64_t count_rows(TestApp& app, const std::string& table) {
  Session session = app.db();
  const std::vector<Row> rows = session.query_unscoped_sql("SELECT COUNT(*) AS n FROM " + table);
  return std::get<std::int64_t>(rows.at(0)["n"]);
}

// The "<missing>" fallback keeps two cases apart that would otherwise look alike: a key that was
// never stored and a key stored with an empty value. The refusal tests rely on it, expecting ""
// for institution_name but "<missing>" for selected_school_year_workspace_id.
std::string setting(TestApp& app, std::string_view key) {
  Session session = app.db();
  return get_setting(session, key, "<missing>");
}

// A successful global import of `key` in the selected school year, as the import centre leaves it: a
// batch with an "Import..." status and an imported count, and its import-source record.
void add_successful_import(TestApp& app, const std::string& key) {
  Session session = app.db();
  // The batch goes in first because its id is needed by the import-source record that follows; the
  // two rows are then committed together.
  const std::int64_t batch = testing::insert_minimal_row(
      session, require_table("import_batches"), std::nullopt,
      {{"export_type", key}, {"status", std::string("Importálva")}, {"imported_count", std::int64_t{12}}});
  testing::insert_minimal_row(session, require_table("import_sources"), std::nullopt,
                              {{"import_batch_id", batch}, {"source_key", key}});
  session.commit();
  // The rows alone do not let the setup finish: the selected year carries import flags of its own,
  // and completion is refused when one is cleared, as
  // ImportsWithoutTheYearsImportFlagsAreRefusedByTheYearsCheck shows.
  mark_import_completed(session, key);
}

// The states of an installation the ladder is read in.
enum class State { fresh, year_only, password, student_imported, both_imported, new_year };

// Brings `app` to `state`; returns a client whose session the guards let into the setup workflow.
TestClient client_in(TestApp& app, State state) {
  TestClient browser = app.client();
  if (state == State::fresh) return browser;
  // This state stands apart from the cumulative ones below. A finished year and a completed
  // installation come first, and the unfinished 2026/2027 is added last, which leaves it as the
  // year the wizard works on. The client is fully logged in rather than onboarding, which is why
  // completion can later end on the dashboard.
  if (state == State::new_year) {
    app.add_school_year("2025/2026", true);
    app.set_setup_completed(true);
    app.mark_password_configured();
    app.add_school_year("2026/2027", false);
    browser.log_in_as(SessionKind::authenticated);
    return browser;
  }
  // From here on each state builds on the one before: the year, then the password with an
  // onboarding session, then the student import, then the employee import. The order mirrors the
  // wizard's own steps, so a new state belongs at the point where its precondition has been met.
  app.add_school_year("2026/2027", false);
  // No password exists yet at this point, so the client carries no session cookie; the password
  // tests depend on that when they expect the cookie to be absent or newly issued.
  if (state == State::year_only) return browser;
  app.mark_password_configured();
  browser.log_in_as(SessionKind::onboarding);
  if (state == State::student_imported || state == State::both_imported)
    add_successful_import(app, "student");
  if (state == State::both_imported) add_successful_import(app, "employee");
  return browser;
}

// One request and its answer. In the expected text a shown page is the status alone, such as
// "200", and a redirect is the status followed by its address, such as "303 /setup?step=2".
struct LadderCase {
  State state;
  std::string target;
  std::string expected;  // summary() of the answer
};

// Two kinds of redirect are told apart. A step outside the range is moved into it without a gate
// mark: -4 becomes 2 and 9 becomes 6. A step inside the range whose precondition is unmet goes
// back to the step that is still open, with gate=previous-step-required. The two do not combine in
// one answer: on a fresh database step 9 first leads to step 6, and a request for step 6 then
// leads to step 2 with the mark.
TEST(SetupPage, RedirectsToTheStepTheUserMaySee) {
  const std::vector<LadderCase> cases = {
      // A fresh database: everything lands on step 2.
      {State::fresh, "/setup", "303 /setup?step=2"},
      {State::fresh, "/setup?reset=database-deleted", "303 /setup?step=2"},
      {State::fresh, "/setup?step=0&preview=student", "303 /setup?step=2"},
      {State::fresh, "/setup?step=-4", "303 /setup?step=2"},
      {State::fresh, "/setup?step=2", "200"},
      {State::fresh, "/setup?step=3", "303 /setup?step=2&gate=previous-step-required"},
      {State::fresh, "/setup?step=4", "303 /setup?step=2&gate=previous-step-required"},
      {State::fresh, "/setup?step=9", "303 /setup?step=6"},
      {State::fresh, "/setup?step=6", "303 /setup?step=2&gate=previous-step-required"},
      // A year without a password: step 3 opens, the imports do not.
      {State::year_only, "/setup?step=3", "200"},
      {State::year_only, "/setup?step=2", "200"},
      {State::year_only, "/setup?step=4", "303 /setup?step=3&gate=previous-step-required"},
      // A password and no student import: step 3 passes on to 4, 6 is gated.
      {State::password, "/setup?step=3", "303 /setup?step=4"},
      {State::password, "/setup?step=4", "200"},
      {State::password, "/setup?step=2", "200"},
      {State::password, "/setup?step=6", "303 /setup?step=4&gate=previous-step-required"},
      {State::password, "/setup?step=5", "303 /setup?step=4&gate=previous-step-required"},
      {State::student_imported, "/setup?step=5", "200"},
      {State::student_imported, "/setup?step=6", "303 /setup?step=5&gate=previous-step-required"},
      {State::both_imported, "/setup?step=6", "200"},
      {State::both_imported, "/setup?step=9", "303 /setup?step=6"},
      // A new year: only the imports and the summary, none of them gated.
      {State::new_year, "/setup", "303 /setup?step=4&new_year=1"},
      {State::new_year, "/setup?step=2", "303 /setup?step=4&new_year=1"},
      {State::new_year, "/setup?step=3", "303 /setup?step=4&new_year=1"},
      {State::new_year, "/setup?step=6", "200"},
      {State::new_year, "/setup?step=5&new_year=1", "200"},
      {State::new_year, "/setup?step=9", "303 /setup?step=6"},
      // A step that is not a whole number never reaches the wizard.
      {State::fresh, "/setup?step=abc", "422"},
      {State::fresh, "/setup?step=2.5", "422"},
  };
  // Showing the page changes nothing, so each state's cases share one application.
  for (const State state : {State::fresh, State::year_only, State::password, State::student_imported,
                            State::both_imported, State::new_year}) {
    // The state is built once and its cases run against it in table order. A case that changed
    // stored data would therefore alter the meaning of those after it.
    TestApp app;
    TestClient browser = client_in(app, state);
    for (const LadderCase& c : cases) {
      if (c.state != state) continue;
      // The reply is the redirect itself, not the page it leads to, so every row describes a
      // single hop of the ladder.
      const Reply reply = browser.get(c.target);
      // A refused request is told by its status; its body is the server's own.
      EXPECT_EQ(reply.status == 422 ? "422" : summary(reply), c.expected)
          << c.target << " in state " << static_cast<int>(state);
    }
  }
}

// The stepper rows of a page: the values of data-stepper-row in order.
std::vector<std::string> stepper_rows(const std::string& body) {
  // Reads the markup as plain text, without parsing it. For data-stepper-row="4" the value starts
  // right after the marker's opening quote and runs to the next quote, giving "4". Rows come out
  // in document order, duplicates included, and a page without a stepper gives an empty list.
  std::vector<std::string> rows;
  const std::string marker = "data-stepper-row=\"";
  for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    rows.push_back(body.substr(start, body.find('"', start) - start));
  }
  return rows;
}

// Progress is the position of the current step among those counted. In a first run five steps
// count, so step 2 is 1/5 = 20 percent and step 4 is 3/5 = 60. In a new year step 2 is still
// listed but not counted: steps 4, 5 and 6 are 1/3, 2/3 and 3/3, rounded to 33, 67 and 100.
TEST(SetupPage, TheStepperListsTheStepsOfTheRunWithItsProgress) {
  struct Case {
    State state;
    std::string target;
    std::vector<std::string> rows;
    std::string progress;  // aria-valuenow of the bar, in percent
    std::string title;
  };
  const std::vector<Case> cases = {
      {State::fresh, "/setup?step=2", {"2", "3", "4", "5", "6"}, "20", "Első beállítás"},
      {State::password, "/setup?step=4", {"2", "3", "4", "5", "6"}, "60", "Első beállítás"},
      {State::new_year, "/setup?step=4", {"2", "4", "5", "6"}, "33", "Beállító varázsló"},
      {State::new_year, "/setup?step=5", {"2", "4", "5", "6"}, "67", "Beállító varázsló"},
      {State::new_year, "/setup?step=6", {"2", "4", "5", "6"}, "100", "Beállító varázsló"},
  };
  for (const Case& c : cases) {
    TestApp app;
    TestClient browser = client_in(app, c.state);
    const Reply page = browser.get(c.target);
    // A redirect has no stepper to read, so the remaining checks would be meaningless. The
    // assertion ends the whole test here, leaving later cases unrun.
    ASSERT_EQ(page.status, 200) << c.target;
    EXPECT_EQ(stepper_rows(page.body), c.rows) << c.target;
    EXPECT_TRUE(page.contains("aria-valuenow=\"" + c.progress + "\"")) << c.target;
    EXPECT_TRUE(page.contains("<title>" + c.title)) << c.target;
  }
}

TEST(SetupPage, ARestartedSetupIsTitledAsTheWizard) {
  TestApp app;
  TestClient browser = client_in(app, State::password);
  // The flag is the only difference from the password case in the stepper test, where the same
  // step is titled "Első beállítás". The title therefore follows setup_rerun and not the progress
  // of the installation.
  app.set_setting("setup_rerun", "true");
  EXPECT_TRUE(browser.get("/setup?step=4").contains("<title>Beállító varázsló"));
}

// Step 2 shows one of two forms, chosen by privacy_accepted: the acceptance form before, the
// institution form after. The flag governs what is displayed; the institution post itself goes
// through without it, as the tests below that post directly show.
TEST(SetupPrivacy, AcceptingRecordsTheFlagAndOpensTheInstitutionForm) {
  TestApp app;
  TestClient browser = app.client();
  const Reply before = browser.get("/setup?step=2");
  EXPECT_TRUE(before.contains("action=\"/setup/privacy\""));
  EXPECT_FALSE(before.contains("action=\"/setup/institution\""));

  EXPECT_EQ(summary(browser.post_form("/setup/privacy")), "303 /setup?step=2");
  EXPECT_EQ(setting(app, "privacy_accepted"), "true");
  const Reply after = browser.get("/setup?step=2");
  EXPECT_TRUE(after.contains("action=\"/setup/institution\""));
  EXPECT_FALSE(after.contains("action=\"/setup/privacy\""));
}

Fields institution_form(const std::vector<std::string>& codes = {"001"},
                        const std::string& headquarters = "0") {
  // The name and the identifier are padded with spaces on purpose, so that a successful save also
  // proves trimming: "  Minta Gimnázium " has to be stored as "Minta Gimnázium". site_headquarters
  // is a zero-based index into the repeated site fields, so "1" means the second site.
  Fields form = {{"institution_type", "Gimnázium"}, {"institution_name", "  Minta Gimnázium "},
                 {"om_identifier", " 123456 "},     {"school_year", "2026/2027"},
                 {"postal_code", "1011"},           {"city", "Budapest"},
                 {"address", "Fő utca 1."},         {"county", "Pest"},
                 {"phone", "+36 1 234 5678"},       {"email", "titkarsag@minta.hu"},
                 {"website", "minta.hu"},           {"site_headquarters", headquarters}};
  // Each site is a pair of repeated fields matched by their order in the form, so a code and its
  // short name are added together. An empty list adds neither, which is how the case without a
  // site is made.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    form.emplace_back("site_code", codes[i]);
    form.emplace_back("site_short_name", "Hely " + std::to_string(i + 1));
  }
  return form;
}

// Works on its own copy, so the caller's form stays untouched and calls can be nested to change
// several fields. It replaces the value of every field with that name, which for site_code would
// mean all sites at once, and it adds nothing when the name is absent.
Fields with(Fields form, const std::string& key, const std::string& value) {
  for (auto& [name, v] : form)
    if (name == key) v = value;
  return form;
}

// Index "1" marks the second code, 002, as headquarters, and three results follow from it: that
// site is listed first, it receives the form's address while the other site has no postal code,
// and its code becomes the site_identifier setting.
TEST(SetupInstitution, CreatesTheYearItsSitesAndTheSettingsInOneStep) {
  TestApp app;
  TestClient browser = app.client();
  // An old message is planted so that the empty setup_last_message expected below shows a real
  // clearing by the successful step and not just a value that was never set.
  app.set_setting("setup_last_message", "egy korábbi hiba");
  EXPECT_EQ(summary(browser.post_form("/setup/institution", institution_form({"001", "002"}, "1"))),
            "303 /setup?step=3");

  Session session = app.db();
  const auto year = selected_school_year_workspace(session);
  ASSERT_TRUE(year);
  EXPECT_EQ(year->school_year, "2026/2027");
  EXPECT_EQ(year->institution_name, "Minta Gimnázium");
  const std::vector<InstitutionSite> sites = list_sites(session, year->id);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].site_code, "002");
  EXPECT_TRUE(sites[0].is_headquarters);
  EXPECT_EQ(sites[0].postal_code, "1011");
  EXPECT_FALSE(sites[1].is_headquarters);
  EXPECT_EQ(sites[1].postal_code, std::nullopt);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"institution_type", "Gimnázium"},
      {"institution_name", "Minta Gimnázium"},
      {"om_identifier", "123456"},
      {"school_year", "2026/2027"},
      {"site_identifier", "002"},
      {"postal_code", "1011"},
      {"city", "Budapest"},
      {"address", "Fő utca 1."},
      {"county", "Pest"},
      {"phone", "+36 1 234 5678"},
      {"email", "titkarsag@minta.hu"},
      {"website", "minta.hu"},
      {"setup_last_message", ""},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(get_setting(session, key), value) << key;
  // Success empties the global message but leaves no entry under the new year; the fallback makes
  // an absent entry distinguishable from an empty one.
  EXPECT_EQ(get_school_year_setting(session, "setup_last_message", "<unset>"), "<unset>");
}

// The code travels in the redirect address as institution_error, while the message is stored and
// shown on the page. Both are compared literally, so changing the wording or a code in the
// application means changing it here too.
struct RefusalCase {
  std::string name;
  Fields form;
  std::string code;
  std::string message;
  std::string marks = "";  // the fields the address names for the form to mark, and the year typed
};

// Each form starts from the valid one and breaks a single rule. "STRASSE" and "straße" both fold
// to "strasse", which a letter-by-letter lowering would miss. With two sites the valid indexes are
// 0 and 1, so "2" is just outside, and 65 characters is one over the limit of 64. A typed but
// wrong year is sent back as given_year with its slash written %2F; a blank one sends back
// nothing.
std::vector<RefusalCase> refusal_cases() {
  return {
      {"codes differing only in letter case", institution_form({"ABC01", "abc01"}), "site_code_duplicate",
       "Ez a feladatellátásihely-azonosító már szerepel a listában."},
      {"codes equal after full case folding", institution_form({"STRASSE", "straße"}), "site_code_duplicate",
       "Ez a feladatellátásihely-azonosító már szerepel a listában."},
      {"a label whose years do not follow", with(institution_form(), "school_year", "2027/2029"),
       "institution_data_invalid", "Töltse ki a kötelező intézményi adatokat a folytatáshoz.",
       "&invalid=school_year&given_year=2027%2F2029"},
      {"an empty school year", with(institution_form(), "school_year", "  "), "institution_data_invalid",
       "Töltse ki a kötelező intézményi adatokat a folytatáshoz.", "&invalid=school_year"},
      {"a blank institution name", with(institution_form(), "institution_name", " "),
       "institution_data_invalid", "Töltse ki a kötelező intézményi adatokat a folytatáshoz.",
       "&invalid=institution_name"},
      {"no site", institution_form({}), "site_required", "Adj meg legalább egy feladatellátási helyet."},
      {"two sites without a headquarters", institution_form({"001", "002"}, ""), "headquarters_required",
       "Jelöld ki az intézmény székhelyét."},
      {"a headquarters index outside the list", institution_form({"001", "002"}, "2"),
       "headquarters_required", "Jelöld ki az intézmény székhelyét."},
      {"a code of 65 characters", institution_form({std::string(65, 'x')}), "site_code_too_long",
       "A feladatellátási hely azonosítója legfeljebb 64 karakter lehet."},
      {"an empty code", institution_form({"001", " "}), "site_code_required",
       "A feladatellátási hely azonosítója kötelező."},
  };
}

TEST(SetupInstitution, ARefusalCreatesNothingAndStoresItsMessage) {
  for (const RefusalCase& c : refusal_cases()) {
    // A fresh application for each case keeps the zero counts meaningful and prevents one
    // refusal's stored message from satisfying the next case.
    TestApp app;
    TestClient browser = app.client();
    EXPECT_EQ(summary(browser.post_form("/setup/institution", c.form)),
              "303 /setup?step=2&institution_error=" + c.code + c.marks)
        << c.name;
    EXPECT_EQ(count_rows(app, "school_year_workspaces"), 0) << c.name;
    EXPECT_EQ(count_rows(app, "institution_sites"), 0) << c.name;
    // The name reads as empty and not as missing, so the key is present with an empty value even
    // when no institution has been saved. The selected year's key, by contrast, must not exist at
    // all.
    EXPECT_EQ(setting(app, "institution_name"), "") << c.name;
    EXPECT_EQ(setting(app, "selected_school_year_workspace_id"), "<missing>") << c.name;
    EXPECT_EQ(setting(app, "setup_last_message"), c.message) << c.name;
    // The address here carries no error parameter, so the text can come only from the stored
    // message. It is shown although the privacy notice has not been accepted in this test.
    EXPECT_TRUE(browser.get("/setup?step=2").contains(c.message)) << c.name;
  }
}

// The settings are written after the year and its sites: a trigger makes the write of `county` fail.
void fail_county_writes(TestApp& app) {
  Session session = app.db();
  // A setting may be written as a new row or as a change to an existing one, so both need a
  // trigger. RAISE(ABORT) undoes only the failing statement and leaves earlier changes of the
  // transaction in place; the year and its sites disappear only if the application rolls the whole
  // transaction back, which is what the callers check.
  for (const char* when : {"INSERT", "UPDATE"}) {
    session.execute_unscoped_sql(std::string("CREATE TRIGGER refuse_county_") + when + " BEFORE " + when +
                                 " ON app_settings WHEN NEW.key = 'county' BEGIN SELECT RAISE(ABORT, "
                                 "'injected failure'); END");
  }
  // Until this commit the triggers would exist for this session alone, and the requests that are
  // meant to fail would not meet them.
  session.commit();
}

// The user gets this general text in place of the database's own error, so "injected failure" must
// not turn up as the stored message.
constexpr std::string_view kTechnicalFailure =
    "Az intézményi adatok mentése technikai hiba miatt nem sikerült. Kérjük, próbálja újra.";

// The refusal's message stays the one for every required field; the form marks the field that holds the
// wrong value and says what it needs, the school year showing the label as typed.
TEST(SetupInstitution, ARefusedRequiredFieldIsMarkedWithTheFormItNeeds) {
  // The example in the hint is built from the first year typed: 2025/2027 suggests 2025/2026, and
  // 2031/2030 suggests 2031/2032. Text without a year, such as "tavaly", leaves nothing to build
  // on and gets 2026/2027.
  struct Case {
    std::string name;
    Fields form;
    std::vector<std::string> marked;
    std::vector<std::string> lines;
    std::string shown_year;  // the school-year field's value on the page
  };
  const Case cases[] = {
      {"years that do not follow",
       with(institution_form(), "school_year", "2025/2027"),
       {"school_year"},
       {"A tanév két egymást követő év perjellel elválasztva, például 2025/2026."},
       "2025/2027"},
      {"no year at all",
       with(institution_form(), "school_year", "tavaly"),
       {"school_year"},
       {"A tanév két egymást követő év perjellel elválasztva, például 2026/2027."},
       "tavaly"},
      {"a blank name and a wrong year",
       with(with(institution_form(), "institution_name", ""), "school_year", "2031/2030"),
       {"institution_name", "school_year"},
       {"Adja meg az intézmény nevét.",
        "A tanév két egymást követő év perjellel elválasztva, például 2031/2032."},
       "2031/2030"},
  };
  for (const Case& c : cases) {
    TestApp app;
    TestClient browser = app.client();
    // Without this acceptance step 2 would show the privacy form, and there would be no
    // institution fields to find the marks on.
    ASSERT_EQ(summary(browser.post_form("/setup/privacy")), "303 /setup?step=2");
    const Reply refused = browser.post_form("/setup/institution", c.form);
    ASSERT_EQ(refused.status, 303) << c.name;
    // The redirect's own address has to be followed, because the names of the wrong fields and the
    // year as typed travel in its query. A plain /setup?step=2 would show the message without
    // them.
    const std::string page = browser.get(refused.location()).body;
    EXPECT_NE(page.find("Töltse ki a kötelező intézményi adatokat a folytatáshoz."), std::string::npos)
        << c.name;
    for (const std::string field : {"institution_name", "school_year"}) {
      // Both fields are looked up in every case and compared with the expected list, so a mark on
      // a correct field fails the test just as a missing mark on a wrong one does.
      const bool marked = std::find(c.marked.begin(), c.marked.end(), field) != c.marked.end();
      EXPECT_EQ(
          page.find("aria-invalid=\"true\" aria-describedby=\"" + field + "-error\"") != std::string::npos,
          marked)
          << c.name << ": " << field;
    }
    for (const std::string& line : c.lines)
      EXPECT_NE(page.find(line), std::string::npos) << c.name << ": " << line;
    // The wrong label stays in the field for the user to correct. The match spans several
    // attributes, so their order in the template is part of what is expected.
    EXPECT_NE(page.find("name=\"school_year\" list=\"school-year-options\" value=\"" + c.shown_year + "\""),
              std::string::npos)
        << c.name;
  }
}

// A name typed or pasted decomposed is kept composed, as every other text that enters.
TEST(SetupInstitution, TheFormsTextsAreStoredComposed) {
  TestApp app;
  TestClient browser = app.client();
  ASSERT_EQ(summary(browser.post_form("/setup/institution", with(with(institution_form(), "institution_name",
                                                                      "Pe\u0301csi Gimna\u0301zium"),
                                                                 "city", "Pe\u0301cs"))),
            "303 /setup?step=3");
  EXPECT_EQ(setting(app, "institution_name"), "Pécsi Gimnázium");
  EXPECT_EQ(setting(app, "city"), "Pécs");
}

// The trigger stops the step late, when the year and both sites have already been written. Empty
// tables afterwards prove the rollback, and the message that is nevertheless stored has to be
// written outside the transaction that was undone, or it would vanish with it.
TEST(SetupInstitution, AFailureAfterTheYearWasCreatedUndoesTheWholeStep) {
  TestApp app;
  fail_county_writes(app);
  TestClient browser = app.client();
  EXPECT_EQ(summary(browser.post_form("/setup/institution", institution_form({"001", "002"}))),
            "303 /setup?step=2&institution_error=institution_save_failed");
  EXPECT_EQ(count_rows(app, "school_year_workspaces"), 0);
  EXPECT_EQ(count_rows(app, "institution_sites"), 0);
  EXPECT_EQ(setting(app, "institution_name"), "");
  EXPECT_EQ(setting(app, "site_identifier"), "<missing>");
  EXPECT_EQ(setting(app, "selected_school_year_workspace_id"), "<missing>");
  EXPECT_EQ(setting(app, "setup_last_message"), kTechnicalFailure);
}

TEST(SetupInstitution, AFailedNewYearLeavesTheEarlierYearSelectedWithTheMessage) {
  TestApp app;
  TestClient browser = app.client();
  // The first year has to be saved before the triggers are installed, since the same county write
  // would otherwise make this step fail too.
  ASSERT_EQ(summary(browser.post_form("/setup/institution",
                                      with(institution_form({"001"}), "school_year", "2025/2026"))),
            "303 /setup?step=3");
  const std::int64_t sites_before = count_rows(app, "institution_sites");
  fail_county_writes(app);

  // The form carries the label 2026/2027, so the step begins a second year. The county is the same
  // as before, yet the write still fails, because the triggers look at the key and not at whether
  // the value changes.
  EXPECT_EQ(summary(browser.post_form("/setup/institution", institution_form({"001"}))),
            "303 /setup?step=2&institution_error=institution_save_failed");
  EXPECT_EQ(count_rows(app, "school_year_workspaces"), 1);
  EXPECT_EQ(count_rows(app, "institution_sites"), sites_before);
  Session session = app.db();
  const auto year = selected_school_year_workspace(session);
  ASSERT_TRUE(year);
  // Creating a year also selects it, so the selection has to be rolled back along with the rows;
  // otherwise it would point to a year that no longer exists.
  EXPECT_EQ(year->school_year, "2025/2026");
  // The message is kept in two places, under the year that is selected again after the rollback
  // and globally.
  EXPECT_EQ(get_school_year_setting(session, "setup_last_message"), kTechnicalFailure);
  EXPECT_EQ(get_setting(session, "setup_last_message"), kTechnicalFailure);
}

TEST(SetupInstitution, ARefusalAfterAYearExistsKeepsTheYearAndItsSitesAsTheyWere) {
  TestApp app;
  TestClient browser = app.client();
  ASSERT_EQ(summary(browser.post_form("/setup/institution", institution_form({"001"}))), "303 /setup?step=3");
  const std::int64_t sites_before = count_rows(app, "institution_sites");

  // The new name is valid by itself and only the codes A1 and a1 collide. That the old name
  // survives shows the step does not save the good fields and skip the bad ones.
  EXPECT_EQ(summary(browser.post_form("/setup/institution",
                                      with(institution_form({"A1", "a1"}), "institution_name", "Más Név"))),
            "303 /setup?step=2&institution_error=site_code_duplicate");
  Session session = app.db();
  const auto year = selected_school_year_workspace(session);
  ASSERT_TRUE(year);
  EXPECT_EQ(year->institution_name, "Minta Gimnázium");
  EXPECT_EQ(count_rows(app, "school_year_workspaces"), 1);
  EXPECT_EQ(count_rows(app, "institution_sites"), sites_before);
  EXPECT_EQ(list_sites(session, year->id).at(0).site_code, "001");
  EXPECT_EQ(get_setting(session, "institution_name"), "Minta Gimnázium");
  // The message lives under the year that is still selected, and globally.
  EXPECT_EQ(get_school_year_setting(session, "setup_last_message"),
            "Ez a feladatellátásihely-azonosító már szerepel a listában.");
  EXPECT_EQ(get_setting(session, "setup_last_message"),
            "Ez a feladatellátásihely-azonosító már szerepel a listában.");
}

// Three posts for one label: a success, a refusal and another success. The last must find the
// existing year and not add a second one, and it must remove the message the refusal left.
TEST(SetupInstitution, ASecondStepForTheSameLabelReusesTheYearAndClearsTheEarlierFailure) {
  TestApp app;
  TestClient browser = app.client();
  ASSERT_EQ(summary(browser.post_form("/setup/institution", institution_form({"001", "002"}, "0"))),
            "303 /setup?step=3");
  ASSERT_EQ(summary(browser.post_form("/setup/institution", institution_form({"X", "x"}))),
            "303 /setup?step=2&institution_error=site_code_duplicate");
  ASSERT_TRUE(browser.get("/setup?step=2").contains("data-testid=\"setup-message\""));

  // The form's list replaces the year's sites and is not merged into them: 001 and 002 are gone
  // and 010 alone remains. It is headquarters because the form's default index is 0.
  EXPECT_EQ(summary(browser.post_form("/setup/institution", institution_form({"010"}))), "303 /setup?step=3");
  EXPECT_EQ(count_rows(app, "school_year_workspaces"), 1);
  Session session = app.db();
  const auto year = selected_school_year_workspace(session);
  ASSERT_TRUE(year);
  const std::vector<InstitutionSite> sites = list_sites(session, year->id);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].site_code, "010");
  EXPECT_TRUE(sites[0].is_headquarters);
  EXPECT_EQ(get_school_year_setting(session, "setup_last_message"), "");
  EXPECT_EQ(get_setting(session, "setup_last_message"), "");
  EXPECT_FALSE(browser.get("/setup?step=2").contains("data-testid=\"setup-message\""));
}

// An absent field is not the same as a blank one. A blank school year reaches the step and comes
// back as a redirect with a stored message; an absent one is answered with 422 before the step
// runs, which the "<missing>" message confirms.
TEST(SetupInstitution, AFormWithoutARequiredFieldNeverReachesTheStep) {
  for (const std::string missing : {"institution_type", "school_year"}) {
    TestApp app;
    Fields form;
    for (const auto& field : institution_form())
      if (field.first != missing) form.push_back(field);
    EXPECT_EQ(app.client().post_form("/setup/institution", form).status, 422) << missing;
    EXPECT_EQ(count_rows(app, "school_year_workspaces"), 0) << missing;
    EXPECT_EQ(setting(app, "setup_last_message"), "<missing>") << missing;
  }
}

TEST(SetupInstitution, TheFormIsFilledFromTheStoredDataAndTheYearsSites) {
  TestApp app;
  TestClient browser = app.client();
  app.set_setting("privacy_accepted", "true");
  // While there is no year and so no list of sites, the stored site_identifier fills the first
  // code field. Once the step has saved sites, the year's own list is shown in its place.
  app.set_setting("site_identifier", "777");
  const Reply empty = browser.get("/setup?step=2");
  EXPECT_TRUE(empty.contains("name=\"site_code\" value=\"777\""));
  EXPECT_TRUE(empty.contains("<option value=\"2026/2027\">"));

  ASSERT_EQ(summary(browser.post_form("/setup/institution", institution_form({"001", "002"}, "1"))),
            "303 /setup?step=3");
  const Reply filled = browser.get("/setup?step=2");
  EXPECT_TRUE(filled.contains("name=\"site_code\" value=\"002\""));
  EXPECT_TRUE(filled.contains("name=\"site_code\" value=\"001\""));
  EXPECT_TRUE(filled.contains("value=\"Minta Gimnázium\""));
  EXPECT_TRUE(filled.contains("<option value=\"Gimnázium\" selected>"));
}

// "abc" breaks the rule of at least 8 characters; the second pair satisfies that rule and fails
// only because the two differ. The message travels form-encoded in the address: a space becomes
// "+", and "ó" becomes its two UTF-8 bytes, %C3%B3. The last request checks that the page decodes
// it back.
TEST(SetupPassword, ARuleViolationReturnsToTheStepWithTheFormEncodedMessage) {
  TestApp app;
  TestClient browser = client_in(app, State::year_only);
  EXPECT_EQ(
      summary(browser.post_form("/setup/password", {{"password", "abc"}, {"confirmation", "abc"}})),
      "303 /setup?step=3&password_error=A+jelsz%C3%B3nak+legal%C3%A1bb+8+karakterb%C5%91l+kell+%C3%A1llnia.");
  EXPECT_EQ(summary(browser.post_form("/setup/password",
                                      {{"password", "Jelszo123"}, {"confirmation", "Jelszo124"}})),
            "303 /setup?step=3&password_error=A+k%C3%A9t+jelsz%C3%B3+nem+egyezik.");
  Session session = app.db();
  EXPECT_FALSE(password_is_configured(session));
  // A failed attempt must not open a session, since the onboarding cookie is the reward for a
  // stored password.
  EXPECT_EQ(browser.cookie("dorvas_session"), std::nullopt);
  EXPECT_TRUE(browser.get("/setup?step=3&password_error=A+k%C3%A9t+jelsz%C3%B3+nem+egyezik.")
                  .contains("A két jelszó nem egyezik."));
}

TEST(SetupPassword, BeforeASchoolYearTheStepIsGated) {
  TestApp app;
  TestClient browser = app.client();
  // The password itself is acceptable, so the redirect can be due only to the missing school year.
  // The order matters for safety of the flow: nothing may be stored before the gate has been
  // checked.
  EXPECT_EQ(summary(browser.post_form("/setup/password",
                                      {{"password", "Jelszo123"}, {"confirmation", "Jelszo123"}})),
            "303 /setup?step=2&gate=previous-step-required");
  Session session = app.db();
  EXPECT_FALSE(password_is_configured(session));
}

TEST(SetupPassword, SettingThePasswordOpensAnOnboardingSessionForTheRestOfTheSetup) {
  TestApp app;
  TestClient browser = client_in(app, State::year_only);
  const Reply answer =
      browser.post_form("/setup/password", {{"password", "Jelszo123"}, {"confirmation", "Jelszo123"}});
  EXPECT_EQ(summary(answer), "303 /setup?step=4");
  const std::optional<std::string> token = browser.cookie("dorvas_session");
  ASSERT_TRUE(token);
  // The session is of the onboarding kind and names no user. It opens the remaining setup steps
  // but not the application, which is why /dashboard below still answers with the login page.
  EXPECT_EQ(app.app().sessions().identity(*token), (SessionIdentity{SessionKind::onboarding, std::nullopt}));
  {
    Session session = app.db();
    EXPECT_TRUE(verify_password(session, "Jelszo123"));
  }
  EXPECT_EQ(summary(browser.get("/setup?step=4")), "200");
  EXPECT_EQ(summary(browser.get("/dashboard")), "303 /login");

  // A second post finds the password and passes on; the session stays.
  EXPECT_EQ(summary(browser.post_form("/setup/password", {{"password", "x"}, {"confirmation", "y"}})),
            "303 /setup?step=4");
  // The same token proves that the second post neither replaced the session nor ended it, even
  // though its two values differ and are too short.
  EXPECT_EQ(browser.cookie("dorvas_session"), token);
}

// Without a selected year the form's label is trimmed and stored. With one, the form's 2030/2031
// is ignored and the selected year's 2026/2027 is written, so the setting cannot drift from the
// year in use.
TEST(SetupYear, TheLabelIsTheSelectedYearsOrElseTheTrimmedFormValue) {
  struct Case {
    bool year_selected;
    std::string given;
    std::string stored;
  };
  for (const Case& c :
       std::vector<Case>{{false, " 2027/2028 ", "2027/2028"}, {true, "2030/2031", "2026/2027"}}) {
    TestApp app;
    TestClient browser = app.client();
    if (c.year_selected) {
      app.add_school_year("2026/2027", false);
      // The setting is blanked after the year is added, so that finding 2026/2027 afterwards
      // proves this request wrote it.
      app.set_setting("school_year", "");
    }
    EXPECT_EQ(summary(browser.post_form("/setup/year", {{"school_year", c.given}})), "303 /setup?step=4");
    EXPECT_EQ(setting(app, "school_year"), c.stored) << c.given;
  }
  TestApp app;
  EXPECT_EQ(app.client().post_form("/setup/year", {}).status, 422);
}

// The two states lack both imports and the employee import alone. The answer leads to step 6
// without a gate mark; the ladder then sends the user on to the import that is still open. Neither
// the global nor the year's completion flag may move, and the session has to survive so the setup
// can go on.
TEST(SetupCompletion, BeforeBothImportsNothingChanges) {
  for (const State state : {State::password, State::student_imported}) {
    TestApp app;
    TestClient browser = client_in(app, state);
    const std::optional<std::string> token = browser.cookie("dorvas_session");
    EXPECT_EQ(summary(browser.post_form("/setup/enter")), "303 /setup?step=6");
    Session session = app.db();
    EXPECT_EQ(get_setting(session, "setup_completed"), "false");
    EXPECT_FALSE(selected_school_year_workspace(session)->setup_completed);
    EXPECT_EQ(browser.cookie("dorvas_session"), token);
    EXPECT_TRUE(app.app().sessions().identity(token).has_value());
  }
}

TEST(SetupCompletion, AFirstRunEndsAtTheLoginWithTheSessionGone) {
  TestApp app;
  TestClient browser = client_in(app, State::both_imported);
  app.set_setting("setup_rerun", "true");
  // The token is copied before the post, because the answer removes the cookie from the client and
  // the later checks still need its value.
  const std::string token = *browser.cookie("dorvas_session");

  const Reply answer = browser.post_form("/setup/enter");
  EXPECT_EQ(summary(answer), "303 /login");
  ASSERT_EQ(answer.headers_named("Set-Cookie").size(), 1u);
  // Max-Age=0 tells the browser to drop the cookie at once. That alone would leave the token
  // usable by anyone still holding it, so the next check makes sure the server has forgotten the
  // session as well.
  EXPECT_NE(answer.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(app.app().sessions().identity(token), std::nullopt);
  EXPECT_EQ(setting(app, "setup_completed"), "true");
  EXPECT_EQ(setting(app, "setup_rerun"), "false");
  {
    Session session = app.db();
    EXPECT_TRUE(selected_school_year_workspace(session)->setup_completed);
  }

  // The old cookie no longer opens the setup workflow.
  TestClient stale = app.client();
  stale.set_cookie("dorvas_session", token);
  EXPECT_EQ(summary(stale.get("/setup?step=6")), "303 /login");
}

// The client was already logged in when this run began, so completion leaves its session alone: no
// cookie is sent and the token stays valid. The dashboard opens afterwards because the selected
// year is now complete as well.
TEST(SetupCompletion, ANewYearRunEndsOnTheDashboardStillLoggedIn) {
  TestApp app;
  TestClient browser = client_in(app, State::new_year);
  add_successful_import(app, "student");
  add_successful_import(app, "employee");
  const std::string token = *browser.cookie("dorvas_session");

  const Reply answer = browser.post_form("/setup/enter");
  EXPECT_EQ(summary(answer), "303 /dashboard");
  EXPECT_TRUE(answer.headers_named("Set-Cookie").empty());
  EXPECT_TRUE(app.app().sessions().identity(token).has_value());
  Session session = app.db();
  EXPECT_TRUE(selected_school_year_workspace(session)->setup_completed);
  EXPECT_EQ(summary(browser.get("/dashboard")), "200");
}

TEST(SetupCompletion, ImportsWithoutTheYearsImportFlagsAreRefusedByTheYearsCheck) {
  TestApp app;
  TestClient browser = client_in(app, State::both_imported);
  {
    Session session = app.db();
    const auto year = selected_school_year_workspace(session);
    // The batches and their source records stay in place and only this flag is cleared. The
    // request therefore gets past the check on the imports and is stopped by the year's own check,
    // which answers with a different address, /settings.
    session.update_row(require_table("school_year_workspaces"), year->id, {{"kped_import_completed", false}});
    session.commit();
  }
  EXPECT_EQ(summary(browser.post_form("/setup/enter")),
            "303 /settings?workspace_error=WORKSPACE_SETUP_INCOMPLETE");
  // The refusal must also leave the installation as unfinished; a global flag set before the
  // year's check, and not undone, would show here.
  EXPECT_EQ(setting(app, "setup_completed"), "false");
}

// A KIR student export with every column of the registry's map and one pupil.
std::filesystem::path write_student_export(const std::filesystem::path& folder) {
  std::vector<Value> headers;
  std::vector<Value> pupil;
  // Header and value are added in the same pass, so every value stands under its own column
  // whatever the order of the map, and a column added to the map is covered without changing this
  // function.
  for (const KirColumn& column : STUDENT_COLUMN_MAP) {
    headers.emplace_back(std::string(column.header));
    // The name is tested before the kind, so that it gets a recognisable value the preview can be
    // searched for. The other columns receive a filler that suits their kind: "Nem" for yes/no, a
    // dotted date, and eleven digits for the rest.
    if (column.field == "full_name") {
      pupil.emplace_back(std::string("Próba Panna"));
    } else if (column.kind == ValueKind::yes_no) {
      pupil.emplace_back(std::string("Nem"));
    } else if (column.kind == ValueKind::date) {
      pupil.emplace_back(std::string("2015.03.04"));
    } else {
      pupil.emplace_back(std::string("72345678901"));
    }
  }
  const std::filesystem::path path = folder / "tanulok.xlsx";
  testing::write_xlsx(path, {{"Tanulók", {headers, pupil}}});
  return path;
}

TEST(SetupImportStep, ThePendingUploadIsPreviewedOnlyWhileItsFileExists) {
  TestApp app;
  TestClient browser = client_in(app, State::password);
  const std::filesystem::path uploads = app.app_data_dir() / "uploads-for-test";
  std::filesystem::create_directories(uploads);
  const std::filesystem::path good = write_student_export(uploads);
  const std::filesystem::path broken = uploads / "serult.xlsx";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete before a request reads it. Its name ends in .xlsx while its content is plain text,
  // which makes the reader fail and not the lookup.
  std::ofstream(broken) << "not a workbook";

  struct Case {
    std::string pending;
    bool shows_preview;
    std::string failure;  // the wizard message shown instead, "" for none
  };
  // A missing file and an unreadable one are treated differently. The path to torolt.xlsx is never
  // created and simply gives no preview, without a message; the broken workbook exists and is
  // reported.
  const std::vector<Case> cases = {
      {good.string(), true, ""},
      {(uploads / "torolt.xlsx").string(), false, ""},
      {broken.string(), false, "Az Excel-fájl nem olvasható vagy sérült."},
  };
  for (const Case& c : cases) {
    {
      Session session = app.db();
      // The path is stored under the selected year, because with a year selected the wizard does
      // not fall back to the global value.
      set_school_year_setting(session, "pending_student_path", c.pending);
    }
    const Reply page = browser.get("/setup?step=4&preview=student");
    ASSERT_EQ(page.status, 200) << c.pending;
    // The name comes from the stored path and not from the file, so it is shown in all three
    // cases, as is the import button checked at the end.
    EXPECT_TRUE(page.contains(std::filesystem::path(c.pending).filename().string())) << c.pending;
    EXPECT_EQ(page.contains("Próba Panna"), c.shows_preview) << c.pending;
    EXPECT_EQ(page.contains("data-testid=\"setup-message\""), !c.failure.empty()) << c.pending;
    if (!c.failure.empty()) {
      EXPECT_TRUE(page.contains(c.failure)) << c.pending;
    }
    EXPECT_TRUE(page.contains("action=\"/imports/student/import\"")) << c.pending;
  }
}

TEST(SetupImportStep, TheStepsPostToTheImportCentreInSetupMode) {
  TestApp app;
  // The student import has to be done already, or step 5 would be gated and the second half could
  // not be read. Step 4 stays open after its import, so both pages can be checked in one state.
  TestClient browser = client_in(app, State::student_imported);
  const Reply student = browser.get("/setup?step=4");
  EXPECT_TRUE(student.contains("action=\"/uploads/student\""));
  EXPECT_TRUE(student.contains("href=\"/setup?step=5\""));
  const Reply employee = browser.get("/setup?step=5");
  EXPECT_TRUE(employee.contains("action=\"/uploads/employee\""));
  EXPECT_TRUE(employee.contains("name=\"return_to\" value=\"setup\""));
  EXPECT_FALSE(employee.contains("action=\"/imports/employee/import\""));  // nothing uploaded yet
}

TEST(SetupImportStep, TheNextStepSaysOnceWhatTheImportLoadedUnderTheChosenFileName) {
  TestApp app;
  TestClient browser = client_in(app, State::password);
  // The workbook holds three pupils, which is where the "3 rekord" in the result comes from. The
  // uploaded name contains a space and an accent, and it has to reach both the preview and the
  // result exactly as chosen.
  const std::string workbook = testing::kir_export(KirKind::student, 3);
  ASSERT_EQ(testing::summary(browser.post_multipart("/uploads/student", {{"return_to", "setup"}},
                                                    {{"file", "KIR tanulók.xlsx", workbook}})),
            "303 /setup?step=4&preview=student");
  const Reply preview = browser.get("/setup?step=4&preview=student");
  EXPECT_TRUE(preview.contains("<span class=\"setup-filename\">KIR tanulók.xlsx</span>")) << preview.body;
  ASSERT_EQ(testing::summary(browser.post_form("/imports/student/import", {{"return_to", "setup"}})),
            "303 /setup?step=5");

  // Showing this page uses up the result, so the answer is kept and both texts are looked up in
  // it. A second request for the same step, as below, no longer carries the result.
  const Reply next = browser.get("/setup?step=5");
  ASSERT_EQ(next.status, 200);
  EXPECT_TRUE(next.contains("KIR tanulói export: az import elkészült")) << next.body;
  EXPECT_TRUE(next.contains("<p>KIR tanulók.xlsx: 3 rekord betöltve (")) << next.body;
  EXPECT_FALSE(browser.get("/setup?step=5").contains("data-import-result")) << "shown once";
}

TEST(SetupPage, TheNewYearsWizardOffersTheWayBackToThePreviousYear) {
  TestApp app;
  TestClient browser = client_in(app, State::new_year);
  const Reply page = browser.get("/setup?step=4&new_year=1");
  ASSERT_EQ(page.status, 200);
  std::int64_t previous = 0;
  {
    Session session = app.db();
    // The year's id is looked up by its label, so the test does not depend on how ids are
    // assigned. The 0 set above stands for "not found" and is ruled out before the id goes into an
    // address.
    for (const SchoolYearWorkspaceSummary& row : school_year_workspace_summary_rows(session))
      if (row.workspace.school_year == "2025/2026") previous = row.workspace.id;
  }
  ASSERT_NE(previous, 0);
  EXPECT_TRUE(page.contains("action=\"/school-years/" + std::to_string(previous) + "/select\"")) << page.body;
  EXPECT_TRUE(page.contains("Vissza a(z) 2025/2026 tanévhez"));
  // The offered way back is also taken: choosing the earlier, finished year leads out of the
  // wizard to the dashboard, with the switch noted in the address.
  EXPECT_EQ(testing::summary(browser.post_form("/school-years/" + std::to_string(previous) + "/select",
                                               {{"return_to", "/dashboard"}})),
            "303 /dashboard?school_year_switched=1");
  // A first run has no year to go back to.
  TestApp first;
  TestClient newcomer = client_in(first, State::password);
  EXPECT_FALSE(newcomer.get("/setup?step=4").contains("setup-back-year"));
}

// Setup is needed when the installation is not completed, or when a year is selected and that year
// is not. It counts as a new-year run only in the second case with a completed installation. So
// "completed with an unfinished year" gives true and true, while a restarted setup over a finished
// year gives true and false.
TEST(SetupState, SetupIsNeededUntilTheInstallationAndTheSelectedYearAreComplete) {
  struct Case {
    std::string name;
    bool globally_completed;
    std::optional<bool> selected_year_completed;  // none: no school year
    bool require_setup;
    bool new_year;
  };
  const std::vector<Case> cases = {
      {"a fresh installation", false, std::nullopt, true, false},
      {"a restarted setup over a finished year", false, true, true, false},
      {"completed, no year selected", true, std::nullopt, false, false},
      {"completed with a finished year", true, true, false, false},
      {"completed with an unfinished year", true, false, true, true},
  };
  for (const Case& c : cases) {
    TestApp app;
    app.set_setup_completed(c.globally_completed);
    // Without a value no year is added at all, which is a case of its own: a completed
    // installation with no selected year does not ask for setup.
    if (c.selected_year_completed) app.add_school_year("2026/2027", *c.selected_year_completed);
    Session session = app.db();
    EXPECT_EQ(_require_setup(session), c.require_setup) << c.name;
    EXPECT_EQ(is_new_year_setup(session), c.new_year) << c.name;
  }
}

TEST(SetupState, WizardSettingsLiveUnderTheSelectedYearAndGlobally) {
  TestApp app;
  {
    Session session = app.db();
    // No year exists yet, so the value is stored and read globally. The pending file's name is the
    // last part of that path.
    _set_setup_setting(session, "pending_student_path", "/tmp/elso/tanulok.xlsx");
    EXPECT_EQ(_get_setup_setting(session, "pending_student_path"), "/tmp/elso/tanulok.xlsx");
    EXPECT_EQ(_pending_import_filename(session, "student"), "tanulok.xlsx");
  }
  app.add_school_year("2026/2027", false);
  Session session = app.db();
  // The year has no value of its own yet: the global one is not consulted.
  EXPECT_EQ(_get_setup_setting(session, "pending_student_path", "<unset>"), "<unset>");
  EXPECT_EQ(_pending_import_filename(session, "student"), "");
  // With a year selected the write goes to both places, while the read uses the year's value. The
  // path names a different file than before, so a stale global value would show up in the checks
  // that follow.
  _set_setup_setting(session, "pending_student_path", "/tmp/masodik/dolgozok.xlsx");
  EXPECT_EQ(get_school_year_setting(session, "pending_student_path"), "/tmp/masodik/dolgozok.xlsx");
  EXPECT_EQ(get_setting(session, "pending_student_path"), "/tmp/masodik/dolgozok.xlsx");
  EXPECT_EQ(_pending_import_filename(session, "student"), "dolgozok.xlsx");
  // These numbers have to agree with the ladder, where step 4 takes the student import and step 5
  // the employee import; kreta_students shares step 5.
  EXPECT_EQ(_setup_step_for_export("student"), 4);
  EXPECT_EQ(_setup_step_for_export("employee"), 5);
  EXPECT_EQ(_setup_step_for_export("kreta_students"), 5);
}

}  // namespace
}  // namespace dorvas
