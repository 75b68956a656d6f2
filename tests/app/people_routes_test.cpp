// The people pages through the real HTTP server: the lists with their paging, filters and export notice,
// the detail page and modal with the sources of a value, deletion with its toasts, wrong ids, and the
// quick search.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/filters.h"
#include "app/app/request_text.h"
#include "app/app/routes/people_list_rows.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"
#include "app/models/schema.h"
#include "tests/services/people_fixture.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;

// Gives each test its own application, already set up, with a password, an active school year and
// a logged-in client, so that requests reach the people pages. Tests write rows through app_.db()
// and read the result through user_ as pages, or through count() straight from the database.
class PeopleRoutes : public ::testing::Test {
 protected:
  PeopleRoutes() {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    year_ = app_.add_school_year("2025/2026", true);
    user_.log_in_as(SessionKind::authenticated);
  }

  // An empty education_id leaves the field unset instead of storing an empty string, while the
  // name is stored even when empty; the quick search test relies on that to get a nameless person.
  // The commit comes before the return, so a request made afterwards finds the row.
  std::int64_t add_student(const std::string& name, const std::string& education_id = "") {
    Session s = app_.db();
    Student student;
    student.full_name = name;
    if (!education_id.empty()) student.education_id = education_id;
    const auto id = testing::add_student_row(s, student);
    s.commit();
    return id;
  }

  std::int64_t add_employee(const std::string& name, const std::string& education_id) {
    Session s = app_.db();
    Employee employee;
    employee.full_name = name;
    employee.education_id = education_id;
    const auto id = testing::add_employee_row(s, employee);
    s.commit();
    return id;
  }

  // Opens a session of its own on each call, so it sees what the last request committed and not
  // the state of an earlier session.
  std::int64_t count(const std::string& table, const std::string& column, std::int64_t value) {
    Session s = app_.db();
    return s.count(Query(require_table(table)).where_eq(column, value));
  }

  TestApp app_;
  // Initialized from app_, so it has to stay declared after it: members are constructed in
  // declaration order.
  TestClient user_ = app_.client();
  std::int64_t year_ = 0;
};

// The plus signs decode to blanks, so the three targets stand for an empty, a blank and an absent
// search text. The body is compared as text, which fixes the order of the four keys as well.
TEST_F(PeopleRoutes, BlankQuickSearchAnswersFourEmptyLists) {
  for (const char* target : {"/api/search?q=", "/api/search?q=+++", "/api/search"}) {
    const Reply reply = user_.get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body, R"({"students":[],"employees":[],"imports":[],"commands":[]})") << target;
  }
}

// Each query lists the addresses it must give, in order. The accents count: "tanár" holds both
// "tan" and "tanár" and gives two shortcuts, while "TÁN" becomes "tán", which does not hold "tan".
// The longest query has six words but expects five addresses, with no /settings for its last word
// "beá".
TEST_F(PeopleRoutes, QuickSearchShortcutsFollowTheirTestsInOrder) {
  struct Case {
    const char* q;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"tan%C3%A1r", {"/students", "/employees"}},  // "tanár": tan, then tanár
      {"TAN", {"/students"}},
      {"T%C3%81N", {}},               // "TÁN" lower-cases to "tán", not "tan"
      {"BE%C3%81LL", {"/settings"}},  // "BEÁLL": the accented capital too
      {"%C3%93RA", {"/timetable"}},   // "ÓRA": "ór" after lower-casing the Ó
      {"imp+tan+alk+%C3%B3r+ell+be%C3%A1", {"/imports", "/students", "/employees", "/timetable", "/checks"}},
      {"be%C3%A1ll", {"/settings"}},
      {"xyz", {}},
  };
  for (const Case& c : cases) {
    const json answer = user_.get(std::string("/api/search?q=") + c.q).json();
    std::vector<std::string> urls;
    for (const json& command : answer["commands"]) urls.push_back(command["url"]);
    EXPECT_EQ(urls, c.urls) << c.q;
  }
  // The loop above compares addresses only; this checks one whole shortcut, so a changed or
  // additional key fails here. JSON objects compare without regard to key order.
  const json first = user_.get("/api/search?q=imp").json()["commands"][0];
  EXPECT_EQ(first, json({{"title", "Importközpont megnyitása"},
                         {"subtitle", "Gyors művelet"},
                         {"url", "/imports"},
                         {"icon", "imports"}}));
}

TEST_F(PeopleRoutes, QuickSearchFindsPersonsAndImportRuns) {
  add_student("Kiss Zoltán", "71234567890");
  add_student("Király Ádám", "72222222222");
  add_student("Nagy Ilona", "73333333333");
  // With these four, six students match "ki": Király Ádám, Kis Ember 0 to 3 and Kiss Zoltán. The
  // limit of five cuts the last in name order, Kiss Zoltán, although he was added first.
  for (int i = 0; i < 4; ++i) add_student("Kis Ember " + std::to_string(i), "7444444444" + std::to_string(i));
  add_student("", "75555555555");
  add_employee("Kiss Éva", "79999999999");
  {
    Session s = app_.db();
    testing::add_batch(s, "student", "tanulok.xlsx", "Importálva");
    testing::add_batch(s, "kreta_students", "kreta.xlsx", "Sikertelen");
    s.commit();
  }

  // The blanks around "ki" must be dropped before matching. Neither the file names nor the
  // statuses of the two import runs contain "ki", hence the empty import list below.
  const json answer = user_.get("/api/search?q=+ki+").json();
  std::vector<std::string> students;
  for (const json& hit : answer["students"]) students.push_back(hit["title"]);
  EXPECT_EQ(students, (std::vector<std::string>{"Király Ádám", "Kis Ember 0", "Kis Ember 1", "Kis Ember 2",
                                                "Kis Ember 3"}))
      << "Hungarian order, at most five";
  ASSERT_EQ(answer["employees"].size(), 1u);
  EXPECT_EQ(answer["employees"][0]["subtitle"], "Alkalmazott · oktatási azonosító: 79999999999");
  EXPECT_EQ(answer["employees"][0]["url"], "/employees?q=79999999999");
  EXPECT_TRUE(answer["imports"].empty());

  // Only the nameless student's identifier contains 7555, so this shows both the search by
  // identifier and the title that stands in for a missing name.
  const json by_id = user_.get("/api/search?q=7555").json();
  ASSERT_EQ(by_id["students"].size(), 1u);
  EXPECT_EQ(by_id["students"][0]["title"], "Ismeretlen");
  EXPECT_EQ(by_id["students"][0]["subtitle"], "Tanuló · oktatási azonosító: 75555555555");
  EXPECT_EQ(by_id["students"][0]["url"], "/students?q=75555555555");

  // The run is found by its status, stored as "Sikertelen" and searched in lower case.
  const json imports = user_.get("/api/search?q=sikertelen").json()["imports"];
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0]["subtitle"], "Importforrás · Sikertelen");
  EXPECT_EQ(imports[0]["url"], "/imports");
}

// Thirty students make a full page of 25 and a second one of 5. An unlisted page size such as 7
// falls back to 25, an unknown sort column is ignored, and with "all" the page number has no
// effect, so page 3 still shows 1–30. The encoded value is "Összes", the Hungarian word for all.
TEST_F(PeopleRoutes, ListPagesPageByTwentyFiveAndShowAllOnRequest) {
  for (int i = 0; i < 30; ++i) add_student("Tanuló " + std::to_string(100 + i));
  struct Case {
    const char* target;
    const char* summary;
    int rows;
  };
  const Case cases[] = {
      {"/students", "1–25 / 30 tanuló", 25},
      {"/students?page=2", "26–30 / 30 tanuló", 5},
      {"/students?page_size=50", "1–30 / 30 tanuló", 30},
      {"/students?page_size=%C3%96sszes", "1–30 / 30 tanuló", 30},
      {"/students?page_size=all&page=3", "1–30 / 30 tanuló", 30},
      {"/students?page_size=7", "1–25 / 30 tanuló", 25},
      {"/students?sort=no_such_column", "1–25 / 30 tanuló", 25},
  };
  for (const Case& c : cases) {
    const Reply page = user_.get(c.target);
    ASSERT_EQ(page.status, 200) << c.target;
    EXPECT_TRUE(page.contains(c.summary)) << c.target;
    int rows = 0;
    // Counts over the whole body, so rows that arrive in the later-rows template would be counted
    // along with those in the table.
    for (std::size_t at = page.body.find("<tr data-id=\""); at != std::string::npos;
         at = page.body.find("<tr data-id=\"", at + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, c.rows) << c.target;
  }
}

// The name link's text of every row in `markup`, in order. The name is isolated (<bdi>), so that a
// direction mark in it turns none of the row around; a row without the isolation gives "<not isolated>".
std::vector<std::string> row_names(std::string_view markup) {
  std::vector<std::string> names;
  constexpr std::string_view kName = "<td class=\"name\"><a href=\"";
  for (std::size_t at = markup.find(kName); at != std::string_view::npos; at = markup.find(kName, at)) {
    // Moves past the end of the link's opening tag; the added 2 is the length of the quote and
    // bracket searched for. The next search starts from here, so each name cell is taken once.
    at = markup.find("\">", at + kName.size()) + 2;
    const std::string_view text = markup.substr(at, markup.find("</a>", at) - at);
    if (text.starts_with("<bdi>") && text.ends_with("</bdi>")) {
      // The opening bdi tag has 5 characters and the closing one 6, together 11. A text of 15
      // characters therefore holds a name of 4, starting at index 5.
      names.emplace_back(text.substr(5, text.size() - 11));
    } else {
      names.emplace_back("<not isolated>");
    }
  }
  return names;
}

// A list page cut into the rows of its table and the rows held back in templates. Comparing
// block_closers with the number of blocks shows whether a value in a row has closed a template
// early.
struct ListMarkup {
  std::string table_rows;           // between <tbody> and </tbody>
  std::vector<std::string> blocks;  // the text of each later-rows template
  std::size_t block_closers = 0;    // "</template" anywhere after the table
};

// Everything is searched from the end of the table on, so templates placed earlier in the page are
// not counted. A page without a table gives an empty result, which the callers' size checks then
// report.
ListMarkup split_list(const std::string& page) {
  constexpr std::string_view kOpen = "<template data-people-rows>";
  ListMarkup markup;
  const std::size_t body = page.find("<tbody>");
  const std::size_t body_end = page.find("</tbody>", body);
  if (body == std::string::npos || body_end == std::string::npos) return markup;
  // The text still begins with the opening tbody tag; searches for rows and cells are not
  // disturbed by it.
  markup.table_rows = page.substr(body, body_end - body);
  for (std::size_t at = page.find(kOpen, body_end); at != std::string::npos; at = page.find(kOpen, at)) {
    at += kOpen.size();
    markup.blocks.push_back(page.substr(at, page.find("</template>", at) - at));
  }
  // Closers are counted up to the first script loaded by address after the table. When there is
  // none the limit is npos, and the loop ends when no closer is left. The closing bracket is left
  // out of the search so that a closer with a blank before it counts too.
  const std::size_t page_scripts = page.find("<script src=", body_end);
  for (std::size_t at = page.find("</template", body_end); at < page_scripts;
       at = page.find("</template", at + 1))
    ++markup.block_closers;
  return markup;
}

// The bodies of a template, each "<tbody>...</tbody>"; a text outside a body is one more entry.
std::vector<std::string> bodies_of(std::string_view block) {
  std::vector<std::string> bodies;
  constexpr std::string_view kOpen = "<tbody>";
  constexpr std::string_view kClose = "</tbody>";
  while (!block.empty()) {
    if (!block.starts_with(kOpen)) {
      // Text outside a body ends the split as one entry of its own, so the caller's count of
      // bodies comes out wrong instead of the stray text going unnoticed.
      bodies.emplace_back(block);
      break;
    }
    const std::size_t end = block.find(kClose);
    if (end == std::string_view::npos) {
      bodies.emplace_back(block);
      break;
    }
    // Keeps what stands between the two tags; the next line then drops the whole body, closing tag
    // included, so the rest must start with another body or be empty.
    bodies.emplace_back(block.substr(kOpen.size(), end - kOpen.size()));
    block.remove_prefix(end + kClose.size());
  }
  return bodies;
}

// A long list arrives with its first screen as table rows and the rest in one template of bodies of
// kPeopleGroupRows rows, every person once and in the list's order; a short one has no template at all.
TEST_F(PeopleRoutes, RowsAfterTheFirstScreenArriveInOneTemplateOfBodiesInTheListsOrder) {
  // The cases stand around the boundaries: exactly one first screen gives no template, one person
  // more gives a body of one row, a full group gives one body, and two groups and 3 people give
  // three bodies, the last with 3 rows.
  struct Case {
    const char* list;
    std::size_t people;
    std::vector<std::size_t> body_rows;  // of the template, none without one
  };
  const Case cases[] = {
      {"/students",
       kPeopleFirstScreenRows + 2 * kPeopleGroupRows + 3,
       {kPeopleGroupRows, kPeopleGroupRows, 3}},
      {"/students", kPeopleFirstScreenRows + kPeopleGroupRows, {kPeopleGroupRows}},
      {"/employees", kPeopleFirstScreenRows + 1, {1}},
      {"/students", kPeopleFirstScreenRows, {}},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.list) + " with " + std::to_string(c.people));
    // Each case's persons are found by a name part of their own.
    const std::string group = "Csoport" + std::string(1, static_cast<char>('A' + k));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.people; ++i) {
      // Numbers of one width: the name order is the order of adding.
      const std::string name = group + " Tanuló " + std::to_string(1000 + i);
      if (std::string_view(c.list) == "/students")
        add_student(name);
      else
        add_employee(name, std::to_string(72000000000 + 1000 * k + i));
      expected.push_back(name);
    }
    const Reply page = user_.get(std::string(c.list) + "?page_size=all&q=" + group);
    ASSERT_EQ(page.status, 200);
    const ListMarkup markup = split_list(page.body);
    std::vector<std::string> names = row_names(markup.table_rows);
    // Checked before the later rows are appended to names, so it covers the table alone.
    EXPECT_EQ(names.size(), std::min(c.people, kPeopleFirstScreenRows));
    ASSERT_EQ(markup.blocks.size(), c.body_rows.empty() ? 0u : 1u);
    const std::vector<std::string> bodies =
        markup.blocks.empty() ? std::vector<std::string>{} : bodies_of(markup.blocks[0]);
    ASSERT_EQ(bodies.size(), c.body_rows.size());
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const std::vector<std::string> body = row_names(bodies[b]);
      EXPECT_EQ(body.size(), c.body_rows[b]) << "body " << b;
      // A body holds whole rows, each with its actions.
      EXPECT_EQ(bodies[b].rfind("<tr data-id=", 0), 0u) << "body " << b;
      EXPECT_TRUE(bodies[b].ends_with("<td><button>Gyors nézet</button><button>Törlés</button>"))
          << "body " << b;
      names.insert(names.end(), body.begin(), body.end());
    }
    // Table rows and bodies were joined in page order, so one comparison shows that nobody is
    // missing, doubled or out of place across the borders between them.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(markup.block_closers, markup.blocks.size());
    // The page around the rows is whole: it ends with the layout's closing tag, once.
    EXPECT_EQ(page.body.find("</html>"), page.body.rfind("</html>"));
    EXPECT_NE(page.body.find("</html>"), std::string::npos);
  }
}

// The template is inert markup until the page script takes it: no value may end it early or start a
// comment or a script in it.
TEST_F(PeopleRoutes, AValueInTheLaterRowsCannotEndTheirTemplate) {
  // These names fill the first screen exactly. They sort before "Zsoldos", so the person added
  // next is the only one in the template.
  for (std::size_t i = 0; i < kPeopleFirstScreenRows; ++i) add_student("Tanuló " + std::to_string(1000 + i));
  const std::string hostile = "Zsoldos </template></script><script>alert(1)</script> <!-- <SCRIPT";
  // The identifier carries a closer as well, in mixed case and with a blank before the bracket,
  // because HTML takes tag names in either case and allows that blank.
  add_student(hostile, "</TeMpLaTe >");
  const Reply page = user_.get("/students?page_size=all");
  ASSERT_EQ(page.status, 200);
  const ListMarkup markup = split_list(page.body);
  ASSERT_EQ(markup.blocks.size(), 1u);
  EXPECT_EQ(row_names(markup.blocks[0]),
            std::vector<std::string>{"Zsoldos &lt;/template&gt;&lt;/script&gt;&lt;script&gt;alert(1)&lt;/"
                                     "script&gt; &lt;!-- &lt;SCRIPT"});
  EXPECT_EQ(markup.block_closers, 1u);
  // Lowered so that one spelling of each tag finds them all. The lambda takes unsigned char
  // because std::tolower is undefined for negative values, which the bytes of accented letters can
  // be where char is signed.
  std::string lowered = markup.blocks[0];
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  for (const char* tag : {"</template", "</script", "<!--", "<script"})
    EXPECT_EQ(lowered.find(tag), std::string::npos) << tag;
  EXPECT_NE(markup.blocks[0].find("&lt;/TeMpLaTe &gt;"), std::string::npos)
      << "the education id is in the row";
}

// The data block of the optional columns' texts in `page` (<script type="application/json"
// data-people-optional>), its text as it stands; empty when there is none.
std::string optional_block(const std::string& page) {
  constexpr std::string_view kOpen = "<script type=\"application/json\" data-people-optional>";
  const std::size_t at = page.find(kOpen);
  if (at == std::string::npos) return "";
  const std::size_t text = at + kOpen.size();
  // Cuts at the first closing script tag, much as a browser would. If a value could close the
  // block early, the caller would get half a JSON text and its parse would fail.
  return page.substr(text, page.find("</script>", text) - text);
}

// An unset text becomes an empty Value, so that _field_value gives the text a cell shows for a
// missing value.
Value field_value(const std::optional<std::string>& text) { return text ? Value{*text} : Value{}; }

// The text of `field` on every row, from the block as the page script reads it.
std::vector<std::string> optional_texts(const json& block, const std::string& field) {
  std::vector<std::string> texts;
  const json& column = block.at(field);
  // Without places the column has one text for all rows, and that text is returned once, not once
  // per row. Callers therefore expect a list of one entry for such a column.
  if (!column.contains("rows")) return {column.at("texts").at(0).get<std::string>()};
  // Each place is an index into the distinct texts: texts Igen, Nem with places 0, 1, 1, 0 give
  // Igen, Nem, Nem, Igen.
  for (const json& place : column.at("rows"))
    texts.push_back(column.at("texts").at(place.get<std::size_t>()).get<std::string>());
  return texts;
}

// The columns of the rows come from the head's style element: the tracks of the shown columns in order.
// A row holds the cells of the shown columns only, and the headings of the optional columns are hidden.
TEST_F(PeopleRoutes, TheHeadStyleGivesTheRowsTheirColumnsAndRowsHoldOnlyTheShownColumnsCells) {
  // One person in each list, so that the cells counted in the table further down are those of a
  // single row.
  add_student("Kiss Anna");
  add_employee("Nagy Béla", "72000000001");
  struct Case {
    const char* list;
    std::span<const ListColumnChoice> columns;
    bool class_column;
  };
  const Case cases[] = {
      {"/students", STUDENT_LIST_COLUMNS, true},
      {"/employees", EMPLOYEE_LIST_COLUMNS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const Reply page = user_.get(c.list);
    ASSERT_EQ(page.status, 200);
    // Built by the same function the PeopleListStyle test checks letter by letter; here only its
    // place in the page matters. If it is absent the position is npos, which is below no head end,
    // and the comparison fails.
    const std::string style = people_list_style(c.columns, c.class_column);
    const std::size_t head_end = page.body.find("</head>");
    const std::size_t at = page.body.find(style);
    EXPECT_LT(at, head_end) << "the style element is in the head";
    const ListMarkup markup = split_list(page.body);
    EXPECT_EQ(markup.table_rows.find(" hidden"), std::string::npos) << "no cell is marked";
    std::size_t hidden_headings = 0;
    for (std::size_t h = page.body.find(" hidden><a href="); h != std::string::npos;
         h = page.body.find(" hidden><a href=", h + 1))
      ++hidden_headings;
    std::size_t optional = 0;
    for (const ListColumnChoice& column : c.columns) optional += column.shown_by_default ? 0 : 1;
    EXPECT_EQ(hidden_headings, optional);
    // One row: a cell for each column shown by default, then the class, the error count and the actions.
    std::size_t cells = 0;
    for (std::size_t cell = markup.table_rows.find("<td"); cell != std::string::npos;
         cell = markup.table_rows.find("<td", cell + 1))
      ++cells;
    // The columns shown by default, the class cell on the student list only, then 2 for the error
    // count and the actions. With 10 columns of which 4 are optional, a student row would have 10
    // - 4 + 1 + 2 = 9 cells.
    EXPECT_EQ(cells, c.columns.size() - optional + (c.class_column ? 1 : 0) + 2);
    const std::string_view row = markup.table_rows;
    // The blanks and line breaks after the last button are cut off first, since they belong to the
    // page and not to the row.
    EXPECT_TRUE(row.substr(0, row.find_last_not_of(" \n") + 1)
                    .ends_with("<td><button>Gyors nézet</button><button>Törlés</button>"));
    const json block = json::parse(optional_block(page.body));
    ASSERT_EQ(block.size(), optional);
    for (const ListColumnChoice& column : c.columns)
      EXPECT_EQ(block.contains(column.field), !column.shown_by_default) << column.field;
  }
}

// The optional columns' texts follow the rows in the page's order, the first screen's and the later ones',
// as their cells would show them: each distinct text once, a column of one text for all without places.
TEST_F(PeopleRoutes, TheOptionalColumnsTextsFollowTheRowsInThePagesOrder) {
  // Fills the first screen, one whole body and 5 rows of a second, so the places have to run on
  // across both borders.
  const std::size_t people = kPeopleFirstScreenRows + kPeopleGroupRows + 5;
  std::vector<std::string> guests;
  std::vector<std::string> sites;
  std::vector<std::string> starts;
  {
    Session s = app_.db();
    for (std::size_t i = 0; i < people; ++i) {
      Student student;
      // Numbers of one width make the name order the order of adding, so entry i of the three
      // expected lists belongs to row i of the page.
      student.full_name = "Rendes Tanuló " + std::to_string(1000 + i);
      student.guest_student = i % 3 == 0;
      guests.emplace_back(i % 3 == 0 ? "Igen" : "Nem");
      // The late rows' own texts too, each as its cell would show it.
      if (i % 4 == 1) student.service_site_name = i < kPeopleFirstScreenRows ? "  Fő utca 1. " : "Kert utca";
      sites.push_back(_field_value(field_value(student.service_site_name), "service_site_name"));
      student.service_start_date = Date{2024, 9, static_cast<unsigned>(1 + i % 28)};
      starts.push_back(_field_value(Value{*student.service_start_date}, "service_start_date"));
      testing::add_student_row(s, student);
    }
    s.commit();
  }
  const Reply page = user_.get("/students?page_size=all");
  ASSERT_EQ(page.status, 200);
  const json block = json::parse(optional_block(page.body));
  EXPECT_EQ(optional_texts(block, "guest_student"), guests);
  // Distinct texts stand in the order of their first appearance: row 0 is a guest, so "Igen" comes
  // first.
  EXPECT_EQ(block["guest_student"]["texts"], json({"Igen", "Nem"}));
  EXPECT_EQ(optional_texts(block, "service_site_name"), sites);
  EXPECT_EQ(optional_texts(block, "service_start_date"), starts);
  // The days repeat after 28 students, so the many rows share 28 texts, each stored once.
  EXPECT_EQ(block["service_start_date"]["texts"].size(), 28u);
  EXPECT_EQ(block["service_type"], json({{"texts", {""}}})) << "one text for all, without places";
  // The field was never set, yet its display text is "Nem" on all rows, so the column has one text
  // and no places.
  EXPECT_EQ(optional_texts(block, "individual_work_schedule"), std::vector<std::string>{"Nem"});
  // The block comes after the rows, the later rows' template too.
  EXPECT_GT(page.body.find("data-people-optional"), page.body.rfind("</template>"));
  // A list without rows has no block.
  EXPECT_EQ(user_.get("/students?q=Senki").body.find("data-people-optional"), std::string::npos);
}

// The block is inert text until the page script reads it: no text of an optional column may end it early
// or start a comment in it, and the script reads the text back as it was.
TEST_F(PeopleRoutes, AnOptionalColumnsTextCannotEndItsDataBlock) {
  // Besides the tags it holds quotes and a backslash, which JSON has to escape. The opening of a
  // comment followed by a script tag matters on its own: inside a script element that pair makes a
  // browser pass over the next closing script tag.
  const std::string hostile = "Zsoldos </script><script>alert(1)</script> <!-- <SCRIPT \"idéző\" \\";
  {
    Session s = app_.db();
    Student student;
    student.full_name = "Kiss Anna";
    student.service_type = hostile;
    testing::add_student_row(s, student);
    s.commit();
  }
  const Reply page = user_.get("/students");
  ASSERT_EQ(page.status, 200);
  const std::string block = optional_block(page.body);
  std::string lowered = block;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  for (const char* tag : {"</script", "<!--", "<script"})
    EXPECT_EQ(lowered.find(tag), std::string::npos) << tag;
  // The text has to survive the round trip: escaping may change how the block is written, but not
  // what a JSON reader gets from it.
  EXPECT_EQ(json::parse(block)["service_type"]["texts"],
            json({_field_value(Value{hostile}, "service_type")}));
}

TEST(PeopleListStyle, NamesTheShownColumnsTracksOnly) {
  // One optional column stands between shown ones and one at the end, so skipping is tried in both
  // places.
  constexpr ListColumnChoice kColumns[] = {
      {"education_id", "Oktatási azonosító", true},
      {"full_name", "Viselt név", true},
      {"guest_student", "Vendégtanuló", false},
      {"gender", "Nem", true},
      {"kir_reported_at", "KIR bejelentés dátuma", false},
  };
  // Three shown columns, the class, the error count and the actions make six tracks. Each takes
  // 7.5 units where the page sets no width of its own, so the total is then 45 units, and every
  // track is its share times the size of one unit.
  EXPECT_EQ(
      people_list_style(kColumns, true),
      "<style data-people-columns>.people-table { --people-units: calc(var(--u-education_id, 7.5) + "
      "var(--u-full_name, 7.5) + var(--u-gender, 7.5) + var(--u-class, 7.5) + var(--u-num, 7.5) + "
      "var(--u-actions, 7.5)); --people-tracks: calc(var(--u-education_id, 7.5) * var(--people-unit)) "
      "calc(var(--u-full_name, 7.5) * var(--people-unit)) calc(var(--u-gender, 7.5) * var(--people-unit)) "
      "calc(var(--u-class, 7.5) * var(--people-unit)) calc(var(--u-num, 7.5) * var(--people-unit)) "
      "calc(var(--u-actions, 7.5) * var(--people-unit)); }</style>");
  // The first two columns without the class leave four tracks, 30 units by default, and no mention
  // of the class width.
  const std::span<const ListColumnChoice> shown(kColumns, 2);
  EXPECT_EQ(people_list_style(shown, false),
            "<style data-people-columns>.people-table { --people-units: calc(var(--u-education_id, 7.5) + "
            "var(--u-full_name, 7.5) + var(--u-num, 7.5) + var(--u-actions, 7.5)); --people-tracks: "
            "calc(var(--u-education_id, 7.5) * var(--people-unit)) calc(var(--u-full_name, 7.5) * "
            "var(--people-unit)) calc(var(--u-num, 7.5) * var(--people-unit)) calc(var(--u-actions, 7.5) * "
            "var(--people-unit)); }</style>");
}

TEST_F(PeopleRoutes, ListFiltersReachTheEmployeeListWithTheDecimalComma) {
  {
    Session s = app_.db();
    Employee half;
    half.full_name = "Részes Rita";
    half.weekly_hours = 22.5;
    testing::add_employee_row(s, half);
    Employee less;
    less.full_name = "Kevés Kata";
    less.weekly_hours = 20.0;
    testing::add_employee_row(s, less);
    s.commit();
  }
  // The encoded comma makes the limit "22,5", read as 22.5. Rita has exactly that many hours and
  // stays, so the limit itself is included; Kata with 20 is dropped.
  const Reply filtered = user_.get("/employees?weekly_hours_min=22%2C5");
  ASSERT_EQ(filtered.status, 200);
  EXPECT_TRUE(filtered.contains("Részes Rita"));
  EXPECT_FALSE(filtered.contains("Kevés Kata"));
  // A limit that is not a number filters nobody out instead of refusing the request.
  const Reply letters = user_.get("/employees?weekly_hours_min=sok");
  EXPECT_TRUE(letters.contains("Részes Rita") && letters.contains("Kevés Kata"));
}

TEST_F(PeopleRoutes, TheExportNoticeShowsOnlyTheListsOwnExport) {
  add_student("Kiss Anna");
  std::int64_t students_log = 0;
  std::int64_t employees_log = 0;
  {
    Session s = app_.db();
    ExportLog log;
    log.export_type = "tanulok";
    log.filename = "20260105_101010_tanulok.xlsx";
    log.path = "/tmp/20260105_101010_tanulok.xlsx";
    students_log = testing::insert_row(s, "export_logs", to_insert_values(log));
    // The same log object is written a second time with another type, which gives a second row:
    // the first belongs to the student list, this one to the employee list.
    log.export_type = "alkalmazottak";
    log.filename = "20260105_101010_alkalmazottak.xlsx";
    employees_log = testing::insert_row(s, "export_logs", to_insert_values(log));
    s.commit();
  }
  const Reply shown = user_.get("/students?quick=sni&export_log=" + std::to_string(students_log));
  EXPECT_TRUE(shown.contains("20260105_101010_tanulok.xlsx"));
  // The link repeats the filter but not export_log, which only selects the notice.
  EXPECT_TRUE(shown.contains("href=\"/exports/students?quick=sni\"")) << "the export link keeps the filters";
  EXPECT_FALSE(user_.get("/students?export_log=" + std::to_string(employees_log))
                   .contains("20260105_101010_alkalmazottak.xlsx"));
}

// The list's "Fájl megnyitása" form sends the list's whole address back; however long its filters make
// it, the post takes it and returns there. A form post that is refused is answered with a page.
TEST_F(PeopleRoutes, TheOpenFileFormOfAFilteredListFitsItsLimitAndRefusalsArePages) {
  std::int64_t log_id = 0;
  {
    Session s = app_.db();
    ExportLog log;
    log.export_type = "tanulok";
    log.filename = "20260105_101010_tanulok.xlsx";
    log.path = "/tmp/20260105_101010_tanulok.xlsx";
    log_id = testing::insert_row(s, "export_logs", to_insert_values(log));
    s.commit();
  }
  // Makes a search text of 1504 characters, so that the list's address is long while its path and
  // parameter stay simple.
  const std::string search = "Kiss" + std::string(1500, 'a');
  const std::string list = "/students?q=" + search;
  const Reply page = user_.get(list + "&export_log=" + std::to_string(log_id));
  ASSERT_EQ(page.status, 200);
  const std::string field = "name=\"return_url\" value=\"";
  const std::size_t at = page.body.find(field);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + field.size();
  // Read from the markup without decoding. That works because this address has a single parameter,
  // so it holds no ampersand that HTML would write differently. It also shows that export_log is
  // left out of the return address.
  const std::string return_url = page.body.substr(from, page.body.find('"', from) - from);
  EXPECT_EQ(return_url, list);

  const std::string open = "/exports/log/" + std::to_string(log_id) + "/open";
  EXPECT_EQ(testing::summary(user_.post_form(open, {{"return_url", return_url}})), "303 " + list);

  // The folder form sends an exported file's path, which may be as long as the system allows.
  const std::string deep = "/tmp/" + std::string(4000, 'm') + "/tanulok.xlsx";
  EXPECT_EQ(testing::summary(user_.post_form("/exports/open-folder", {{"path", deep}, {"return_url", list}})),
            "303 " + list);
  // One character over the limit, which the message gives as 131072, so the field has 131073. The
  // refusal has to come as a page, because a form post replaces what the browser shows.
  const Reply refused =
      user_.post_form("/exports/open-folder",
                      {{"path", std::string(LONG_FORM_FIELD_MAX_CHARACTERS + 1, 'x')}, {"return_url", list}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_THAT(refused.content_type(), ::testing::StartsWith("text/html"));
  EXPECT_TRUE(refused.contains("A(z) path paraméter túl hosszú: legfeljebb 131072 karakter lehet."));
  EXPECT_TRUE(refused.contains("<html")) << "a page of the layout, not a bare text";
  // Covers all three posts: the test creates none of the files it names, and the platform must not
  // have been asked to open anything.
  EXPECT_TRUE(app_.platform().opened().empty());
}

TEST_F(PeopleRoutes, WrongIdsGiveEmptyPagesOrAreRefused) {
  const auto employee = add_employee("Fehér Gábor", "78888888888");
  struct Case {
    std::string target;
    int status;
    const char* text;
  };
  // An id that is no number is refused with 422, and its empty text leaves the status as the only
  // check. An id that belongs to nobody, or to an employee when asked as a student, gives an
  // ordinary page with a message.
  const Case cases[] = {
      {"/students/abc", 422, ""},
      {"/students/999999", 200, "Az adott tanuló nem található."},
      {"/students/999999/modal", 200, "Az adott tanuló nem található."},
      {"/students/" + std::to_string(employee), 200, "Az adott tanuló nem található."},
      {"/employees/" + std::to_string(employee), 200, "Fehér Gábor"},
      {"/employees/" + std::to_string(employee) + "/modal", 200, "Fehér Gábor"},
  };
  for (const Case& c : cases) {
    const Reply reply = user_.get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_TRUE(reply.contains(c.text)) << c.target;
  }
  EXPECT_FALSE(user_.get("/employees/" + std::to_string(employee) + "/modal").contains("<html"))
      << "the modal is a fragment";
}

TEST_F(PeopleRoutes, TheQuickViewPutsTheOpenFindingsBeforeTheFieldsAndTheDetailPageAfterThem) {
  const auto id = add_student("Hibás Hanna", "71111111111");
  {
    Session s = app_.db();
    testing::add_finding(s, "student", id);
    s.commit();
  }
  struct Case {
    std::string target;
    bool findings_first;
  };
  const Case cases[] = {{"/students/" + std::to_string(id) + "/modal", true},
                        {"/students/" + std::to_string(id), false}};
  for (const Case& c : cases) {
    const Reply page = user_.get(c.target);
    const std::size_t findings = page.body.find("id=\"person-issues-title\"");
    const std::size_t fields = page.body.find("id=\"person-fields-title\"");
    // Both headings must be present before their positions are compared; a missing one would be
    // npos and could pass as the later of the two.
    ASSERT_NE(findings, std::string::npos) << c.target;
    ASSERT_NE(fields, std::string::npos) << c.target;
    EXPECT_EQ(findings < fields, c.findings_first) << c.target;
    EXPECT_EQ(page.body.find("id=\"person-issues-title\"", findings + 1), std::string::npos)
        << c.target << ": the findings are shown once";
  }
}

TEST_F(PeopleRoutes, TheDetailPageShowsAValueWithItsKirAndOtherSources) {
  std::int64_t id = 0;
  {
    Session s = app_.db();
    // The student and the KIR file name the same import batch, and that is their only tie: no
    // source row is linked for this file. The page has to find the file name through the batch.
    const auto batch = testing::add_batch(s, "student", "feltoltes.xlsx");
    testing::add_source_file(
        s, {.source_key = "student", .filename = "kir_tanulok_2025.xlsx", .import_batch_id = batch});
    Student student;
    student.full_name = "Molnár Réka";
    student.education_id = "76666666666";
    student.gender = "Lány";
    student.import_batch_id = batch;
    id = testing::add_student_row(s, student);
    const auto kreta =
        testing::add_source_file(s, {.source_key = "kreta_students", .filename = "kreta_tanulok.xlsx"});
    // The file must exist before its row and the row before its link, as each step takes the id
    // from the one before. Row number 7 comes back as "7. sor", and the class "3.b" stands nowhere
    // but in this row's JSON.
    testing::link_student(s, id, testing::add_record(s, kreta, R"({"Nem":"Nő","Osztály":"3.b"})", 7),
                          "education_id");
    testing::add_field_value(s, "student", id, "gender", "kreta_students", "Nő");
    // The student has "Lány" and the other source "Nő". The stored value gives the text beside the
    // field, and the conflict row marks the field as disputed.
    testing::add_conflict(s, "student", id, "gender");
    s.commit();
  }
  // The return address is encoded inside the query; decoded it is /students?q=m, which the back
  // link must carry.
  const Reply page = user_.get("/students/" + std::to_string(id) + "?return_to=/students%3Fq%3Dm");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("<title>Tanuló részletei · DORVAS</title>"));
  EXPECT_TRUE(page.contains("kir_tanulok_2025.xlsx")) << "the KIR import entry";
  EXPECT_TRUE(page.contains("kreta_tanulok.xlsx")) << "the linked source file";
  EXPECT_TRUE(page.contains("7. sor"));
  EXPECT_TRUE(page.contains("3.b")) << "the class name from the linked row";
  EXPECT_TRUE(page.contains("Eltérés")) << "the disputed field";
  EXPECT_TRUE(page.contains(": Nő")) << "the other source's value beside the field";
  EXPECT_TRUE(page.contains("href=\"/students?q=m\">← Vissza a listához")) << "the return address";

  const Reply foreign = user_.get("/students/" + std::to_string(id) + "?return_to=https://example.com/");
  EXPECT_EQ(foreign.status, 200);
  EXPECT_TRUE(foreign.contains("href=\"/students\">← Vissza a listához"))
      << "a return address outside the list is replaced";
}

TEST_F(PeopleRoutes, DeletingAStudentRemovesWhatDerivesFromItAndKeepsItsSourceRows) {
  const auto id = add_student("Törlendő Tamás", "77777777777");
  std::int64_t record = 0;
  {
    // Gives the student a row in each of the tables checked below. It is the only person in the
    // database, so counting by entity_id without the entity type is enough.
    Session s = app_.db();
    const auto file = testing::add_source_file(s, {.source_key = "kreta_students", .filename = "kreta.xlsx"});
    record = testing::add_record(s, file, "{}");
    testing::link_student(s, id, record);
    testing::add_field_value(s, "student", id, "gender", "kreta_students", "Fiú");
    testing::add_conflict(s, "student", id, "gender");
    testing::add_finding(s, "student", id);
    testing::insert_minimal_row(s, require_table("entity_merge_suggestions"), std::nullopt,
                                {{"entity_type", std::string("student")}, {"candidate_entity_id", id}});
    testing::insert_minimal_row(s, require_table("target_memberships"), std::nullopt, {{"student_id", id}});
    s.commit();
  }
  // The return address already has a query, so the toast is joined to it with an ampersand. The
  // second deletion below has no return address and starts the query itself.
  const Reply deleted =
      user_.post_form("/students/" + std::to_string(id) + "/delete?return_to=%2Fstudents%3Fpage%3D2");
  EXPECT_EQ(summary(deleted), "303 /students?page=2&toast=Tanul%C3%B3+t%C3%B6r%C3%B6lve.&toast_type=success");
  EXPECT_EQ(count("students", "id", id), 0);
  EXPECT_EQ(count("student_source_links", "student_id", id), 0);
  EXPECT_EQ(count("field_values", "entity_id", id), 0);
  EXPECT_EQ(count("field_conflicts", "entity_id", id), 0);
  EXPECT_EQ(count("data_quality_issues", "entity_id", id), 0);
  EXPECT_EQ(count("entity_merge_suggestions", "candidate_entity_id", id), 0);
  EXPECT_EQ(count("target_memberships", "student_id", id), 0);
  EXPECT_EQ(count("source_records", "id", record), 1) << "the source row stays";

  // Deleting the same student again is no error: it redirects to the list with a warning, and
  // following the redirect must show that text on the page.
  const Reply again = user_.post_form("/students/" + std::to_string(id) + "/delete");
  EXPECT_EQ(summary(again),
            "303 /students?toast=Az+adott+tanul%C3%B3+nem+tal%C3%A1lhat%C3%B3.&toast_type=warning");
  EXPECT_TRUE(user_.follow(again).contains("Az adott tanuló nem található."));
}

TEST_F(PeopleRoutes, DeleteReturnsOnlyToItsOwnList) {
  const auto student = add_student("Első Elek");
  const auto employee = add_employee("Második Mária", "70000000001");
  struct Case {
    std::string target;
    std::string location;
  };
  // The order of the cases matters: the second deletes the employee, so the third finds nobody and
  // warns. An address of the other list is replaced, and so is /employees-x, which merely begins
  // like the right one. The last case asks for a student's id among employees and keeps its
  // address, since that is the employee list with a filter.
  const Case cases[] = {
      {"/students/" + std::to_string(student) + "/delete?return_to=%2Femployees",
       "/students?toast=Tanul%C3%B3+t%C3%B6r%C3%B6lve.&toast_type=success"},
      {"/employees/" + std::to_string(employee) + "/delete?return_to=%2Femployees",
       "/employees?toast=Alkalmazott+t%C3%B6r%C3%B6lve.&toast_type=success"},
      {"/employees/" + std::to_string(employee) + "/delete?return_to=%2Femployees-x",
       "/employees?toast=Az+adott+alkalmazott+nem+tal%C3%A1lhat%C3%B3.&toast_type=warning"},
      {"/employees/" + std::to_string(student) + "/delete?return_to=%2Femployees%3Fquick%3Dnoks",
       "/employees?quick=noks&toast=Az+adott+alkalmazott+nem+tal%C3%A1lhat%C3%B3.&toast_type=warning"},
  };
  for (const Case& c : cases) {
    const Reply reply = user_.post_form(c.target);
    EXPECT_EQ(reply.status, 303) << c.target;
    EXPECT_EQ(reply.location(), c.location) << c.target;
  }
}

}  // namespace
}  // namespace dorvas
