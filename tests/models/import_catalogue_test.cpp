/*
 * Pins the import catalogue, the source key sets, the field maps and the help texts to literal
 * tables typed out here, so a change to a text, a key or an order in that data has to be repeated
 * in this file. The larger tests flatten or index the real tables, assert that the sizes agree,
 * then compare position by position. Lookups by key are tested against the same tables, including
 * keys that exist in one table but not in another. The source key is what ties the tables
 * together: a source can have a card without help, or help without a card.
 */
#include "app/models/import_catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/importers/source_help.h"

namespace dorvas {
namespace {

using Strings = std::vector<std::string>;

// Copies the views into owning strings, because a vector of std::string_view and a vector of
// std::string have no common operator==. With both sides as Strings, EXPECT_EQ compares lengths,
// contents and order in one step and can print both lists on failure.
Strings strings(std::span<const std::string_view> texts) { return Strings(texts.begin(), texts.end()); }

// One catalogue card as the tests expect it. The rows below fill it by position, so the field
// order here is part of the table: swapping two std::string fields would still compile, but each
// row would then be compared against the wrong card member.
struct ExpectedCard {
  std::string key;
  std::string name;
  std::string group;
  std::string importance;
  // False for the last three rows, the report sources. Those are the same three keys that
  // supported_import_keys() is expected to leave out, so switching one to true means extending the
  // list in that test as well.
  bool implemented;
  Strings modules;
  Strings fields;
  Strings checks;
  std::string download;
  std::string usage;
};

// Builds the table on the first call and returns the same vector afterwards. The static lifetime
// lets callers keep references to rows, as the card loop does with its expected row, and saves
// rebuilding ten rows of strings on each call. Rows stand in catalogue order, group after group:
// two, three, one, one and three cards.
const std::vector<ExpectedCard>& expected_cards() {
  static const std::vector<ExpectedCard> cards = {
      {"student",
       "KIR tanuló export",
       "Induláshoz szükséges alapforrások",
       "Kötelező",
       true,
       {"Kezdőlap", "Tanulók", "Kimutatások", "KIR-STAT", "Ellenőrzések"},
       {"oktatási azonosító", "név", "jogviszony", "SNI", "BTMN", "HH/HHH"},
       {"kötelező mezők", "duplikált oktatási azonosító", "dátum és jogviszony hibák"},
       "KIR személyi nyilvántartó -> Exportok -> Exportálás aktuális vagy korábbi állapot szerint.",
       "Ez a hivatalos tanulói alaplista."},
      {"employee",
       "KIR alkalmazott/pedagógus export",
       "Induláshoz szükséges alapforrások",
       "Kötelező",
       true,
       {"Kezdőlap", "Alkalmazottak", "Kimutatások", "KIR-STAT", "Ellenőrzések"},
       {"oktatási azonosító", "név", "jogviszony", "munkakör", "vezetői adatok", "heti óraszám"},
       {"kötelező mezők", "duplikált oktatási azonosító", "munkaügyi hiányok"},
       "KIR személyi nyilvántartó -> Exportok -> Exportálás aktuális vagy korábbi állapot szerint.",
       "Ez a hivatalos alkalmazotti alaplista."},
      {"kreta_students",
       "KRÉTA Tanulók tanügyi adatai",
       "KIR–KRÉTA összevetéshez ajánlott",
       "Ajánlott",
       true,
       {"Tanulók", "Ellenőrzések", "KIR-STAT", "Kimutatások", "Kezdőlap"},
       {"osztály", "tankötelezettség", "KRÉTA névmezők"},
       {"KIR-ben hiányzó KRÉTA tanuló", "mezőeltérések"},
       "KRÉTA: Tanulok_tanugyi_adatai_export.xlsx",
       "A KIR tanulói alapadatokat osztállyal és tanügyi kiegészítésekkel gazdagítja."},
      {"kreta_employees",
       "KRÉTA Alkalmazottak munkaügyi adatai",
       "KIR–KRÉTA összevetéshez ajánlott",
       "Ajánlott",
       true,
       {"Alkalmazottak", "Órarend", "Ellenőrzések", "KIR-STAT", "Kimutatások", "Kezdőlap"},
       {"munkakör", "munkaidő", "jogviszony"},
       {"KIR-KRÉTA munkaügyi eltérések"},
       "KRÉTA: Alkalmazottak_munkaugyi_adatai.xlsx",
       "Részletes KIR-KRÉTA alkalmazotti munkaügyi összevetés."},
      {"kirstat_full",
       "KRÉTA KIR-STAT teljes export",
       "KIR–KRÉTA összevetéshez ajánlott",
       "Ajánlott",
       true,
       {"KIR-STAT", "Ellenőrzések", "Tanulók", "Kimutatások", "Kezdőlap"},
       {"évfolyam", "feladatellátási hely", "SNI/BTMN részletek"},
       {"KIR-KRÉTA adateltérések"},
       "KRÉTA: KirStatExport.xlsx vagy KirStatTeljesExport.xlsx",
       "KIR-STAT segédadatokat kapcsol össze a KIR tanulói exporttal."},
      {"guardian_contacts",
       "KRÉTA Szülők és törvényes képviselők elérhetőségei",
       "Gondviselői / elérhetőségi adatok",
       "Opcionális",
       true,
       {"Tanulók", "Ellenőrzések"},
       {"szülő / törvényes képviselő", "rokonság foka", "telefon", "e-mail", "lakcím"},
       {"tanulói azonosító egyezése", "hiányzó kapcsolattartási adatok"},
       "KRÉTA: Nyilvántartások → Tanulók → Export → Szülők, törvényes képviselők elérhetőségei",
       "A kapcsolattartókat oktatási azonosító alapján rendeli a tanulókhoz, és a tanulói adatlapon jeleníti "
       "meg."},
      {"employee_contacts",
       "KRÉTA Alkalmazottak lakcímei és elérhetőségei",
       "Alkalmazotti lakcím- és elérhetőségi adatok",
       "Opcionális",
       true,
       {"Alkalmazottak"},
       {"lakcímek", "hivatalos és magán e-mail", "munkahelyi, vezetékes és mobiltelefon"},
       {"pedagógus-oktatási azonosító egyezése"},
       "KRÉTA: Nyilvántartás → Alkalmazottak → Export → Alkalmazottak lakcímmel",
       "Az alkalmazotti lakcímeket és elérhetőségeket oktatási azonosító alapján kapcsolja az alkalmazotti "
       "adatlaphoz."},
      {"kreta_absences",
       "KRÉTA Tanulók mulasztásai",
       "Opcionális riportforrások",
       "Opcionális",
       false,
       {"Tanulók", "Kimutatások", "Ellenőrzések", "KIR-STAT"},
       {"mulasztott órák", "igazolt", "igazolatlan"},
       {"sok mulasztás"},
       "KRÉTA: Tanulók mulasztásai",
       "Mulasztási riportok."},
      {"kreta_substitutions",
       "KRÉTA Helyettesítések listája",
       "Opcionális riportforrások",
       "Opcionális",
       false,
       {"Alkalmazottak", "Kimutatások", "Ellenőrzések", "Órarend"},
       {"helyettesítő", "dátum", "óra"},
       {"túl sok helyettesítés"},
       "KRÉTA: Helyettesítések listája",
       "Alkalmazotti és helyettesítési riportok."},
      {"kreta_free_time",
       "KRÉTA Neveléssel-oktatással le nem kötött munkaidő",
       "Opcionális riportforrások",
       "Opcionális",
       false,
       {"Alkalmazottak", "Kimutatások", "Ellenőrzések", "KIR-STAT"},
       {"tanárnév", "tevékenység", "óraszám"},
       {"hiányzó elszámolás"},
       "KRÉTA: Neveléssel-oktatással le nem kötött",
       "Munkaidő riportok."},

  };
  return cards;
}

// Group order is checked through the index, so two groups that change places fail even if their
// texts are untouched.
TEST(ImportCatalogue, HoldsTheFiveGroupsWithTheirNamesAndDescriptionsInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Induláshoz szükséges alapforrások", "A KIR exportok adják a hivatalos alapnyilvántartási réteget."},
      {"KIR\u2013KRÉTA összevetéshez ajánlott",
       "A hivatalos KIR adatokat gazdagító és validáló KRÉTA exportok."},
      {"Gondviselői / elérhetőségi adatok", "Kapcsolattartói információk (személyes adatok)."},
      {"Alkalmazotti lakcím- és elérhetőségi adatok",
       "Az alkalmazottak cím-, e-mail- és telefonadatai (személyes adatok)."},
      {"Opcionális riportforrások", "Mulasztások, helyettesítések és munkaidő adatok."},
  };
  // Fatal on purpose of indexing: the loop runs to expected.size() and reads IMPORT_GROUPS at the
  // same index, so a shorter catalogue must end the test here rather than be read past its end.
  ASSERT_EQ(IMPORT_GROUPS.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(IMPORT_GROUPS[i].name, expected[i].first);
    EXPECT_EQ(IMPORT_GROUPS[i].description, expected[i].second);
  }
}

// Walks the groups in order and lines their cards up as one sequence, which makes the position in
// the whole catalogue comparable with the row number in expected_cards(). For example, index 5 is
// guardian_contacts, the only card of the third group, after the two and three cards of the groups
// before it.
TEST(ImportCatalogue, HoldsEveryCardWithItsTextsInCatalogueOrder) {
  // Holds pointers to the catalogue's own cards. The loops below therefore have to bind groups and
  // cards by reference; a by-value loop variable would leave the pointers dangling after its
  // iteration.
  std::vector<const ImportCard*> cards;
  for (const ImportGroup& group : IMPORT_GROUPS) {
    for (const ImportCard& card : group.cards) {
      // A card repeats the name of the group that contains it. This catches a card moved to
      // another group without its group text being changed, and the key is printed because no
      // trace is active yet in this loop.
      EXPECT_EQ(card.group, group.name) << card.key;
      cards.push_back(&card);
    }
  }
  // Must hold before the next loop, which uses one index for both sequences. A card added to the
  // catalogue without a row in expected_cards() stops here.
  ASSERT_EQ(cards.size(), expected_cards().size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const ImportCard& card = *cards[i];
    const ExpectedCard& want = expected_cards()[i];
    // Adds the expected key to the failures reported in this iteration. The comparisons below
    // carry no message of their own, so without it a wrong text could not be tied to its card at
    // once.
    SCOPED_TRACE(want.key);
    EXPECT_EQ(card.key, want.key);
    EXPECT_EQ(card.name, want.name);
    EXPECT_EQ(card.group, want.group);
    EXPECT_EQ(card.importance, want.importance);
    EXPECT_EQ(card.implemented, want.implemented);
    // List members go through strings() so that order counts too: the same modules in another
    // order are a failure.
    EXPECT_EQ(strings(card.modules), want.modules);
    EXPECT_EQ(strings(card.fields), want.fields);
    EXPECT_EQ(strings(card.checks), want.checks);
    EXPECT_EQ(card.download, want.download);
    EXPECT_EQ(card.usage, want.usage);
  }
}

// The two KIR cards separate their menu steps with the ASCII pair "->", the two contact cards with
// the single character U+2192. The searched text includes the blanks on both sides, so an arrow
// written without spacing is not found, and find() then returns npos.
TEST(ImportCatalogue, WritesArrowsAsTheSourceSystemsDo) {
  EXPECT_NE(import_card("student")->download.find(" -> "), std::string_view::npos);
  EXPECT_NE(import_card("employee")->download.find(" -> "), std::string_view::npos);
  EXPECT_NE(import_card("guardian_contacts")->download.find(" \u2192 "), std::string_view::npos);
  EXPECT_NE(import_card("employee_contacts")->download.find(" \u2192 "), std::string_view::npos);
}

TEST(ImportCard, FindsTheCardOfAKeyAndNothingForOtherKeys) {
  // Fatal, because the next line dereferences the result. import_card() answers an unknown key
  // with a null pointer, not with an empty card.
  ASSERT_NE(import_card("kirstat_full"), nullptr);
  EXPECT_EQ(import_card("kirstat_full")->name, "KRÉTA KIR-STAT teljes export");
  EXPECT_EQ(import_card("kreta_employees")->name, "KRÉTA Alkalmazottak munkaügyi adatai");
  // The first six keys have entries in the source help table but no card, so the lookup must not
  // treat them as importable from the catalogue. The empty key and "Student" show that an empty
  // key finds nothing and that upper and lower case are distinguished.
  for (const char* key : {"kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms", "ttf",
                          "existing_timetable", "", "Student"}) {
    EXPECT_EQ(import_card(key), nullptr) << key;
  }
}

TEST(SupportedImportKeys, LeavesOutTheThreeReportSources) {
  // Seven of the ten cards remain, in catalogue order. The vector comparison checks the order as
  // well as the membership, so moving a card in the catalogue also changes this result.
  const std::vector<std::string_view> keys = supported_import_keys();
  EXPECT_EQ(keys, (std::vector<std::string_view>{"student", "employee", "kreta_students", "kreta_employees",
                                                 "kirstat_full", "guardian_contacts", "employee_contacts"}));
}

// Runs the generic check over the whole catalogue, then probes the two narrower sets with chosen
// keys. The sets overlap: employee_contacts is both link-only and an employee source, while
// guardian_contacts is only link-only.
TEST(SourceKeySets, NameTheGenericLinkOnlyAndEmployeeSources) {
  for (const ImportGroup& group : IMPORT_GROUPS) {
    for (const ImportCard& card : group.cards) {
      // Only these two keys are expected not to be generic. The other eight cards are, including
      // the three that are not implemented, so a newly added card is expected to be generic unless
      // it is named here.
      const bool kir = card.key == "student" || card.key == "employee";
      EXPECT_EQ(is_generic_source_type(card.key), !kir) << card.key;
    }
  }
  EXPECT_TRUE(is_link_only_source_type("guardian_contacts"));
  EXPECT_TRUE(is_link_only_source_type("employee_contacts"));
  EXPECT_FALSE(is_link_only_source_type("kreta_students"));
  EXPECT_TRUE(is_employee_source_type("kreta_employees"));
  EXPECT_TRUE(is_employee_source_type("employee_contacts"));
  EXPECT_FALSE(is_employee_source_type("guardian_contacts"));
  // The key "employee" is not an employee source in the sense of this set, despite its name: the
  // set accepts kreta_employees and employee_contacts but not the KIR export itself.
  EXPECT_FALSE(is_employee_source_type("employee"));
}

TEST(SourceFieldMaps, KeepTheFieldsOfThreeSourcesWithTheirHeadersInOrder) {
  // One kept field with the source it belongs to. Repeating the source in each row flattens the
  // nested maps, so a field that slips into a neighbouring source shows up as a mismatch.
  struct Expected {
    std::string source;
    std::string field;
    Strings headers;
  };
  // There are 7 rows for kreta_students, 16 for kirstat_full and 12 for kreta_employees, 35 in
  // total. The header lists are ordered and exact, and accented and unaccented spellings are
  // separate entries. The same field can have different headers per source: class_name is
  // "Osztály" in one and "Osztály neve" in the other.
  const std::vector<Expected> expected = {
      {"kreta_students",
       "education_id",
       {"Oktatási azonosító", "Oktatási azonosítója", "Oktatasi azonosito"}},
      {"kreta_students", "full_name", {"Neve", "Tanuló neve", "Név"}},
      {"kreta_students", "mother_name", {"Anyja születési neve", "Anyja neve"}},
      {"kreta_students", "birth_place", {"Születési hely", "Szuletesi hely"}},
      {"kreta_students",
       "birth_date",
       {"Születési idő", "Szuletesi ido", "Születési dátum", "Születési dátuma"}},
      {"kreta_students",
       "compulsory_education",
       {"Tankötelezett", "Tankotelezett", "Tankötelezettséget teljesítő"}},
      {"kreta_students", "class_name", {"Osztály", "Osztaly"}},
      {"kirstat_full", "education_id", {"Oktatási azonosító", "Oktatasi azonosito"}},
      {"kirstat_full", "birth_name", {"Születési neve", "Szuletesi neve"}},
      {"kirstat_full", "mother_name", {"Anyja születési neve", "Anyja neve"}},
      {"kirstat_full", "birth_place", {"Születési hely", "Szuletesi hely"}},
      {"kirstat_full", "birth_date", {"Születési dátuma", "Születési idő"}},
      {"kirstat_full", "gender", {"Neme", "Nem"}},
      {"kirstat_full", "class_name", {"Osztály neve", "Osztaly neve"}},
      {"kirstat_full", "grade_name", {"Évfolyam neve", "Evfolyam neve"}},
      {"kirstat_full", "task_site", {"Feladatellátási hely", "Feladatellatasi hely"}},
      {"kirstat_full", "relationship_start_date", {"Jogviszony kezdete"}},
      {"kirstat_full", "compulsory_education", {"Tankötelezett", "Tankotelezett"}},
      {"kirstat_full", "individual_work_schedule", {"Egyéni munkarend"}},
      {"kirstat_full", "guest_student", {"Vendégtanuló"}},
      {"kirstat_full", "hh_status", {"Hátrányos helyzetű"}},
      {"kirstat_full", "is_sni", {"Sajátos nevelési igényű"}},
      {"kirstat_full",
       "is_btmn",
       {"Beilleszkedési nehézség", "Beilleszkedési, tanulási és magatartási nehézséggel küzd"}},
      {"kreta_employees",
       "education_id",
       {"Oktatási azonosító", "Oktatasi azonosito", "Pedagógus oktatási azonosítója"}},
      {"kreta_employees", "full_name", {"Alkalmazott teljes neve", "Alkalmazott neve", "Név", "Neve"}},
      {"kreta_employees", "mother_name", {"Anyja születési neve", "Anyja neve"}},
      {"kreta_employees", "birth_date", {"Születési idő", "Születési dátum"}},
      {"kreta_employees", "gender", {"Neme", "Nem"}},
      {"kreta_employees", "job_title", {"Munkakör", "Munkakor"}},
      {"kreta_employees", "employment_type", {"Foglalkoztatási jogviszony", "Jogviszony"}},
      {"kreta_employees", "work_time_type", {"Foglalkoztatás jellege"}},
      {"kreta_employees", "weekly_hours", {"Pedagógus heti óraszáma", "Óraszám"}},
      {"kreta_employees", "employment_start_date", {"Alkalmazás kezdete"}},
      {"kreta_employees", "employment_end_date", {"Alkalmazás vége"}},
      {"kreta_employees", "qualification_level", {"Képesítés", "Pedagógus fokozat"}},

  };
  std::vector<Expected> actual;
  for (const SourceFieldMap& map : SOURCE_FIELD_MAPS) {
    // Compares addresses, not contents: the lookup by key has to return a view of the very storage
    // that SOURCE_FIELD_MAPS refers to, so an equal copy would fail.
    EXPECT_EQ(source_field_map(map.source_key).data(), map.fields.data());
    for (const KeptField& kept : map.fields) {
      // The views are copied into strings to match the types of the expected rows; the order of
      // the push_back calls is the order of the maps and of the fields inside them.
      actual.push_back({std::string(map.source_key), std::string(kept.field), strings(kept.headers)});
    }
  }
  // Guards the shared index below. A field added in the middle of a map is reported once here as a
  // size mismatch, instead of as a failure for each row shifted behind it.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].source, expected[i].source) << i;
    EXPECT_EQ(actual[i].field, expected[i].field) << i;
    EXPECT_EQ(actual[i].headers, expected[i].headers) << expected[i].field;
  }
  // Sources without a field map give an empty view, which callers can iterate without a separate
  // check. That covers the two contact sources, an unimplemented one, a KIR export and the empty
  // key.
  for (const char* key : {"guardian_contacts", "employee_contacts", "kreta_absences", "student", ""}) {
    EXPECT_TRUE(source_field_map(key).empty()) << key;
  }
}

// Joins both label lists before comparing, with the two KIR exports first and the four KRÉTA
// sources after them. These labels are texts of their own and need not match the card names: the
// student card says "KIR tanuló export", the label here "KIR tanulói export (ktan)".
// employee_contacts has no label.
TEST(ComparisonSourceLabels, ListTheKirExportsThenTheFourComparedSources) {
  std::vector<std::pair<std::string, std::string>> labels;
  for (const SourceLabel& s : KIR_COMPARISON_SOURCE_LABELS) labels.emplace_back(s.key, s.label);
  for (const SourceLabel& s : COMPARISON_SOURCE_LABELS) labels.emplace_back(s.key, s.label);
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, std::string>>{
                        {"student", "KIR tanulói export (ktan)"},
                        {"employee", "KIR alkalmazotti export (kped)"},
                        {"kreta_students", "KRÉTA Tanulók tanügyi adatai"},
                        {"kirstat_full", "KRÉTA KIR-STAT teljes export"},
                        {"guardian_contacts", "KRÉTA gondviselői elérhetőségek"},
                        {"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai"},
                    }));
}

// The help table has its own order, which differs from the catalogue: kreta_employees and
// kirstat_full come before kreta_students here. Its last six entries are sources without a card.
TEST(SourceHelp, HoldsThirteenEntriesInOrderWithTheirTexts) {
  // A missing note is std::nullopt, which is not equal to an empty string, so the table has to
  // keep that difference. Path steps are compared one by one and may repeat, as in the subject,
  // room and lesson allocation entries that end with "Export" twice.
  const SourceHelpMapping expected = {
      {"student",
       {"KIR tanuló export",
        "A KIR hivatalos tanulói alaplistájának betöltéséhez szükséges export.",
        {"KIR személyi nyilvántartó", "Exportok", "Exportálás aktuális vagy korábbi állapot szerint"},
        "A teljes, aktuális tanulói Excel-exportot válaszd ki."}},
      {"employee",
       {"KIR alkalmazott/pedagógus export",
        "A KIR hivatalos alkalmazotti és pedagógus alaplistájának betöltéséhez szükséges export.",
        {"KIR személyi nyilvántartó", "Exportok", "Exportálás aktuális vagy korábbi állapot szerint"},
        "A teljes, aktuális alkalmazotti/pedagógus Excel-exportot válaszd ki."}},
      {"kreta_employees",
       {"KRÉTA Alkalmazottak munkaügyi adatai",
        "Az alkalmazotti jogviszonyok és munkaügyi adatok KIR–KRÉTA összevetéséhez szükséges export.",
        {"Nyilvántartás", "Alkalmazottak", "Export", "Alkalmazottak munkaügyi adatai"},
        std::nullopt}},
      {"kirstat_full",
       {"KRÉTA KIR-STAT teljes export",
        "A tanulói KIR-STAT kiegészítő adatok betöltéséhez szükséges teljes export.",
        {"Nyilvántartás", "Tanulók", "Export", "Tanulók teljes KIR-STAT"},
        std::nullopt}},
      {"kreta_students",
       {"KRÉTA Tanulók tanügyi adatai",
        "Az osztály-, tanügyi és jogviszonyadatok kiegészítéséhez szükséges tanulói export.",
        {"Nyilvántartás", "Tanulók", "Export", "Tanulók tanügyi adatai"},
        std::nullopt}},
      {"guardian_contacts",
       {"KRÉTA Szülők és törvényes képviselők elérhetőségei",
        "A tanulók szülői és törvényes képviselői kapcsolattartási adatainak betöltéséhez szükséges export.",
        {"Nyilvántartások", "Tanulók", "Export", "Szülők, törvényes képviselők elérhetőségei"},
        "A DORVAS az Oktatási azonosító oszlop alapján kapcsolja a képviselőket a tanulókhoz."}},
      {"employee_contacts",
       {"KRÉTA Alkalmazottak lakcímei és elérhetőségei",
        "Az alkalmazottak lakcím-, e-mail- és telefonadatainak betöltéséhez szükséges export.",
        {"Nyilvántartás", "Alkalmazottak", "Export", "Alkalmazottak lakcímmel"},
        "A DORVAS a Pedagógus oktatási azonosító oszlop alapján kapcsolja az adatokat a meglévő "
        "alkalmazotthoz."}},
      {"kreta_groups",
       {"KRÉTA Csoportok minden adata",
        "A KRÉTA-csoportok és csoporttagságok órarendi feldolgozásához szükséges export.",
        {"Nyilvántartás", "Csoportok", "Export", "Csoportok minden adata"},
        std::nullopt}},
      {"kreta_classes",
       {"KRÉTA Osztályok minden adata",
        "Az osztálystruktúra és évfolyamadatok órarendi feldolgozásához szükséges export.",
        {"Nyilvántartás", "Osztályok", "Export", "Osztályok minden adata"},
        std::nullopt}},
      {"kreta_subjects",
       {"KRÉTA Tantárgyak export",
        "A KRÉTA-ban nyilvántartott tantárgyak betöltéséhez szükséges export.",
        {"Nyilvántartás", "Tantárgyak", "Export", "Export"},
        std::nullopt}},
      {"ttf",
       {"KRÉTA Tantárgyfelosztás export",
        "A pedagógusok, osztályok, tantárgyak és heti óraszámok összekapcsolásához szükséges export.",
        {"Nyilvántartás", "Tantárgyfelosztás", "Export", "Export"},
        "A kereszttáblás, osztályoszlopokat tartalmazó exportot válassza."}},
      {"kreta_rooms",
       {"KRÉTA Termek export",
        "A KRÉTA-ban nyilvántartott tantermek és helyiségek órarendi használatához szükséges export.",
        {"Nyilvántartás", "Termek", "Export", "Export"},
        std::nullopt}},
      {"existing_timetable",
       {"DORVAS vagy KRÉTA órarendfájl",
        "DORVAS mentésből a teljes órarend folytatható; a KRÉTA „Órarend érvényességi idővel” export "
        "ellenőrzés után átemelhető.",
        {"Importálások", "Órarend importálás", "Excel import érvényességi idővel", "Export",
         "Aktuális adatok exportálása"},
        "Az érvényességi időszakokat is tartalmazó fájlt töltse fel. A feldolgozott elhelyezések megjelennek "
        "a szerkesztőben, a projekt-helyi tanár-, tantárgy-, terem- és célnevek pedig később a Törzsadatok "
        "fülön javíthatók."}},

  };
  // Fetched once and kept, since source_help_mapping() hands out a copy on each call.
  const SourceHelpMapping mapping = source_help_mapping();
  ASSERT_EQ(mapping.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(mapping[i].first, expected[i].first);
    EXPECT_EQ(mapping[i].second.title, expected[i].second.title);
    EXPECT_EQ(mapping[i].second.description, expected[i].second.description);
    EXPECT_EQ(mapping[i].second.path, expected[i].second.path);
    EXPECT_EQ(mapping[i].second.note, expected[i].second.note);
    // Checks the lookup by key against the same row. Comparing an optional with a plain entry is
    // false when the optional is empty, so a key that is not found fails here without being
    // dereferenced.
    EXPECT_EQ(source_help_definition(expected[i].first), expected[i].second);
  }
}

// Changes one copy from each access function and then asks for the data again. If either function
// exposed shared storage, the edits would be visible to later callers and to the other tests in
// this process.
TEST(SourceHelp, HandsOutCopiesThatDoNotChangeTheTable) {
  SourceHelpMapping mapping = source_help_mapping();
  mapping.front().second.title = "átírva";
  mapping.front().second.path.clear();
  std::optional<SourceHelpEntry> entry = source_help_definition("ttf");
  // Needed before entry is dereferenced on the next line; "ttf" is used because its entry has a
  // note that can be removed.
  ASSERT_TRUE(entry);
  entry->note.reset();
  EXPECT_EQ(source_help_mapping().front().second.title, "KIR tanuló export");
  // The student entry's path has three steps, so 3 proves that clearing the copied path left the
  // table alone.
  EXPECT_EQ(source_help_mapping().front().second.path.size(), 3u);
  EXPECT_TRUE(source_help_definition("ttf")->note.has_value());
}

// kreta_absences has a catalogue card but no help, the reverse of kreta_rooms. The upper-case form
// of kreta_rooms is refused too, so keys are matched exactly.
TEST(SourceHelp, HasNoEntryForAnEmptyOrUnknownKey) {
  EXPECT_EQ(source_help_definition(""), std::nullopt);
  EXPECT_EQ(source_help_definition("kreta_absences"), std::nullopt);
  EXPECT_EQ(source_help_definition("KRETA_ROOMS"), std::nullopt);
}

}  // namespace
}  // namespace dorvas
