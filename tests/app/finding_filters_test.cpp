/*
 * Checks the filters that word data-quality findings, from reading an imported yes/no cell to
 * labels for sources, fields and statuses. The yes/no tests set a record's flag and its raw JSON
 * row separately, because the answer depends on what the row holds. The label tests expect wording
 * for a known key, a general phrase for None and, where tried, the key itself when it is unknown.
 * Finding texts are compared with the catalogue's own entry, so rewording the catalogue doesn't
 * break them.
 */
#include <gtest/gtest.h>

#include "app/app/filters.h"
#include "app/core/text_form.h"
#include "app/findings/check_catalogue.h"
#include "tests/support/values.h"

namespace dorvas {
namespace {

using testing::kNone;
using testing::text;

// A false flag alone can't tell "no" from "not given": with an empty cell it reads "missing", with
// "Nem" it reads "no". The cell is found under its export heading or under the field name. Even a
// true flag gives "missing" when the stored row is broken JSON or a list.
TEST(FindingFilters, BoolStatusTellsABlankExportCellFromAStoredNo) {
  struct Case {
    const char* name;
    bool stored;
    std::string raw_data_json;
    std::string expected;
  };
  for (const Case& c : {
           Case{"false flag, blank cell", false, R"({"Sajátos nevelési igényű": ""})", "missing"},
           Case{"false flag, cell Nem", false, R"({"Sajátos nevelési igényű": "Nem"})", "no"},
           Case{"true flag, cell Igen", true, R"({"Sajátos nevelési igényű": "Igen"})", "yes"},
           Case{"cell under the field name", true, R"({"is_sni": "Igen"})", "yes"},
           Case{"null cell", false, R"({"Sajátos nevelési igényű": null})", "missing"},
           Case{"no candidate column", false, R"({"Név": "Kiss Anna"})", "missing"},
           Case{"stored row not JSON", true, "{", "missing"},
           Case{"stored row a list", true, R"(["Igen"])", "missing"},
       }) {
    // A new record for each row keeps one case's flag and JSON out of the next.
    Student student;
    student.is_sni = c.stored;
    student.raw_data_json = c.raw_data_json;
    EXPECT_EQ(_boolean_status(student, "is_sni"), c.expected) << c.name;
  }
  // An unknown field name gives "missing", not an error.
  Student student;
  EXPECT_EQ(_boolean_status(student, "no_such_field"), "missing");
}

// A heading that isn't recognised would give "missing", so "no" shows that this one was looked up
// among the employee's columns.
TEST(FindingFilters, BoolStatusReadsTheEmployeeColumnMapForEmployees) {
  Employee employee;
  employee.is_leader = false;
  employee.raw_data_json = R"({"Vezetői beosztás": "Nem"})";
  EXPECT_EQ(_boolean_status(employee, "is_leader"), "no");
}

// The number 5 is skipped, but the object beside it still makes a row: its null source becomes the
// general name, and its null or absent texts become empty.
TEST(FindingFilters, SourceValuesSkipNonObjectsAndNameUnknownSources) {
  EXPECT_EQ(_source_value_rows(text(R"([5, {"source": null, "raw": null}])")),
            (std::vector<SourceValue>{{"Ismeretlen Excel", "", ""}}));
  EXPECT_EQ(_source_value_rows(text(R"([{"source":"student","raw":"A","normalized":"a"}])")),
            (std::vector<SourceValue>{{"KIR tanulói export (ktan)", "A", "a"}}));
  // The last input is valid JSON but a bare object; rows are read only from a list.
  for (const Value& nothing : {kNone, text(""), text("not json"), text(R"({"source":"student"})")}) {
    EXPECT_TRUE(_source_value_rows(nothing).empty());
  }
}

// None and empty text share the general name, and a key without a label is shown as it is.
TEST(FindingFilters, SourceLabelNamesSourcesAndExports) {
  struct Case {
    Value key;
    std::string expected;
  };
  for (const Case& c : {
           Case{kNone, "Ismeretlen Excel"},
           Case{text(""), "Ismeretlen Excel"},
           Case{text("student"), "KIR tanulói export (ktan)"},
           Case{text("kreta_employees"), "KRÉTA Alkalmazottak munkaügyi adatai"},
           Case{text("existing_timetable"), "Meglévő órarend"},
           Case{text("kreta_rooms"), "KRÉTA Termek export"},
           Case{text("ttf"), "KRÉTA Tantárgyfelosztás export"},
           Case{text("kreta_classes"), "KRÉTA Osztályok minden adata"},
           Case{text("kreta_teachers"), "KRÉTA Alkalmazottak személyi adatai"},
           Case{text("tanulok"), "Tanulók export"},
           Case{text("alkalmazottak"), "Alkalmazottak export"},
           Case{text("adatminosegi_hibalista"), "Adatminőségi hibalista"},
           Case{text("unknown_key"), "unknown_key"},
       }) {
    EXPECT_EQ(_source_label(c.key), c.expected) << value_text(c.key);
  }
}

// None has no key to fall back on, so it gets a general phrase, while "age", which has no wording,
// is echoed.
TEST(FindingFilters, FieldAndEntityLabelsTreatNoneAsNoName) {
  EXPECT_EQ(_field_label(kNone), "Érintett adat");
  EXPECT_EQ(_field_label(text("schedule_target")), "Órarendi cél");
  EXPECT_EQ(_field_label(text("age")), "age");
  EXPECT_EQ(_entity_label(kNone), "Érintett rekord");
  EXPECT_EQ(_entity_label(text("employee")), "Alkalmazott");
}

TEST(FindingFilters, IssueFiltersShowCatalogueTexts) {
  DataQualityIssue finding;
  finding.entity_type = "student";
  finding.check_key = "missing_gender";
  // If a filter returned the finding's own text in place of the catalogue's, "stored" would show
  // up in the failure.
  finding.title = "stored";
  finding.description = "stored";
  const FindingCopy copy = finding_copy_for_values("student", "missing_gender");
  EXPECT_EQ(_issue_title(finding), copy.title);
  EXPECT_EQ(_issue_description(finding), copy.found);
  EXPECT_EQ(_issue_reason(finding), copy.why);
  EXPECT_EQ(_issue_action(finding), copy.action);
}

// None and "Új" both read "Hiba". The ignored status is recognised without its accents, in
// capitals and with extra blanks, and becomes "Nem hiba".
TEST(FindingFilters, FindingStatusIsCanonical) {
  EXPECT_EQ(_finding_status(kNone), "Hiba");
  EXPECT_EQ(_finding_status(text("Új")), "Hiba");
  EXPECT_EQ(_finding_status(text("FIGYELMEN KIVUL  HAGYVA ")), "Nem hiba");
  EXPECT_EQ(_finding_status(text("Nem hiba")), "Nem hiba");
}

}  // namespace
}  // namespace dorvas
