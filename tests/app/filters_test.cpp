/*
 * Pins the exact text that the display filters give for dates, missing values, truth values, JSON,
 * form values, names and timetable labels. Most tests run a table of Value inputs through one
 * filter and compare the whole result, so a changed blank, accent or full stop fails the row. The
 * tables mix None, text, numbers and dates, because a filter has to answer for the kinds of value
 * it doesn't format as well. Rows don't depend on each other, and the name or input streamed on
 * failure tells which one broke. The last tests leave Value behind and pass pointers to timetable
 * structs, null included.
 */
#include "app/app/filters.h"

#include <gtest/gtest.h>

#include "app/core/text_form.h"
#include "app/core/time.h"
#include "tests/support/values.h"

namespace dorvas {
namespace {

using testing::kNone;
using testing::text;

// Seconds default to 0 so that cases can be written down to the minute. No zone is passed; the
// tests below read the fields as UTC.
Value stamp(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return Value{DateTime{Date{y, mo, d}, h, mi, s, 0}};
}

// One table row. The name only labels a failure and never reaches the filter.
struct FilterCase {
  const char* name;
  Value input;
  std::string expected;
};

// The type of the value decides, not its look: the text "2026.09.01" comes back without the blanks
// and closing full stop a real date gets. The date-time row keeps the 28th although 23:30 UTC is
// already 00:30 on the 29th in Budapest, so this filter does no zone conversion.
TEST(Filters, DateShowsDatesAndLeavesOtherTextAlone) {
  // The braced list becomes a std::initializer_list that lives as long as the loop, so the
  // reference to each row stays valid. Its type is deduced, which is why every row spells out
  // FilterCase.
  for (const FilterCase& c : {
           FilterCase{"none", kNone, ""},
           FilterCase{"date", Value{Date{2026, 9, 1}}, "2026. 09. 01."},
           FilterCase{"date-time keeps its UTC date", stamp(2026, 3, 28, 23, 30), "2026. 03. 28."},
           FilterCase{"a date written as text", text("2026.09.01"), "2026.09.01"},
           FilterCase{"a number", Value{std::int64_t{5}}, "5"},
           FilterCase{"empty text", text(""), ""},
       }) {
    EXPECT_EQ(_format_date(c.input), c.expected) << c.name;
  }
}

// Budapest is one hour ahead of UTC in winter and two in summer. In March 00:59 shows as 01:59 and
// the next minute as 03:00, so no 02:xx is shown. In October 00:59 shows as 02:59 and the next
// minute as 02:00, so that hour comes twice and the text alone can't be turned back into UTC.
// Seconds are cut, not rounded: 12:00:59 gives 14:00.
TEST(Filters, DatetimeShowsBudapestTimeAcrossBothDaylightSavingSwitches) {
  struct Case {
    Value utc;
    const char* shown;
  };
  // Every row must hold a DateTime, because std::get in the loop throws on another alternative.
  // None, plain dates and text are therefore checked after the loop.
  const Case cases[] = {
      {stamp(2026, 3, 29, 0, 59), "2026. 03. 29. 01:59"},    // last minute of winter time
      {stamp(2026, 3, 29, 1, 0), "2026. 03. 29. 03:00"},     // summer time from 01:00 UTC
      {stamp(2026, 10, 25, 0, 59), "2026. 10. 25. 02:59"},   // last minute of summer time
      {stamp(2026, 10, 25, 1, 0), "2026. 10. 25. 02:00"},    // winter time again
      {stamp(2026, 12, 31, 23, 30), "2027. 01. 01. 00:30"},  // the date moves with the zone
      {stamp(2026, 7, 1, 12, 0, 59), "2026. 07. 01. 14:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_format_datetime(c.utc), c.shown) << _format_date(c.utc);
    // The fixed-offset rule used without a time-zone database gives the same wall-clock time.
    EXPECT_EQ(budapest_fixed_offset_time(std::get<DateTime>(c.utc)),
              utc_to_budapest(std::get<DateTime>(c.utc)));
  }
  // Without a time of day there is nothing to shift: None gives empty text, a plain date keeps the
  // date form and text passes through.
  EXPECT_EQ(_format_datetime(kNone), "");
  EXPECT_EQ(_format_datetime(Value{Date{2026, 9, 1}}), "2026. 09. 01.");
  EXPECT_EQ(_format_datetime(text("tegnap")), "tegnap");
}

// The hour is not moved: 01:22 stays 01:22, whereas the UTC filter would show 02:22 in December. A
// "T" or a blank may separate date and time, and seconds and fraction are optional and dropped. A
// date alone, a stray character after the minutes or a letter among the digits leaves the whole
// text as it was, never half rewritten.
TEST(Filters, LocalStampDisplayRewritesOnlyLocalStampText) {
  const struct {
    const char* input;
    const char* shown;
  } cases[] = {
      {"2026-12-16T01:22:19", "2026. 12. 16. 01:22"},
      {"2026-12-16 01:22:19.123456", "2026. 12. 16. 01:22"},
      {"2026-12-16T01:22", "2026. 12. 16. 01:22"},
      {"még nincs", "még nincs"},
      {"", ""},
      {"2026-12-16", "2026-12-16"},
      {"2026-12-16T01:22x", "2026-12-16T01:22x"},
      {"2026-1a-16T01:22:19", "2026-1a-16T01:22:19"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_stamp_display(c.input), c.shown) << c.input;
}

// Missing means None, blank text or a placeholder, which is still recognised with blanks around
// it. Zero and false are real values and show as "0" and "False". Other text has its ends trimmed
// and inner runs of blanks, no-break spaces included, reduced to one blank. A date takes the form
// 2024-09-01 here, unlike in the date filter.
TEST(Filters, MissingShowsTheFallbackForEmptyAndPlaceholderValues) {
  for (const FilterCase& c : {
           FilterCase{"none", kNone, "—"},
           FilterCase{"empty", text(""), "—"},
           FilterCase{"n.a. with blanks", text("  n.a. "), "—"},
           FilterCase{"dash", text("-"), "—"},
           FilterCase{"nincs", text("Nincs"), "—"},
           FilterCase{"source placeholder", text("KRÉTA export kell!"), "—"},
           FilterCase{"blanks", text("   "), "—"},
           FilterCase{"inner blanks collapse", text("Fő   utca"), "Fő utca"},
           FilterCase{"no-break space", text("\u00A0Fő\u00A0 utca "), "Fő utca"},
           FilterCase{"zero", Value{std::int64_t{0}}, "0"},
           FilterCase{"float", Value{22.0}, "22.0"},
           FilterCase{"false", Value{false}, "False"},
           FilterCase{"date", Value{Date{2024, 9, 1}}, "2024-09-01"},
       }) {
    EXPECT_EQ(_format_missing(c.input), c.expected) << c.name;
  }
  // The second argument replaces the default dash for a missing value and has no effect on a
  // present one.
  EXPECT_EQ(_format_missing(kNone, "nincs adat"), "nincs adat");
  EXPECT_EQ(_format_missing(text("x"), "nincs adat"), "x");
}

// Only a stored bool is worded. The integers 1 and 0 and the text "igen" stay as they are, so the
// rows name std::int64_t to pick the integer alternative and not the bool one.
TEST(Filters, BoolShowsIgenNemAndNothingElseAsATruthValue) {
  for (const FilterCase& c : {
           FilterCase{"true", Value{true}, "Igen"},
           FilterCase{"false", Value{false}, "Nem"},
           FilterCase{"none", kNone, ""},
           FilterCase{"one", Value{std::int64_t{1}}, "1"},
           FilterCase{"zero", Value{std::int64_t{0}}, "0"},
           FilterCase{"text", text("igen"), "igen"},
       }) {
    EXPECT_EQ(_format_bool(c.input), c.expected) << c.name;
  }
}

// Members keep their stored order ("z" before "a"), accented letters are not turned into escapes,
// empty containers stay on one line and 22.0 does not shrink to 22. None and empty text count as
// an empty object, while text that doesn't parse is returned unchanged.
TEST(Filters, JsonPrettyRewritesJsonAndKeepsEverythingElse) {
  for (const FilterCase& c : {
           FilterCase{"empty", text(""), "{}"},
           FilterCase{"none", kNone, "{}"},
           FilterCase{
               "object in stored order", text(R"({"z":1,"név":"Ő","a":[1,2.5,null,true],"e":{}})"),
               "{\n  \"z\": 1,\n  \"név\": \"Ő\",\n  \"a\": [\n    1,\n    2.5,\n    null,\n    true\n  ],\n"
               "  \"e\": {}\n}"},
           FilterCase{"list", text("[]"), "[]"},
           FilterCase{"not JSON", text("nem JSON"), "nem JSON"},
           FilterCase{"float keeps its point", text(R"({"h":22.0})"), "{\n  \"h\": 22.0\n}"},
       }) {
    EXPECT_EQ(_json_pretty(c.input), c.expected) << c.name;
  }
}

// Strings lose their quotes, null becomes empty text, truth values read "True" and "False", and
// nested lists and objects are written as compact JSON. 12 and 12.0 stay distinct.
TEST(Filters, JsonRowsListsTheMembersOfAnObject) {
  const std::vector<JsonRow> rows = _json_rows(
      text(R"({"Név":"Kiss Éva","Óra":12,"Heti":12.5,"Egész":12.0,"SNI":true,"Nem":false,"Ü":null,)"
           R"("Lista":[1,"a"],"Obj":{"k":"v"}})"));
  const std::vector<JsonRow> expected = {
      {"Név", "Kiss Éva"}, {"Óra", "12"}, {"Heti", "12.5"},       {"Egész", "12.0"},        {"SNI", "True"},
      {"Nem", "False"},    {"Ü", ""},     {"Lista", "[1,\"a\"]"}, {"Obj", "{\"k\":\"v\"}"},
  };
  // Comparing the vectors checks the order and number of rows as well as their contents.
  EXPECT_EQ(rows, expected);
  // Input without members gives no rows and no error, whether it is valid JSON of another kind,
  // broken JSON, empty or None.
  EXPECT_TRUE(_json_rows(text("[1, 2]")).empty());
  EXPECT_TRUE(_json_rows(text("nem JSON")).empty());
  EXPECT_TRUE(_json_rows(text("")).empty());
  EXPECT_TRUE(_json_rows(kNone).empty());
  EXPECT_TRUE(_json_rows(text("\"szöveg\"")).empty());
}

// A placeholder empties the whole text and is not just cut out of it: "hiányzó KRÉTA export"
// leaves nothing. The word "null" counts as missing too.
TEST(Filters, DomainCleansRegistryText) {
  EXPECT_EQ(_domain_text(text("  Fő  utca ")), "Fő utca");
  EXPECT_EQ(_domain_text(text("hiányzó KRÉTA export")), "");
  EXPECT_EQ(_domain_text(text("null")), "");
  EXPECT_EQ(_domain_text(kNone), "");
  EXPECT_EQ(_domain_text(Value{std::int64_t{12}}), "12");
}

// Encoding works on UTF-8 bytes: "ő" is C5 91 and becomes "%C5%91". A blank becomes "+", so a real
// plus must become "%2B" to stay distinct. Zero, 0.0, false and None all give empty text, so the
// result can't tell a stored 0 from no value.
TEST(Filters, UrlencodeEncodesAFormValue) {
  for (const FilterCase& c : {
           FilterCase{"blank and slash", text("a b/c"), "a+b%2Fc"},
           FilterCase{"zero", Value{std::int64_t{0}}, ""},
           FilterCase{"float zero", Value{0.0}, ""},
           FilterCase{"none", kNone, ""},
           FilterCase{"false", Value{false}, ""},
           FilterCase{"empty", text(""), ""},
           FilterCase{"accents", text("Később érkezik"), "K%C3%A9s%C5%91bb+%C3%A9rkezik"},
           FilterCase{"unreserved stay", text("a_b.c-d~e"), "a_b.c-d~e"},
           FilterCase{"reserved go", text("?&=#+%"), "%3F%26%3D%23%2B%25"},
           FilterCase{"number", Value{std::int64_t{42}}, "42"},
           FilterCase{"true", Value{true}, "True"},
       }) {
    EXPECT_EQ(_urlencode(c.input), c.expected) << c.name;
  }
}

// A key without wording is shown as stored. "name" must match as a whole, not as the start of
// "name_birth".
TEST(Filters, MatchLabelWordsTheKnownMatchTypes) {
  for (const FilterCase& c : {
           FilterCase{"education_id", text("education_id"), "oktatási azonosító alapján"},
           FilterCase{"name_birth", text("name_birth"), "név és születési dátum alapján"},
           FilterCase{"manual", text("manual"), "kézi kapcsolás"},
           FilterCase{"primary_import", text("primary_import"), "KIR alapimport"},
           FilterCase{"name as stored", text("name"), "name"},
           FilterCase{"new as stored", text("new"), "new"},
           FilterCase{"none", kNone, ""},
       }) {
    EXPECT_EQ(_match_label(c.input), c.expected) << c.name;
  }
}

// The field name steers the job category, which loses its bracketed note, trailing hyphen and
// "nincs megadva". Truth values and dates are worded by type, even with an empty field name. The
// date-time row stays on the 2nd, although 23:00 UTC is midnight of the 3rd in Budapest.
TEST(Filters, FieldValueShowsPersonFields) {
  struct Case {
    const char* name;
    Value input;
    const char* field;
    std::string expected;
  };
  for (const Case& c : {
           Case{"job category without its note and hyphen", text("Pedagógus (határozatlan) -"),
                "job_category", "Pedagógus"},
           Case{"job category open-ended", text("Tanár - nincs megadva"), "job_category", "Tanár"},
           Case{"job category missing", kNone, "job_category", ""},
           Case{"true", Value{true}, "sni", "Igen"},
           Case{"false", Value{false}, "", "Nem"},
           Case{"date", Value{Date{2010, 5, 4}}, "birth_date", "2010. 05. 04."},
           Case{"date-time", stamp(2024, 1, 2, 23, 0), "", "2024. 01. 02."},
           Case{"weekly hours keep the decimal part", Value{22.0}, "weekly_hours", "22.0"},
           Case{"missing", kNone, "", ""},
           Case{"placeholder", text("KRÉTA export szükséges"), "", ""},
           Case{"text", text("  Kiss   Éva "), "full_name", "Kiss Éva"},
       }) {
    EXPECT_EQ(_field_value(c.input, c.field), c.expected) << c.name;
  }
}

// The tail is cut only where a blank stands before the parenthesis, so "Tanár(ideiglenes)" stays
// whole. Hyphens, semicolons and blanks are trimmed from both ends, which leaves nothing of " - ;
// ".
TEST(Filters, JobTitleDropsTheParenthesisedTail) {
  for (const FilterCase& c : {
           FilterCase{"tail", text("Tanító (alsó tagozat)"), "Tanító"},
           FilterCase{"blanks and separators", text("  - Igazgató; "), "Igazgató"},
           FilterCase{"parenthesis without blank stays", text("Tanár(ideiglenes)"), "Tanár(ideiglenes)"},
           FilterCase{"missing marker", text("n.a."), ""},
           FilterCase{"none", kNone, ""},
           FilterCase{"only separators", text(" - ; "), ""},
       }) {
    EXPECT_EQ(_job_title_display(c.input), c.expected) << c.name;
  }
}

TEST(Filters, TeacherColorStyleHashesTheNormalisedName) {
  // The three colours share the hue 251 and differ in saturation and lightness. Comparing two
  // calls with each other would still pass under another hash; this literal would not.
  const std::string abc =
      "--teacher-card-bg:hsl(251 41% 96%);--teacher-card-border:hsl(251 45% 74%);--teacher-chip-bg:hsl(251 "
      "39% 89%)";
  EXPECT_EQ(_teacher_color_style(text("abc")), abc);
  EXPECT_EQ(_teacher_color_style(text("  ABC ")), abc);
  EXPECT_EQ(_teacher_color_style(text("Minta Tanár")), _teacher_color_style(text(" minta  tanár ")));
  EXPECT_EQ(_teacher_color_style(text("Minta Tanár")), _teacher_color_style(text("Minta\u00A0Tanár")));
  // NFKC: the full-width letters read as the plain ones.
  EXPECT_EQ(_teacher_color_style(text("\uFF21\uFF22\uFF23")), abc);
  // Normalising keeps accents, so "Tanár" and "Tanar" count as different names.
  EXPECT_NE(_teacher_color_style(text("Minta Tanár")), _teacher_color_style(text("Minta Tanar")));
  // Wording for "no teacher" gives no style at all, with or without accents and whatever its case
  // and blanks.
  for (const Value& empty :
       {kNone, text(""), text("   "), text("Nincs tanár"), text("  NINCS   TANAR "), text("nincs tanar")}) {
    EXPECT_EQ(_teacher_color_style(empty), "") << value_text(empty);
  }
}

// An empty name counts as absent and falls through to the next: kreta_name before name, and the
// group before the class. The steps build on each other, as each changes one field of the same
// object.
TEST(Filters, LessonTargetNamePrefersKretaAndGroupNames) {
  ScheduleTarget target;
  target.name = "9.A csoport";
  target.kreta_name = "9.A";
  EXPECT_EQ(lesson_target_name(&target), "9.A");
  target.kreta_name = "";
  EXPECT_EQ(lesson_target_name(&target), "9.A csoport");
  target.name = "";
  EXPECT_EQ(lesson_target_name(&target), "");
  // The cast picks the overload; a bare nullptr would fit several pointer types.
  EXPECT_EQ(lesson_target_name(static_cast<const ScheduleTarget*>(nullptr)), "");

  TimetableLessonCard card;
  card.class_name = "10.B";
  EXPECT_EQ(lesson_target_name(&card), "10.B");
  card.group_name = "10.B angol 1";
  EXPECT_EQ(lesson_target_name(&card), "10.B angol 1");
  card.group_name = "";
  EXPECT_EQ(lesson_target_name(&card), "10.B");
  // The group is still empty text from the step above, so this covers an empty and an unset name
  // together.
  card.class_name.reset();
  EXPECT_EQ(lesson_target_name(&card), "");

  TimetableTeachingAssignment assignment;
  assignment.group_name = "Német haladó";
  assignment.class_name = "11.C";
  EXPECT_EQ(lesson_target_name(&assignment), "Német haladó");
  EXPECT_EQ(lesson_target_name(static_cast<const TimetableTeachingAssignment*>(nullptr)), "");
}

// Unknown keys are treated differently: an unknown type gets the general "Órarendi cél", while an
// unknown category is shown as stored. Only an empty or unset category, or a null target, reads
// "Nincs kategória".
TEST(Filters, TargetTypeAndCategoryLabels) {
  ScheduleTarget target;
  const std::pair<const char*, const char*> types[] = {
      {"class", "Osztály"},
      {"group", "Csoport"},
      {"club_group", "Szakköri csoport"},
      {"split_group", "Bontott csoport"},
      {"technical_group", "Technikai csoport"},
      {"development_group", "Fejlesztő csoport"},
      {"unknown_group", "Csoport"},
      {"whatever", "Órarendi cél"},
      {"", "Órarendi cél"},
  };
  for (const auto& [type, label] : types) {
    target.target_type = type;
    EXPECT_EQ(target_type_label(&target), label) << type;
  }
  EXPECT_EQ(target_type_label(nullptr), "Órarendi cél");

  const std::pair<std::optional<std::string>, const char*> categories[] = {
      {"osztály", "Osztály"},
      {"idegen_nyelv_bontas", "Idegen nyelvi bontás"},
      {"testneveles_bontas", "Testnevelés bontás"},
      {"szakkor", "Szakkör"},
      {"napkozi", "Napközi"},
      {"fejlesztes", "Fejlesztés"},
      {"technikai", "Technikai"},
      {"egyeb", "Egyéb"},
      {"osztaly", "osztaly"},  // not the accented key: shown as stored
      {"Saját kategória", "Saját kategória"},
      {"", "Nincs kategória"},
      {std::nullopt, "Nincs kategória"},
  };
  for (const auto& [category, label] : categories) {
    target.target_category = category;
    EXPECT_EQ(target_category_label(&target), label) << category.value_or("(none)");
  }
  EXPECT_EQ(target_category_label(nullptr), "Nincs kategória");
}

}  // namespace
}  // namespace dorvas
