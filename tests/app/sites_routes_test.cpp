// The site actions of the settings page through the real HTTP server: the redirects with their messages
// and reopened forms, the JSON answers of the create action, and the check boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/sites/sites.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using testing::Fields;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Redirect addresses are compared in their encoded form: a space becomes + and each UTF-8 byte
// outside ASCII a percent code, so "á" is %C3%A1.
constexpr const char* kCreated =
    "/settings?site_success=A+feladatell%C3%A1t%C3%A1si+hely+l%C3%A9trej%C3%B6tt.";
constexpr const char* kUpdated =
    "/settings?site_success=A+feladatell%C3%A1t%C3%A1si+hely+m%C3%B3dos%C3%ADt%C3%A1sa+siker%C3%BClt.";
constexpr const char* kDeleted =
    "/settings?site_success=A+feladatell%C3%A1t%C3%A1si+hely+t%C3%B6rl%C3%A9se+siker%C3%BClt.";
// The same refusal in two shapes: plain text for the JSON answer and encoded in the address for
// the redirect.
constexpr const char* kNoYearMessage = "Nem található kiválasztott tanévi munkatér.";
constexpr const char* kNoYear =
    "/settings?site_error=Nem+tal%C3%A1lhat%C3%B3+kiv%C3%A1lasztott+tan%C3%A9vi+munkat%C3%A9r.";

// Two signed-in clients share one application and its database. The user_ client posts forms and
// gets redirects, while api_ asks for JSON. Each test begins with a selected school year that has
// no sites.
class SitesRoutesTest : public ::testing::Test {
 protected:
  SitesRoutesTest() : user_(app_.client()), api_(app_.client().as_json()) {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    year_ = app_.add_school_year("2026/2027", true);
    user_.log_in_as(SessionKind::authenticated);
    api_.log_in_as(SessionKind::authenticated);
  }

  // Each call opens its own session, so it reads what earlier requests have stored. It asks for
  // year_ directly and therefore still works after the selection has been cleared.
  std::vector<InstitutionSite> sites() {
    Session session = app_.db();
    return list_sites(session, year_);
  }

  // The code must match exactly, letter case included. An unknown code records a failure but does
  // not stop the test, because an ASSERT macro cannot be used in a function that returns a value;
  // the caller goes on with id 0.
  std::int64_t id_of(const std::string& code) {
    for (const InstitutionSite& site : sites()) {
      if (site.site_code == code) return site.id;
    }
    ADD_FAILURE() << "no site " << code;
    return 0;
  }

  // Posts as the browser user, so the reply is a redirect. Tests that use it only for setup ignore
  // the reply and notice a failed creation later, through id_of or the size of the list.
  Reply create(const Fields& form) { return user_.post_form("/settings/sites", form); }

  // Must stay above the clients: members are initialised in order of declaration, and both clients
  // are made from app_.
  TestApp app_;
  TestClient user_;
  TestClient api_;
  std::int64_t year_ = 0;
};

TEST_F(SitesRoutesTest, AJsonCallerGetsOkWithTheAddressOrTheRefusalWithItsCode) {
  const Reply created = api_.post_form("/settings/sites", {{"site_code", "035123001"}, {"short_name", "Fő"}});
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.json(), (nlohmann::json{{"ok", true}, {"redirect", kCreated}}));

  // The spaces around the code show that it is trimmed before it is compared with the stored ones.
  const Reply duplicate = api_.post_form("/settings/sites", {{"site_code", " 035123001 "}});
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.json(),
            (nlohmann::json{{"ok", false},
                            {"message", "Ez a feladatellátásihely-azonosító már szerepel a listában."},
                            {"code", "site_code_duplicate"}}));

  TestClient xhr = app_.client().as_xhr();
  xhr.log_in_as(SessionKind::authenticated);
  const Reply too_long = xhr.post_form("/settings/sites", {{"site_code", std::string(65, 'x')}});
  EXPECT_EQ(too_long.status, 409) << "X-Requested-With marks a JSON caller too";
  EXPECT_EQ(too_long.json()["code"], "site_code_too_long");
  // Only the first request left a row; the duplicate and the overlong code stored nothing.
  EXPECT_EQ(sites().size(), 1u);
}

TEST_F(SitesRoutesTest, WithoutASelectedYearNothingIsWritten) {
  app_.clear_school_year_selection();
  const Reply json = api_.post_form("/settings/sites", {{"site_code", "A"}});
  EXPECT_EQ(json.status, 409);
  // The whole object is compared, so this refusal must carry no "code" member, unlike the refusals
  // about the site code.
  EXPECT_EQ(json.json(), (nlohmann::json{{"ok", false}, {"message", kNoYearMessage}}));
  // Creation reopens the new-site form even here, while update and delete below return to the
  // plain settings page with the message alone.
  EXPECT_EQ(summary(create({{"site_code", "A"}})),
            std::string("303 /settings?site_form=new&site_error=") +
                "Nem+tal%C3%A1lhat%C3%B3+kiv%C3%A1lasztott+tan%C3%A9vi+munkat%C3%A9r.");
  // No site has been created, yet the answer is about the year and not about an unknown site, so
  // the year is checked first.
  EXPECT_EQ(summary(user_.post_form("/settings/sites/1", {{"site_code", "A"}})),
            std::string("303 ") + kNoYear);
  EXPECT_EQ(summary(user_.post_form("/settings/sites/1/delete")), std::string("303 ") + kNoYear);
  EXPECT_TRUE(sites().empty());
}

TEST_F(SitesRoutesTest, OnlyTheValueOneTicksACheckBox) {
  // This site has to come first. The first site of a year becomes an active headquarters whatever
  // its boxes say, which would spoil the check for B1 to B4.
  EXPECT_EQ(summary(create({{"site_code", "HQ"}})), std::string("303 ") + kCreated);
  struct Case {
    const char* code;
    Fields boxes;
    bool active;
  };
  const Case cases[] = {
      {"B1", {{"is_active", "1"}}, true},
      {"B2", {{"is_active", "on"}}, false},
      {"B3", {{"is_active", "true"}}, false},
      {"B4", {}, false},
  };
  // The redirect is checked for every case, so a site that was not stored cannot slip through the
  // loop below, which visits only the sites it finds.
  for (const Case& c : cases) {
    Fields form = c.boxes;
    form.emplace_back("site_code", c.code);
    form.emplace_back("site_type", "branch");
    EXPECT_EQ(summary(create(form)), std::string("303 ") + kCreated) << c.code;
  }
  for (const InstitutionSite& site : sites()) {
    if (site.site_code == "HQ") {
      EXPECT_TRUE(site.is_headquarters && site.is_active) << "the first site, boxes unticked, heads the year";
      continue;
    }
    const auto it = std::find_if(std::begin(cases), std::end(cases),
                                 [&](const Case& c) { return site.site_code == c.code; });
    // Stops before the iterator is dereferenced if the list holds a site that no case describes.
    ASSERT_NE(it, std::end(cases));
    EXPECT_EQ(site.is_active, it->active) << site.site_code;
    EXPECT_FALSE(site.is_headquarters) << site.site_code;
    EXPECT_EQ(site.site_type, "branch");
  }

  // Ticking the headquarters box on a later site takes the role over from HQ, and the stored
  // site_identifier setting follows the code of the new headquarters.
  EXPECT_EQ(summary(create({{"site_code", "NEW-HQ"}, {"is_headquarters", "1"}})),
            std::string("303 ") + kCreated);
  Session session = app_.db();
  EXPECT_EQ(get_setting(session, "site_identifier"), "NEW-HQ") << "the headquarters moved";
}

// The cases run in order against the same two sites. Each refusal must leave them untouched, or
// the cases after it would start from different data.
TEST_F(SitesRoutesTest, RefusalsReturnToTheFormTheyCameFrom) {
  create({{"site_code", "HQ"}});
  create({{"site_code", "TEL"}, {"is_active", "1"}});
  const std::int64_t hq = id_of("HQ");
  const std::int64_t tel = id_of("TEL");
  // A refused update names the form of the site in its path, so the page can reopen that one.
  const std::string hq_form = "303 /settings?site_form=site-" + std::to_string(hq) + "&site_error=";
  struct Case {
    const char* name;
    std::string path;
    Fields form;
    std::string answer;
  };
  // Each form breaks one rule. The code "hq" collides with "HQ" because letter case is ignored,
  // and the two headquarters updates each leave out one of the two boxes. Site 99999 does not
  // exist, but its id still comes back in site_form. A refused deletion returns to the list, since
  // it has no form of its own.
  const std::vector<Case> cases = {
      {"new site with a used code",
       "/settings/sites",
       {{"site_code", "hq"}},
       "303 /settings?site_form=new&site_error="
       "Ez+a+feladatell%C3%A1t%C3%A1sihely-azonos%C3%ADt%C3%B3+m%C3%A1r+szerepel+a+list%C3%A1ban."},
      {"new site with an unknown type",
       "/settings/sites",
       {{"site_code", "X"}, {"site_type", "campus"}},
       "303 /settings?site_form=new&site_error=Ismeretlen+feladatell%C3%A1t%C3%A1sihely-t%C3%ADpus."},
      {"headquarters box taken off",
       "/settings/sites/" + std::to_string(hq),
       {{"site_code", "HQ"}, {"is_active", "1"}},
       hq_form +
           "El%C5%91bb+jel%C3%B6lj+ki+m%C3%A1sik+feladatell%C3%A1t%C3%A1si+helyet+sz%C3%A9khelyk%C3%A9nt."},
      {"headquarters made inactive",
       "/settings/sites/" + std::to_string(hq),
       {{"site_code", "HQ"}, {"is_headquarters", "1"}},
       hq_form + "A+sz%C3%A9khely+nem+lehet+inakt%C3%ADv."},
      {"unknown site",
       "/settings/sites/99999",
       {{"site_code", "Z"}, {"is_active", "1"}},
       "303 /settings?site_form=site-99999&site_error="
       "A+feladatell%C3%A1t%C3%A1si+hely+nem+tal%C3%A1lhat%C3%B3+ebben+a+tan%C3%A9vi+munkat%C3%A9rben."},
      {"headquarters deleted",
       "/settings/sites/" + std::to_string(hq) + "/delete",
       {},
       "303 /settings?site_form=list&site_error=A+sz%C3%A9khely+nem+t%C3%B6r%C3%B6lhet%C5%91."},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(user_.post_form(c.path, c.form)), c.answer) << c.name;

  // HQ is listed before TEL, and the count of two shows that neither refused creation added a row
  // and the refused deletion removed none.
  const std::vector<InstitutionSite> after = sites();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].is_headquarters && after[0].is_active);
  EXPECT_EQ(after[0].id, hq);
  EXPECT_EQ(after[1].id, tel);
}

TEST_F(SitesRoutesTest, UpdateAndDeleteSucceedAndThePageShowsTheList) {
  create({{"site_code", "HQ"}, {"short_name", "Székhely épület"}});
  create({{"site_code", "TEL"}, {"is_active", "1"}});
  const std::int64_t tel = id_of("TEL");
  // The form has no is_active field, which deactivates the site, and its short name has spaces
  // around it that the page must not show.
  EXPECT_EQ(
      summary(user_.post_form("/settings/sites/" + std::to_string(tel), {{"site_code", "TEL-2"},
                                                                         {"short_name", " Tornacsarnok "},
                                                                         {"site_type", "member_institution"},
                                                                         {"postal_code", "6720"},
                                                                         {"city", "Szeged"},
                                                                         {"address_line", "Fő utca 1."}})),
      std::string("303 ") + kUpdated);
  const Reply page = user_.get("/settings?site_form=site-" + std::to_string(tel));
  ASSERT_EQ(page.status, 200);
  // The page builds these texts from several fields: code and short name joined by a dash, then
  // postal code, city and address line as one address. The type value member_institution appears
  // as its Hungarian label.
  EXPECT_TRUE(page.contains("TEL-2 — Tornacsarnok"));
  EXPECT_TRUE(page.contains("6720 Szeged, Fő utca 1."));
  EXPECT_TRUE(page.contains("Tagintézmény"));
  EXPECT_TRUE(page.contains("<span class=\"badge\">Inaktív</span>")) << "saved without the active box";
  EXPECT_TRUE(page.contains("id=\"site-edit-" + std::to_string(tel) + "\">"))
      << "the form named by site_form is open (no hidden attribute)";

  // Allowed because TEL is not the headquarters and no other record refers to it.
  EXPECT_EQ(summary(user_.post_form("/settings/sites/" + std::to_string(tel) + "/delete")),
            std::string("303 ") + kDeleted);
  ASSERT_EQ(sites().size(), 1u);
  // HQ is now both the headquarters and the only site. The answer names the last-site rule, so
  // that one is checked before the headquarters rule, which answers when a second site exists.
  EXPECT_EQ(summary(user_.post_form("/settings/sites/" + std::to_string(id_of("HQ")) + "/delete")),
            "303 /settings?site_form=list&site_error="
            "Az+utols%C3%B3+feladatell%C3%A1t%C3%A1si+hely+nem+t%C3%B6r%C3%B6lhet%C5%91.");
}

TEST_F(SitesRoutesTest, AUsedSiteCanBeDeactivatedButNotDeletedOrRecoded) {
  create({{"site_code", "HQ"}});
  create({{"site_code", "Tel-9"}, {"is_active", "1"}});
  const std::int64_t used = id_of("Tel-9");
  {
    // The row is written straight to the table and must be committed before the requests, which
    // would not see it otherwise. The block ends the session before they start.
    Session session = app_.db();
    // The student refers to the site by its code, not by its id. " tel-9 " still counts as a use
    // of "Tel-9", so spaces and letter case are ignored when looking for references.
    testing::insert_minimal_row(session, require_table("students"), year_,
                                {{"service_site_id", std::string(" tel-9 ")}});
    session.commit();
  }
  const std::string path = "/settings/sites/" + std::to_string(used);
  EXPECT_EQ(summary(user_.post_form(path + "/delete")),
            "303 /settings?site_form=list&site_error="
            "A+feladatell%C3%A1t%C3%A1si+hely+m%C3%A1r+kapcsol%C3%B3dik+adatokhoz%2C+ez%C3%A9rt+nem+t%C3%B6r%"
            "C3%B6lhet%C5%91."
            "+Inaktiv%C3%A1l%C3%A1ssal+meg%C5%91rizhet%C5%91k+a+kor%C3%A1bbi+kapcsolatok.");
  // "Tel-10" is a different code, so accepting it would leave the student pointing at a site that
  // no longer exists.
  EXPECT_EQ(
      summary(user_.post_form(path, {{"site_code", "Tel-10"}, {"is_active", "1"}})),
      "303 /settings?site_form=site-" + std::to_string(used) +
          "&site_error=A+feladatell%C3%A1t%C3%A1si+hely+m%C3%A1r+kapcsol%C3%B3dik+adatokhoz%2C+ez%C3%A9rt+az+"
          "azonos%C3%ADt%C3%B3ja+nem+m%C3%B3dos%C3%ADthat%C3%B3.");
  // "TEL-9" equals the old code once letter case is ignored, so the student's reference still
  // holds. The missing is_active field deactivates the site in the same request.
  EXPECT_EQ(summary(user_.post_form(path, {{"site_code", "TEL-9"}})), std::string("303 ") + kUpdated)
      << "a change of letter case and deactivation are allowed";
  const std::vector<InstitutionSite> after = sites();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].site_code, "TEL-9");
  EXPECT_FALSE(after[1].is_active);
}

}  // namespace
}  // namespace dorvas
