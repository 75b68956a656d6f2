// The KIR-STAT PDF assistant's registry, form values, resolved fields, search and page context, with the
// shipped registry in a temporary folder and a fake PDF engine.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/db/settings.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/statistics/kirstat_pdf_assistant.h"
#include "app/statistics/kirstat_pdf_fields.h"
#include "app/statistics/kirstat_pdf_registry.h"
#include "tests/services/exports_fixture.h"
#include "tests/support/fake_pdf_engine.h"
#include "tests/support/kirstat_pdf_fixture.h"

namespace dorvas {
namespace {

using Json = nlohmann::ordered_json;
using testing::ExportEnvironment;

// The tests fill this by position, so the order of the members matters. Members left out of a
// braced list keep the defaults given here.
struct StudentRow {
  std::string status = "Aktív";
  std::string gender = "Férfi";
  bool sni = false;
};
// Also filled by position. An empty title or category is meaningful: the split into pedagogues and
// others looks at both.
struct EmployeeRow {
  std::string status = "Aktív";
  std::string gender = "Nő";
  std::string category = "Pedagógus";
  std::string title;
};

class KirstatPdfTest : public ::testing::Test {
 protected:
  // Each test starts with the shipped registry and a template PDF in place; a test that needs
  // another state calls write_folder again.
  KirstatPdfTest() { write_folder(testing::shipped_kirstat_registry()); }

  // The old folder is removed first, so a PDF from an earlier call cannot survive a call with
  // with_pdf set to false. On the first call there is nothing to remove, which remove_all accepts.
  // Passing registry_ itself is fine, because Json assignment takes its argument by value.
  void write_folder(const Json& registry, bool with_pdf = true) {
    std::filesystem::remove_all(folder_.path() / "kirstat_pdf");
    registry_ = registry;
    testing::write_kirstat_pdf_folder(folder_.path() / "kirstat_pdf", registry, with_pdf);
  }
  // Built anew on each call from the folder path and the address of engine_, so the result must
  // not outlive the fixture.
  KirstatPdfSource source() const { return {folder_.path() / "kirstat_pdf", &engine_}; }

  // All rows go in through one session and one commit. Repeated calls add to the rows already
  // there, which the tests use to change a count step by step.
  void add_students(const std::vector<StudentRow>& rows) {
    Session s = env_.session();
    for (const StudentRow& row : rows) {
      testing::insert_minimal_row(
          s, require_table("students"), env_.year(),
          {{"relationship_status", row.status}, {"gender", row.gender}, {"is_sni", row.sni}});
    }
    s.commit();
  }
  void add_employees(const std::vector<EmployeeRow>& rows) {
    Session s = env_.session();
    for (const EmployeeRow& row : rows) {
      testing::insert_minimal_row(s, require_table("employees"), env_.year(),
                                  {{"employment_status", row.status},
                                   {"gender", row.gender},
                                   {"job_category", row.category},
                                   {"job_title", row.title}});
    }
    s.commit();
  }
  // The defaults describe a target that counts, provided its type is one of the class or group
  // types; a test switches off one condition at a time.
  void add_target(std::string type, bool active = true, bool technical = false) {
    Session s = env_.session();
    testing::insert_minimal_row(
        s, require_table("schedule_targets"), env_.year(),
        {{"target_type", std::move(type)}, {"is_active", active}, {"is_technical", technical}});
    s.commit();
  }
  void add_batch(std::string export_type, std::string status, std::int64_t imported, std::string created_at) {
    Session s = env_.session();
    testing::insert_minimal_row(s, require_table("import_batches"), env_.year(),
                                {{"export_type", std::move(export_type)},
                                 {"status", std::move(status)},
                                 {"imported_count", imported},
                                 {"created_at", std::move(created_at)}});
    s.commit();
  }
  // Turns the list of key and value pairs into a map for lookup by key. Tests index the result
  // with operator[], so a misspelt key yields a default value there instead of an error.
  std::map<std::string, CalculatedValue> values() {
    Session s = env_.session();
    const auto list = _calculated_values(s);
    return {list.begin(), list.end()};
  }
  // The empty template id selects the active template. The session is opened here, so rows must
  // have been committed before the call.
  Json fields() {
    Session s = env_.session();
    return resolved_kirstat_pdf_fields(s, source(), "");
  }

  ExportEnvironment env_;
  testing::TempDir folder_;
  testing::FakePdfEngine engine_;
  // The registry last written by write_folder, from which tests take expected coordinates or make
  // changed copies.
  Json registry_;
};

// A run of spaces and punctuation becomes one underscore, and runs at either end vanish: in "  Nő,
// egyéb " the comma and space give the single underscore of no_egyeb. A text of punctuation alone
// gives an empty key.
TEST(KirstatPdfKey, IsTheCanonicalFormWithUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"Nő", "no"},
                                                                  {"Általános iskola", "altalanos_iskola"},
                                                                  {"  Nő, egyéb ", "no_egyeb"},
                                                                  {"?!-", ""},
                                                                  {"a01t01", "a01t01"},
                                                                  {"KIR-STAT  2025", "kir_stat_2025"}};
  for (const auto& [text, key] : cases) EXPECT_EQ(kirstat_pdf_key(text), key) << text;
}

// The plain spelling is replaced by the accented one, an empty status becomes Ellenőrizendő, and
// an unknown one passes through unchanged.
TEST(KirstatPdfStatus, ShowsAccentedForms) {
  EXPECT_EQ(kirstat_status_label("Kezi kitoltes szukseges"), "Kézi kitöltés szükséges");
  EXPECT_EQ(kirstat_status_label("Ellenorizendo"), "Ellenőrizendő");
  EXPECT_EQ(kirstat_status_label(""), "Ellenőrizendő");
  EXPECT_EQ(kirstat_status_label("Saját"), "Saját");
}

// A missing source is not a count of zero: the value is std::nullopt, which the resolved field
// shows as an empty text that cannot be stamped.
TEST_F(KirstatPdfTest, AnEmptyYearHasNoValueAndNothingToStamp) {
  for (const auto& [key, value] : values()) {
    EXPECT_EQ(value, (CalculatedValue{std::nullopt, "Adatforrás hiányzik"})) << key;
  }
  const Json resolved = fields();
  ASSERT_EQ(resolved.size(), 7u);
  for (const Json& field : resolved) {
    EXPECT_EQ(field["value"], "") << field["id"];
    EXPECT_EQ(field["display_value"], "");
    EXPECT_FALSE(field["can_stamp"].get<bool>());
  }
}

// Five of the seven students are active. Four of those are girls, under four spellings, and three
// have SNI, among them the boy. The Inaktív and Megszűnt rows would raise the counts if status
// were ignored.
TEST_F(KirstatPdfTest, CountsActiveStudentsGirlsAndSni) {
  add_students({{"Aktív", "Nő", true},
                {"Aktív", "nő", false},
                {"Aktív", "Lány", true},
                {"Aktív", "female", false},
                {"Aktív", "Férfi", true},
                {"Inaktív", "Nő", true},
                {"Megszűnt", "Lány", false}});
  auto v = values();
  EXPECT_EQ(v["active_students_total"], (CalculatedValue{5, "Számolható"}));
  EXPECT_EQ(v["active_student_girls"], (CalculatedValue{4, "Számolható"}));
  EXPECT_EQ(v["active_sni_students"], (CalculatedValue{3, "Számolható"}));
  EXPECT_EQ(v["active_pedagogue_employees"].status, "Adatforrás hiányzik");

  // A gender of blanks counts as empty. The student raises the total to 6 but cannot be placed
  // among girls or others, so the girls' count stays 4 and its status drops to partial.
  add_students({{"Aktív", "  ", false}});
  v = values();
  EXPECT_EQ(v["active_student_girls"], (CalculatedValue{4, "Részben számolható"})) << "an empty gender";
  EXPECT_EQ(v["active_students_total"].value, 6);
}

// A pedagogue is recognised by category or by job title: row 1 by category, row 2 by title with no
// category, row 3 by the title Tanító despite the category Egyéb. That makes 3, of whom rows 1 and
// 3 are women. The caretaker and the row without any data are the 2 others, so both groups add up
// to the 5 active employees.
TEST_F(KirstatPdfTest, SplitsActiveEmployeesIntoPedagoguesAndOthers) {
  add_employees({{"Aktív", "Nő", "Pedagógus", ""},
                 {"Aktív", "Férfi", "", "Gyógypedagógus"},
                 {"Aktív", "nő", "Egyéb", "Tanító"},
                 {"Aktív", "Nő", "Technikai", "Karbantartó"},
                 {"Aktív", "", "", ""},
                 {"Inaktív", "Nő", "Pedagógus", ""}});
  auto v = values();
  EXPECT_EQ(v["active_pedagogue_employees"], (CalculatedValue{3, "Részben számolható"}));
  EXPECT_EQ(v["active_pedagogue_women"], (CalculatedValue{2, "Részben számolható"}));
  EXPECT_EQ(v["active_non_pedagogue_employees"], (CalculatedValue{2, "Részben számolható"}));
}

// The first three targets count, unknown_group included. The other three each fail one condition:
// inactive, technical, or a type that is neither class nor group.
TEST_F(KirstatPdfTest, CountsActiveNonTechnicalClassAndGroupTargets) {
  add_target("class");
  add_target("split_group");
  add_target("unknown_group");
  add_target("class", false);
  add_target("group", true, true);
  add_target("room");
  EXPECT_EQ(values()["class_group_count"], (CalculatedValue{3, "Ellenőrizendő"}));
}

// Separates "no source" (std::nullopt) from "source present, nothing counted" (0).
TEST_F(KirstatPdfTest, ASourceIsPresentByRowsOrByItsNewestSuccessfulBatch) {
  // Employees: the newest batch failed after a successful one, and no rows: missing.
  add_batch("employee", "Importálva", 10, "2025-09-01 08:00:00.000000");
  add_batch("employee", "Hiba", 0, "2025-09-02 08:00:00.000000");
  // Classes: a successful newest batch, no targets: present with a count of 0.
  add_batch("kreta_classes", "Importálva", 4, "2025-09-01 08:00:00.000000");
  // Students: rows are enough, even though the newest batch failed.
  add_batch("student", "Hiba", 0, "2025-09-03 08:00:00.000000");
  // This adds rows without a batch of their own, so the student source has just the failed batch
  // and this row to show for itself.
  add_students({{"Aktív", "Nő", false}});

  auto v = values();
  EXPECT_EQ(v["active_pedagogue_employees"], (CalculatedValue{std::nullopt, "Adatforrás hiányzik"}));
  EXPECT_EQ(v["class_group_count"], (CalculatedValue{0, "Ellenőrizendő"}));
  EXPECT_EQ(v["active_students_total"], (CalculatedValue{1, "Számolható"}));
}

TEST_F(KirstatPdfTest, PlacesInstitutionTypeFieldsOnTheInstitutionsRow) {
  Json geometry = registry_["table_geometries"]["a01t01"];
  // Without its own entry, gimnazium is looked up as a secondary school under kozepiskola, which
  // still leads to s03.
  Json no_gimnazium = geometry;
  no_gimnazium["institution_row_map"].erase("gimnazium");
  // With both entries gone the word rule finds nothing to point to, and the row falls back to s02.
  Json no_secondary = no_gimnazium;
  no_secondary["institution_row_map"].erase("kozepiskola");
  Json bare = geometry;
  bare.erase("institution_row_map");
  bare.erase("default_row_id");
  // Without a map even Óvoda lands on the default row, s07 here, so recognising a word in the type
  // depends on the map having an entry for it.
  Json other_default = bare;
  other_default["default_row_id"] = "s07";
  // Holds the geometry by reference, so the Json variants above must stay alive and unchanged
  // while the cases are used.
  struct Case {
    std::string name;
    const Json& geometry;
    std::string institution_type, row;
  };
  const std::vector<Case> cases = {
      {"mapped itself", geometry, "Gimnázium", "s03"},
      {"secondary by its word", no_gimnazium, "Gimnázium", "s03"},
      {"secondary missing from the map", no_secondary, "Gimnázium", "s02"},
      {"kindergarten", geometry, "Óvoda", "s01"},
      {"kindergarten by its word", geometry, "Református Óvoda és Bölcsőde", "s01"},
      {"art school", geometry, "Alapfokú Művészeti Iskola", "s06"},
      {"empty", geometry, "", "s02"},
      {"unknown", geometry, "Kollégium", "s02"},
      {"no map, no default", bare, "Gimnázium", "s02"},
      {"no map, own default", other_default, "Óvoda", "s07"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kirstat_institution_row(c.geometry, kirstat_pdf_key(c.institution_type)), c.row) << c.name;
  }

  env_.set_export_folder("");
  Session s = env_.db().unscoped_session();
  set_setting(s, "institution_type", "Óvoda");
  const Json resolved = fields();
  // The row comes from the setting: s01 for Óvoda here, s02 in the next test, which sets no type.
  // The cell id is the row id and column id joined by a colon.
  EXPECT_EQ(resolved[0]["row_id"], "s01");
  EXPECT_EQ(resolved[0]["cell_id"], "s01:c01");
  EXPECT_EQ(resolved[0]["row_label"], "Óvoda");
}

// Two of the three active students are girls, one entered as Nő and one as Lány, so both the value
// and its text form read 2.
TEST_F(KirstatPdfTest, ResolvesFieldsWithTheirCellsTextsAndUnroundedShares) {
  add_students({{"Aktív", "Nő", false}, {"Aktív", "Férfi", false}, {"Aktív", "Lány", true}});
  const Json resolved = fields();
  ASSERT_EQ(resolved.size(), 7u);
  const Json& girls = resolved[1];
  EXPECT_EQ(girls["id"], "a01t01_students_girls");
  EXPECT_EQ(girls["template_id"], "ks25_osa1int");
  EXPECT_EQ(girls["form_code"], "OSA1INT");
  EXPECT_EQ(girls["table_code"], "a01t01");
  EXPECT_EQ(girls["page_number"], 3);
  EXPECT_EQ(girls["row_id"], "s02");
  EXPECT_EQ(girls["column_id"], "c02");
  EXPECT_EQ(girls["cell_id"], "s02:c02");
  EXPECT_EQ(girls["label"], "Lányok");
  EXPECT_EQ(girls["value_key"], "active_student_girls");
  EXPECT_EQ(girls["value"], 2);
  EXPECT_EQ(girls["display_value"], "2");
  EXPECT_EQ(girls["calculation_status"], "Számolható");
  EXPECT_EQ(girls["source_data"], Json::array({"KIR tanuló export (ktan)"}));
  EXPECT_EQ(girls["source_fields"], Json::array({"Nem", "Jogviszony státusza"}));
  EXPECT_EQ(girls["background_url"], "/students?quick=active&gender=nő");
  EXPECT_TRUE(girls["explanation"].get<std::string>().starts_with("Az aktív tanulók közül azok száma"));
  EXPECT_TRUE(girls["can_stamp"].get<bool>());
  // Positions are expected from the registry itself rather than written out, so moving a cell
  // there does not break the test.
  const Json& geometry = registry_["table_geometries"]["a01t01"];
  const double x = geometry["columns"]["c02"]["x"], width = geometry["columns"]["c02"]["width"];
  const double y = geometry["rows"]["s02"]["y"];
  EXPECT_DOUBLE_EQ(girls["x"].get<double>(), x);
  // Shares are percentages of the page width 595 and height 842; an x of 297.5 would give 50.
  // EXPECT_DOUBLE_EQ allows a few units in the last place, so a share rounded to some decimals
  // would generally fail.
  EXPECT_DOUBLE_EQ(girls["left_pct"].get<double>(), x / 595.0 * 100.0);
  EXPECT_DOUBLE_EQ(girls["width_pct"].get<double>(), width / 595.0 * 100.0);
  EXPECT_DOUBLE_EQ(girls["top_pct"].get<double>(), y / 842.0 * 100.0);

  // No employees: the pedagogue fields have no value and cannot be stamped.
  EXPECT_EQ(resolved[3]["calculation_status"], "Adatforrás hiányzik");
  EXPECT_FALSE(resolved[3]["can_stamp"].get<bool>());
}

TEST_F(KirstatPdfTest, AMappingOfAnUnknownValueKeyTakesItsOwnStatusAndTexts) {
  Json registry = registry_;
  // A reference into the local copy, so the edits below change that registry before write_folder
  // stores it. The id is changed as well, so the label has to come from the mapping.
  Json& mapping = registry["field_mappings"][0];
  mapping["id"] = "own_field";
  mapping["label"] = "Saját mező";
  mapping["value_key"] = "hand_written";
  mapping["calculation_status"] = "Kezi kitoltes szukseges";
  mapping["source_fields"] = Json::array({"Kézi adat"});
  mapping["source_data"] = Json::array({"Saját nyilvántartás"});
  write_folder(registry);
  const Json field = fields()[0];
  EXPECT_EQ(field["label"], "Saját mező");
  // With no calculated value behind the key, the field stays empty and cannot be stamped. The
  // status still goes through the accented form, and the link falls back to /kirstat.
  EXPECT_EQ(field["value"], "");
  EXPECT_EQ(field["calculation_status"], "Kézi kitöltés szükséges");
  EXPECT_EQ(field["source_fields"], Json::array({"Kézi adat"}));
  EXPECT_EQ(field["source_data"], Json::array({"Saját nyilvántartás"}));
  EXPECT_EQ(field["explanation"], "");
  EXPECT_EQ(field["background_url"], "/kirstat");
  EXPECT_FALSE(field["can_stamp"].get<bool>());
}

TEST_F(KirstatPdfTest, RegistryFaultsFailTheCall) {
  struct Case {
    std::string name;
    std::string member, value;
  };
  const std::vector<Case> cases = {{"unknown table", "table_code", "a99t99"},
                                   {"unknown row", "row_id", "s99"},
                                   {"unknown column", "column_id", "c99"}};
  // Each round starts from a fresh registry, so exactly one reference is broken when fields() is
  // called.
  for (const Case& c : cases) {
    Json registry = testing::shipped_kirstat_registry();
    registry["field_mappings"][2][c.member] = c.value;
    write_folder(registry);
    EXPECT_THROW(fields(), KirstatPdfRegistryError) << c.name;
  }
  Json no_templates = testing::shipped_kirstat_registry();
  no_templates["templates"] = Json::array();
  write_folder(no_templates, false);
  EXPECT_THROW(fields(), KirstatPdfRegistryError);
  // The order matters: first the file is absent, then it exists again with text that does not
  // parse. Both must surface as the same error type.
  std::filesystem::remove(folder_.path() / "kirstat_pdf" / "ks25_registry.json");
  EXPECT_THROW(kirstat_pdf_templates(source()), KirstatPdfRegistryError);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(folder_.path() / "kirstat_pdf" / "ks25_registry.json") << "{not json";
  EXPECT_THROW(kirstat_pdf_templates(source()), KirstatPdfRegistryError);
}

// The order of choice is the asked id, then the active id, then the first template. An id that
// matches nothing is passed over without an error.
TEST_F(KirstatPdfTest, ChoosesTheAskedTheActiveOrTheFirstTemplate) {
  Json registry = registry_;
  // A copy rather than a reference, because push_back may move the array's elements.
  Json second = registry["templates"][0];
  second["id"] = "second";
  registry["templates"].push_back(second);
  EXPECT_EQ(choose_kirstat_pdf_template(registry, "second")["id"], "second");
  EXPECT_EQ(choose_kirstat_pdf_template(registry, "")["id"], "ks25_osa1int");
  EXPECT_EQ(choose_kirstat_pdf_template(registry, "nincs ilyen")["id"], "ks25_osa1int");
  registry["active_template_id"] = "second";
  EXPECT_EQ(choose_kirstat_pdf_template(registry, "")["id"], "second");
  // Neither an asked id nor a valid active id is left, so the first template is taken.
  registry["active_template_id"] = "elveszett";
  EXPECT_EQ(choose_kirstat_pdf_template(registry, "")["id"], "ks25_osa1int");
}

TEST_F(KirstatPdfTest, SearchesPagesAndFieldsOncePerPageAndTitle) {
  // A query of punctuation and spaces is empty once normalised, and yields no hits rather than
  // matching everything.
  EXPECT_EQ(search_kirstat_pdf(source(), " .,;-! ", ""), Json::array());

  const Json results = search_kirstat_pdf(source(), "a01t01", "");
  // One hit for the mapped page and one for each of its seven fields, the page first.
  ASSERT_EQ(results.size(), 8u) << results.dump(1);
  // ordered_json compares objects member by member in order, so this also fixes the order in which
  // a hit's members are written.
  EXPECT_EQ(results[0], (Json{{"template_id", "ks25_osa1int"},
                              {"page_number", 3},
                              {"form_code", "OSA1INT"},
                              {"table_code", "a01t01"},
                              {"title", "Összesítő táblázat az ellátott feladat szerint"},
                              {"href", "/kirstat/pdf?template_id=ks25_osa1int&page=3&q=a01t01"}}));
  EXPECT_EQ(results[1]["title"], "Tanulók összesen");
  EXPECT_EQ(results[7]["title"], "Nem pedagógus munkakör összesen");

  // Accents and case do not matter; the link carries the query as given.
  const Json girls = search_kirstat_pdf(source(), "lanyok ", "");
  ASSERT_EQ(girls.size(), 1u);
  EXPECT_EQ(girls[0]["title"], "Lányok");
  const Json pedagogue = search_kirstat_pdf(source(), "MUNKAKÖR - nők", "");
  ASSERT_EQ(pedagogue.size(), 1u);
  EXPECT_EQ(pedagogue[0]["title"], "Pedagógus / oktató munkakör - nők");
  // The query is form-encoded as UTF-8: spaces become plus signs, Ö becomes %C3%96, and the hyphen
  // stays.
  EXPECT_EQ(pedagogue[0]["href"], "/kirstat/pdf?template_id=ks25_osa1int&page=3&q=MUNKAK%C3%96R+-+n%C5%91k");

  // Two fields under one title on one page: the later one, at the first one's place.
  Json registry = registry_;
  // Sharing the id gives both fields the same label and so the same title, which makes them one
  // hit: 8 - 1 = 7.
  registry["field_mappings"][4]["id"] = "a01t01_students_total";
  registry["field_mappings"][4]["form_code"] = "LATER";
  write_folder(registry);
  const Json merged = search_kirstat_pdf(source(), "a01t01", "");
  ASSERT_EQ(merged.size(), 7u);
  EXPECT_EQ(merged[1]["title"], "Tanulók összesen");
  EXPECT_EQ(merged[1]["form_code"], "LATER");
  EXPECT_EQ(merged[2]["title"], "Lányok");
}

TEST_F(KirstatPdfTest, ChoosesTheShownPage) {
  struct Case {
    std::string name;
    std::optional<int> page;
    std::string query;
    int pages;
    int shown;
  };
  // An asked page wins over a hit, a hit over the default page 3. The result is then held within 1
  // and the page count: 999 becomes 4, -5 becomes 1, and the default 3 becomes 2 in a two-page
  // template. Page 0 counts as not asked, unlike a negative page. With no pages at all the lower
  // bound wins and 1 is shown.
  const std::vector<Case> cases = {
      {"no page", std::nullopt, "", 4, 3},
      {"page 0", 0, "", 4, 3},
      {"page 0 with a hit", 0, "OSA1INT", 4, 2},
      {"a hit without a page", std::nullopt, "osszesito", 4, 2},
      {"a query without a hit", std::nullopt, "sablon", 4, 3},
      {"asked page over a hit", 4, "osszesito", 4, 4},
      {"asked page", 2, "", 4, 2},
      {"past the end", 999, "", 4, 4},
      {"below the start", -5, "", 4, 1},
      {"short template", std::nullopt, "", 2, 2},
      {"no pages at all", std::nullopt, "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json registry = testing::shipped_kirstat_registry();
    registry["templates"][0]["page_count"] = c.pages;
    // The mapped page is 2, so a hit's page differs from the default page 3.
    registry["templates"][0]["mapped_pages"][0]["page_number"] = 2;
    // Without a PDF the page count has to come from the registry, which lets each case choose its
    // own; with the file present the engine's count is used.
    write_folder(registry, false);
    Session s = env_.session();
    const Json context = kirstat_pdf_context(s, source(), "", c.page, c.query);
    EXPECT_EQ(context["page_number"], c.shown);
    EXPECT_EQ(context["page_count"], c.pages);
    EXPECT_FALSE(context["pdf_available"].get<bool>());
  }
}

TEST_F(KirstatPdfTest, ContextShowsThePagesFieldsCountsAndLinks) {
  // The second student has no gender, which turns the girls' field partial while the total and the
  // SNI count stay computable.
  add_students({{"Aktív", "Nő", false}, {"Aktív", "", false}});
  Session s = env_.session();
  const Json context = kirstat_pdf_context(s, source(), "", std::nullopt, "osa1int");
  EXPECT_EQ(context["page_count"], 4) << "the engine's count of the template file";
  EXPECT_TRUE(context["pdf_available"].get<bool>());
  EXPECT_EQ(context["page_number"], 3);
  EXPECT_EQ(context["previous_page"], 2);
  EXPECT_EQ(context["next_page"], 4);
  EXPECT_EQ(context["query"], "osa1int");
  EXPECT_EQ(context["search_results"].size(), 8u);
  EXPECT_EQ(context["templates"].size(), 1u);
  EXPECT_EQ(context["template"]["id"], "ks25_osa1int");
  EXPECT_EQ(context["mapped_page"]["title"], "Összesítő táblázat az ellátott feladat szerint");
  EXPECT_EQ(context["page_fields"].size(), 7u);
  EXPECT_EQ(context["all_fields"].size(), 7u);
  EXPECT_EQ(context["status_order"],
            Json::array({"Számolható", "Részben számolható", "Kézi kitöltés szükséges", "Adatforrás hiányzik",
                         "Ellenőrizendő"}));
  // The counts add up to the seven fields: total and SNI computable, girls partial, and three
  // employee fields plus the class count without a source. Statuses that do not occur are listed
  // with 0.
  EXPECT_EQ(context["status_counts"], (Json{{"Számolható", 2},
                                            {"Részben számolható", 1},
                                            {"Kézi kitöltés szükséges", 0},
                                            {"Adatforrás hiányzik", 4},
                                            {"Ellenőrizendő", 0}}));
  EXPECT_EQ(context["page_image_url"], "/kirstat/pdf/page-image?template_id=ks25_osa1int&page=3");
  EXPECT_EQ(context["export_url"], "/exports/kirstat-pdf?template_id=ks25_osa1int");

  // Page 1 has no page before it and nothing mapped on it, so both members are null and its field
  // list is empty; page 4 has no next page for the same reason of range.
  const Json first = kirstat_pdf_context(s, source(), "", 1, "");
  EXPECT_EQ(first["previous_page"], nullptr);
  EXPECT_EQ(first["mapped_page"], nullptr);
  EXPECT_EQ(first["page_fields"].size(), 0u);
  EXPECT_EQ(kirstat_pdf_context(s, source(), "", 4, "")["next_page"], nullptr);
}

TEST_F(KirstatPdfTest, RendersTheChosenTemplatesPage) {
  // The fake engine answers with a text naming its arguments, which shows that the page number is
  // passed on unchanged and the zoom is 2.
  EXPECT_EQ(render_kirstat_pdf_page(source(), "", 2), "PNG page=2 zoom=2.000000");
  write_folder(registry_, false);
  // The registry is still valid here, so the absent template file surfaces as a PdfError and not
  // as a registry error.
  EXPECT_THROW(render_kirstat_pdf_page(source(), "", 2), PdfError);
}

}  // namespace
}  // namespace dorvas
