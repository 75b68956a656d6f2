/*
 * Checks the texts shown for a data quality finding: labels for fields, sources and entities,
 * catalogue wording, the values of both sides and the combined detail record. The label tests walk
 * tables of inputs down a fallback chain, from a known key to the key itself to a generic text.
 * The later tests build a finding in memory, set the fields they need and compare single display
 * functions or the whole issue_detail_payload result. No session takes part, because owner data is
 * handed in directly as EntityInfo.
 */
#include "app/findings/finding_display.h"

#include <gtest/gtest.h>

#include "app/findings/check_catalogue.h"
#include "app/findings/finding_fingerprint.h"
#include "app/models/kir_columns.h"

namespace dorvas {
namespace {

// The stored title and description are texts that must not surface, so a display function that
// reads them instead of the catalogue fails its comparison. The field name and both values are not
// set here; tests assign them when needed.
DataQualityIssue finding(std::string entity_type, std::string check_key) {
  DataQualityIssue f;
  f.id = 7;
  f.entity_type = std::move(entity_type);
  f.check_key = std::move(check_key);
  f.severity = "Kritikus";
  f.title = "stored title that must never show";
  f.description = "stored description that must never show";
  return f;
}

// Three sources for one birth date: two disagree (2010-01-02 and 2010-02-01), and the third has a
// null raw value and no normalized member, which covers both ways a value can be absent.
constexpr const char* kConflictJson =
    R"([{"source":"student","raw":"2010.01.02","normalized":"2010-01-02"},)"
    R"({"source":"kreta_students","raw":"2010.02.01","normalized":"2010-02-01"},)"
    R"({"source":"kirstat_full","raw":null}])";

TEST(FindingDisplay, FieldLabelPrefersExtraLabelThenRegistryHeaderThenFieldName) {
  struct Case {
    std::optional<std::string_view> field;
    std::string expected;
  };
  // The chain ends in the field name with underscores turned into blanks, so some_new_field shows
  // as "some new field". The expected education_id label is read from the registry, so rewording
  // that header needs no change here.
  for (const Case& c : {
           Case{std::nullopt, "Érintett adat"},
           Case{"", "Érintett adat"},
           Case{"schedule_target", "Órarendi cél"},
           Case{"education_id", std::string(*find_field_label("education_id"))},
           Case{"age", "age"},
           Case{"some_new_field", "some new field"},
       }) {
    EXPECT_EQ(display_field_label(c.field), c.expected) << c.field.value_or("<none>");
  }
}

TEST(FindingDisplay, SourceLabelPrefersOwnLabelsThenCatalogueCardThenKey) {
  struct Case {
    std::optional<std::string_view> key;
    std::string expected;
  };
  // An unknown key comes back unchanged, underscores included, unlike a field name, whose
  // underscores become blanks.
  for (const Case& c : {
           Case{std::nullopt, "Ismeretlen Excel"},
           Case{"", "Ismeretlen Excel"},
           Case{"student", "KIR tanulói export (ktan)"},
           Case{"employee", "KIR alkalmazotti export (kped)"},
           Case{"kreta_students", "KRÉTA tanulói export"},
           Case{"kirstat_full", "KRÉTA KIR-STAT teljes export"},
           Case{"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai"},
           Case{"no_such_source", "no_such_source"},
       }) {
    EXPECT_EQ(display_source_label(c.key), c.expected) << c.key.value_or("<none>");
  }
}

TEST(FindingDisplay, EntityLabelFallsBackToTypeAndToAffectedRecord) {
  struct Case {
    std::optional<std::string_view> type;
    std::string expected;
  };
  // A type without a label, such as room, is shown as it is; null and empty share the generic
  // text.
  for (const Case& c : {
           Case{"student", "Tanuló"},
           Case{"employee", "Alkalmazott"},
           Case{"source_record", "KRÉTA Excel-sor"},
           Case{"timetable", "Órarend"},
           Case{"room", "room"},
           Case{"", "Érintett rekord"},
           Case{std::nullopt, "Érintett rekord"},
       }) {
    EXPECT_EQ(display_entity_label(c.type), c.expected) << c.type.value_or("<none>");
  }
}

TEST(FindingDisplay, IssueTextsComeFromTheCatalogueNotTheStoredTexts) {
  const DataQualityIssue f = finding("student", "missing_gender");
  const FindingCopy copy = finding_copy_for_values("student", "missing_gender");
  EXPECT_EQ(display_issue_title(f), copy.title);
  EXPECT_EQ(display_issue_description(f), copy.found);
  EXPECT_EQ(display_issue_reason(f), copy.why);
  EXPECT_EQ(display_issue_action(f), copy.action);
  // Rules out a pass by coincidence: the stored title differs from the catalogue title, so showing
  // the stored one could not have met the first check.
  EXPECT_NE(display_issue_title(f), f.title);
}

TEST(FindingDisplay, SourceValuesReadOnlyJsonArraysAndSkipNonObjects) {
  // The result is nullopt when the text is no JSON array, which lets a plain value such as
  // 2010.01.02 be told apart from a list of sources.
  EXPECT_EQ(parse_source_values(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_source_values(""), std::nullopt);
  EXPECT_EQ(parse_source_values("[{"), std::nullopt);
  EXPECT_EQ(parse_source_values(R"({"source":"student"})"), std::nullopt);
  EXPECT_EQ(parse_source_values("2010.01.02"), std::nullopt);
  // The 3 is dropped, which leaves two rows. Null values become empty strings, the number 2010
  // becomes its digits and true becomes "True". A missing source gets the same label as a null
  // one.
  const auto rows = parse_source_values(R"([3, {"source":null,"raw":null}, {"raw":2010,"normalized":true}])");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows,
            (std::vector<SourceValue>{{"Ismeretlen Excel", "", ""}, {"Ismeretlen Excel", "2010", "True"}}));
}

TEST(FindingDisplay, FieldConflictShowsEveryEntryWithItsSourceLabel) {
  DataQualityIssue f = finding("student", "field_conflict_birth_date");
  f.field_name = "birth_date";
  f.raw_value = kConflictJson;
  // This side is built from the raw members, the Dorvas side below from the normalized ones. The
  // third entry has neither, so both sides show "üres" for it instead of leaving the source out.
  EXPECT_EQ(display_issue_excel_value(f),
            "KIR tanulói export (ktan): 2010.01.02; KRÉTA tanulói export: 2010.02.01; "
            "KRÉTA KIR-STAT teljes export: üres");
  EXPECT_EQ(display_issue_dorvas_value(f),
            "KIR tanulói export (ktan): 2010-01-02; KRÉTA tanulói export: 2010-02-01; "
            "KRÉTA KIR-STAT teljes export: üres");

  // The title, type label and link of the handed-over owner are taken into the detail, while the
  // source name joins the labels of the three entries.
  const IssueDetail detail =
      issue_detail_payload(f, EntityInfo{"Kiss Anna", "7123", "/students/3", "Tanuló"});
  EXPECT_EQ(detail.source_value_label, "Forrásokban szereplő érték");
  EXPECT_EQ(detail.source_value, display_issue_excel_value(f));
  EXPECT_EQ(detail.related_value, display_issue_dorvas_value(f));
  EXPECT_EQ(detail.source_name,
            "KIR tanulói export (ktan), KRÉTA tanulói export, KRÉTA KIR-STAT teljes export");
  EXPECT_EQ(detail.record_title, "Kiss Anna");
  EXPECT_EQ(detail.record_subtitle, "Tanuló");
  EXPECT_EQ(detail.entity_href, "/students/3");
}

TEST(FindingDisplay, SourceNameListsEachSourceOnceInFirstSeenOrder) {
  DataQualityIssue f = finding("student", "field_conflict_gender");
  f.raw_value = R"([{"source":"kreta_students","raw":"F"},{"source":"student","raw":"N"},)"
                R"({"source":"kreta_students","raw":"F"}])";
  // kreta_students occurs twice but is listed once, and it comes first because it was seen first;
  // alphabetical order would put the other label in front.
  EXPECT_EQ(issue_detail_payload(f, {}).source_name, "KRÉTA tanulói export, KIR tanulói export (ktan)");
}

TEST(FindingDisplay, PlainValuesShowAsTheyAreAndHiddenContextNever) {
  DataQualityIssue f = finding("student", "guardian_contact_missing_details");
  f.raw_value = "Kiss Péter";
  // The normalized value can hold an internal context that keeps otherwise equal findings apart.
  // It means nothing to a user, so the display function gives an empty text and the detail falls
  // back to "Nem található", as for an absent value.
  f.normalized_value = internal_finding_context("abc");
  EXPECT_EQ(display_issue_excel_value(f), "Kiss Péter");
  EXPECT_EQ(display_issue_dorvas_value(f), "");
  EXPECT_EQ(issue_detail_payload(f, {}).related_value, "Nem található");

  // Without the context prefix the same field is ordinary evidence and is shown.
  f.normalized_value = "kiss peter";
  EXPECT_EQ(display_issue_dorvas_value(f), "kiss peter");
  f.raw_value.reset();
  f.normalized_value.reset();
  EXPECT_EQ(display_issue_excel_value(f), "");
  EXPECT_EQ(display_issue_dorvas_value(f), "");
}

TEST(FindingDisplay, ValueLabelAndSourceNameFollowTheSourceKey) {
  struct Case {
    const char* name;
    std::string entity_type;
    std::string check_key;
    EntityInfo entity;
    std::string label;
    std::string source_name;
  };
  // What counts in these rows are the last two members, a source key and a label for that source.
  // The label is filled, empty and nullopt in turn.
  EntityInfo kreta_row{"Sor", "", "/imports", "KRÉTA Excel-sor", "kreta_teachers", "Tanárok listája"};
  EntityInfo unnamed_row{"Sor", "", "/imports", "KRÉTA Excel-sor", "other_source", ""};
  EntityInfo kirstat_row{"Sor", "", "", "", "kirstat_full", std::nullopt};
  // The entity type alone does not decide: an employee finding gets the KIR label for
  // missing_gender but the KRÉTA label for the rule about an employee missing from KIR. A row
  // without a label of its own falls back to the label known for its key, or to the key itself, as
  // other_source shows. A timetable finding has no source, so the name is empty and the value
  // label neutral.
  for (const Case& c : {
           Case{"student rule",
                "student",
                "missing_gender",
                {},
                "KIR-ben szereplő érték",
                "KIR tanulói export (ktan)"},
           Case{"employee rule",
                "employee",
                "missing_gender",
                {},
                "KIR-ben szereplő érték",
                "KIR alkalmazotti export (kped)"},
           Case{"KRÉTA employee missing from KIR",
                "employee",
                "kreta_employee_missing_from_kir",
                {},
                "KRÉTA-ban szereplő érték",
                "KRÉTA Alkalmazottak munkaügyi adatai"},
           Case{"source row keeps its own label", "source_record", "x", kreta_row, "KRÉTA-ban szereplő érték",
                "Tanárok listája"},
           Case{"KIR-STAT row", "source_record", "x", kirstat_row, "KRÉTA-ban szereplő érték",
                "KRÉTA KIR-STAT teljes export"},
           Case{"other source", "source_record", "x", unnamed_row, "Forrásban szereplő érték",
                "other_source"},
           Case{"no source", "timetable", "timetable_conflict", {}, "Érintett érték", ""},
       }) {
    DataQualityIssue f = finding(c.entity_type, c.check_key);
    const IssueDetail detail = issue_detail_payload(f, c.entity);
    EXPECT_EQ(detail.source_value_label, c.label) << c.name;
    EXPECT_EQ(detail.source_name, c.source_name) << c.name;
    // Neither value is set on these findings, so both sides show the placeholder.
    EXPECT_EQ(detail.source_value, "Nem található") << c.name;
    EXPECT_EQ(detail.related_value, "Nem található") << c.name;
  }
}

TEST(FindingDisplay, TimetableFindingTitleIsItsTargetElseTheFieldLabel) {
  DataQualityIssue f = finding("timetable", "timetable_conflict");
  f.field_name = "schedule_target";
  f.raw_value = "9.A";
  // The owner title is only the generic text with blanks around it, and it must not win over the
  // target 9.A in raw_value. The type label is empty too, so the subtitle comes from the entity
  // type.
  IssueDetail detail = issue_detail_payload(f, EntityInfo{"  Érintett rekord ", "", "", ""});
  EXPECT_EQ(detail.record_title, "9.A");
  EXPECT_EQ(detail.record_subtitle, "Órarend");
  EXPECT_EQ(detail.entity_href, "");
  // With no target left, the title drops to the label of field_name, so title and field label are
  // equal.
  f.raw_value.reset();
  detail = issue_detail_payload(f, EntityInfo{});
  EXPECT_EQ(detail.record_title, "Órarendi cél");
  EXPECT_EQ(detail.field_label, "Órarendi cél");
}

TEST(FindingDisplay, DetailCarriesCanonicalStatusAndCatalogueTexts) {
  DataQualityIssue f = finding("student", "missing_gender");
  // Capitals and surrounding blanks of an older spelling: the payload has to give the canonical
  // "Nem hiba" for it.
  f.status = "  ELFOGADVA ";
  const IssueDetail detail = issue_detail_payload(f, EntityInfo{" Kiss Anna ", "x", "/students/1", ""});
  const FindingCopy copy = finding_copy_for_values("student", "missing_gender");
  EXPECT_EQ(detail.status, "Nem hiba");
  EXPECT_EQ(detail.record_title, "Kiss Anna");
  EXPECT_EQ(detail.record_subtitle, "Tanuló");
  EXPECT_EQ(detail.difference, copy.found);
  EXPECT_EQ(detail.reason, copy.why);
  EXPECT_EQ(detail.recommendation, copy.action);
}

}  // namespace
}  // namespace dorvas
