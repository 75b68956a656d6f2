// What the program takes as text from a request, through the real server: text that is not UTF-8 in any
// part of a request, form fields beyond their bound, and paths whose id carries more than its digits are
// refused before any route runs, so nothing is stored or deleted for them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app/request_text.h"
#include "tests/app/timetable/timetable_routes_fixture.h"

namespace dorvas {
namespace {

using testing::Fields;
using testing::Reply;
using testing::summary;
using testing::TestClient;

class RequestTextRoutes : public testing::TimetableRoutesTest {
 protected:
  void SetUp() override { project_ = project("Minta órarend"); }

  std::int64_t master_rows() { return count("kreta_master_data"); }
  std::int64_t stored_uploads() {
    std::int64_t files = 0;
    for (const char* folder : {"uploads", "incoming"}) {
      const std::filesystem::path path = app_.app_data_dir() / "DORVAS" / folder;
      if (!std::filesystem::exists(path)) continue;
      for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(path)) ++files;
    }
    return files;
  }

  std::int64_t project_ = 0;
};

std::string detail(std::string_view message) { return "422 {\"detail\":\"" + std::string(message) + "\"}"; }

// A page's refusal: the message page of the layout with the refusal's text, status 422.
void expect_refusal_page(const Reply& reply, std::string_view message) {
  EXPECT_EQ(reply.status, 422);
  EXPECT_THAT(reply.content_type(), ::testing::StartsWith("text/html"));
  EXPECT_TRUE(reply.contains("<html")) << reply.body;
  EXPECT_TRUE(reply.contains(message)) << reply.body;
}

struct TextCase {
  std::string name;
  std::function<Reply(TestClient&)> send;
  std::string message;
  bool json_address = false;  // below /api/: every caller is a JSON caller
};

TEST_F(RequestTextRoutes, TextThatIsNotUtf8IsRefusedBeforeTheRouteInEveryPartOfARequest) {
  const std::string bad = "Rossz\xFF\xFEterem";
  const std::vector<TextCase> cases = {
      {"form field",
       [&](TestClient& c) {
         return c.post_form("/timetable/settings/master-data", {{"item_type", "room"}, {"name", bad}});
       },
       "A(z) name paraméter érvénytelen karaktert tartalmaz."},
      {"form field name",
       [&](TestClient& c) {
         return c.post_form("/timetable/settings/master-data", {{"item_type", "room"}, {bad, "x"}});
       },
       "Egy paraméter neve érvénytelen karaktert tartalmaz."},
      {"query parameter", [&](TestClient& c) { return c.get("/timetable/editor?view=room&name=Rossz%FF"); },
       "A(z) name paraméter érvénytelen karaktert tartalmaz."},
      {"JSON body",
       [&](TestClient& c) {
         return c.send("POST", "/api/timetable/edit/availability",
                       R"({"workspace_id":1,"card_id":1,"mode":")" + bad + "\"}", "application/json");
       },
       "A kérés törzse érvénytelen karaktert tartalmaz.", true},
      {"multipart field",
       [&](TestClient& c) {
         return c.post_multipart("/uploads/student", {{"return_to", "/imports/" + bad}},
                                 {{"file", "tanulok.xlsx", "PK", ""}});
       },
       "A(z) return_to paraméter érvénytelen karaktert tartalmaz."},
      {"file name",
       [&](TestClient& c) {
         return c.post_multipart("/uploads/student", {}, {{"file", "tanul\xF3k.xlsx", "PK", ""}});
       },
       "A feltöltött fájl neve érvénytelen karaktert tartalmaz."},
      {"path", [&](TestClient& c) { return c.get("/timetable/editor%FF"); },
       "A kérés címe érvénytelen karaktert tartalmaz."},
      {"path of an id", [&](TestClient& c) { return c.del("/api/timetable/cards/1%C3"); },
       "A kérés címe érvénytelen karaktert tartalmaz.", true},
  };
  const std::int64_t masters = master_rows();
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Page scripts get the refusal as JSON, pages as a page.
    EXPECT_EQ(summary(c.send(api_)), detail(c.message));
    const Reply page = c.send(browser_);
    if (c.json_address) {
      EXPECT_EQ(summary(page), detail(c.message));
    } else {
      expect_refusal_page(page, c.message);
    }
  }
  EXPECT_EQ(master_rows(), masters) << "nothing was stored";
  EXPECT_EQ(stored_uploads(), 0) << "no upload was kept";

  // The same request in UTF-8 reaches its route.
  const Reply saved =
      browser_.post_form("/timetable/settings/master-data", {{"item_type", "room"}, {"name", "Jó terem"}});
  EXPECT_EQ(saved.status, 303) << saved.body;
  EXPECT_EQ(master_rows(), masters + 1);
}

TEST_F(RequestTextRoutes, AFormFieldLongerThanItsBoundIsRefused) {
  // Characters are counted, not bytes: 1,000 "é" are 2,000 bytes and still fit.
  auto repeated = [](std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  struct Case {
    std::string field;
    std::string value;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"name", repeated("é", FORM_FIELD_MAX_CHARACTERS), false},
      {"name", repeated("é", FORM_FIELD_MAX_CHARACTERS + 1), true},
      {"name", std::string(FORM_FIELD_MAX_CHARACTERS + 1, 'a'), true},
      {"category", std::string(5000, 'a'), true},
      // A return address may be long: it carries the query of the page it leads back to.
      {"return_to", "/timetable/master-data?toast=" + std::string(5000, 'a'), false},
      {"return_to", "/" + std::string(LONG_FORM_FIELD_MAX_CHARACTERS, 'a'), true},
      {"return_url", "/students?q=" + std::string(5000, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " of " + std::to_string(c.value.size()) + " bytes");
    const std::int64_t masters = master_rows();
    Fields form = {{"item_type", "room"}, {c.field, c.value}};
    if (c.field != "name") form.emplace_back("name", "Terem " + std::to_string(masters));
    const Reply reply = browser_.post_form("/timetable/settings/master-data", form);
    if (c.refused) {
      const std::size_t limit = form_field_max_characters(c.field);
      expect_refusal_page(reply, "A(z) " + c.field + " paraméter túl hosszú: legfeljebb " +
                                     std::to_string(limit) + " karakter lehet.");
      EXPECT_EQ(master_rows(), masters);
    } else {
      EXPECT_EQ(reply.status, 303) << reply.body;
      EXPECT_EQ(master_rows(), masters + 1);
    }
  }
}

// A NUL ends no id: "2%00" never names card 2, and neither do a sign, a blank or a trailing letter.
TEST_F(RequestTextRoutes, AnIdPathWithMoreThanItsDigitsDeletesNothing) {
  add_card(project_, 2);
  struct Case {
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/timetable/cards/2%00", 404}, {"/api/timetable/cards/2%00x", 404},
      {"/api/timetable/cards/%002", 404}, {std::string("/api/timetable/cards/2\0", 23), 404},
      {"/api/timetable/cards/2x", 422},   {"/api/timetable/cards/2%20", 422},
      {"/api/timetable/cards/+2", 422},   {"/api/timetable/cards/-2", 422},
      {"/api/timetable/cards/2%2F", 404}, {"/api/timetable/cards/0x2", 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = api_.del(c.target);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 422) {
      EXPECT_EQ(summary(reply), detail("A(z) card_id paraméter nem egész szám."));
    }
    EXPECT_EQ(count("timetable_lesson_cards", project_), 1) << "the card was deleted";
  }
  EXPECT_EQ(browser_.get("/timetable/editor%00").status, 404) << "a page's path too";
  EXPECT_EQ(summary(api_.del("/api/timetable/cards/2")), R"(200 {"ok":true,"card_id":2})");
}

}  // namespace
}  // namespace dorvas
