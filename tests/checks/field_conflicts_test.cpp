/*
 * Checks when the registry and the imported sources disagree about a student's field, and what the
 * resulting conflict and its finding contain. The first test runs a table of cases, each in a
 * fixture of its own, while the others use the shared fx_. Values arrive through the registry row,
 * through imports or by direct insertion, and the outcome is read from field_conflicts and
 * data_quality_issues. A conflict is expected in both tables, so a change to one has to be matched
 * in the other.
 */
#include "app/checks/field_conflicts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/findings/finding_lifecycle.h"
#include "app/services/import_registry/kir_import.h"
#include "app/services/import_registry/source_import.h"
#include "tests/checks/reconciliation_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kirstat_row;
using testing::kreta_row;
using testing::SheetRows;
using testing::SourceDiscrepancyTest;
using testing::SourceFixture;
using testing::text_or_null;

TEST_F(SourceDiscrepancyTest, ConflictNeedsTwoDistinctNonEmptyValuesAfterNormalisation) {
  struct Case {
    std::string name;
    // Columns the registry student starts with; an empty list leaves them unset.
    Assignments registry;
    std::vector<Value> kirstat;  // a KIR-STAT row
    std::optional<std::vector<Value>> kreta;
    // Expected field names, in the order in which the conflicts are stored.
    std::vector<std::string> conflicts;
  };
  const std::string id = "71111111111";
  // Values are compared in normalised form: "Nagy-Éva" equals "NAGY EVA", and "2014. 05. 06."
  // equals the date 2014-05-06. Empty or unreadable values drop out, so a single source date
  // beside an empty registry gives no conflict, whereas 05.06 against 05.07 does. Yes/no fields
  // differ in this: an unset registry value counts as no, so one "Igen" is enough.
  const std::vector<Case> cases = {
      {"same mother's name",
       {{"mother_name", std::string("Nagy Éva")}},
       kirstat_row(id, Value(), Value(), Value(), Value(), std::string("Nagy Éva")),
       std::nullopt,
       {}},
      {"accents, case and punctuation only",
       {{"mother_name", std::string("Nagy-Éva")}},
       kirstat_row(id, Value(), Value(), Value(), Value(), std::string("NAGY EVA")),
       std::nullopt,
       {}},
      {"a real difference",
       {{"mother_name", std::string("Nagy Éva")}},
       kirstat_row(id, Value(), Value(), Value(), Value(), std::string("Kiss Éva")),
       std::nullopt,
       {"mother_name"}},
      {"empty registry birth date, one source date",
       {},
       kirstat_row(id, std::string("2014.05.06")),
       std::nullopt,
       {}},
      {"empty registry birth date, two sources disagree",
       {},
       kirstat_row(id, std::string("2014.05.06")),
       kreta_row(id, "Tanuló", Value(), std::string("2014.05.07")),
       {"birth_date"}},
      {"same date written two ways",
       {{"birth_date", Date{2014, 5, 6}}},
       kirstat_row(id, std::string("2014. 05. 06.")),
       kreta_row(id, "Tanuló", Value(), Date{2014, 5, 6}),
       {}},
      {"unreadable source date takes no part",
       {{"birth_date", Date{2014, 5, 6}}},
       kirstat_row(id, std::string("tavasszal")),
       std::nullopt,
       {}},
      {"registry no, source yes",
       {},
       kirstat_row(id, Value(), Value(), std::string("Igen")),
       std::nullopt,
       {"is_sni"}},
      {"registry no, source no",
       {},
       kirstat_row(id, Value(), Value(), std::string("Nem"), std::string("nem")),
       std::nullopt,
       {}},
      {"gender differs only in case",
       {{"gender", std::string("Lány")}},
       kirstat_row(id, Value(), std::string("LÁNY")),
       std::nullopt,
       {}},
      {"two fields at once",
       {{"gender", std::string("Fiú")}},
       kirstat_row(id, Value(), std::string("Lány"), Value(), std::string("Igen")),
       std::nullopt,
       {"gender", "individual_work_schedule"}},
  };
  for (const Case& c : cases) {
    // The cases reuse one identifier, so a shared database would mix the values of earlier cases
    // into later ones.
    SourceFixture fx;
    // The student is stored before the imports so that the rows attach to this registry entry.
    fx.student(id, "Tanuló", c.registry);
    fx.import(fx.workbook("kirstat.xlsx", "KirStat", {testing::kirstat_header(), c.kirstat}), "kirstat_full");
    if (c.kreta) {
      fx.import(fx.workbook("kreta.xlsx", "Tanulók", {testing::kreta_students_header(), *c.kreta}),
                "kreta_students");
    }
    std::vector<std::string> conflicts;
    // Sorting by id makes the vector comparison stable, which matters for the case with two
    // conflicting fields.
    for (const Row& row : fx.rows("SELECT field_name FROM field_conflicts ORDER BY id"))
      conflicts.push_back(text_or_null(row.at(0)));
    EXPECT_EQ(conflicts, c.conflicts) << c.name;
    // Each conflict must have its own finding. The pattern leaves out findings of other kinds,
    // such as a student missing from a source.
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM data_quality_issues WHERE check_key LIKE 'field_conflict%'"),
              static_cast<std::int64_t>(c.conflicts.size()))
        << c.name;
  }
}

TEST_F(SourceDiscrepancyTest, ConflictRowAndFindingCarryTheExactTexts) {
  const std::int64_t anna =
      fx_.student("71111111111", "Kiss Anna", {{"mother_name", std::string("Nagy Éva")}});
  import_kreta({kreta_row("71111111111", "Kiss Anna", std::string("Kiss Éva"))});
  // A mother's name of "-" counts as empty, so KIR-STAT must not appear in the title, the
  // description or the stored values.
  import_kirstat({kirstat_row("71111111111", Value(), Value(), Value(), Value(), std::string("-"))});

  const auto conflicts = fx_.rows(
      "SELECT entity_type, entity_id, field_name, title, description, severity, values_json FROM "
      "field_conflicts");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(text_or_null(conflicts[0].at(0)), "student");
  EXPECT_EQ(std::get<std::int64_t>(conflicts[0].at(1)), anna);
  EXPECT_EQ(text_or_null(conflicts[0].at(2)), "mother_name");
  EXPECT_EQ(text_or_null(conflicts[0].at(3)), "Eltérő adat a KIR és KRÉTA között: Anyja neve");
  EXPECT_EQ(text_or_null(conflicts[0].at(4)),
            "Eltérő adatot találtunk: KIR-ben: 'Nagy Éva', KRÉTA-ben: 'Kiss Éva'");
  EXPECT_EQ(text_or_null(conflicts[0].at(5)), "Gyanús adat");
  // The registry comes first under the key "student", followed by the source. The normalised value
  // keeps its case and accents, so the folded form used for comparing is not what gets stored.
  const std::string values = R"([{"source":"student","raw":"Nagy Éva","normalized":"Nagy Éva"},)"
                             R"({"source":"kreta_students","raw":"Kiss Éva","normalized":"Kiss Éva"}])";
  EXPECT_EQ(text_or_null(conflicts[0].at(6)), values);

  const auto finding = fx_.rows(
      "SELECT entity_type, entity_id, field_name, raw_value, normalized_value, severity, status FROM "
      "data_quality_issues WHERE check_key = 'field_conflict_mother_name'");
  ASSERT_EQ(finding.size(), 1u);
  EXPECT_EQ(text_or_null(finding[0].at(0)), "student");
  EXPECT_EQ(std::get<std::int64_t>(finding[0].at(1)), anna);
  EXPECT_EQ(text_or_null(finding[0].at(2)), "mother_name");
  // The finding carries the same JSON as the conflict in raw_value, while its normalized_value
  // stays null.
  EXPECT_EQ(text_or_null(finding[0].at(3)), values);
  EXPECT_EQ(text_or_null(finding[0].at(4)), "<null>");
  EXPECT_EQ(text_or_null(finding[0].at(5)), "Gyanús adat");
  EXPECT_EQ(text_or_null(finding[0].at(6)), "Hiba");
}

TEST_F(SourceDiscrepancyTest, EmptyValuesShowAsNincsAdatAndOtherSourcesByTheirKey) {
  // The registry student has no birth date, so the conflict comes from the sources alone.
  fx_.student("71111111111", "Kiss Anna");
  import_kreta({kreta_row("71111111111", "Kiss Anna", Value(), std::string("2014.05.07"))});
  import_kirstat({kirstat_row("71111111111", std::string("2014.05.06"))});
  // A value left from earlier data, without a source row.
  {
    Session s = fx_.session();
    FieldValue value;
    value.entity_type = "student";
    // The student above is the one row in the table, so the id can be read without a condition.
    value.entity_id = fx_.scalar("SELECT id FROM students");
    value.field_name = "birth_date";
    value.source_key = "regi_forras";
    value.raw_value = "2014-05-08";
    value.normalized_value = "2014-05-08";
    ColumnValues values = to_insert_values(value);
    std::erase_if(values, [](const auto& c) { return c.first == "school_year_workspace_id"; });
    s.insert(require_table("field_values"), values);
    s.commit();
  }
  // The value was inserted directly, so the conflict from the imports does not include it until
  // the rebuild.
  regenerate();
  const auto description =
      fx_.rows("SELECT description FROM field_conflicts WHERE field_name = 'birth_date'");
  ASSERT_EQ(description.size(), 1u);
  // An empty registry value is listed as 'Nincs adat' although it causes no conflict by itself.
  // Imported dates appear as the source wrote them, such as '2014.05.07', and a source without a
  // display name is shown by its key, after the others.
  EXPECT_EQ(text_or_null(description[0].at(0)),
            "Eltérő adatot találtunk: KIR-ben: 'Nincs adat', KRÉTA-ben: '2014.05.07', KIR-STAT-ben: "
            "'2014.05.06', regi_forras-ben: '2014-05-08'");
}
}  // namespace
}  // namespace dorvas
