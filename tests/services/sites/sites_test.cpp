/*
 * Checks the site rules against a temporary SQLite database: code folding, create, update, delete,
 * listing, integrity, the copy into a new school year and the setup wizard's list. A test usually
 * changes data in a session pinned to one year and reads it back through SiteDatabase, which opens
 * a fresh session, so expectations on the stored sites and settings see committed state. Refusals
 * are compared as values: site_refusal_of turns a thrown error into a SiteRefusal. States that the
 * rules would refuse, such as a year without a headquarters, are stored directly with
 * add_raw_site.
 */
#include "app/services/sites/sites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/db/connection.h"
#include "app/db/school_year_workspaces.h"
#include "tests/services/sites/site_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::SiteDatabase;

// What a refused call raised: the code and message, and whether it was a SiteIntegrityError.
struct SiteRefusal {
  std::string code;
  std::string message;
  // An expectation that names just a code and a message leaves this false, and so also asserts
  // that the error was not a SiteIntegrityError.
  bool integrity = false;
  // Compares all three members, so the right code with a wrong message or a wrong error class
  // still fails.
  bool operator==(const SiteRefusal&) const = default;
};

// GoogleTest uses this operator to print a failed comparison. It is found by argument-dependent
// lookup, so it has to stay in the namespace of SiteRefusal.
std::ostream& operator<<(std::ostream& out, const SiteRefusal& refusal) {
  return out << refusal.code << " \"" << refusal.message << "\"" << (refusal.integrity ? " (integrity)" : "");
}

// Handlers are tried from top to bottom, so the one for SiteIntegrityError must stay first to win
// for an error that both would match. An exception that neither handler matches leaves the helper
// and fails the running test.
SiteRefusal site_refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const SiteIntegrityError& error) {
    return {error.code(), error.message(), true};
  } catch (const SiteValidationError& error) {
    return {error.code(), error.message(), false};
  }
  return {"<none>", "", false};
}

// Expected by the create, update and wizard tests alike, each time as a plain validation error
// with the integrity mark false.
const SiteRefusal kDuplicate{"site_code_duplicate",
                             "Ez a feladatellátásihely-azonosító már szerepel a listában."};
// The wizard's form of this refusal. The same code also appears with another message when a
// headquarters would lose its flag, and with the integrity mark set when a stored list has no
// headquarters.
const SiteRefusal kHeadquartersRequired{"headquarters_required", "Jelöld ki az intézmény székhelyét."};

// Keeps the order of the list, so an ElementsAre on the result checks the sorting as well as the
// content.
std::vector<std::string> codes_of(const std::vector<InstitutionSite>& sites) {
  std::vector<std::string> codes;
  for (const InstitutionSite& site : sites) codes.push_back(site.site_code);
  return codes;
}

// Sets the code and the two flags and leaves the type and the texts at the defaults of SiteFields.
// A site created this way gets the type "other".
SiteFields fields(std::string code, bool headquarters = false, bool active = true) {
  SiteFields f;
  f.site_code = std::move(code);
  f.is_headquarters = headquarters;
  f.is_active = active;
  return f;
}

// Turns a stored site into an update request. An update writes every field, so a test that wants
// to change one value starts from the full set. A null text becomes "", which the update stores as
// null again.
SiteFields fields_of(const InstitutionSite& site) {
  SiteFields f;
  f.site_code = site.site_code;
  f.short_name = site.short_name.value_or("");
  f.official_name = site.official_name.value_or("");
  f.site_type = site.site_type;
  f.postal_code = site.postal_code.value_or("");
  f.city = site.city.value_or("");
  f.address_line = site.address_line.value_or("");
  f.is_headquarters = site.is_headquarters;
  f.is_active = site.is_active;
  return f;
}

class SitesTest : public ::testing::Test {
 protected:
  // add_year commits, so both years are visible to every session a test opens later. The second
  // year serves to show that codes, references and changes stay within one year.
  SitesTest() : year_(db_.add_year("2025/2026")), other_year_(db_.add_year("2026/2027")) {}

  // Pinned to year_, because the change functions refuse a year that is not the selected one.
  Session session() { return db_.session(year_); }

  // The session ends when this returns and nothing here commits, so a site that later sessions can
  // read shows that create_site committed it itself.
  InstitutionSite create(const SiteFields& f) {
    Session s = session();
    return create_site(s, year_, f);
  }

  // Must stay declared before the two years: members are initialized in declaration order, and the
  // constructor calls add_year on this one.
  SiteDatabase db_;
  std::int64_t year_;
  std::int64_t other_year_;
};

// ---- Codes ----

TEST(SiteCode, NormalizationTrimsAndFoldsCaseFully) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // U+00A0 and U+3000 count as blanks and are trimmed like a tab. Folding goes further than
  // lowercasing: "ß" becomes "ss", so "Straße" and "STRASSE" meet, and a final sigma becomes the
  // ordinary "σ".
  const std::vector<Case> cases = {
      {" A1 ", "a1"},         {"STRASSE", "strasse"},
      {"Straße", "strasse"},  {"\u00a0\tÉpület-2\u3000", "épület-2"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"}, {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_site_code(c.input), c.expected) << c.input;
}

TEST(SiteCode, CleaningKeepsTheCodeTrimmedAndLimitsItTo64Characters) {
  // "é" is two bytes: the limit counts characters.
  std::string sixty_four;
  // 64 characters make 128 bytes here, so a limit that counted bytes would refuse this code.
  for (int i = 0; i < 64; ++i) sixty_four += "é";
  // With its three outer blanks the input has 67 characters and still passes, so trimming comes
  // before the length check.
  EXPECT_EQ(clean_site_code("  " + sixty_four + " "), sixty_four);
  EXPECT_EQ(clean_site_code(" 031234 "), "031234");

  // One more letter gives 65 characters, the first length that is refused.
  EXPECT_EQ(site_refusal_of([&] { clean_site_code(sixty_four + "x"); }),
            (SiteRefusal{"site_code_too_long",
                         "A feladatellátási hely azonosítója legfeljebb 64 karakter lehet."}));
  // The input is trimmed before it is tested for emptiness, so a lone no-break space is reported
  // as a missing code.
  for (const std::string blank : {"", "   ", "\u00a0"}) {
    EXPECT_EQ(site_refusal_of([&] { clean_site_code(blank); }),
              (SiteRefusal{"site_code_required", "A feladatellátási hely azonosítója kötelező."}));
  }
}

TEST(SiteTypes, FourTypesWithTheirLabelsInOrder) {
  std::vector<std::string> listed;
  for (const SiteTypeLabel& entry : SITE_TYPE_LABELS)
    listed.push_back(std::string(entry.type) + "=" + std::string(entry.label));
  // Each entry is joined as type=label, so one comparison covers the keys, the labels, their
  // number and their order.
  EXPECT_THAT(listed, ElementsAre("headquarters=Székhely", "branch=Telephely",
                                  "member_institution=Tagintézmény", "other=Egyéb"));
  EXPECT_EQ(site_type_label("branch"), "Telephely");
  // The lookup is exact about letter case, unlike the comparison of site codes.
  EXPECT_EQ(site_type_label("Branch"), std::nullopt);
}

TEST(SiteTexts, DisplayLabelAndAddress) {
  InstitutionSite site;
  site.site_code = "031234-002";
  // short_name is still null here and becomes an empty string below. Both fall back to the general
  // label.
  EXPECT_EQ(site_display_label(site), "031234-002 — Feladatellátási hely");
  site.short_name = "";
  EXPECT_EQ(site_display_label(site), "031234-002 — Feladatellátási hely");
  site.short_name = "Tagiskola";
  EXPECT_EQ(site_display_label(site), "031234-002 — Tagiskola");

  struct Case {
    std::optional<std::string> postal_code, city, address_line;
    std::string expected;
  };
  // Postal code and city are joined by a blank, and the address line follows after ", ". A
  // separator appears only between parts that are present: without a postal code the text starts
  // with "Budapest", and a lone postal code has no trailing comma. Null and "" give the same
  // result.
  const std::vector<Case> cases = {
      {"1111", "Budapest", "Fő utca 1.", "1111 Budapest, Fő utca 1."},
      {std::nullopt, "Budapest", "Fő utca 1.", "Budapest, Fő utca 1."},
      {"1111", std::nullopt, std::nullopt, "1111"},
      {std::nullopt, std::nullopt, "Fő utca 1.", "Fő utca 1."},
      {"", "", "", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    site.postal_code = c.postal_code;
    site.city = c.city;
    site.address_line = c.address_line;
    EXPECT_EQ(site_address_display(site), c.expected);
  }
}

// ---- Create ----

TEST_F(SitesTest, FirstSiteBecomesTheActiveHeadquartersWhateverWasAsked) {
  // The request asks for neither flag, but the first site of a year gets both, so the year has an
  // active headquarters from its first site on.
  const InstitutionSite site = create(fields("  031234-001 ", /*headquarters=*/false, /*active=*/false));
  EXPECT_EQ(site.site_code, "031234-001");
  EXPECT_EQ(site.normalized_code, "031234-001");
  EXPECT_TRUE(site.is_headquarters);
  EXPECT_TRUE(site.is_active);
  EXPECT_EQ(site.site_type, "other");  // the type does not follow the flag
  EXPECT_EQ(site.school_year_workspace_id, year_);
  // The code of the headquarters is mirrored into the settings, in its trimmed form.
  EXPECT_EQ(db_.setting("site_identifier"), "031234-001");
  EXPECT_THAT(codes_of(db_.sites(year_)), ElementsAre("031234-001"));  // committed
}

TEST_F(SitesTest, NewHeadquartersTakesTheFlagAndTheFormerKeepsTypeAndStaysActive) {
  SiteFields first = fields("A");
  first.site_type = "headquarters";
  create(first);
  // Asks for an inactive headquarters. Taking the flag forces the site active, so the false given
  // here is overridden.
  SiteFields second = fields("B", /*headquarters=*/true, /*active=*/false);
  second.postal_code = " 1111 ";
  second.city = "Budapest";
  second.address_line = "";
  const InstitutionSite b = create(second);

  EXPECT_TRUE(b.is_headquarters);
  EXPECT_TRUE(b.is_active);
  EXPECT_EQ(b.postal_code, "1111");
  EXPECT_EQ(b.address_line, std::nullopt);  // empty after trimming is stored as null
  const auto sites = db_.sites(year_);
  // B comes first because the headquarters leads the list; by code alone A would.
  ASSERT_THAT(codes_of(sites), ElementsAre("B", "A"));
  EXPECT_FALSE(sites[1].is_headquarters);
  EXPECT_TRUE(sites[1].is_active);
  EXPECT_EQ(sites[1].site_type, "headquarters");
  EXPECT_EQ(db_.setting("site_identifier"), "B");
  EXPECT_EQ(db_.setting("postal_code"), "1111");
  EXPECT_EQ(db_.setting("city"), "Budapest");
  // An empty address line writes no setting at all, so the key is still missing and not stored as
  // "".
  EXPECT_EQ(db_.setting("address"), "<missing>");
}

TEST_F(SitesTest, SiteThatIsNotTheHeadquartersLeavesTheSettingsAlone) {
  create(fields("A"));
  // The year already has a headquarters, so the two false flags are taken as given this time.
  const InstitutionSite b = create(fields("B", false, false));
  EXPECT_FALSE(b.is_headquarters);
  EXPECT_FALSE(b.is_active);
  EXPECT_EQ(db_.setting("site_identifier"), "A");
}

TEST_F(SitesTest, CodeDifferingOnlyInLetterCaseIsADuplicate) {
  create(fields("STRASSE"));
  create(fields("031234-002"));
  // The first three fold to "strasse" and the last two trim to "031234-002", so each one meets a
  // code that is already stored.
  for (const std::string code : {"straße", "Strasse", " strasse ", "031234-002", "031234-002 "}) {
    EXPECT_EQ(site_refusal_of([&] { create(fields(code)); }), kDuplicate) << code;
  }
  EXPECT_EQ(db_.sites(year_).size(), 2u);
  // Another school year has codes of its own.
  Session other = db_.session(other_year_);
  // The session has to be pinned to the other year as well, otherwise the call would end as a
  // workspace mismatch before the code mattered.
  EXPECT_EQ(create_site(other, other_year_, fields("straße")).normalized_code, "strasse");
}

TEST_F(SitesTest, CreateRefusesAnUnknownTypeAndABadCodeBeforeWriting) {
  SiteFields bad_type = fields("A");
  // This is the label of the type "headquarters", not its key. Only keys are accepted as a type.
  bad_type.site_type = "Székhely";
  EXPECT_EQ(site_refusal_of([&] { create(bad_type); }),
            (SiteRefusal{"site_type_invalid", "Ismeretlen feladatellátásihely-típus."}));
  EXPECT_EQ(site_refusal_of([&] { create(fields(std::string(65, 'x'))); }).code, "site_code_too_long");
  EXPECT_EQ(create(fields(std::string(64, 'x'))).site_code.size(), 64u);
  // The one stored site is the one with 64 characters. It is also the first site of the year, so
  // neither refusal before it left a row behind.
  EXPECT_EQ(db_.sites(year_).size(), 1u);
}

TEST_F(SitesTest, ChangesAreRefusedForASchoolYearThatIsNotSelected) {
  const SiteRefusal mismatch{"site_workspace_mismatch",
                             "A feladatellátási hely nem a kiválasztott tanévi munkatérhez tartozik."};
  // Created in the selected year, so the update and delete calls below pass a real id and differ
  // only in the year argument.
  const InstitutionSite site = create(fields("A"));
  Session s = session();
  EXPECT_EQ(site_refusal_of([&] { create_site(s, other_year_, fields("B")); }), mismatch);
  EXPECT_EQ(site_refusal_of([&] { update_site(s, site.id, other_year_, fields("A")); }), mismatch);
  EXPECT_EQ(site_refusal_of([&] { delete_site(s, site.id, other_year_); }), mismatch);
  Session unpinned = db_.session();
  // The year exists, but without a pin and without a stored selection no year counts as selected,
  // so even this one is refused.
  EXPECT_EQ(site_refusal_of([&] { create_site(unpinned, year_, fields("B")); }), mismatch);
  EXPECT_TRUE(db_.sites(other_year_).empty());
}

TEST_F(SitesTest, SessionWithoutAPinTakesTheSelectedSchoolYearFromTheSettings) {
  {
    Session s = db_.session();
    // The block ends without a commit, so the test rests on set_setting storing the value for good
    // by itself.
    set_setting(s, "selected_school_year_workspace_id", std::to_string(year_));
  }
  Session unpinned = db_.session();
  EXPECT_EQ(create_site(unpinned, year_, fields("A")).school_year_workspace_id, year_);
}

TEST_F(SitesTest, DatabaseRefusalWhileWritingIsReportedAsDuplicateAndRolledBack) {
  create(fields("A"));
  // Stands in for a second writer that stored the same code between the check and the insert.
  {
    // The trigger is stored in the database file and is not a temporary one, so it also fires for
    // the separate session that create opens later.
    Connection raw = sqlite_connection(db_.path());
    // The WHEN clause limits the abort to the code RACE. The message has the wording SQLite uses
    // for a broken unique constraint, which is what a lost race would produce.
    raw.execute_script(
        "CREATE TRIGGER racing_writer BEFORE INSERT ON institution_sites WHEN NEW.site_code = 'RACE' "
        "BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: institution_sites.normalized_code'); END;");
  }
  // The code passes the duplicate check, since no such site is stored, and fails at the insert.
  // Asking for the headquarters makes the call clear the flag of A first, so the rollback has
  // something to restore.
  EXPECT_EQ(site_refusal_of([&] { create(fields("RACE", /*headquarters=*/true)); }), kDuplicate);
  const auto sites = db_.sites(year_);
  ASSERT_THAT(codes_of(sites), ElementsAre("A"));
  EXPECT_TRUE(sites[0].is_headquarters);  // the cleared flag came back with the rollback
  EXPECT_EQ(db_.setting("site_identifier"), "A");
}

// ---- Update ----

TEST_F(SitesTest, UpdateWritesEveryFieldTrimmed) {
  // A takes the headquarters role as the first site, so B can be updated with its flag false
  // without being refused.
  create(fields("A"));
  const InstitutionSite b = create(fields("B"));
  SiteFields change = fields(" b2 ");
  change.short_name = " Tagiskola ";
  change.official_name = "Teszt Tagiskola";
  change.site_type = "member_institution";
  // Blanks alone are trimmed to nothing and stored as null, as on create.
  change.city = "  ";
  const InstitutionSite changed = [&] {
    Session s = session();
    return update_site(s, b.id, year_, change);
  }();
  EXPECT_EQ(changed.site_code, "b2");
  EXPECT_EQ(changed.normalized_code, "b2");
  EXPECT_EQ(changed.short_name, "Tagiskola");
  EXPECT_EQ(changed.official_name, "Teszt Tagiskola");
  EXPECT_EQ(changed.site_type, "member_institution");
  EXPECT_EQ(changed.city, std::nullopt);
  EXPECT_THAT(codes_of(db_.sites(year_)), ElementsAre("A", "b2"));
}

TEST_F(SitesTest, HeadquartersCannotLoseItsFlagOrBeDeactivated) {
  const InstitutionSite a = create(fields("A"));
  create(fields("B"));
  Session s = session();
  EXPECT_EQ(
      site_refusal_of([&] { update_site(s, a.id, year_, fields("A", false, true)); }),
      (SiteRefusal{"headquarters_required", "Előbb jelölj ki másik feladatellátási helyet székhelyként."}));
  // The flag is kept here and only the activity is dropped, which has a refusal of its own.
  EXPECT_EQ(site_refusal_of([&] { update_site(s, a.id, year_, fields("A", true, false)); }),
            (SiteRefusal{"headquarters_inactive", "A székhely nem lehet inaktív."}));
  // Index 0 is the headquarters by list order, so a true flag here means that neither refused
  // update changed it.
  EXPECT_TRUE(db_.sites(year_)[0].is_headquarters);
}

TEST_F(SitesTest, MarkingAnotherSiteMovesTheHeadquartersAndActivatesIt) {
  const InstitutionSite a = create(fields("A"));
  InstitutionSite b = create(fields("B", false, false));
  // Changes the local copy only. fields_of carries the name into the request below.
  b.short_name = "Telephely";
  SiteFields change = fields_of(b);
  // is_active is still false in the request, copied from B, so the active result below shows that
  // the flag forces it.
  change.is_headquarters = true;
  change.postal_code = "2000";
  {
    Session s = session();
    const InstitutionSite moved = update_site(s, b.id, year_, change);
    EXPECT_TRUE(moved.is_headquarters);
    EXPECT_TRUE(moved.is_active);
  }
  const auto sites = db_.sites(year_);
  ASSERT_THAT(codes_of(sites), ElementsAre("B", "A"));
  EXPECT_FALSE(sites[1].is_headquarters);
  // The former headquarters loses its flag but is not switched off.
  EXPECT_TRUE(sites[1].is_active);
  EXPECT_EQ(db_.setting("site_identifier"), "B");
  EXPECT_EQ(db_.setting("postal_code"), "2000");
  (void)a;
}

TEST_F(SitesTest, ClearingTheHeadquartersPostalCodeLeavesTheSettingUnchanged) {
  SiteFields hq = fields("A");
  hq.postal_code = "1111";
  hq.city = "Budapest";
  const InstitutionSite a = create(hq);
  SiteFields change = fields_of(a);
  change.postal_code = "";
  change.city = "Szeged";
  // Folds to the same normalized code as the stored "A". A site does not collide with itself, and
  // the setting takes over the new spelling.
  change.site_code = "a";
  Session s = session();
  const InstitutionSite changed = update_site(s, a.id, year_, change);
  EXPECT_EQ(changed.postal_code, std::nullopt);
  // The site now has no postal code, but an empty value does not overwrite the setting, so "1111"
  // remains while the new city is written. The value is read through another session while s is
  // still open, so update_site has already committed.
  EXPECT_EQ(db_.setting("postal_code"), "1111");
  EXPECT_EQ(db_.setting("city"), "Szeged");
  EXPECT_EQ(db_.setting("site_identifier"), "a");
}

TEST_F(SitesTest, UpdateRefusesAnotherSitesCodeAndUnknownSites) {
  create(fields("A"));
  const InstitutionSite b = create(fields("B"));
  // Stored directly, because create_site would refuse a year that the session has not selected.
  const std::int64_t foreign = db_.add_raw_site(other_year_, "X", true, true);
  Session s = session();
  EXPECT_EQ(site_refusal_of([&] { update_site(s, b.id, year_, fields("a")); }), kDuplicate);
  // Shares its code with the refusal for a year that is not selected and differs in the message. A
  // site of another year and an id that does not exist are reported alike.
  const SiteRefusal not_here{"site_workspace_mismatch",
                             "A feladatellátási hely nem található ebben a tanévi munkatérben."};
  EXPECT_EQ(site_refusal_of([&] { update_site(s, foreign, year_, fields("X")); }), not_here);
  EXPECT_EQ(site_refusal_of([&] { update_site(s, 999, year_, fields("X")); }), not_here);
  EXPECT_EQ(site_refusal_of([&] { delete_site(s, foreign, year_); }), not_here);
  // Its own code in another letter case is no duplicate.
  EXPECT_EQ(update_site(s, b.id, year_, fields("b")).site_code, "b");
}

TEST_F(SitesTest, OnlyActiveSiteOfABrokenYearCannotBeDeactivated) {
  // No headquarters at all: only data written past the rules looks like this.
  const std::int64_t only = db_.add_raw_site(year_, "A", false, true);
  // B is inactive, which leaves A as the only active site although the year has two.
  db_.add_raw_site(year_, "B", false, false);
  Session s = session();
  // A is not the headquarters, so the refusal for an inactive headquarters does not apply and the
  // rule about the last active site is reached.
  EXPECT_EQ(site_refusal_of([&] { update_site(s, only, year_, fields("A", false, false)); }),
            (SiteRefusal{"last_active_site", "Az utolsó aktív feladatellátási hely nem inaktiválható."}));
}

// ---- Delete ----

TEST_F(SitesTest, DeletingTheOnlySiteReportsLastSiteEvenForTheHeadquarters) {
  const InstitutionSite a = create(fields("A"));
  Session s = session();
  // Site A is both the only site and the headquarters. The rule about the last site is reported
  // first.
  EXPECT_EQ(site_refusal_of([&] { delete_site(s, a.id, year_); }),
            (SiteRefusal{"last_site", "Az utolsó feladatellátási hely nem törölhető."}));
  // A second site lifts the first refusal, so the same delete now meets the headquarters rule.
  create(fields("B", false, false));
  EXPECT_EQ(site_refusal_of([&] { delete_site(s, a.id, year_); }),
            (SiteRefusal{"headquarters_delete", "A székhely nem törölhető."}));
  EXPECT_EQ(db_.sites(year_).size(), 2u);
}

TEST_F(SitesTest, UnusedSiteIsDeleted) {
  create(fields("A"));
  const InstitutionSite b = create(fields("B", false, false));
  {
    Session s = session();
    // No commit follows here, so the shorter list read below shows that delete_site commits.
    delete_site(s, b.id, year_);
  }
  EXPECT_THAT(codes_of(db_.sites(year_)), ElementsAre("A"));
}

TEST_F(SitesTest, SiteInUseCannotBeDeletedNorRecodedButCanBeDeactivatedOrRecased) {
  const SiteRefusal referenced{
      "site_referenced",
      "A feladatellátási hely már kapcsolódik adatokhoz, ezért nem törölhető. Inaktiválással "
      "megőrizhetők a korábbi kapcsolatok."};
  const SiteRefusal code_referenced{
      "site_code_referenced",
      "A feladatellátási hely már kapcsolódik adatokhoz, ezért az azonosítója nem módosítható."};
  struct Referrer {
    std::string table, column, value;
  };
  // The three columns that can refer to a site. The values differ from the code p2 in outer blanks
  // or letter case and must still count as references.
  const std::vector<Referrer> referrers = {
      {"students", "service_site_id", "  p2  "},
      {"students", "administrative_site_id", "P2"},
      {"employees", "main_site_id", " P2"},
  };
  // Each referrer gets a database of its own, so the refusal can come from that one column only.
  for (const Referrer& referrer : referrers) {
    SCOPED_TRACE(referrer.table + "." + referrer.column);
    SiteDatabase db;
    const std::int64_t year = db.add_year("2025/2026");
    db.add_raw_site(year, "A", true, true);
    const std::int64_t p2 = db.add_raw_site(year, "p2", false, true);
    db.add_person(referrer.table, year, referrer.column, referrer.value);
    Session s = db.session(year);
    EXPECT_TRUE(site_code_in_use(s, year, "p2"));
    EXPECT_EQ(site_refusal_of([&] { delete_site(s, p2, year); }), referenced);
    EXPECT_EQ(site_refusal_of([&] { update_site(s, p2, year, fields("p3")); }), code_referenced);
    // "P2" folds to the same "p2", so the references still match and the change is allowed, unlike
    // "p3".
    EXPECT_EQ(update_site(s, p2, year, fields("P2")).site_code, "P2");
    EXPECT_FALSE(update_site(s, p2, year, fields("P2", false, false)).is_active);
  }
}

TEST_F(SitesTest, ReferenceTestComparesTrimmedLowerCaseIdentifiersOfTheSameYearOnly) {
  db_.add_raw_site(year_, "A", true, true);
  const std::int64_t p2 = db_.add_raw_site(year_, "p2", false, true);
  db_.add_person("students", other_year_, "service_site_id", "p2");    // another year
  db_.add_person("students", year_, "service_site_id", "xp2x");        // contains, but differs
  db_.add_person("students", year_, "administrative_site_id", "p_2");  // LIKE wildcard look-alike
  db_.add_person("employees", year_, "main_site_id", "\tp2");          // the database trims blanks only
  Session s = session();
  // None of the four rows may count. The last one shows a difference in trimming:
  // normalize_site_code removes a tab, but the comparison with the persons' columns does not.
  EXPECT_FALSE(site_code_in_use(s, year_, "p2"));
  // A refusal would be thrown out of this call and fail the test, so getting past it is part of
  // the check.
  delete_site(s, p2, year_);
  EXPECT_THAT(codes_of(db_.sites(year_)), ElementsAre("A"));
}

TEST_F(SitesTest, ReferenceTestIgnoresTheCaseOfEveryLetterOfThePersonsIdentifiers) {
  db_.add_raw_site(year_, "A", true, true);
  const std::int64_t building = db_.add_raw_site(year_, "épület", false, true);
  db_.add_person("students", year_, "service_site_id", "STRASSE");
  db_.add_person("employees", year_, "main_site_id", " ÉPÜLET");
  Session s = session();
  // No site has this code. The function looks at the identifiers stored for persons, and the code
  // passed in does not have to be normalized.
  EXPECT_TRUE(site_code_in_use(s, year_, "Straße"));  // both fold to "strasse"
  EXPECT_TRUE(site_code_in_use(s, year_, "épület"));
  EXPECT_FALSE(site_code_in_use(s, year_, "epulet")) << "accents still count";
  EXPECT_EQ(site_refusal_of([&] { delete_site(s, building, year_); }).code, "site_referenced");
}

// ---- Listing and integrity ----

TEST_F(SitesTest, ListPutsTheHeadquartersFirstThenActiveThenCodeInCharacterOrder) {
  db_.add_raw_site(year_, "M", true, true);
  db_.add_raw_site(year_, "b", false, true);
  db_.add_raw_site(year_, "A", false, false);
  db_.add_raw_site(year_, "Á", false, true);
  db_.add_raw_site(year_, "C", false, true);
  // Must not show up in the lists below, which ask for the other year.
  db_.add_raw_site(other_year_, "0", true, true);
  Session s = db_.session(other_year_);  // reads reach a year that is not selected
  // M leads as the headquarters. The active sites follow by code point: C is U+0043, b is U+0062
  // and Á is U+00C1, so neither letter case nor the alphabet decides. A is inactive and comes last
  // although its code is the smallest.
  EXPECT_THAT(codes_of(list_sites(s, year_)), ElementsAre("M", "C", "b", "Á", "A"));
  EXPECT_THAT(codes_of(list_sites(s, year_, ActiveOnly::yes)), ElementsAre("M", "C", "b", "Á"));
}

TEST_F(SitesTest, IntegrityCheckNamesTheFirstBrokenRule) {
  struct RawSite {
    std::string code;
    bool headquarters, active;
  };
  struct Case {
    std::string name;
    std::vector<RawSite> sites;
    SiteRefusal expected;
  };
  // The rules are checked in this order. The site in the second case is neither active nor the
  // headquarters, and the missing active site is what gets reported. An inactive site beside a
  // valid headquarters is allowed.
  const std::vector<Case> cases = {
      {"no site", {}, {"site_required", "Adj meg legalább egy feladatellátási helyet.", true}},
      {"no active site",
       {{"A", false, false}},
       {"active_site_required", "Legalább egy aktív feladatellátási hely szükséges.", true}},
      {"no headquarters",
       {{"A", false, true}},
       {"headquarters_required", "Jelöld ki az intézmény székhelyét.", true}},
      {"valid", {{"A", true, true}, {"B", false, false}}, {"<none>", "", false}},
  };
  for (const Case& c : cases) {
    SiteDatabase db;
    const std::int64_t year = db.add_year("2025/2026");
    for (const RawSite& site : c.sites) db.add_raw_site(year, site.code, site.headquarters, site.active);
    Session s = db.session(year);
    EXPECT_EQ(site_refusal_of([&] { validate_site_integrity(s, year); }), c.expected) << c.name;
  }
}

// ---- Copy into a new school year ----

TEST_F(SitesTest, CopyTakesTheActiveSitesWithTheSameHeadquarters) {
  // Fills every text field of the headquarters so that the copy can be compared field by field.
  SiteFields hq = fields("A");
  hq.short_name = "Székhely";
  hq.official_name = "Teszt Iskola";
  hq.site_type = "headquarters";
  hq.postal_code = "1111";
  hq.city = "Budapest";
  hq.address_line = "Fő utca 1.";
  create(hq);
  SiteFields branch = fields("B");
  branch.site_type = "branch";
  create(branch);
  create(fields("C", false, false));

  const std::int64_t target = db_.add_year("2027/2028");
  Session s = db_.session(target);
  // The session is pinned to the target, since that is where rows are written. The source year is
  // only read, which works without selecting it.
  const auto copies = copy_active_sites(s, year_, target);
  ASSERT_THAT(codes_of(copies), ElementsAre("A", "B"));
  EXPECT_TRUE(copies[0].is_headquarters);
  EXPECT_EQ(copies[0].school_year_workspace_id, target);
  EXPECT_EQ(copies[0].short_name, "Székhely");
  EXPECT_EQ(copies[0].official_name, "Teszt Iskola");
  EXPECT_EQ(copies[0].site_type, "headquarters");
  EXPECT_EQ(site_address_display(copies[0]), "1111 Budapest, Fő utca 1.");
  EXPECT_EQ(copies[1].site_type, "branch");
  EXPECT_FALSE(copies[1].is_headquarters);
  EXPECT_TRUE(db_.sites(target).empty());  // not committed: the caller commits
  s.commit();
  EXPECT_THAT(codes_of(db_.sites(target)), ElementsAre("A", "B"));
  // The source keeps its three sites, including the inactive one that was not copied.
  EXPECT_EQ(db_.sites(year_).size(), 3u);
}

TEST_F(SitesTest, CopyRefusesASourceWithoutActiveSitesOrWithoutOneHeadquarters) {
  const std::int64_t target = db_.add_year("2027/2028");
  Session s = db_.session(target);
  const SiteRefusal no_active{"active_site_required",
                              "A korábbi tanévi munkatérhez nem tartozik aktív feladatellátási hely.", true};
  EXPECT_EQ(site_refusal_of([&] { copy_active_sites(s, year_, target); }), no_active);
  db_.add_raw_site(year_, "A", false, false);
  // A source with only inactive sites gets the same refusal as one with no sites at all.
  EXPECT_EQ(site_refusal_of([&] { copy_active_sites(s, year_, target); }), no_active);
  db_.add_raw_site(year_, "B", false, true);
  // B is active now, so the check gets past the first rule and stops at the missing headquarters.
  EXPECT_EQ(site_refusal_of([&] { copy_active_sites(s, year_, target); }),
            (SiteRefusal{"site_headquarters_integrity", "A korábbi tanévi munkatér székhelyadatai sérültek.",
                         true}));
  s.rollback();
  EXPECT_TRUE(db_.sites(target).empty());
}

TEST_F(SitesTest, NewSchoolYearStartsWithTheActiveSitesOfTheCurrentOne) {
  create(fields("A"));
  create(fields("B"));
  create(fields("C", false, false));
  {
    Session s = session();
    // This is the setting for the current year, a different key from the one for the selected
    // year. It decides which year the sites are copied from.
    set_setting(s, "current_school_year_workspace_id", std::to_string(year_));
  }
  Session s = db_.session();
  const CreatedSchoolYearWorkspace created = create_school_year_workspace(s, "Teszt Iskola", "2027/2028");
  // Read in a fresh session with no commit in the test, so create_school_year_workspace has
  // committed both the year and its copied sites.
  const auto sites = db_.sites(created.workspace.id);
  ASSERT_THAT(codes_of(sites), ElementsAre("A", "B"));
  EXPECT_TRUE(sites[0].is_headquarters);
  // The bypass entry must be gone once the year is created; left in place, it would stay with the
  // session for its later work.
  EXPECT_FALSE(s.info().contains(info_keys::WORKSPACE_GUARD_BYPASS));
}

TEST_F(SitesTest, NewSchoolYearIsNotCreatedWhenTheCurrentOneHasNoActiveSite) {
  {
    Session s = session();
    set_setting(s, "current_school_year_workspace_id", std::to_string(year_));
  }
  Session s = db_.session();
  EXPECT_EQ(site_refusal_of([&] { create_school_year_workspace(s, "Teszt Iskola", "2027/2028"); }),
            (SiteRefusal{"active_site_required",
                         "A korábbi tanévi munkatérhez nem tartozik aktív feladatellátási hely.", true}));
  s.rollback();
  Session check = db_.session();
  // Just the two years that the fixture added, so the refused one left no row.
  EXPECT_EQ(check.count(Query(require_table("school_year_workspaces"))), 2);
}

TEST_F(SitesTest, WriteAccessCheckOfTheSelectedYearPassesThrough) {
  Session s = db_.session(999);  // pinned to a year that does not exist
  try {
    // Pin and argument agree on 999, so the mismatch rule has nothing to object to and the check
    // for a missing year is reached.
    create_site(s, 999, fields("A"));
    ADD_FAILURE() << "no refusal";
  } catch (const WorkspaceAccessError& error) {
    EXPECT_EQ(error.code(), "WORKSPACE_NOT_FOUND");
    EXPECT_EQ(error.message(), "Nem található kiválasztott tanévi munkatér.");
  }
}

// ---- Setup wizard ----

TEST(OnboardingSites, ValidationRules) {
  struct Case {
    std::string name;
    std::vector<std::string> codes;
    std::vector<std::string> short_names;
    // A Value because the index can arrive as null, a whole number, a float or text.
    Value index;
    SiteRefusal expected;  // "<none>" when the list is accepted
  };
  const SiteRefusal accepted{"<none>", "", false};
  // With a single code, a missing or out-of-range index is tolerated, but text that is no number
  // is refused. With two codes the index has to be 0 or 1, so "2" and -1 fail. Text is trimmed
  // before it is read, and 1.0 passes as a whole number while "1.5" does not.
  const std::vector<Case> cases = {
      {"no code", {}, {}, std::int64_t{0}, {"site_required", "Adj meg legalább egy feladatellátási helyet."}},
      {"one code, no index", {"A"}, {}, Value(), accepted},
      {"one code, index out of range", {"A"}, {}, std::int64_t{5}, accepted},
      {"one code, index not a number", {"A"}, {}, std::string("első"), kHeadquartersRequired},
      {"two codes, no index", {"A", "B"}, {}, Value(), kHeadquartersRequired},
      {"two codes, blank index", {"A", "B"}, {}, std::string("  "), kHeadquartersRequired},
      {"two codes, index out of range", {"A", "B"}, {}, std::string("2"), kHeadquartersRequired},
      {"two codes, negative index", {"A", "B"}, {}, std::int64_t{-1}, kHeadquartersRequired},
      {"two codes, fractional index", {"A", "B"}, {}, std::string("1.5"), kHeadquartersRequired},
      {"two codes, text index", {"A", "B"}, {}, std::string(" 1 "), accepted},
      {"two codes, whole float index", {"A", "B"}, {}, 1.0, accepted},
      {"codes differing in case", {"STRASSE", "straße"}, {}, std::int64_t{0}, kDuplicate},
      {"empty code",
       {"A", " "},
       {},
       std::int64_t{0},
       {"site_code_required", "A feladatellátási hely azonosítója kötelező."}},
      {"long code",
       {std::string(65, 'x')},
       {},
       Value(),
       {"site_code_too_long", "A feladatellátási hely azonosítója legfeljebb 64 karakter lehet."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(site_refusal_of([&] { validate_onboarding_sites(c.codes, c.short_names, c.index); }),
              c.expected)
        << c.name;
  }
}

TEST(OnboardingSites, DraftsCarryTrimmedCodesAndNamesAndTheHeadquartersType) {
  // Index "1" picks the second code, B2. The fourth name has no code to belong to and is dropped,
  // which leaves three drafts.
  const auto drafts =
      validate_onboarding_sites({" A1 ", "B2", "C3"}, {" Központ ", "", "x", "surplus"}, std::string("1"));
  ASSERT_EQ(drafts.size(), 3u);
  EXPECT_EQ(drafts[0].site_code, "A1");
  EXPECT_EQ(drafts[0].normalized_code, "a1");
  EXPECT_EQ(drafts[0].short_name, "Központ");
  EXPECT_EQ(drafts[0].site_type, "other");
  EXPECT_FALSE(drafts[0].is_headquarters);
  EXPECT_EQ(drafts[1].short_name, std::nullopt);
  // The wizard derives the type from the flag, whereas create_site leaves the type as it was
  // given.
  EXPECT_EQ(drafts[1].site_type, "headquarters");
  EXPECT_TRUE(drafts[1].is_headquarters);
  EXPECT_TRUE(drafts[2].is_active);

  // With one code and no index, that code becomes the headquarters.
  const auto single = validate_onboarding_sites({"A"}, {}, Value());
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0].is_headquarters);
  EXPECT_EQ(single[0].short_name, std::nullopt);  // padded with an empty name
}

TEST_F(SitesTest, OnboardingReplacesTheWholeListWithoutCommitting) {
  db_.add_raw_site(year_, "OLD", true, true);
  db_.add_person("students", year_, "service_site_id", "old");  // the replacement skips the reference test
  // Marks B, the second code, as the headquarters.
  const auto drafts = validate_onboarding_sites({"A", "B"}, {"Fő", "Tag"}, std::int64_t{1});
  Session s = session();
  const auto sites = replace_onboarding_sites(s, year_, drafts, " 1111 ", "Budapest", " ");
  // The result keeps the order of the drafts. The list read after the commit puts the headquarters
  // first and so starts with B.
  ASSERT_THAT(codes_of(sites), ElementsAre("A", "B"));
  // The address passed to the call goes to the headquarters only, so A stays without one.
  EXPECT_EQ(sites[0].postal_code, std::nullopt);
  EXPECT_EQ(sites[0].site_type, "other");
  EXPECT_EQ(sites[0].official_name, std::nullopt);
  EXPECT_TRUE(sites[0].is_active);
  EXPECT_TRUE(sites[1].is_headquarters);
  EXPECT_EQ(sites[1].postal_code, "1111");
  EXPECT_EQ(sites[1].city, "Budapest");
  EXPECT_EQ(sites[1].address_line, std::nullopt);
  EXPECT_EQ(sites[1].short_name, "Tag");

  EXPECT_THAT(codes_of(db_.sites(year_)), ElementsAre("OLD"));  // nothing committed yet
  s.commit();
  EXPECT_THAT(codes_of(db_.sites(year_)), ElementsAre("B", "A"));
  EXPECT_EQ(db_.setting("site_identifier"), "B");
  EXPECT_EQ(db_.setting("postal_code"), "1111");
  EXPECT_EQ(db_.setting("address"), "<missing>");

  Session again = session();
  // An empty list is refused as a plain validation error. The integrity check reports the same
  // code and message with the integrity mark set.
  EXPECT_EQ(site_refusal_of([&] { replace_onboarding_sites(again, year_, {}, "", "", ""); }),
            (SiteRefusal{"site_required", "Adj meg legalább egy feladatellátási helyet."}));
}

TEST_F(SitesTest, OnboardingListWithoutAHeadquartersFailsTheIntegrityCheck) {
  // Built by hand with the headquarters flag left unset, because validate_onboarding_sites marks
  // one site in each list it accepts.
  SiteDraft draft;
  draft.site_code = "A";
  draft.normalized_code = "a";
  draft.site_type = "other";
  Session s = session();
  // The integrity mark is expected here, which tells this refusal apart from kHeadquartersRequired
  // with the same code and message.
  EXPECT_EQ(site_refusal_of([&] { replace_onboarding_sites(s, year_, {draft}, "", "", ""); }),
            (SiteRefusal{"headquarters_required", "Jelöld ki az intézmény székhelyét.", true}));
}

}  // namespace
}  // namespace dorvas
