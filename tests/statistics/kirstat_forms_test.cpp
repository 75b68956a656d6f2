// The KIR-STAT status folding, the overview and the official-forms workspace, with a registry of the
// test's own in a temporary folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/statistics/kirstat_forms.h"
#include "app/statistics/kirstat_overview.h"
#include "app/statistics/kirstat_pages.h"
#include "app/statistics/kirstat_status.h"
#include "tests/services/exports_fixture.h"
#include "tests/support/kirstat_pdf_fixture.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;
using testing::ExportEnvironment;

// The rules apply in order and the first match wins: "Forráshiba" contains the error word but is
// missing, so the missing rule comes before the error rule. A status that matches nothing, such as
// "Egyéb" or the empty one, is manual.
TEST(KirstatStatusState, FoldsStatusesInRuleOrder) {
  const std::vector<std::pair<std::string, KirstatState>> cases = {
      {"Számolható", KirstatState::ready},
      {"Részben számolható", KirstatState::warning},
      {"Kézi ellenőrzés javasolt", KirstatState::warning},
      {"Ellenőrizendő", KirstatState::warning},
      {"Hiányzó export szükséges", KirstatState::missing},
      {"Adatforrás hiányzik", KirstatState::missing},
      {"Kézi kitöltés szükséges", KirstatState::manual},
      {"", KirstatState::manual},
      // Letter case and accents fold away; punctuation stays, so this is no longer the manual status
      // and its "kitolt" makes it ready.
      {"KÉZI KITÖLTÉS SZÜKSÉGES", KirstatState::manual},
      {"Kézi kitöltés szükséges.", KirstatState::ready},
      {"Hibás", KirstatState::error},
      {"Forráshiba", KirstatState::missing},
      {"Egyéb", KirstatState::manual},
  };
  for (const auto& [status, state] : cases)
    EXPECT_EQ(kirstat_state_name(_status_state(status)), kirstat_state_name(state)) << status;
  // Folding lowers the case and drops the accents but keeps the comma and the exclamation mark,
  // which is why a trailing full stop can change the state above.
  EXPECT_EQ(kirstat_status_fold("Ellenőrizendő, KÉZI!"), "ellenorizendo, kezi!");
  EXPECT_EQ(kirstat_state_label(KirstatState::missing), "Hiányzó adat");
  EXPECT_EQ(kirstat_state_label(KirstatState::manual), "Kézi adat szükséges");
  EXPECT_EQ(kirstat_state_label(KirstatState::not_applicable), "Nem alkalmazható");
}

// A registry of two geometries: a01t01 of OSA1INT with its rows listed s03, s01, s02, s08 (not in code
// order) and a02t01 of OSA2FELH; the fields cover a ready value, a manual field with no value, two fields
// on one cell and a field that leaves a column of its row empty.
Json test_registry() {
  // Only the geometries and the field mappings are replaced; the rest of the shipped registry
  // stays as it is.
  Json registry = testing::shipped_kirstat_registry();
  // Row s02 has no label on purpose: the grid test expects its code in that place. In a01t01
  // column c02 stands before c01, so that sorting by code would be noticed.
  registry["table_geometries"] = Json::parse(R"({
    "a01t01": {"form_code": "OSA1INT", "page_width": 595, "page_height": 842,
      "rows": {"s03": {"label": "Gimnázium", "y": 100, "height": 20},
               "s01": {"label": "Óvoda", "y": 120, "height": 20},
               "s02": {"y": 140, "height": 20},
               "s08": {"label": "Összesen", "y": 160, "height": 20}},
      "columns": {"c02": {"label": "Ebből lány", "x": 100, "width": 50},
                  "c01": {"label": "Tanulók", "x": 150, "width": 50}}},
    "a02t01": {"form_code": "OSA2FELH", "page_width": 595, "page_height": 842,
      "rows": {"s01": {"label": "Hely", "y": 100, "height": 20}},
      "columns": {"c01": {"label": "Tanulók", "x": 100, "width": 50},
                  "c02": {"x": 150, "width": 50}}}
  })");
  // Two value keys depend on the fixture's data: active_students_total is 1 through its one
  // student, and class_group_count has no value because no school targets are stored. The source
  // is written without accents, while the details test expects the accented name.
  registry["field_mappings"] = Json::parse(R"json([
    {"id": "f_total", "form_code": "OSA1INT", "table_code": "a01t01", "page_number": 3, "row_id": "s01",
     "column_id": "c01", "value_key": "active_students_total", "label": "Tanulók összesen",
     "calculation_status": "Szamolhato", "source_data": ["KIR tanulo export (ktan)"]
},
    {"id": "f_manual", "form_code": "OSA1INT", "table_code": "a01t01", "page_number": 3, "row_id": "s02",
     "column_id": "c02", "value_key": "", "label": "Kézi mező",
     "calculation_status": "Kezi kitoltes szukseges"},
    {"id": "f_first", "form_code": "OSA1INT", "table_code": "a01t01", "page_number": 3, "row_id": "s03",
     "column_id": "c01", "value_key": "active_sni_students", "label": "Első"},
    {"id": "f_second", "form_code": "OSA1INT", "table_code": "a01t01", "page_number": 3, "row_id": "s03",
     "column_id": "c01", "value_key": "class_group_count", "label": "Második"},
    {"id": "f_place", "form_code": "OSA2FELH", "table_code": "a02t01", "page_number": 3, "row_id": "s01",
     "column_id": "c01", "value_key": "active_students_total", "label": "Hely tanulói"},
    {"id": "f_place_manual", "form_code": "OSA2FELH", "table_code": "a02t01", "page_number": 3,
     "row_id": "s01", "column_id": "c02", "value_key": "", "label": "Hely kézi",
     "calculation_status": "Kezi kitoltes szukseges"}
  ])json");
  return registry;
}

// Gives each test its own registry folder and a database with one active student, whose count of 1
// appears in the expected cells.
class KirstatWorkspaceTest : public ::testing::Test {
 protected:
  KirstatWorkspaceTest() {
    // Members are built before the constructor body runs, so folder() can already use dir_. No PDF
    // is written, since the workspace needs only the registry.
    testing::write_kirstat_pdf_folder(folder(), test_registry(), /*with_pdf=*/false);
    Session s = env_.session();
    testing::insert_minimal_row(s, require_table("students"), std::nullopt,
                                {{"relationship_status", "Aktív"}});
    // workspace() opens another session, so the student has to be committed here.
    s.commit();
  }
  std::filesystem::path folder() const { return dir_.path() / "kirstat_pdf"; }
  // An empty form or table asks for the default choice. The model is returned by value, so it
  // outlives the session opened here.
  Json workspace(std::string_view form, std::string_view table) {
    Session s = env_.session();
    return kirstat_forms_workspace(s, KirstatPdfSource{folder(), nullptr}, {}, form, table);
  }
  ExportEnvironment env_;
  testing::TempDir dir_;
};

// The result refers into the workspace passed in, so pass a named one that stays alive, not a
// temporary. An unknown code throws, which ends the test at once instead of comparing against the
// wrong form.
const Json& form_of(const Json& workspace, std::string_view code) {
  for (const Json& form : workspace["forms"])
    if (form["code"] == code) return form;
  throw std::runtime_error("no form " + std::string(code));
}

// "code state warning_count implemented; " per table.
std::string tables_line(const Json& form) {
  std::string out;
  for (const Json& t : form["tables"]) {
    out += t["code"].get<std::string>() + " " + t["state"].get<std::string>() + " " +
           std::to_string(t["warning_count"].get<int>()) + (t["implemented"].get<bool>() ? " impl" : "") +
           "; ";
  }
  return out;
}

TEST_F(KirstatWorkspaceTest, ListsTheEightFormsWithMappedTablesFirstAndItemTablesAfter) {
  const Json ws = workspace("", "");
  std::vector<std::string> codes;
  for (const Json& form : ws["forms"]) codes.push_back(form["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"OSA1INT", "OSA2FELH", "OSA4TANU", "OSA5SZAK", "OSA8BESZ",
                                             "OSA9NEVE", "OSA10SZB", "OSA11MUV"}));
  EXPECT_EQ(ws["selected_form"]["code"], "OSA1INT");
  EXPECT_EQ(ws["selected_table"]["code"], "a01t01");

  // a01t01 is mapped, so its two items make no table; the items' a01t06 and a01t08 keep the first.
  const Json& first = form_of(ws, "OSA1INT");
  // a01t01 is missing because f_second has no value; the filled f_total and f_first do not lift
  // it.
  EXPECT_EQ(tables_line(first),
            "a01t01 missing 1 impl; a01g04 warning 1; a01t06 manual 0; a01t07 warning 1; a01t08 manual 0; "
            "a01t02-a01t05 missing 1; ");
  EXPECT_EQ(first["tables"][0]["title"], "Összesítő táblázat az ellátott feladat szerint");
  // Records are the four rows of the geometry and fields the four mappings, so f_first and
  // f_second both count although they share a cell.
  EXPECT_EQ(first["tables"][0]["record_count"], 4);
  EXPECT_EQ(first["tables"][0]["field_count"], 4);
  EXPECT_EQ(first["tables"][2]["status"], "Számolható") << "an item table shows the item's own status";
  // A form with missing tables is a warning as a whole. The same holds for OSA5SZAK below, whose
  // only table is missing.
  EXPECT_EQ(first["state"], "warning");
  EXPECT_EQ(first["completion"], 0);
  EXPECT_EQ(first["href"], "/kirstat?page=adatlapok&form=OSA1INT&table=a01t01");

  // Ready and manual fields only: the mapped table is ready.
  const Json& place = form_of(ws, "OSA2FELH");
  EXPECT_EQ(tables_line(place),
            "a02t01 ready 0 impl; a02g01-a02g28 warning 1; a02t09-a02t15 warning 1; a02t52 warning 1; "
            "a02t10-a02t11 missing 1; ");
  EXPECT_EQ(place["tables"][0]["status"], "Kitöltve");
  EXPECT_EQ(place["tables"][0]["title"], "a02t01");
  // One ready table of five gives 20. f_place_manual does not hold a02t01 back, because its
  // calculated field is filled.
  EXPECT_EQ(place["completion"], 20);

  // A form without an export gets one table under its own code, so it can still be selected and
  // linked.
  const Json& vocational = form_of(ws, "OSA5SZAK");
  ASSERT_EQ(vocational["tables"].size(), 1u);
  const Json& only = vocational["tables"][0];
  EXPECT_EQ(only["code"], "OSA5SZAK");
  EXPECT_EQ(only["title"], "Szakképzés");
  EXPECT_EQ(only["state"], "missing");
  EXPECT_EQ(only["status"], "Hiányzó export szükséges");
  EXPECT_EQ(only["warning_count"], 1);
  EXPECT_EQ(only["href"], "/kirstat?page=adatlapok&form=OSA5SZAK&table=OSA5SZAK");
  EXPECT_EQ(vocational["state"], "warning");
  EXPECT_EQ(vocational["status"], "Ellenőrizendő");

  // Manual fields: f_manual, f_place_manual and f_second (no school targets: a missing source). Tables in
  // warning: two of OSA1INT, three of OSA2FELH, a04t28; missing: a01t01, a01t02-a01t05, a02t10-a02t11 and
  // the five forms without an export.
  EXPECT_EQ(ws["summary"], Json::parse(R"({"relevant_forms": 8, "completed_forms": 0, "auto_fields": 3,
      "manual_fields": 3, "warnings": 6, "missing": 8, "errors": 0})"));
}

// Form codes match in any letter case, table codes only as written. A table that is not found
// gives way to the first implemented one of the form, or to its first table when none is
// implemented; an unknown form gives way to the first form.
TEST_F(KirstatWorkspaceTest, SelectsTheFormUpperCasedAndTheTableExactly) {
  struct Case {
    const char* form;
    const char* table;
    const char* selected_form;
    const char* selected_table;
  };
  const Case cases[] = {
      {"osa2felh", "A02T52", "OSA2FELH", "a02t01"},  // no exact match: the first implemented table
      {"osa2felh", "a02t52", "OSA2FELH", "a02t52"},
      {"OSA4TANU", "", "OSA4TANU", "a04g10"},  // no implemented table: the first
      {"nincs ilyen", "a02t52", "OSA1INT", "a01t01"},
      {"osa9neve", "", "OSA9NEVE", "OSA9NEVE"},
  };
  for (const Case& c : cases) {
    const Json ws = workspace(c.form, c.table);
    EXPECT_EQ(ws["selected_form"]["code"], c.selected_form) << c.form << " " << c.table;
    EXPECT_EQ(ws["selected_table"]["code"], c.selected_table) << c.form << " " << c.table;
    EXPECT_EQ(ws["table"]["table_code"], c.selected_table);
  }
  // A table made from items has no geometry, so it comes back as unavailable, with empty lists but
  // with its keys present. Equality of ordered JSON also looks at key order, so the literal must
  // list the keys in the order of the model.
  const Json item_table = workspace("osa2felh", "a02t52")["table"];
  EXPECT_EQ(item_table, Json::parse(R"({"available": false, "form_code": "OSA2FELH", "table_code": "a02t52",
      "title": "a02t52", "columns": [], "rows": [], "fields": [], "details": {}, "checks": []})"));
}

TEST_F(KirstatWorkspaceTest, LaysTheTableOutInFileOrderWithEmptyCellsAndChecks) {
  const Json table = workspace("OSA1INT", "a01t01")["table"];
  ASSERT_EQ(table["available"], true);
  EXPECT_EQ(table["title"], "Összesítő táblázat az ellátott feladat szerint");
  EXPECT_EQ(table["columns"], Json::parse(R"([{"code": "c02", "label": "Ebből lány"},
                                               {"code": "c01", "label": "Tanulók"}])"));
  // Each cell is written as cell id, field id, value and state, with /x added when it cannot be
  // focused. One string checks order and content together.
  std::string grid;
  for (const Json& row : table["rows"]) {
    grid += row["code"].get<std::string>() + " " + row["label"].get<std::string>() +
            (row["is_total"].get<bool>() ? " total" : "") + ":";
    for (const Json& cell : row["cells"]) {
      grid += " " + cell["cell_id"].get<std::string>() + "=" + cell["id"].get<std::string>() + "/" +
              cell["value"].get<std::string>() + "/" + cell["state"].get<std::string>() +
              (cell["focusable"].get<bool>() ? "" : "/x");
    }
    grid += "\n";
  }
  // f_first and f_second name the same cell s03:c01, and the later mapping is the one shown. A
  // cell without a mapping has a dash and is not_applicable, while a mapped one without a value
  // stays empty, missing and focusable.
  EXPECT_EQ(grid,
            "s03 Gimnázium: s03:c02=/—/not_applicable/x s03:c01=f_second//missing\n"
            "s01 Óvoda: s01:c02=/—/not_applicable/x s01:c01=f_total/1/ready\n"
            "s02 s02: s02:c02=f_manual//missing s02:c01=/—/not_applicable/x\n"
            "s08 Összesen total: s08:c02=/—/not_applicable/x s08:c01=/—/not_applicable/x\n");
  EXPECT_EQ(table["rows"][0]["cells"][0]["state_label"], "Nem alkalmazható");

  // The details keep the absent label of row s02 as an empty string, unlike the grid, which shows
  // the code. An empty value is written "üres" here. manualEditable is true for this field, which
  // has no value key, and false for the calculated f_total.
  const Json& manual = table["details"]["f_manual"];
  EXPECT_EQ(manual, Json::parse(R"({"id": "f_manual", "formCode": "OSA1INT", "tableCode": "a01t01",
      "rowCode": "s02", "columnCode": "c02", "fieldName": "Kézi mező", "rowLabel": "", "columnLabel": "Ebből lány",
      "value": "üres", "state": "missing", "stateLabel": "Hiányzó adat", "source": "Nincs megadott forrás",
      "sourceFields": [], "calculation": "Ehhez a mezőhöz még nincs részletes számítási leírás.",
      "backgroundUrl": "/kirstat", "manualEditable": true})"));
  const Json& total = table["details"]["f_total"];
  EXPECT_EQ(total["value"], "1");
  EXPECT_EQ(total["state"], "ready");
  EXPECT_EQ(total["source"], "KIR tanuló export (ktan)");
  EXPECT_EQ(total["manualEditable"], false);

  // Fields follow the order of the mappings, not of the rows, and f_first is still listed although
  // the grid gives its cell to f_second.
  std::vector<std::string> field_order;
  for (const Json& field : table["fields"]) field_order.push_back(field["id"]);
  EXPECT_EQ(field_order, (std::vector<std::string>{"f_total", "f_manual", "f_first", "f_second"}));

  std::string checks;
  for (const Json& check : table["checks"]) {
    checks += check["field_id"].get<std::string>() + " " + check["severity"].get<std::string>() + " " +
              check["cell"].get<std::string>() + " " + check["title"].get<std::string>() + "; ";
    EXPECT_EQ(check["description"], "A mező ellenőrzést vagy kiegészítő adatforrást igényel.");
    EXPECT_EQ(check["action"], "Mező kijelölése");
  }
  // No school targets: both calculated class values are missing sources; the SNI count is 0, a value.
  EXPECT_EQ(checks, "f_manual Hiányzó adat s02 / c02 Kézi mező; f_second Hiányzó adat s03 / c01 Második; ");
}

// The constructor wrote the registry, so it has to be deleted here. Without it the workspace must
// throw, not come back empty.
TEST_F(KirstatWorkspaceTest, AMissingRegistryFailsTheWorkspace) {
  std::filesystem::remove(folder() / KIRSTAT_PDF_REGISTRY_FILE);
  EXPECT_THROW(workspace("", ""), KirstatPdfRegistryError);
}

// Even calculable item tables are manual here, as they have no filled fields behind them, so the
// form stays at 0 percent.
TEST(KirstatOfficialForms, AFormOfOnlyCalculableItemTablesIsManualAndARepeatedCodeKeepsItsFirst) {
  KirstatPage students{"osa4tanu", "OSA4TANU - Tanulói lap", "", "", {}};
  students.items.push_back(
      {"a04t16", "Nem", std::int64_t{0}, std::string(KIRSTAT_CALCULABLE), {}, "", "", ""});
  // The repeat has another status on purpose: if it replaced the first, a04t16 would turn missing.
  students.items.push_back(
      {"a04t16", "Ismét", std::int64_t{0}, std::string(KIRSTAT_MISSING_EXPORT), {}, "", "", ""});
  // An item without a code makes no table; if it did, a third entry would show in the expected
  // line.
  students.items.push_back(
      {"", "Kód nélkül", std::int64_t{0}, std::string(KIRSTAT_MISSING_EXPORT), {}, "", "", ""});
  students.items.push_back(
      {"a04t17", "Kor", std::int64_t{0}, std::string(KIRSTAT_CALCULABLE), {}, "", "", ""});
  const Json forms = kirstat_official_forms(Json::object(), Json::array(), {students});
  // OSA4TANU is third in the list although its page is the only one given; the assertion below
  // guards this index.
  const Json& form = forms[2];
  ASSERT_EQ(form["code"], "OSA4TANU");
  EXPECT_EQ(tables_line(form), "a04t16 manual 0; a04t17 manual 0; ");
  EXPECT_EQ(form["tables"][0]["title"], "Nem");
  EXPECT_EQ(form["state"], "manual");
  EXPECT_EQ(form["status"], "Kézi adat szükséges");
  EXPECT_EQ(form["completion"], 0);
  // Forms whose page is not given have no tables and no table in their address.
  EXPECT_EQ(forms[0]["table_count"], 0);
  EXPECT_EQ(forms[0]["state"], "manual");
  EXPECT_EQ(forms[0]["href"], "/kirstat?page=adatlapok&form=OSA1INT");
}

TEST(KirstatOfficialForms, CompletionRoundsTiesToEven) {
  // 1 ready table of 8 is 12.5 %, written 12; 3 of 8 is 37.5 %, written 38.
  const auto geometries_of = [](int tables, int ready) {
    // Makes `tables` tables without rows or columns and gives the first `ready` of them a single
    // filled, calculable field, which is enough to make them ready.
    Json geometries = Json::object();
    Json fields = Json::array();
    for (int i = 0; i < tables; ++i) {
      const std::string code = "t" + std::to_string(i);
      geometries[code] = {{"form_code", "OSA1INT"}, {"rows", Json::object()}, {"columns", Json::object()}};
      if (i < ready) {
        fields.push_back({{"id", code},
                          {"form_code", "OSA1INT"},
                          {"table_code", code},
                          {"calculation_status", "Számolható"},
                          {"display_value", "1"}});
      }
    }
    return std::pair{geometries, fields};
  };
  for (const auto& [ready, completion] : std::vector<std::pair<int, int>>{{1, 12}, {3, 38}, {4, 50}}) {
    const auto [geometries, fields] = geometries_of(8, ready);
    EXPECT_EQ(kirstat_official_forms(geometries, fields, {})[0]["completion"], completion) << ready;
  }
}

// The helpers and overview() each open their own session, so the helpers must commit for the
// overview to find their rows.
class KirstatOverviewTest : public ::testing::Test {
 protected:
  Json overview() {
    Session s = env_.session();
    return kirstat_overview(s);
  }
  void add_batch(std::string key, std::string status, std::int64_t imported, std::string created_at,
                 std::optional<std::int64_t> project = std::nullopt) {
    Session s = env_.session();
    Assignments values = {{"export_type", std::move(key)},
                          {"status", std::move(status)},
                          {"imported_count", imported},
                          {"created_at", std::move(created_at)}};
    if (project) values.push_back({"workspace_id", *project});
    testing::insert_minimal_row(s, require_table("import_batches"), std::nullopt, std::move(values));
    s.commit();
  }
  void add_finding(std::string severity, std::string status) {
    Session s = env_.session();
    testing::add_finding(s, testing::finding_of("student", "check", std::move(severity), std::move(status)));
    s.commit();
  }
  ExportEnvironment env_;
};

// The counts come from a fixed list of items, so they are not 0 even without imports. The three
// kinds add up to the total, 15 + 11 + 7 = 33, and so do the group totals below, 7 + 4 + 12 + 5 +
// 5.
TEST_F(KirstatOverviewTest, AnEmptyYearCountsTheFixedItems) {
  const Json o = overview();
  EXPECT_EQ(o["total_items"], 33);
  EXPECT_EQ(o["automatically_calculated"], 15);
  EXPECT_EQ(o["manual_needed"], 11);
  EXPECT_EQ(o["missing_export_items"], 7);
  EXPECT_EQ(o["completion_percent"], 55);
  EXPECT_EQ(o["errors"], 0);
  EXPECT_EQ(o["export_ready"], false);
  EXPECT_EQ(o["source_ready_count"], 0);
  EXPECT_EQ(o["missing_source_count"], 5);
  std::vector<std::string> keys;
  for (const Json& source : o["sources"]) keys.push_back(source["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"student", "employee", "kirstat_full", "kreta_students",
                                            "kreta_employees"}));
  EXPECT_EQ(o["sources"][0],
            Json::parse(R"({"key": "student", "name": "KIR tanuló export", "status": "Hiányzik",
      "state": "missing", "last_import": "", "rows": 0})"));

  // Each line reads key, name, description, ready of total, pending and state. A group with
  // nothing ready is missing and one that is partly ready needs attention; pending is the rest, 7
  // - 2 = 5 for the first group.
  std::string groups;
  for (const Json& g : o["form_groups"]) {
    groups += g["key"].get<std::string>() + " [" + g["name"].get<std::string>() + "] [" +
              g["description"].get<std::string>() + "] " + std::to_string(g["ready"].get<int>()) + "/" +
              std::to_string(g["total"].get<int>()) + " " + std::to_string(g["pending"].get<int>()) + " " +
              g["state"].get<std::string>() + "\n";
  }
  EXPECT_EQ(groups,
            "osa1int [OSA1INT] [Intézmény és összesítő lapok] 2/7 5 attention\n"
            "osa2felh [OSA2FELH] [Feladatellátási hely] 0/4 4 missing\n"
            "osa4tanu [OSA4TANU] [Tanulói lap] 10/12 2 attention\n"
            "alkalmazott [Alkalmazotti segéd] [pedagógus és NOKS bontások] 3/5 2 attention\n"
            "hianyzo [Hiányzó exportok és kézi kitöltési területek] [Hiányzó exportok és kézi kitöltési "
            "területek] 0/5 5 missing\n");
}

// Only the newest batch of a source decides. The failed employee import of 2 September hides the
// one of the day before, so neither its date nor its 12 rows appear. The student import is ready
// with 0 rows because its status counts, not its size.
TEST_F(KirstatOverviewTest, SourcesTakeTheNewestGlobalBatchWhateverItsCount) {
  add_batch("student", "Importálva", 0, "2025-09-01 08:00:00.000000");
  add_batch("employee", "Importálva hibákkal", 12, "2025-09-01 08:00:00.000000");
  add_batch("employee", "Feldolgozás sikertelen", 0, "2025-09-02 08:00:00.000000");
  add_batch("kreta_students", "Importálva", 30, "2025-09-03 08:00:00.000000");
  Session s = env_.session();
  const std::int64_t project =
      testing::insert_minimal_row(s, require_table("timetable_workspaces"), std::nullopt);
  // The project must be committed before add_batch opens its own session and refers to its id.
  s.commit();
  // A timetable project's batch is no source of the year.
  add_batch("kirstat_full", "Importálva", 5, "2025-09-04 08:00:00.000000", project);

  const Json o = overview();
  std::string line;
  for (const Json& source : o["sources"]) {
    line += source["key"].get<std::string>() + " " + source["status"].get<std::string>() + " " +
            source["state"].get<std::string>() + " [" + source["last_import"].get<std::string>() + "] " +
            std::to_string(source["rows"].get<int>()) + "\n";
  }
  EXPECT_EQ(line,
            "student Rendben ready [2025-09-01 08:00:00.000000] 0\n"
            "employee Hiányzik missing [] 0\n"
            "kirstat_full Hiányzik missing [] 0\n"
            "kreta_students Rendben ready [2025-09-03 08:00:00.000000] 30\n"
            "kreta_employees Hiányzik missing [] 0\n");
  EXPECT_EQ(o["source_ready_count"], 2);
  EXPECT_EQ(o["missing_source_count"], 3);
}

// Severity alone decides: Kritikus and Hiba are errors, Figyelmeztetés and Gyanús adat are
// warnings, and Információ is neither. The finding marked "Nem hiba" still counts as an error,
// unlike on the dashboard, where a reviewed one drops out. Note that "Hiba" serves both as a
// severity and as a status.
TEST_F(KirstatOverviewTest, CountsFindingsBySeverityWhateverTheirReview) {
  add_finding("Kritikus", "Hiba");
  add_finding("Hiba", "Nem hiba");
  add_finding("Figyelmeztetés", "Elfogadva");
  add_finding("Gyanús adat", "Hiba");
  add_finding("Információ", "Hiba");
  const Json o = overview();
  EXPECT_EQ(o["errors"], 2);
  EXPECT_EQ(o["warnings"], 2);
  EXPECT_EQ(o["export_ready"], false);
}

}  // namespace
}  // namespace dorvas
