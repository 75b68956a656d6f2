/*
 * Checks template rendering in two layers. The first tests write tiny templates into a temporary
 * folder and mostly compare the whole output, which pins down escaping, truthiness, partials, the
 * layout and errors. The later ones copy the real templates and the test pages into one folder,
 * fill them from sample requests and search the HTML for fragments, so the markup around those may
 * change freely. Files are put in place before the Templates over them is constructed, which is
 * why tests that add a page construct their own instead of using the fixture's.
 */
#include "app/app/templates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app/page_context.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// DORVAS_SOURCE_ROOT has to be defined at compile time; the shipped templates, the static files
// and the fixtures are all looked up below it.
const fs::path kSourceRoot = DORVAS_SOURCE_ROOT;

// Creates missing parent folders, so a test can write "partials/item.html" directly. Binary mode
// avoids line-ending translation, which would show in tests comparing the exact output.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(Templates, EscapesValuesUnlessMarkedTrusted) {
  testing::TempDir dir;
  // The same value goes through both forms: double braces escape it, including both kinds of
  // quotes, and triple braces write it untouched.
  write_file(dir.path() / "t.html", "{{v}}|{{{v}}}");
  const Templates templates(dir.path());
  EXPECT_EQ(templates.render("t.html", {{"v", "<b>\"Kiss & Tóth\"</b>'"}}),
            "&lt;b&gt;&quot;Kiss &amp; Tóth&quot;&lt;/b&gt;&apos;|<b>\"Kiss & Tóth\"</b>'");
}

TEST(Templates, EmptyTextAndNullAreFalseAndNumbersAreText) {
  testing::TempDir dir;
  // A section draws its body for a true value and an inverted one for a false or empty value. The
  // numbers are only printed here, not used as sections: 22.0 keeps its decimal and 0 is written
  // as "0".
  write_file(
      dir.path() / "t.html",
      "{{#e}}E{{/e}}{{^e}}not-e{{/e}} {{#n}}N{{/n}}{{^n}}not-n{{/n}} {{#s}}[{{s}}]{{/s}} {{i}} {{f}} {{z}} "
      "{{#list}}<{{.}}>{{/list}}{{^empty}}none{{/empty}} {{obj.inner}}");
  const Templates templates(dir.path());
  // json::array() is spelled out for "empty" because a bare {} would become null, which is a
  // different case.
  EXPECT_EQ(templates.render("t.html", {{"e", ""},
                                        {"n", nullptr},
                                        {"s", "x"},
                                        {"i", 42},
                                        {"f", 22.0},
                                        {"z", 0},
                                        {"list", {"a", "b"}},
                                        {"empty", json::array()},
                                        {"obj", {{"inner", "ok"}}}}),
            "not-e not-n [x] 42 22.0 0 <a><b>none ok");
}

TEST(Templates, ResolvesPartialsByPathWithOrWithoutExtension) {
  testing::TempDir dir;
  // The first two references must reach the same file. The third names no file and draws nothing
  // instead of failing, hence the empty last part of the result.
  write_file(dir.path() / "page.html", "[{{> partials/item}}|{{> partials/item.html}}|{{> missing}}]");
  write_file(dir.path() / "partials" / "item.html", "{{name}}");
  write_file(dir.path() / "notes.txt", "not a template");
  const Templates templates(dir.path());
  EXPECT_TRUE(templates.contains("partials/item.html"));
  EXPECT_FALSE(templates.contains("notes.txt"));
  EXPECT_EQ(templates.render("page.html", {{"name", "Ág"}}), "[Ág|Ág|]");
}

TEST(Templates, FullPagesRenderInsideTheLayout) {
  testing::TempDir dir;
  write_file(dir.path() / "layout.html", "<main>{{> page_content}}</main>");
  write_file(dir.path() / "students.html", "{{title}}: {{count}}");
  const Templates templates(dir.path());
  // The page is drawn with the same values and placed where the layout refers to page_content.
  EXPECT_EQ(templates.render_page("students.html", {{"title", "Tanulók"}, {"count", 3}}),
            "<main>Tanulók: 3</main>");
  // Rendered alone, a page template knows no page_content partial.
  EXPECT_EQ(templates.render("layout.html", json::object()), "<main></main>");
}

TEST(Templates, ReportsUnknownAndBrokenTemplates) {
  testing::TempDir dir;
  write_file(dir.path() / "broken.html", "{{#open}}never closed");
  // The broken template does not stop the construction; its unclosed section is reported only when
  // it is rendered. A missing folder, in contrast, already fails in the constructor.
  const Templates templates(dir.path());
  EXPECT_THROW(templates.render("nope.html", json::object()), std::runtime_error);
  EXPECT_THROW(templates.render("broken.html", json::object()), std::runtime_error);
  EXPECT_THROW(Templates(dir.path() / "absent"), std::runtime_error);
}

// The real templates folder, with the test pages of tests/app/fixtures beside it.
class ShippedTemplates : public ::testing::Test {
 protected:
  // Works on a copy, so tests can add pages without touching the source tree. The fixtures land
  // under "samples", which gives them names such as "samples/sample_list_page.html". Templates
  // comes last, when both copies are complete.
  void SetUp() override {
    fs::copy(kSourceRoot / "app" / "templates", dir_.path(), fs::copy_options::recursive);
    fs::copy(kSourceRoot / "tests" / "app" / "fixtures", dir_.path() / "samples",
             fs::copy_options::recursive);
    templates_ = std::make_unique<Templates>(dir_.path());
  }

  // Writes `html` for a look in a browser when DORVAS_PREVIEW_DIR is set (static files from the tree).
  static void preview(const std::string& name, std::string html) {
    // Without the variable nothing is written, so an ordinary run leaves no files behind.
    const char* folder = std::getenv("DORVAS_PREVIEW_DIR");
    if (!folder) return;
    const std::string static_url = "file://" + (kSourceRoot / "app" / "static").string() + "/";
    for (std::size_t at = html.find("\"/static/"); at != std::string::npos;
         at = html.find("\"/static/", at)) {
      html.replace(at + 1, 8, static_url);
    }
    write_file(fs::path(folder) / name, html);
  }

  // Stands in for the stored data behind a page: each method writes fixed values straight into the
  // context it is given, so the layout can be drawn without a database.
  class SampleSources : public PageContextSources {
   public:
    void add_settings(json& c) override {
      c["settings"] = {{"institution_name", "Kossuth Lajos Gimnázium"}};
      c["workspace_migration_state"] = "";
    }
    // Three years cover the chooser's states. The same year is both selected and current, and the
    // next one, with id 4, is still being set up; the layout test looks for the form that selects
    // it.
    void add_school_year(json& c) override {
      const json current = {{"id", 3}, {"school_year", "2025/2026"}, {"setup_completed", true}};
      const json next = {{"id", 4}, {"school_year", "2026/2027"}, {"setup_completed", false}};
      const json old = {{"id", 2}, {"school_year", "2024/2025"}, {"setup_completed", true}};
      c["school_year_workspace"] = current;
      c["current_school_year_workspace"] = current;
      c["school_year_workspace_state"] = "active";
      c["school_year_workspace_rows"] = {
          {{"workspace", next},
           {"state_label", "Beállítás alatt"},
           {"is_selected", false},
           {"is_current", false}},
          {{"workspace", current}, {"state_label", "Aktív"}, {"is_selected", true}, {"is_current", true}},
          {{"workspace", old}, {"state_label", "Aktív"}, {"is_selected", false}, {"is_current", false}}};
    }
    // The remaining sources leave the context as it is.
    void add_import_state(json&) override {}
    void add_backup_status(json&) override {}
    void add_timetable_projects(json&, const PageRequest&) override {}
    void add_person_sources(json&, std::string_view, const json&) override {}
  };

  testing::TempDir dir_;
  std::unique_ptr<Templates> templates_;
};

TEST_F(ShippedTemplates, LayoutShowsMenuNoticeChooserAndPage) {
  SampleSources sources;
  // The query holds a raw "<x>" to show that the address is escaped wherever it is repeated, and a
  // toast whose "+" and percent codes have to be decoded to "Import kész".
  const PageRequest request =
      make_page_request("/students", "/students?q=<x>&toast=Import+k%C3%A9sz&toast_type=success");
  const json extra = {{"page_intro", "A kiválasztott tanév tanulói."}, {"marker", "<page-body>"}};
  json context = _context(request, sources, "students", "Tanulók", extra);
  // The page is only a marker, so whatever else is found in the HTML comes from the layout. A new
  // Templates is needed since templates_ was constructed before this file existed.
  std::ofstream(dir_.path() / "samples" / "marker.html") << "{{marker}}";
  const Templates templates(dir_.path());
  const std::string html = templates.render_page("samples/marker.html", context);

  EXPECT_NE(html.find("&lt;page-body&gt;"), std::string::npos);  // the page, escaped
  EXPECT_NE(html.find("<title>Tanulók · DORVAS</title>"), std::string::npos);
  // Seven modules are links, the two deferred ones are not, and say why.
  EXPECT_EQ(count_of(html, "class=\"nav-link"), 9u);
  // The needles leave the class attribute open, so the active link, with "nav-link is-active", is
  // counted as well. 7 links and 2 entries that are not links make up the 9 above.
  EXPECT_EQ(count_of(html, "<a class=\"nav-link"), 7u);
  EXPECT_EQ(count_of(html, "Később érkezik</span>"), 2u);
  EXPECT_EQ(html.find("href=\"/kirstat\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/timetable\""), std::string::npos);
  EXPECT_NE(html.find("<a class=\"nav-link is-active\" href=\"/students\" aria-current=\"page\">"),
            std::string::npos);
  // The notice, and the chooser posting back to this address.
  EXPECT_NE(html.find("<p class=\"toast-message\">Import kész</p>"), std::string::npos);
  EXPECT_NE(html.find("action=\"/school-years/4/select\""), std::string::npos);
  // The address passes through two encodings: "<x>" is percent-encoded as part of the query, then
  // "&" becomes "&amp;" because the value stands in an attribute.
  EXPECT_NE(html.find("name=\"return_to\" "
                      "value=\"/students?q=%3Cx%3E&amp;toast=Import+k%C3%A9sz&amp;toast_type=success\""),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"year-chooser-value\">2025/2026</span>"), std::string::npos);
  EXPECT_EQ(html.find("<x>"), std::string::npos);  // nothing of the address unescaped
}

// One combination of page flags and what must remain visible with it. The label becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct PageFlagsCase {
  const char* label;
  json flags;
  bool header_shown;
  bool actions_shown;
};

// ShippedTemplates already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LayoutPageFlags : public ShippedTemplates, public ::testing::WithParamInterface<PageFlagsCase> {};

TEST_P(LayoutPageFlags, HideTheHeaderAndTheActionsButKeepTheChooser) {
  const PageFlagsCase& c = GetParam();
  SampleSources sources;
  json extra = {{"page_intro", "Bevezető szöveg."},
                {"page_actions", {{{"label", "Ellenőrzések"}, {"href", "/checks"}, {"variant", "primary"}}}},
                {"marker", "törzs"}};
  // Adds the case's flags to the common values. update() accepts only an object, so the case
  // without flags passes json::object() and not a null.
  extra.update(c.flags);
  std::ofstream(dir_.path() / "samples" / "marker.html") << "{{marker}}";
  const Templates templates(dir_.path());
  const std::string html = templates.render_page(
      "samples/marker.html",
      _context(make_page_request("/checks", "/checks"), sources, "checks", "Ellenőrzések", extra));

  // Each check compares "was found" with the expected flag, so a part that should be hidden but is
  // drawn fails just like a missing one.
  const bool header = html.find("class=\"topbar-heading\"") != std::string::npos;
  EXPECT_EQ(header, c.header_shown);
  EXPECT_EQ(html.find("<h1 class=\"page-title\">Ellenőrzések</h1>") != std::string::npos, c.header_shown);
  EXPECT_EQ(html.find("Bevezető szöveg.") != std::string::npos, c.header_shown);
  // A hidden header still leaves the page its one heading for screen readers.
  EXPECT_EQ(count_of(html, "<h1"), 1u);
  EXPECT_EQ(html.find("<h1 class=\"visually-hidden\">Ellenőrzések</h1>") != std::string::npos,
            !c.header_shown);
  // The needle runs from the address to the end of the link, so a link to /checks with further
  // attributes after its href is not taken for the action button.
  EXPECT_EQ(html.find("href=\"/checks\">Ellenőrzések</a>") != std::string::npos, c.actions_shown);
  EXPECT_NE(html.find("<details class=\"year-chooser\">"), std::string::npos);
  EXPECT_NE(html.find("törzs"), std::string::npos);
}

// FlagsFalse expects the same as NoFlags: a flag that is present but false must not hide anything.
// BothHidden shows that the two flags work independently.
INSTANTIATE_TEST_SUITE_P(
    Flags, LayoutPageFlags,
    ::testing::Values(
        PageFlagsCase{"NoFlags", json::object(), true, true},
        PageFlagsCase{"FlagsFalse", {{"hide_page_header", false}, {"hide_page_actions", false}}, true, true},
        PageFlagsCase{"HeaderHidden", {{"hide_page_header", true}}, false, true},
        PageFlagsCase{"ActionsHidden", {{"hide_page_actions", true}}, true, false},
        PageFlagsCase{"BothHidden", {{"hide_page_header", true}, {"hide_page_actions", true}}, false, false}),
    [](const ::testing::TestParamInfo<PageFlagsCase>& info) { return std::string(info.param.label); });

TEST_F(ShippedTemplates, AuthShellRendersTheFormOfItsMode) {
  const PageRequest request = make_page_request("/login", "/login");
  // The form comes from auth.html alone, drawn with render() and not render_page(), so no menu or
  // chooser surrounds it. The mode decides which form appears, and the other one's address must be
  // absent.
  json login = _auth_context(request, "login", {{"heading", "Belépés"}});
  const std::string login_html = templates_->render("auth.html", login);
  EXPECT_NE(login_html.find("action=\"/auth/login\""), std::string::npos);
  EXPECT_EQ(login_html.find("/auth/upgrade/password"), std::string::npos);
  EXPECT_NE(login_html.find("<h1 class=\"auth-heading\" id=\"auth-heading\">Belépés</h1>"),
            std::string::npos);

  // The upgrade form asks for the password twice, hence the confirmation field, and an alert
  // marked as an error has to carry role="alert" so that screen readers announce it.
  json upgrade = _auth_context(
      request, "upgrade",
      {{"heading", "Jelszó beállítása"},
       {"alert", {{"type", "danger"}, {"message", "A két jelszó nem egyezik."}, {"is_error", true}}}});
  const std::string upgrade_html = templates_->render("auth.html", upgrade);
  EXPECT_NE(upgrade_html.find("action=\"/auth/upgrade/password\""), std::string::npos);
  EXPECT_NE(upgrade_html.find("name=\"confirmation\""), std::string::npos);
  EXPECT_NE(upgrade_html.find("role=\"alert\">A két jelszó nem egyezik.</div>"), std::string::npos);
  preview("auth.html", login_html);
}

TEST_F(ShippedTemplates, PaginationPartialLinksAndMarksTheSize) {
  // 120 rows at 25 a page: page 2 starts at (2 - 1) * 25 + 1 = 26 and ends at 50, with pages 1 and
  // 3 as its neighbours.
  const PaginationState state = _pagination_state(make_page_request("/students", "/students?page=2"), 120,
                                                  PaginationOptions{"tanuló", 25});
  const std::string html =
      templates_->render("partials/pagination.html", {{"pagination", pagination_view(state)}});
  EXPECT_NE(html.find("26–50 / 120 tanuló"), std::string::npos);
  EXPECT_NE(html.find("href=\"/students?page=1\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/students?page=3\""), std::string::npos);
  // The request names no page size, so 25 from the options is marked as current. Size links lead
  // to page 1, since page 2 would hold other rows under another size.
  EXPECT_NE(html.find("class=\"size-link is-current\" href=\"/students?page=1&amp;page_size=25\""),
            std::string::npos);
  // With no rows at all the partial writes a sentence built from the item name instead of a range.
  const PaginationState empty =
      _pagination_state(make_page_request("/students", "/students"), 0, PaginationOptions{"tanuló", 25});
  EXPECT_NE(templates_->render("partials/pagination.html", {{"pagination", pagination_view(empty)}})
                .find("Nincs megjeleníthető tanuló"),
            std::string::npos);
}

TEST_F(ShippedTemplates, SamplePagesRender) {
  SampleSources sources;
  const PageRequest request = make_page_request(
      "/students", "/students?page=2&toast=3+tanul%C3%B3+import%C3%A1lva&toast_type=success");
  const PaginationState state = _pagination_state(request, 312, PaginationOptions{"tanuló", 25});
  json rows = json::array();
  const char* names[] = {"Bakó Zsófia", "Csonka Ádám", "Dékány Levente", "Erdős Réka",
                         "Fülöp Bence", "Gál Petra",   "Hegedűs Márk",   "Illés Noémi"};
  // The index varies the rows so that each look appears: row 5 is suspended, rows 1 and 5 have two
  // issues, and rows 0, 3 and 6 belong to the other site. The LL suffix makes the sum 64-bit, and
  // i * 7919 keeps the number at ten digits. The months and days are built from single digits, so
  // a tenth row would give the month "010".
  for (int i = 0; i < 8; ++i) {
    rows.push_back({{"id", 100 + i},
                    {"name", names[i]},
                    {"site", i % 3 == 0 ? "Telephely: Fő utca 3." : "Székhely"},
                    {"education_id", "7" + std::to_string(2345678901LL + i * 7919)},
                    {"class_name", i < 4 ? "9.A" : "10.B"},
                    {"birth_date", "2010. 0" + std::to_string(1 + i) + ". 1" + std::to_string(i) + "."},
                    {"status", i == 5 ? "Szünetel" : "Aktív"},
                    {"status_tone", i == 5 ? "warning" : "success"},
                    {"issues", i % 4 == 1 ? 2 : 0}});
  }
  const json extra = {
      {"page_intro", "A kiválasztott tanév tanulói a KIR-export és a további források alapján."},
      {"page_actions", {{{"label", "Ellenőrzések"}, {"href", "/checks"}, {"variant", "secondary"}}}},
      {"stats",
       {{{"label", "Tanulók"}, {"value", "312"}, {"note", "ebből aktív: 298"}},
        {{"label", "SNI / BTMN"}, {"value", "27"}, {"note", "sajátos nevelési igény"}},
        {{"label", "Kritikus hiba"}, {"value", "4"}, {"note", "javítás szükséges"}, {"tone", "danger"}},
        {{"label", "Figyelmeztetés"}, {"value", "18"}, {"note", "ellenőrzésre vár"}, {"tone", "warning"}}}},
      {"tabs",
       {{{"label", "Összes"}, {"href", "/students"}, {"count", 312}, {"active", true}},
        {{"label", "Hibás adatok"}, {"href", "/students?issues=1"}, {"count", 22}, {"active", false}},
        {{"label", "Inaktív"}, {"href", "/students?status=inactive"}, {"count", 14}, {"active", false}}}},
      {"rows", rows},
      {"pagination", pagination_view(state)}};
  // The sample page is drawn inside the shipped layout, so a tag left open in either of them, or
  // in a partial, makes this call throw.
  const std::string list = templates_->render_page("samples/sample_list_page.html",
                                                   _context(request, sources, "students", "Tanulók", extra));
  EXPECT_NE(list.find("Csonka Ádám"), std::string::npos);
  EXPECT_NE(list.find("26–50 / 312 tanuló"), std::string::npos);
  preview("list.html", list);
  std::string opened = list;
  // 30 is the length of the opening tag searched for, so exactly that tag is exchanged for an open
  // one. If the layout's tag changes, find() returns npos and replace() throws. The edit is made
  // on a copy, after the closed page was saved.
  opened.replace(opened.find("<details class=\"year-chooser\">"), 30,
                 "<details class=\"year-chooser\" open>");
  preview("list-chooser.html", opened);

  // The address carries two messages: an error code that has to be turned into readable text, and
  // an error toast, which must get the sticky class. The literal is split inside "%C3%BC", but
  // adjacent literals are joined before use.
  const PageRequest settings_request =
      make_page_request("/settings",
                        "/settings?workspace_error=WORKSPACE_SETUP_INCOMPLETE&toast=A+ment%C3%A9s+nem+siker%"
                        "C3%BClt&toast_type=error");
  // nullptr becomes a JSON null, meaning that this page adds no values of its own to the context.
  const std::string form =
      templates_->render_page("samples/sample_form_page.html",
                              _context(settings_request, sources, "settings", "Beállítások", nullptr));
  EXPECT_NE(form.find("A tanév beállítása még nem fejeződött be"), std::string::npos);
  EXPECT_NE(form.find("toast toast-error is-sticky"), std::string::npos);
  preview("form.html", form);
}

}  // namespace
}  // namespace dorvas
