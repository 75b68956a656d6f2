#include "app/app/page_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dorvas {
namespace {

using json = nlohmann::json;

// Stands in for the database: each group adds recognisable keys and records that it was asked.
class RecordingSources : public PageContextSources {
 public:
  void add_settings(json& context) override {
    calls.push_back("settings");
    context["settings"] = {{"institution_name", "Minta Iskola"}};
    context["workspace_migration_state"] = "";
  }
  // The selected year (id 2, still in setup) and the current year (id 1, completed) differ on
  // purpose, so a mix-up of the two shows in the results. The rows repeat both, each with only one
  // of its flags set.
  void add_school_year(json& context) override {
    calls.push_back("school_year");
    const json selected = {{"id", 2}, {"school_year", "2025/2026"}, {"setup_completed", false}};
    const json older = {{"id", 1}, {"school_year", "2024/2025"}, {"setup_completed", true}};
    context["school_year_workspace"] = selected;
    context["current_school_year_workspace"] = older;
    context["school_year_workspace_state"] = "active";
    context["school_year_workspace_rows"] = {{{"workspace", selected},
                                              {"state", "active"},
                                              {"state_label", "Beállítás alatt"},
                                              {"is_selected", true},
                                              {"is_current", false}},
                                             {{"workspace", older},
                                              {"state", "active"},
                                              {"state_label", "Aktív"},
                                              {"is_selected", false},
                                              {"is_current", true}}};
  }
  void add_import_state(json& context) override {
    calls.push_back("import_state");
    context["last_import"] = nullptr;
    context["active_sources"] = json::array();
    context["source_help_content"] = json::object();
  }
  void add_backup_status(json& context) override {
    calls.push_back("backup_status");
    context["backup_status"] = {{"count", 0}};
  }
  void add_timetable_projects(json& context, const PageRequest&) override {
    calls.push_back("timetable");
    context["active_timetable_workspace"] = nullptr;
  }
  // Records the entity type and the id as JSON text, so a numeric id 7 becomes "person:student:7".
  // A string id would keep its quotes.
  void add_person_sources(json& context, std::string_view entity_type, const json& row_id) override {
    calls.push_back("person:" + std::string(entity_type) + ":" + row_id.dump());
    context["source_context"] = {{"links", json::array()}};
  }

  // Filled in call order, which GivesEveryFullPageTheBaseKeys compares exactly.
  std::vector<std::string> calls;
};

// Passes the path and the full target: "/d?toast=x" gives "/d" and the whole string. Without a "?"
// find returns npos, and substr then yields the entire target as the path.
PageRequest request_for(const std::string& target) {
  return make_page_request(target.substr(0, target.find('?')), target);
}

// A null extra means that the route adds no keys. The sources live only inside this helper, so
// tests that look at the calls build their own.
json context_for(const std::string& target, std::string_view active = "dashboard",
                 const json& extra = nullptr) {
  RecordingSources sources;
  return _context(request_for(target), sources, active, "Kezdőlap", extra);
}

TEST(PageContext, GivesEveryFullPageTheBaseKeys) {
  RecordingSources sources;
  const json c = _context(request_for("/dashboard?x=1&x=2"), sources, "dashboard", "Kezdőlap", nullptr);
  // The query string is kept as sent, while a repeated parameter keeps its last value in params:
  // x=1&x=2 gives "2".
  EXPECT_EQ(c["request"],
            (json{{"path", "/dashboard"}, {"query_string", "x=1&x=2"}, {"params", {{"x", "2"}}}}));
  EXPECT_EQ(c["active"], "dashboard");
  EXPECT_EQ(c["title"], "Kezdőlap");
  EXPECT_EQ(c["app_version"], "1.0.1");
  EXPECT_EQ(c["product_name"], "DORVAS");
  EXPECT_EQ(c["slogan"], "Minden intézményi adat egy helyen. Helyben.");
  EXPECT_EQ(c["enable_kirstat_pdf_assistant"], false);
  EXPECT_TRUE(c["product_subtitle"].is_string());
  EXPECT_TRUE(c["product_short_subtitle"].is_string());
  // The size check is fatal because indexing a const JSON array out of range is undefined. The
  // same holds for the navigation items below.
  ASSERT_EQ(c["menu_items"].size(), 9u);
  // The menu entry keeps its path although the module is deferred; it is the navigation item that
  // loses its href.
  EXPECT_EQ(c["menu_items"][5], (json{{"key", "kirstat"}, {"label", "KIR-STAT"}, {"path", "/kirstat"}}));
  ASSERT_EQ(c["navigation_items"].size(), 9u);
  EXPECT_EQ(c["navigation_items"][8], (json{{"key", "reports"},
                                            {"label", "Riportok"},
                                            {"href", nullptr},
                                            {"state", "deferred"},
                                            {"explanation", "Később érkezik"}}));
  EXPECT_EQ(c["settings"]["institution_name"], "Minta Iskola");
  EXPECT_EQ(c["workspace_error"], "");
  EXPECT_EQ(c["toast_message"], "");
  EXPECT_EQ(c["toast_type"], "success");
  EXPECT_FALSE(c.contains("timetable_workspace_cancel_url"));
  EXPECT_FALSE(c.contains("source_context"));
  // The exact list also proves that a dashboard page asks for neither timetable projects nor
  // person sources.
  EXPECT_EQ(sources.calls,
            (std::vector<std::string>{"settings", "import_state", "backup_status", "school_year"}));
}

// An absent type means "success", but one that is present and empty or unknown becomes "info".
// Values are decoded before they are trimmed, so "+WARNING+" is " WARNING " and ends as "warning",
// and a message of "+++" ends up empty. The no-break space and the newline around "Kész" are
// trimmed too.
TEST(PageContext, ToastTypeIsTrimmedLowerCasedAndDefaulted) {
  struct Case {
    const char* target;
    const char* message;
    const char* type;
  };
  for (const Case& c : {
           Case{"/d?toast=Mentve", "Mentve", "success"},
           Case{"/d?toast=x&toast_type=+WARNING+", "x", "warning"},
           Case{"/d?toast=x&toast_type=notice", "x", "info"},
           Case{"/d?toast=x&toast_type=", "x", "info"},
           Case{"/d?toast=x&toast_type=Danger", "x", "danger"},
           Case{"/d?toast=x&toast_type=error", "x", "error"},
           Case{"/d?toast=+++&toast_type=info", "", "info"},
           Case{"/d?toast=%C2%A0Kész%0A", "Kész", "success"},
       }) {
    const json context = context_for(c.target);
    EXPECT_EQ(context["toast_message"], c.message) << c.target;
    EXPECT_EQ(context["toast_type"], c.type) << c.target;
  }
}

// The incomplete-setup code has its own title and message, while WORKSPACE_NOT_FOUND gets the
// general ones.
TEST(PageContext, WorkspaceErrorCodeChoosesItsTexts) {
  const json general = context_for("/settings?workspace_error=WORKSPACE_NOT_FOUND", "settings");
  EXPECT_EQ(general["workspace_error"], "WORKSPACE_NOT_FOUND");
  EXPECT_EQ(general["workspace_error_title"], "A tanévi munkatér nem használható");
  EXPECT_EQ(general["workspace_error_message"],
            "A kért művelet ebben a tanévi munkatérben nem végezhető el.");
  const json setup = context_for("/settings?workspace_error=WORKSPACE_SETUP_INCOMPLETE", "settings");
  EXPECT_EQ(setup["workspace_error_title"], "A tanév beállítása még nem fejeződött be");
  EXPECT_EQ(setup["workspace_error_message"],
            "A folytatáshoz fejezze be a tanulói és alkalmazotti importot.");
  const json none = context_for("/settings", "settings");
  EXPECT_EQ(none["workspace_error"], "");
  // The general title is present even without an error, so it cannot tell whether there is one.
  // The layout entry can: it is false without an error and an object with one.
  EXPECT_EQ(none["workspace_error_title"], "A tanévi munkatér nem használható");
  EXPECT_EQ(none["layout"]["workspace_error"], false);
  EXPECT_EQ(general["layout"]["workspace_error"]["title"], "A tanévi munkatér nem használható");
}

// A route's key replaces the computed one entirely: settings holds only "own" afterwards, with
// nothing merged in from the sources. The layout is derived after that, which is why its toast
// shows the route's message.
TEST(PageContext, RouteKeysWinOverComputedOnes) {
  const json c =
      context_for("/settings?toast=a", "settings",
                  {{"settings", {{"own", "1"}}}, {"title", "Saját cím"}, {"toast_message", "felülírva"}});
  EXPECT_EQ(c["settings"], (json{{"own", "1"}}));
  EXPECT_EQ(c["title"], "Saját cím");
  EXPECT_EQ(c["toast_message"], "felülírva");
  EXPECT_EQ(c["layout"]["toast"]["message"], "felülírva");
}

TEST(PageContext, TimetablePagesGetTheProjectKeys) {
  RecordingSources sources;
  const json c =
      _context(request_for("/timetable/editor?new_timetable=1&timetable_create_mode=+kreta_imports+"
                           "&timetable_create_name=+%C3%9Aj+&timetable_create_error=hiba"),
               sources, "timetable", "Órarend", nullptr);
  // The cancel link is the page's own path with a single parameter, so the query that opened the
  // dialog is dropped.
  EXPECT_EQ(c["timetable_workspace_cancel_url"], "/timetable/editor?dismiss_new_timetable=1");
  EXPECT_EQ(c["open_new_timetable_dialog"], true);
  // Mode and name are decoded and then trimmed: "+kreta_imports+" becomes "kreta_imports" and
  // "+%C3%9Aj+" becomes "Új".
  EXPECT_EQ(c["timetable_create_mode"], "kreta_imports");
  EXPECT_EQ(c["timetable_create_name"], "Új");
  EXPECT_EQ(c["timetable_create_error"], "hiba");
  EXPECT_NE(std::find(sources.calls.begin(), sources.calls.end(), "timetable"), sources.calls.end());

  // The "ttf" module gets the project keys as well. "copy" is not an accepted mode here and falls
  // back to "manual_empty".
  const json ttf = context_for("/ttf?timetable_create_mode=copy", "ttf");
  EXPECT_EQ(ttf["timetable_create_mode"], "manual_empty");
  EXPECT_EQ(ttf["open_new_timetable_dialog"], false);
  EXPECT_EQ(ttf["timetable_create_name"], "");
}

// Sources whose selected school year has the given label, or none for an empty one.
class YearSources : public RecordingSources {
 public:
  explicit YearSources(std::string label) : label_(std::move(label)) {}
  void add_school_year(json& context) override {
    // The base call records the request and fills in the remaining year keys; only the selected
    // year is replaced afterwards, so the rows still list the base's two years.
    RecordingSources::add_school_year(context);
    context["school_year_workspace"] =
        label_.empty() ? json(nullptr) : json{{"id", 5}, {"school_year", label_}, {"setup_completed", true}};
  }

 private:
  std::string label_;
};

// The label is placed in the example text as it stands. With no selected year the key is null, and
// the example uses 2026/2027.
TEST(PageContext, TheNewTimetableExampleNamesTheSelectedSchoolYear) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2027/2028", "pl. 2027/2028 őszi órarend"},
      {"2026/2027", "pl. 2026/2027 őszi órarend"},
      {"", "pl. 2026/2027 őszi órarend"},  // no selected year: the year the setup offers first
  };
  for (const auto& [label, example] : cases) {
    YearSources sources(label);
    const json c = _context(request_for("/timetable/editor"), sources, "timetable", "Órarend", nullptr);
    EXPECT_EQ(c["timetable_create_placeholder"], example) << label;
  }
}

// Sources are looked up only for the students and employees modules, and only when the row has a
// non-empty id. A source_context key from the route stops the lookup even when its value is null,
// since its presence is what counts.
TEST(PageContext, PersonPagesGetSourcesOnlyForARowWithAnId) {
  struct Case {
    const char* active;
    json extra;
    std::vector<std::string> person_calls;
  };
  for (const Case& c : {
           Case{"students", {{"row", {{"id", 7}}}}, {"person:student:7"}},
           Case{"employees", {{"row", {{"id", 9}}}}, {"person:employee:9"}},
           Case{"students", {{"row", {{"id", ""}}}}, {}},
           Case{"students", {{"row", {{"name", "x"}}}}, {}},
           Case{"students", {{"row", {{"id", 7}}}, {"source_context", nullptr}}, {}},
           Case{"checks", {{"row", {{"id", 7}}}}, {}},
       }) {
    RecordingSources sources;
    (void)_context(request_for("/students/7"), sources, c.active, "Tanuló", c.extra);
    // Every full page also records the base groups, so only the person calls are kept for the
    // comparison. An empty list means that no lookup took place.
    std::vector<std::string> person_calls;
    for (const auto& call : sources.calls) {
      if (call.starts_with("person:")) person_calls.push_back(call);
    }
    EXPECT_EQ(person_calls, c.person_calls) << c.active << " " << c.extra.dump();
  }
}

TEST(PageContext, LayoutMarksTheActiveModuleAndTheDeferredOnes) {
  // Copies the layout out of the temporary context, which is gone once this statement ends.
  const json layout = context_for("/students", "students")["layout"];
  ASSERT_EQ(layout["navigation"].size(), 9u);
  for (const json& item : layout["navigation"]) {
    EXPECT_EQ(item["is_active"], item["key"] == "students") << item.dump();
    EXPECT_EQ(item["is_deferred"], item["key"] == "kirstat" || item["key"] == "reports") << item.dump();
  }
  // KIR-STAT stands at index 7 here, but at index 5 in menu_items; the two lists are ordered
  // differently.
  EXPECT_EQ(layout["navigation"][7]["explanation"], "Később érkezik");
}

// Without a message the toast is false, not an empty object. An error toast is sticky and titled
// "Hiba", while a success toast is neither.
TEST(PageContext, LayoutToastStaysForErrorsOnly) {
  EXPECT_EQ(context_for("/d")["layout"]["toast"], false);
  const json error = context_for("/d?toast=Nem+siker%C3%BClt&toast_type=error")["layout"]["toast"];
  EXPECT_EQ(error,
            (json{{"message", "Nem sikerült"}, {"type", "error"}, {"title", "Hiba"}, {"sticky", true}}));
  const json done = context_for("/d?toast=Mentve")["layout"]["toast"];
  EXPECT_EQ(done["sticky"], false);
  EXPECT_EQ(done["title"], "Kész");
}

// return_to repeats the target exactly as requested, with its percent escapes and page number, so
// choosing a year leads back to the same view. The action is built from the row's id, and in_setup
// is the opposite of setup_completed.
TEST(PageContext, LayoutSchoolYearChooserPostsBackToThisPage) {
  const json chooser = context_for("/students?q=Kiss+%C3%89va&page=2", "students")["layout"]["school_year"];
  EXPECT_EQ(chooser["selected_label"], "2025/2026");
  EXPECT_EQ(chooser["selected_in_setup"], true);
  ASSERT_EQ(chooser["rows"].size(), 2u);
  EXPECT_EQ(chooser["rows"][0]["action"], "/school-years/2/select");
  EXPECT_EQ(chooser["rows"][0]["return_to"], "/students?q=Kiss+%C3%89va&page=2");
  EXPECT_EQ(chooser["rows"][0]["is_selected"], true);
  EXPECT_EQ(chooser["rows"][0]["in_setup"], true);
  EXPECT_EQ(chooser["rows"][1]["is_current"], true);
  EXPECT_EQ(chooser["rows"][1]["label"], "2024/2025");
}

// No sources are passed in, so none of the database-backed keys appear. auth_mode is an object
// with the mode as its key, {"login": true}, and an extra key overrides a computed one, as in the
// full context.
TEST(AuthContext, HoldsTheSmallKeySetAndTheExtras) {
  const json c = _auth_context(request_for("/login?error=incorrect"), "login", {{"error", "incorrect"}});
  EXPECT_EQ(c["mode"], "login");
  EXPECT_EQ(c["auth_mode"], (json{{"login", true}}));
  EXPECT_EQ(c["error"], "incorrect");
  EXPECT_EQ(c["product_name"], "DORVAS");
  EXPECT_EQ(c["app_version"], "1.0.1");
  EXPECT_TRUE(c.contains("product_subtitle"));
  EXPECT_EQ(c["request"]["params"]["error"], "incorrect");
  EXPECT_FALSE(c.contains("settings"));
  EXPECT_FALSE(c.contains("navigation_items"));
  EXPECT_EQ(_auth_context(request_for("/x"), "upgrade", {{"mode", "own"}})["mode"], "own");
}

// The query's page size of 50 wins over the default of 25, so 120 rows make 50+50+20 = 3 pages and
// not 5. The size options hold their values as text, and exactly one is marked as current.
TEST(PaginationView, MarksTheSizeInUse) {
  const PaginationState state =
      _pagination_state(request_for("/students?page_size=50"), 120, PaginationOptions{"tanuló", 25});
  const json view = pagination_view(state);
  EXPECT_EQ(view["has_rows"], true);
  EXPECT_EQ(view["page_count"], 3);
  std::vector<std::string> current;
  for (const json& option : view["page_size_options"]) {
    if (option["is_current"] == true) current.push_back(option["value"]);
  }
  EXPECT_EQ(current, std::vector<std::string>{"50"});
}

}  // namespace
}  // namespace dorvas
