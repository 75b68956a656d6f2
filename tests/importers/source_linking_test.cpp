/*
 * Follows an imported row from its cells to a linked person. The tests start with picking a value
 * by header and normalising it by field, go on to the identity and the record key built from such
 * values, and then check that a row survives being stored as JSON and read back. These steps work
 * on rows in memory; the last test needs a database and runs the student and employee linking in
 * one session.
 */
#include "app/importers/source_linking.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/checks/source_fixture.h"

namespace dorvas {
namespace {

using Cells = std::vector<std::pair<std::string, Value>>;

// Keeps "no candidate had a value" apart from a returned Value that is itself empty, which
// describe_value would print as "missing". The cases expect the former.
std::string shown(const std::optional<Value>& value) {
  return value ? testing::describe_value(*value) : std::string("nothing");
}

TEST(SourcePick, FirstCandidateWithAValueByCanonicalHeader) {
  struct Case {
    std::string name;
    Cells row;
    std::vector<std::string_view> candidates;
    std::string expected;
  };
  // Headers are compared in a form without case and accents, and columns that share a form are
  // merged before the search for a value. That is why a later "-" hides an earlier "1" instead of
  // letting it through. Emptiness then decides between candidates: "nincs" and "-" count as empty,
  // and the next candidate gets its turn. The chosen value itself is not trimmed or converted.
  const std::vector<Case> cases = {
      {"accents and case do not matter",
       {{"ANYJA SZULETESI NEVE", std::string("Éva")}},
       {"Anyja születési neve"},
       "text:Éva"},
      {"the value is returned unchanged", {{"Osztály", std::string("  5.a ")}}, {"Osztály"}, "text:  5.a "},
      {"a missing marker counts as empty",
       {{"Anyja neve", std::string("nincs")}, {"Anyja születési neve", Value()}},
       {"Anyja születési neve", "Anyja neve"},
       "nothing"},
      {"the next candidate is tried",
       {{"Anyja neve", std::string("Ilona")}},
       {"Anyja születési neve", "Anyja neve"},
       "text:Ilona"},
      {"of two headers with one form the later column wins",
       {{"Oktatási azonosító", std::string("1")}, {"Oktatasi azonosito", std::string("2")}},
       {"Oktatási azonosító"},
       "text:2"},
      {"the later column wins even when empty",
       {{"Oktatási azonosító", std::string("1")}, {"OKTATÁSI AZONOSÍTÓ", std::string("-")}},
       {"Oktatási azonosító"},
       "nothing"},
      {"numbers stay numbers", {{"Óraszám", std::int64_t{22}}}, {"Óraszám"}, "int:22"},
      {"no such header", {{"Név", std::string("A")}}, {"Neve"}, "nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(_pick(SheetRow(c.row), c.candidates)), c.expected) << c.name;
  }
}

TEST(SourcePick, NormalisedValueByField) {
  struct Case {
    std::string field;
    Value value;
    std::optional<std::string> expected;
  };
  // Yes/no fields give "igen" or "nem" here even for unknown text or an empty cell, so an unclear
  // flag reads as "nem". Other fields give no value when the cell is a missing marker or, for a
  // date, cannot be parsed. A flag cell also counts as yes when it repeats the name of the flag,
  // as in the long "is_sni" case.
  const std::vector<Case> cases = {
      {"birth_date", std::string("2014.05.06."), "2014-05-06"},
      {"birth_date", Date{2014, 5, 6}, "2014-05-06"},
      {"birth_date", std::string("tavasz"), std::nullopt},
      {"is_sni", std::string("Igen"), "igen"},
      {"is_btmn", std::string("x"), "igen"},
      {"guest_student", std::string("Nem"), "nem"},
      {"compulsory_education", std::string("bármi"), "nem"},
      {"is_sni", std::string("Sajátos nevelési igényű"), "igen"},
      {"individual_work_schedule", 1.0, "igen"},
      {"individual_work_schedule", Value(), "nem"},
      {"mother_name", std::string("  Nagy   Éva "), "Nagy Éva"},
      {"class_name", std::string("-"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_normalize_for_field(c.field, c.value), c.expected)
        << c.field << " " << testing::describe_value(c.value);
  }
}

TEST(SourceIdentity, IdentifierAndNameByEntityType) {
  struct Case {
    std::string name;
    Cells row;
    std::string entity_type;
    std::string education_id;
    std::string display_name;
  };
  // What cannot be found comes back as an empty string, not as an absent value. The entity type
  // sets the order of the id columns: the employee row holds both "1" and "2" and must give "2".
  // Name parts are used when there is no full name, but a surname alone is refused, because half a
  // name could match the wrong person.
  const std::vector<Case> cases = {
      {"student columns",
       {{"Oktatási azonosítója", std::int64_t{71111111111}}, {"Neve", std::string(" Kiss  Anna")}},
       "student",
       "71111111111",
       "Kiss Anna"},
      {"employee id before the student one",
       {{"Oktatási azonosító", std::string("1")},
        {"Pedagógus oktatási azonosító", std::string("2")},
        {"Alkalmazott teljes neve", std::string("Nagy Béla")}},
       "employee",
       "2",
       "Nagy Béla"},
      {"surname and given name",
       {{"Vezetékneve", std::string("Nagy")}, {"Utóneve", std::string("Béla")}},
       "employee",
       "",
       "Nagy Béla"},
      {"a surname alone gives no name", {{"Tanuló vezetékneve", std::string("Kiss")}}, "student", "", ""},
      {"missing markers are empty",
       {{"Oktatási azonosító", std::string("-")}, {"Név", std::string("nincs")}},
       "student",
       "",
       ""},
  };
  for (const Case& c : cases) {
    const SourceIdentity identity = _generic_source_identity(SheetRow(c.row), c.entity_type);
    EXPECT_EQ(identity.education_id, c.education_id) << c.name;
    EXPECT_EQ(identity.display_name, c.display_name) << c.name;
  }
}

TEST(SourceRecordKey, GuardianRowsAreKeyedByStudentGuardianAndRelationship) {
  struct Case {
    std::string source;
    Cells row;
    std::string education_id;
    std::string display_name;
    std::optional<std::string> expected;
  };
  // A guardian row's key joins the student's id, the guardian's name and the relationship with
  // "|", in lower case without accents, and skips empty parts: with just "Édesanya" it is
  // "edesanya". The student's display name is never a substitute there, so a row with nothing else
  // has no key. For the other sources the id comes first, then the display name as it stands.
  const std::vector<Case> cases = {
      {"guardian_contacts",
       {{"Szülő, törvényes képviselő neve", std::string("Kiss Péter")},
        {"Rokonság foka", std::string("Apa")}},
       "71111111111",
       "Kiss Anna",
       "71111111111|kiss peter|apa"},
      {"guardian_contacts", {{"Rokonság foka", std::string("Édesanya")}}, "", "Kiss Anna", "edesanya"},
      {"guardian_contacts", {}, "", "Kiss Anna", std::nullopt},
      {"kreta_students", {}, "71111111111", "Kiss Anna", "71111111111"},
      {"kreta_students", {}, "", "Kiss Anna", "Kiss Anna"},
      {"kirstat_full", {}, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_generic_source_record_key(c.source, SheetRow(c.row), c.education_id, c.display_name),
              c.expected)
        << c.source << " " << c.display_name;
  }
}

TEST(StoredRows, JsonIsReadBackInOrderWithItsTypes) {
  // The keys are not in alphabetical order, so a reader that sorts them would fail. 5 and 1.5 must
  // come back as different number types.
  const StoredRowValues row = read_stored_row(R"({"b":"x","a":5,"c":1.5,"d":true,"e":null})");
  ASSERT_TRUE(row.object);
  ASSERT_EQ(row.values.size(), 5u);
  std::vector<std::string> read;
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    read.push_back(row.values.key(i) + "=" + testing::describe_value(row.values.value(i)));
  }
  EXPECT_EQ(read,
            (std::vector<std::string>{"b=text:x", "a=int:5", "c=double:1.5", "d=bool:true", "e=missing"}));

  // Valid JSON that is no object is readable but gives no row, whereas broken JSON is not even
  // readable. Neither case throws, so callers have to check the flags.
  const StoredRowValues list = read_stored_row("[1, 2]");
  EXPECT_TRUE(list.readable);
  EXPECT_FALSE(list.object);
  const StoredRowValues broken = read_stored_row("{nem json");
  EXPECT_FALSE(broken.readable);
  EXPECT_EQ(broken.values.size(), 0u);
}

TEST(StoredRows, RowWrittenAndReadBackLinksTheSame) {
  const SheetRow row(
      Cells{{"Születési idő", Date{2014, 5, 6}}, {"Óraszám", 22.5}, {"Név", std::string("Ő \"x\"")}});
  // The date becomes text at this step, so the row read back no longer equals the original one.
  // The test therefore compares the JSON of both, which is what has to stay the same.
  const std::string json = source_row_json(json_safe_row(row));
  EXPECT_EQ(json, R"({"Születési idő":"2014-05-06","Óraszám":22.5,"Név":"Ő \"x\""})");
  const StoredRowValues back = read_stored_row(json);
  EXPECT_EQ(source_row_json(back.values), json);
}

TEST(StoredRows, RowJsonIsWrittenByteForByte) {
  struct Case {
    const char* what;
    SheetRow row;
    std::string json;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  // JSON has no infinity, so it is written as null like an empty cell. The whole double keeps its
  // ".0", without which it would read back as an integer. Accented letters are written as they
  // are. In the raw literal \n is a backslash and an n, the JSON escape for the line break in the
  // cell.
  const std::vector<Case> cases = {
      {"no cells", SheetRow(Cells{}), "{}"},
      {"every kind of cell",
       SheetRow(Cells{{"Oktatási azonosító", std::int64_t{71234567890}},
                      {"Óraszám", 22.5},
                      {"Egész", 2.0},
                      {"Vég", infinity},
                      {"Hiány", Value()},
                      {"SNI", true},
                      {"Kezdet", Date{2021, 9, 1}},
                      {"Bejelentés", DateTime{{2024, 9, 1}, 8, 30, 0, 0}},
                      {"Név", std::string("\"Árvíz\"\n\\sor")}}),
       R"({"Oktatási azonosító":71234567890,"Óraszám":22.5,"Egész":2.0,"Vég":null,"Hiány":null,"SNI":true,)"
       R"("Kezdet":"2021-09-01","Bejelentés":"2024-09-01 08:30:00","Név":"\"Árvíz\"\n\\sor"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(source_row_json(c.row), c.json);
  }
}

TEST(SingleRowLinking, PersonCreatedByOneCallIsFoundByTheNext) {
  testing::SourceFixture fx;
  Session s = fx.session();
  const std::int64_t source = [&] {
    ImportSource row;
    row.source_key = "kreta_students";
    row.source_name = "KRÉTA";
    row.filename = "k.xlsx";
    row.stored_path = "/tmp/k.xlsx";
    ColumnValues values = to_insert_values(row);
    // Drops the column from the insert, so the unset value of the struct member is not sent to the
    // database.
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    return s.insert(require_table("import_sources"), values);
  }();
  const auto stored = [&](const std::string& name) {
    SourceRecord record;
    record.import_source_id = source;
    record.entity_type = "student";
    record.display_name = name;
    ColumnValues values = to_insert_values(record);
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    // The record handed back needs the id of its stored row; until here it has only its unset one.
    record.id = s.insert(require_table("source_records"), values);
    return record;
  };
  const SheetRow values(Cells{{"Neve", std::string("Új Tanuló")}});
  // The rows carry no education id, so matching rests on the name. The first call finds nobody and
  // creates the student; the second, with the name in capitals, must find that student although
  // nothing has been committed yet.
  EXPECT_TRUE(_link_student_source_record(s, "kreta_students", stored("Új Tanuló"), values));
  EXPECT_TRUE(_link_student_source_record(s, "kreta_students", stored("ÚJ TANULÓ"), values));
  // A student source has nothing to link to an employee, so this call returns false.
  EXPECT_FALSE(_link_employee_source_record(s, "kreta_students", stored("Új Tanuló"), values));
  // Committed before the fixture's own queries look at the tables.
  s.commit();
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM students"), 1);
  // Ordered by id, the links come back in the order of the calls, so the first is the one that
  // created the student.
  const auto links = fx.rows("SELECT match_type FROM student_source_links ORDER BY id");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(std::get<std::string>(links[0].at(0)), "new");
  EXPECT_EQ(std::get<std::string>(links[1].at(0)), "name");
}

}  // namespace
}  // namespace dorvas
