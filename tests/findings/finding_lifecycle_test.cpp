/*
 * Checks findings from creation to decision against a database. add_finding and add_findings store
 * them, a scope from preserve_finding_decisions carries decisions across a delete and rebuild, and
 * set_finding_status records a new decision. A typical preservation test stores findings, marks
 * some, opens the scope, clears the table and adds findings again. The scope has to open before
 * the clearing, since its snapshot is read from the stored rows. New findings take their status
 * from that snapshot by fingerprint, or start as "Hiba". The state hangs on the session, so nested
 * scopes share it.
 */
#include "app/findings/finding_lifecycle.h"
#include "app/findings/many_findings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/findings/finding_status.h"
#include "tests/findings/findings_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;
using testing::FindingsDatabase;

const TableDef& findings_table() { return require_table("data_quality_issues"); }
const TableDef& students_table() { return require_table("students"); }

// Ordering by id makes the list follow the order in which findings were added, and the expected
// status lists rely on that. Reading through the session also shows rows that are not committed
// yet.
std::vector<DataQualityIssue> stored_findings(Session& session) {
  std::vector<DataQualityIssue> out;
  for (const Row& row : session.select(Query(findings_table()).order_by("id"))) {
    out.push_back(from_row<DataQualityIssue>(row.values()));
  }
  return out;
}

std::vector<std::string> statuses(const std::vector<DataQualityIssue>& findings) {
  std::vector<std::string> out;
  for (const auto& finding : findings) out.push_back(finding.status);
  return out;
}

// Plays the deletion step of a regeneration, with no filter on rule or entity type. Inside a scope
// the decisions outlive it in the snapshot; outside one they go with the rows.
void clear_findings(Session& session) { session.delete_where(Query(findings_table())); }

// The age goes into the normalized value and Value() leaves the raw one null, so for one student
// the age alone decides whether two findings are the same.
DataQualityIssue unusual_age(Session& session, std::int64_t student_id, std::int64_t age) {
  return add_finding(session, "student", student_id, "unusual_age", "Gyanús adat", "age", Value(),
                     Value(age));
}

// Builds the two-source list that a field conflict stores as its raw value. The first source uses
// one text for raw and normalized, while the second takes them separately, so a test can vary
// either. The texts are pasted in without escaping and so must not contain quotes or backslashes.
std::string conflict_values(const std::string& kir, const std::string& kreta_raw, const std::string& kreta) {
  return R"([{"source":"student","raw":")" + kir + R"(","normalized":")" + kir +
         R"("},{"source":"kreta_students","raw":")" + kreta_raw + R"(","normalized":")" + kreta + R"("}])";
}

// Writes the column directly, past the checks of set_finding_status, so that tests can also store
// an older spelling such as ELFOGADVA.
void mark(Session& session, const DataQualityIssue& finding, std::string_view status) {
  session.update_row(findings_table(), finding.id, {{"status", std::string(status)}});
}

TEST(AddFinding, TakesTextsAndSeverityFromTheCatalogueAndStoresValuesAsText) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");

  // The caller hands over "Figyelmeztetés", but the catalogue rates this rule "Kritikus", and the
  // catalogue has to win.
  const DataQualityIssue made =
      add_finding(session, "student", student, "active_relationship_with_end_date", "Figyelmeztetés",
                  "relationship_end_date", Value(std::string("Aktív")), Value(Date{2024, 9, 1}));
  const std::vector<DataQualityIssue> stored = stored_findings(session);
  ASSERT_EQ(stored.size(), 1u);
  const DataQualityIssue& finding = stored.front();
  EXPECT_EQ(finding.id, made.id);
  EXPECT_EQ(finding.school_year_workspace_id, db.year());
  EXPECT_EQ(finding.entity_type, "student");
  EXPECT_EQ(finding.entity_id, student);
  EXPECT_EQ(finding.check_key, "active_relationship_with_end_date");
  EXPECT_EQ(finding.severity, "Kritikus");
  EXPECT_EQ(finding.title, "Az aktív jogviszonynál megszűnési dátum szerepel");
  EXPECT_EQ(finding.description,
            "A tanuló jogviszonya aktívként szerepel, ugyanakkor megszűnési dátum is tartozik hozzá.");
  EXPECT_EQ(finding.field_name, "relationship_end_date");
  EXPECT_EQ(finding.raw_value, "Aktív");
  // The date is stored as ISO text and, further down, the integer 31 as its digits, so values of
  // different kinds fit the same text field.
  EXPECT_EQ(finding.normalized_value, "2024-09-01");
  EXPECT_EQ(finding.status, "Hiba");
  EXPECT_NE(finding.created_at, DateTime{});

  const DataQualityIssue plain =
      add_finding(session, "student", student, "missing_gender", "Kritikus", "gender");
  // Values left out are stored as null and not as empty strings; the evidence in the fingerprint
  // tells the two apart.
  EXPECT_EQ(plain.raw_value, std::nullopt);
  EXPECT_EQ(plain.normalized_value, std::nullopt);
  EXPECT_EQ(unusual_age(session, student, 31).normalized_value, "31");
}

TEST(AddFinding, IsNotCommitted) {
  FindingsDatabase db;
  {
    Session session = db.session();
    add_finding(session, "timetable", std::nullopt, "timetable_unresolved_schedule_target", "Kritikus",
                "schedule_target", Value(std::string("9.A")));
  }
  // The session ended without a commit, so no committed row may exist. Leaving the commit to the
  // caller lets a regeneration of many findings succeed or fail as a whole.
  EXPECT_EQ(db.committed_count("SELECT count(*) FROM data_quality_issues"), 0);
}

TEST(AddFinding, PersonRuleOnASourceRowGetsTheGenericEntryWithTheHandedOverSeverity) {
  FindingsDatabase db;
  Session session = db.session();
  // This rule is about persons. Combined with source_record it gets the generic catalogue entry,
  // and with that entry the caller's severity is kept instead of being replaced.
  const DataQualityIssue finding =
      add_finding(session, "source_record", 5, "missing_education_id", "Információ", "education_id");
  EXPECT_EQ(finding.title, "Ellenőrzendő adat");
  EXPECT_EQ(finding.severity, "Információ");
  EXPECT_EQ(finding_copy(finding).title, "Ellenőrzendő adat");
}

TEST(FindingCopy, IsLookedUpAgainFromTheCatalogueNotFromTheStoredTexts) {
  DataQualityIssue finding;
  finding.entity_type = "employee";
  finding.check_key = "missing_job_title";
  finding.severity = "Kritikus";
  finding.title = "régi cím";
  finding.description = "régi leírás";
  EXPECT_EQ(finding_copy(finding).title, "Hiányzik az alkalmazott munkakörének megnevezése");
  // For an unknown rule the severity comes from the finding itself, so the stored value is still
  // needed there.
  finding.check_key = "unknown_rule";
  finding.severity = "Gyanús adat";
  EXPECT_EQ(finding_copy(finding).severity, "Gyanús adat");
}

TEST(PreserveFindingDecisions, RegenerationOutsideAnyScopeStartsEveryFindingAsHiba) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");

  // No scope was opened before the clearing, so the "Nem hiba" goes with the deleted row and the
  // same finding starts over.
  clear_findings(session);
  unusual_age(session, student, 31);
  EXPECT_THAT(statuses(stored_findings(session)), ElementsAre("Hiba"));
}

TEST(PreserveFindingDecisions, SameFindingFoundAgainKeepsItsDecision) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");
  add_finding(session, "student", student, "missing_gender", "Kritikus", "gender");

  {
    // The snapshot is taken here, while the old rows still exist. After the clearing each
    // add_finding looks up its own fingerprint: the age finding meets the stored "Nem hiba", the
    // gender finding the stored "Hiba".
    FindingDecisionScope scope = preserve_finding_decisions(session);
    clear_findings(session);
    EXPECT_EQ(unusual_age(session, student, 31).status, "Nem hiba");
    add_finding(session, "student", student, "missing_gender", "Kritikus", "gender");
  }
  EXPECT_THAT(statuses(stored_findings(session)), ElementsAre("Nem hiba", "Hiba"));
  // The scope ended with its block, and the session must not be left in the preserving state.
  EXPECT_FALSE(finding_decisions_preserved(session));
}

TEST(PreserveFindingDecisions, DuplicatedStoredDecisionsAreHandedOutOldestFirstAndOnce) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");  // older
  unusual_age(session, student, 31);                             // newer, "Hiba"

  // Both stored rows have the same fingerprint, so their decisions queue up as "Nem hiba", then
  // "Hiba". The third add finds the queue empty and gets the default, so a decision does not
  // spread to more findings than it was made for.
  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_findings(session);
  EXPECT_EQ(unusual_age(session, student, 31).status, "Nem hiba");
  EXPECT_EQ(unusual_age(session, student, 31).status, "Hiba");
  EXPECT_EQ(unusual_age(session, student, 31).status, "Hiba");
}

TEST(PreserveFindingDecisions, OlderStatusSpellingsCountAsTheirCanonicalStatus) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "ELFOGADVA");

  // The snapshot canonicalises what it reads, so the finding added again gets "Nem hiba" and not
  // the old spelling.
  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_findings(session);
  EXPECT_EQ(unusual_age(session, student, 31).status, "Nem hiba");
}

TEST(PreserveFindingDecisions, ChangedEvidenceStartsAgainAsHiba) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");

  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_findings(session);
  // The age went from 31 to 32. It is the evidence of this rule, so the fingerprint is new and the
  // old decision does not apply.
  EXPECT_EQ(unusual_age(session, student, 32).status, "Hiba");
}

TEST(PreserveFindingDecisions, FieldConflictKeepsItsDecisionUnlessANormalisedValueChanges) {
  struct Case {
    std::string name;
    std::string values;
    std::string expected;
  };
  // Each case is the conflict as it is found the second time; the first time it was stored with
  // the texts of "same values". A different raw text, or other case and outer blanks in a
  // normalized value, keeps the fingerprint, whereas another normalized value does not.
  const std::vector<Case> cases = {
      {"same values", conflict_values("Kiss Éva", "Kiss Éva", "Nagy Anna"), "Nem hiba"},
      {"other raw value", conflict_values("Kiss Éva", "NAGY ANNA!", "Nagy Anna"), "Nem hiba"},
      {"case and blanks", conflict_values("Kiss Éva", "x", "  NAGY anna "), "Nem hiba"},
      {"other normalised value", conflict_values("Kiss Éva", "Nagy Anna", "Nagy Anikó"), "Hiba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A database for each case keeps the rows and decisions of one case from reaching the next.
    FindingsDatabase db;
    Session session = db.session();
    const std::int64_t student = testing::add_student(session, "71234567890");
    mark(session,
         add_finding(session, "student", student, "field_conflict_mother_name", "Gyanús adat", "mother_name",
                     Value(conflict_values("Kiss Éva", "Kiss Éva", "Nagy Anna"))),
         "Nem hiba");

    FindingDecisionScope scope = preserve_finding_decisions(session);
    clear_findings(session);
    const DataQualityIssue again = add_finding(session, "student", student, "field_conflict_mother_name",
                                               "Gyanús adat", "mother_name", Value(c.values));
    EXPECT_EQ(again.status, c.expected);
  }
}

TEST(PreserveFindingDecisions, PersonRecreatedUnderANewIdKeepsDecisionsOnlyWithAnEducationId) {
  struct Case {
    std::optional<std::string> education_id;
    std::string expected;
  };
  // With an education identifier the recreated person is the same subject and the decision is
  // found. Without one the subject contains the row id, which changes, so the finding starts as
  // "Hiba".
  for (const Case& c : {Case{"71234567890", "Nem hiba"}, Case{std::nullopt, "Hiba"}}) {
    SCOPED_TRACE(c.education_id.value_or("<none>"));
    FindingsDatabase db;
    Session session = db.session();
    const std::int64_t old_id = testing::add_student(session, c.education_id);
    mark(session, add_finding(session, "student", old_id, "missing_gender", "Kritikus", "gender"),
         "Nem hiba");

    // Opened while the old student still exists, because the fingerprint of a stored finding is
    // worked out from its owner. Once the owner is gone, the finding would count as one with a
    // missing subject.
    FindingDecisionScope scope = preserve_finding_decisions(session);
    clear_findings(session);
    // A replacing import: the person is deleted and created again under a new id.
    const std::int64_t new_id = testing::add_student(session, c.education_id, "Kiss Anna");
    // Deleted only after the new row exists, so the old id cannot be given out again. With equal
    // ids the test would say nothing about recreation.
    session.delete_row(students_table(), old_id);
    ASSERT_NE(new_id, old_id);
    EXPECT_EQ(add_finding(session, "student", new_id, "missing_gender", "Kritikus", "gender").status,
              c.expected);
  }
}

TEST(PreserveFindingDecisions, FindingsOfTwoGuardianRowsKeepSeparateDecisions) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  const std::int64_t source = testing::add_import_source(session, "guardian_contacts");
  const SourceRecord first = testing::add_source_record(session, source, "G-1", 2, R"({"Szülő":"Első"})");
  const SourceRecord second = testing::add_source_record(session, source, "G-2", 3, R"({"Szülő":"Második"})");
  // Both findings agree in student, rule, field and raw text. What separates them is the context
  // in the normalized value, which is derived from the source row.
  auto guardian = [&](const SourceRecord& row) {
    return add_finding(session, "student", student, "guardian_contact_missing_details", "Figyelmeztetés",
                       "guardian_contact", Value(std::string("Ismeretlen kapcsolattartó")),
                       Value(source_record_finding_context(row)));
  };
  guardian(first);
  mark(session, guardian(second), "Nem hiba");

  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_findings(session);
  // Recreated in the other order: each takes the decision of its own row.
  EXPECT_EQ(guardian(second).status, "Nem hiba");
  EXPECT_EQ(guardian(first).status, "Hiba");
}

TEST(PreserveFindingDecisions, SourceRowFindingsAreIdentifiedByTheirRow) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t source = testing::add_import_source(session, "kreta_students");
  const SourceRecord row = testing::add_source_record(session, source, "K-1", 2);
  // The context is taken from the first row even when row_id is that of the later import. The
  // evidence therefore stays constant, and the outcome depends on how the owner row is identified.
  auto missing_from_kir = [&](std::int64_t row_id) {
    return add_finding(session, "source_record", row_id, "kreta_students_student_missing_from_kir",
                       "Figyelmeztetés", "education_id", Value(std::string("71234567890")),
                       Value(source_record_finding_context(row)));
  };
  mark(session, missing_from_kir(row.id), "Nem hiba");

  FindingDecisionScope scope = preserve_finding_decisions(session);
  clear_findings(session);
  // The same row imported again under a new id keeps the decision; nothing is left for a second one.
  const SourceRecord again = testing::add_source_record(session, source, "K-1", 2);
  // Removing the first copy leaves one row with key K-1, as after an import that replaces its
  // rows.
  session.delete_row(require_table("source_records"), row.id);
  EXPECT_EQ(missing_from_kir(again.id).status, "Nem hiba");
  EXPECT_EQ(missing_from_kir(again.id).status, "Hiba");
}

TEST(PreserveFindingDecisions, NestedScopesShareTheOutermostSnapshot) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");

  {
    // This scope reads the stored rows. The inner one finds the state already in place and joins
    // it.
    FindingDecisionScope outer = preserve_finding_decisions(session);
    clear_findings(session);
    {
      FindingDecisionScope inner = preserve_finding_decisions(session);
      // The inner scope reads nothing new: its "Nem hiba" finding does not become a second decision.
      EXPECT_EQ(unusual_age(session, student, 31).status, "Nem hiba");
    }
    // The end of the inner scope must not remove the state, because the outer scope is still open.
    EXPECT_TRUE(finding_decisions_preserved(session));
    clear_findings(session);
    EXPECT_EQ(unusual_age(session, student, 31).status, "Hiba");  // handed out in the inner scope already
  }
  EXPECT_FALSE(finding_decisions_preserved(session));
}

TEST(PreserveFindingDecisions, AnEntityTypeFilterKeepsOnlyThatTypesDecisions) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");
  const auto timetable = [&] {
    return add_finding(session, "timetable", std::nullopt, "timetable_conflict_missing_schedule_target",
                       "Kritikus", "schedule_target", Value(std::string("9.A")));
  };
  mark(session, timetable(), "Nem hiba");

  // The filter decides which stored decisions enter the snapshot. Both findings were marked "Nem
  // hiba", but the student's is not of type timetable, so it starts again as "Hiba" although its
  // fingerprint is unchanged.
  const auto regenerate = preserve_finding_regeneration(
      [&](Session& s) {
        EXPECT_TRUE(finding_decisions_preserved(s));
        clear_findings(s);
        // A nested unfiltered scope shares the filtered snapshot.
        FindingDecisionScope inner = preserve_finding_decisions(s);
        return std::vector<std::string>{timetable().status, unusual_age(s, student, 31).status};
      },
      "timetable");
  EXPECT_THAT(regenerate(session), ElementsAre("Nem hiba", "Hiba"));
  EXPECT_FALSE(finding_decisions_preserved(session));
}

TEST(PreserveFindingDecisions, StateIsRemovedWhenTheWorkInsideFails) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");

  // The exception leaves the block while the scope is open, so the scope's destructor has to clean
  // up during unwinding. Otherwise later work on the same session would draw on the snapshot of a
  // failed run.
  EXPECT_THROW(
      {
        FindingDecisionScope scope = preserve_finding_decisions(session);
        throw std::runtime_error("import failed");
      },
      std::runtime_error);
  EXPECT_FALSE(finding_decisions_preserved(session));
  // The entry itself must be gone from the session info, not merely be inactive.
  EXPECT_FALSE(session.info().contains(info_keys::FINDING_REGENERATION_PRESERVATION));
  clear_findings(session);
  // A leftover snapshot would show here, because this finding has the fingerprint of the one
  // marked "Nem hiba".
  EXPECT_EQ(unusual_age(session, student, 31).status, "Hiba");
}

TEST(PreserveFindingDecisions, SnapshotSeesOnlyTheSelectedSchoolYear) {
  FindingsDatabase db;
  std::int64_t other_student = 0;
  {
    // The other year gets an equal finding for a student with the same education identifier. It is
    // committed so that it is really in the database when the second session starts.
    Session other = db.session(db.other_year());
    other_student = testing::add_student(other, "71234567890");
    mark(other, unusual_age(other, other_student, 31), "Nem hiba");
    other.commit();
  }
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  // Reads only rows of this session's year, so it holds no decision for the finding below. The
  // workspace is also a member of the fingerprint, which keeps the two years apart a second time.
  FindingDecisionScope scope = preserve_finding_decisions(session);
  EXPECT_EQ(unusual_age(session, student, 31).status, "Hiba");
}

// What one regeneration stores, by add_finding one by one or by add_findings: owners of every kind (a
// person with and one without an education id, one deleted, an employee, a source row, none), decisions
// queued twice for one fingerprint, and entity types alternating; with and without a scope.
TEST(AddFindings, StoresWhatAddFindingOneByOneStores) {
  // Plays the whole scenario in a new database and returns the stored rows with their
  // fingerprints. Both ways of adding go through the same steps from an empty database, so the ids
  // agree as well and rows can be compared whole.
  const auto run = [](bool together, bool in_scope) {
    FindingsDatabase db;
    Session session = db.session();
    const std::int64_t with_id = testing::add_student(session, "71234567890");
    const std::int64_t without_id = testing::add_student(session, std::nullopt, "Nagy Béla");
    const std::int64_t deleted = testing::add_student(session, "72222222222");
    const std::int64_t source = testing::add_import_source(session, "kreta_students");
    const SourceRecord row = testing::add_source_record(session, source, "K-1", 2);
    const std::int64_t employee =
        session.insert(require_table("employees"), {{"education_id", std::string("73333333333")}});
    // The first two entries are one finding twice, to draw two decisions from one queue. The last
    // has an empty severity and no field name.
    const std::vector<NewFinding> wanted = {
        {"student", with_id, "unusual_age", "Gyanús adat", "age", Value(), Value(std::int64_t{31})},
        {"student", with_id, "unusual_age", "Gyanús adat", "age", Value(), Value(std::int64_t{31})},
        {"student", without_id, "missing_gender", "Kritikus", "gender", Value(), Value()},
        {"student", deleted, "missing_gender", "Kritikus", "gender", Value(), Value()},
        {"timetable", std::nullopt, "timetable_conflict_missing_schedule_target", "Kritikus",
         "schedule_target", Value(std::string("9.A")), Value()},
        {"source_record", row.id, "kreta_students_student_missing_from_kir", "Figyelmeztetés", "education_id",
         Value(std::string("71234567890")), Value(source_record_finding_context(row))},
        {"employee", employee, "missing_job_title", "Kritikus", "job_title", Value(), Value()},
        {"student", with_id, "active_relationship_with_end_date", "Figyelmeztetés", "relationship_end_date",
         Value(std::string("Aktív")), Value(Date{2024, 9, 1})},
        {"student", with_id, "missing_birth_date", "", std::nullopt, Value(), Value()},
    };
    const auto add_one_by_one = [&] {
      for (const NewFinding& f : wanted) {
        add_finding(session, f.entity_type, f.entity_id, f.check_key, f.severity, f.field_name, f.raw_value,
                    f.normalized_value);
      }
    };
    // Stored decisions: every wanted finding once, the first two (one fingerprint) "Nem hiba" and "Hiba",
    // the person without an id and the source row "Nem hiba".
    add_one_by_one();
    const std::vector<DataQualityIssue> first = stored_findings(session);
    // The indexes follow the wanted list: 0 is the first of the two equal findings, 2 the student
    // without an identifier, 5 the source row and 6 the employee.
    for (std::size_t i : {0u, 2u, 5u, 6u}) mark(session, first[i], "Nem hiba");
    // The student goes after the finding was stored but before the scope opens, so the stored and
    // the new finding both meet a missing owner and still match.
    session.delete_row(students_table(), deleted);

    // The optional allows opening the scope on a condition while keeping it alive until run
    // returns, past all the adding.
    std::optional<FindingDecisionScope> scope;
    if (in_scope) scope.emplace(session);
    clear_findings(session);
    std::vector<DataQualityIssue> returned;
    if (together) {
      returned = add_findings(session, wanted);
    } else {
      add_one_by_one();
    }
    std::vector<DataQualityIssue> stored = stored_findings(session);
    if (together) {
      EXPECT_EQ(returned.size(), stored.size());
      for (std::size_t i = 0; i < std::min(returned.size(), stored.size()); ++i) {
        // The returned findings are not read back from the database, so these two members are
        // taken over from the stored rows before the comparison. Everything else, the ids
        // included, has to match as returned.
        returned[i].school_year_workspace_id = stored[i].school_year_workspace_id;
        returned[i].created_at = stored[i].created_at;
        EXPECT_EQ(returned[i], stored[i]) << i;
      }
    }
    // The time of creation differs from run to run and would make the rows of the two runs
    // unequal.
    for (DataQualityIssue& finding : stored) finding.created_at = {};
    return std::pair(stored, finding_fingerprints(session, stored_findings(session)));
  };
  for (const bool in_scope : {true, false}) {
    SCOPED_TRACE(in_scope ? "in a scope" : "outside a scope");
    const auto [one_by_one, fingerprints] = run(false, in_scope);
    const auto [together, together_fingerprints] = run(true, in_scope);
    EXPECT_EQ(together, one_by_one);
    EXPECT_EQ(together_fingerprints, fingerprints);
    if (in_scope) {
      // The two equal findings take "Nem hiba" and then "Hiba" from their queue. Positions 2, 5
      // and 6 had been marked "Nem hiba", and the others come back with the "Hiba" they were
      // stored with.
      EXPECT_THAT(statuses(together), ElementsAre("Nem hiba", "Hiba", "Nem hiba", "Hiba", "Hiba", "Nem hiba",
                                                  "Nem hiba", "Hiba", "Hiba"));
    }
  }
}

TEST(FindingFingerprints, EqualTheFingerprintOfEachFindingLookedUpAlone) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t with_id = testing::add_student(session, "71234567890");
  const std::int64_t without_id = testing::add_student(session, std::nullopt, "Nagy Béla");
  const std::int64_t source = testing::add_import_source(session, "kreta_students");
  const SourceRecord row = testing::add_source_record(session, source, "K-1", 2);
  unusual_age(session, with_id, 31);
  unusual_age(session, without_id, 2);
  unusual_age(session, 9999, 40);  // no such student
  add_finding(session, "source_record", row.id, "kreta_students_student_missing_from_kir", "Figyelmeztetés",
              "education_id", Value(std::string("71234567890")), Value(source_record_finding_context(row)));
  add_finding(session, "timetable", std::nullopt, "timetable_conflict_missing_schedule_target", "Kritikus",
              "schedule_target", Value(std::string("9.A")));
  const std::vector<DataQualityIssue> findings = stored_findings(session);
  std::vector<std::string> alone;
  for (const DataQualityIssue& finding : findings) alone.push_back(finding_fingerprint(session, finding));
  // The batch has to keep the order of its input and give each finding the digest that a single
  // lookup gives.
  EXPECT_EQ(finding_fingerprints(session, findings), alone);
  // A set drops duplicates, so equal sizes mean that the five fingerprints differ from one
  // another. Equal ones could hide two results swapped within the batch.
  EXPECT_EQ(std::set<std::string>(alone.begin(), alone.end()).size(), alone.size());
}

TEST(PreserveFindingRegeneration, RunsTheOperationInsideAScopeAndReturnsItsResult) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  mark(session, unusual_age(session, student, 31), "Nem hiba");

  // The wrapper gives back a callable that takes the session and passes further arguments on, here
  // the age. The scope is open while the operation runs and closed again by the time the caller
  // has the result.
  auto regenerate = preserve_finding_regeneration([&](Session& s, std::int64_t age) {
    EXPECT_TRUE(finding_decisions_preserved(s));
    clear_findings(s);
    return unusual_age(s, student, age).status;
  });
  EXPECT_EQ(regenerate(session, 31), "Nem hiba");
  EXPECT_FALSE(finding_decisions_preserved(session));
}

// Gives each test its own database and one shared check for refusals.
class SetFindingStatus : public ::testing::Test {
 protected:
  using Reason = FindingStatusError::Reason;

  // Fails when set_finding_status returns normally and also when it throws for another reason; an
  // exception of another type is not caught here. The type and entity arguments name the owner
  // that the caller expects the finding to have. Nothing is committed.
  void expect_refusal(Session& session, std::int64_t id, std::string_view status, Reason reason,
                      std::optional<std::string_view> type = std::nullopt,
                      std::optional<std::int64_t> entity = std::nullopt) {
    try {
      set_finding_status(session, id, status, type, entity, Commit::no);
      ADD_FAILURE() << "no refusal";
    } catch (const FindingStatusError& error) {
      EXPECT_EQ(error.reason(), reason) << error.code() << ": " << error.message();
    }
  }

  FindingsDatabase db;
};

TEST_F(SetFindingStatus, AcceptsOnlyTheTwoExactStatuses) {
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  const DataQualityIssue finding = unusual_age(session, student, 31);
  // The comparison is exact, so other letter case and a trailing blank are refused. So is
  // "Elfogadva": older spellings are understood when stored findings are read, but they are not
  // accepted as new input.
  for (std::string_view status : {"nem hiba", "Elfogadva", "accepted", "", "Hiba "}) {
    SCOPED_TRACE(status);
    expect_refusal(session, finding.id, status, Reason::invalid_status);
  }
  EXPECT_EQ(set_finding_status(session, finding.id, "Nem hiba", "student", student, Commit::no).status,
            "Nem hiba");
  EXPECT_EQ(stored_findings(session).front().status, "Nem hiba");
  // Without an expected type and id the owner comparison is left out. The call also shows that a
  // decision can be turned back to "Hiba".
  EXPECT_EQ(set_finding_status(session, finding.id, "Hiba", std::nullopt, std::nullopt, Commit::no).status,
            "Hiba");
}

TEST_F(SetFindingStatus, InvalidStatusIsRefusedBeforeAnyOtherCheck) {
  // The session has no school year selected and no finding was stored, so a later check would have
  // its own ground to refuse. Getting invalid_status shows that the status is looked at first.
  Session unpinned = db.session(std::nullopt);
  expect_refusal(unpinned, 12345, "Elfogadva", Reason::invalid_status);
}

TEST_F(SetFindingStatus, FindingOfAnotherSchoolYearIsNotFound) {
  std::int64_t id = 0;
  {
    Session other = db.session(db.other_year());
    id = add_finding(other, "timetable", std::nullopt, "timetable_unresolved_schedule_target", "Kritikus").id;
    other.commit();
  }
  Session session = db.session();
  // This finding exists and is committed, but in another year. The caller gets the same reason as
  // for the next id, which exists in no year.
  expect_refusal(session, id, "Nem hiba", Reason::not_found);
  expect_refusal(session, id + 1000, "Nem hiba", Reason::not_found);
}

TEST_F(SetFindingStatus, ExpectedOwnerMustMatchBeforeTheOwnerIsLookedUp) {
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  const DataQualityIssue finding = unusual_age(session, student, 31);
  session.delete_row(students_table(), student);  // the owner is gone as well: mismatch still wins
  // First the type differs, then only the id. In the last call both match, and only then does the
  // missing student come to light.
  expect_refusal(session, finding.id, "Nem hiba", Reason::owner_mismatch, "employee");
  expect_refusal(session, finding.id, "Nem hiba", Reason::owner_mismatch, "student", student + 1);
  expect_refusal(session, finding.id, "Nem hiba", Reason::person_not_found, "student", student);
}

TEST_F(SetFindingStatus, OwnerMustStillExist) {
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  const std::int64_t employee = testing::add_employee(session, "79876543210");
  const std::int64_t source = testing::add_import_source(session, "kreta_students");
  const SourceRecord row = testing::add_source_record(session, source, "K-1", 2);
  const auto student_finding = add_finding(session, "student", student, "missing_gender", "Kritikus");
  const auto employee_finding = add_finding(session, "employee", employee, "missing_job_title", "Kritikus");
  // An employee finding that never had an owner id; it is refused below in the same way as one
  // whose person was deleted.
  const auto personless = add_finding(session, "employee", std::nullopt, "missing_job_title", "Kritikus");
  const auto row_finding = add_finding(session, "source_record", row.id,
                                       "kreta_students_student_missing_from_kir", "Figyelmeztetés");
  // A source row finding without an id is accepted, in contrast, as there is no row to look for.
  // The timetable finding passes without an owner too.
  const auto rowless = add_finding(session, "source_record", std::nullopt,
                                   "kreta_students_student_missing_from_kir", "Figyelmeztetés");
  const auto timetable =
      add_finding(session, "timetable", std::nullopt, "timetable_unresolved_schedule_target", "");

  // The findings stay in place when their owners are deleted, so their ids now point to nothing.
  // The refusals below therefore name the owner and not the finding as missing.
  session.delete_row(students_table(), student);
  session.delete_row(require_table("employees"), employee);
  session.delete_row(require_table("source_records"), row.id);

  expect_refusal(session, student_finding.id, "Nem hiba", Reason::person_not_found);
  expect_refusal(session, employee_finding.id, "Nem hiba", Reason::person_not_found);
  expect_refusal(session, personless.id, "Nem hiba", Reason::person_not_found);
  expect_refusal(session, row_finding.id, "Nem hiba", Reason::source_record_not_found);
  EXPECT_EQ(
      set_finding_status(session, rowless.id, "Nem hiba", std::nullopt, std::nullopt, Commit::no).status,
      "Nem hiba");
  EXPECT_EQ(
      set_finding_status(session, timetable.id, "Nem hiba", std::nullopt, std::nullopt, Commit::no).status,
      "Nem hiba");
}

TEST_F(SetFindingStatus, RefusalWritesNothing) {
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, "71234567890");
  const DataQualityIssue finding = unusual_age(session, student, 31);
  session.delete_row(students_table(), student);
  expect_refusal(session, finding.id, "Nem hiba", Reason::person_not_found);
  // The owner check has to come before the write. The session stays usable after a refusal, so a
  // status written too early could still be committed by a later step.
  EXPECT_EQ(stored_findings(session).front().status, "Hiba");
}

TEST_F(SetFindingStatus, CommitsOnlyWhenAsked) {
  std::int64_t id = 0;
  {
    Session session = db.session();
    id = add_finding(session, "timetable", std::nullopt, "timetable_unresolved_schedule_target", "Kritikus")
             .id;
    session.commit();
  }
  const std::string count = "SELECT count(*) FROM data_quality_issues WHERE status = 'Nem hiba'";
  {
    Session session = db.session();
    // The change is given up when this session ends, so the committed count that follows stays at
    // zero.
    set_finding_status(session, id, "Nem hiba", std::nullopt, std::nullopt, Commit::no);
  }
  EXPECT_EQ(db.committed_count(count), 0);
  {
    Session session = db.session();
    // The commit argument is left out and the default is to commit, as the count after the block
    // shows.
    const DataQualityIssue changed = set_finding_status(session, id, "Nem hiba");
    EXPECT_EQ(changed.status, "Nem hiba");
    // The result carries its school year, unlike a finding that comes straight from add_finding.
    EXPECT_EQ(changed.school_year_workspace_id, db.year());
    EXPECT_EQ(changed.title, "Az importált órarendi cél nem található a KRÉTA törzsadatai között");
  }
  EXPECT_EQ(db.committed_count(count), 1);
}

TEST(FindingFingerprintThroughTheSession, StoredAndNewFindingOfTheSameProblemAgree) {
  FindingsDatabase db;
  Session session = db.session();
  const std::int64_t student = testing::add_student(session, std::nullopt);
  const DataQualityIssue fresh = unusual_age(session, student, 31);  // not read back: no school year on it
  ASSERT_EQ(fresh.school_year_workspace_id, std::nullopt);
  const DataQualityIssue stored = stored_findings(session).front();
  // The fresh finding has no school year on it, so the workspace has to come from the session.
  // Otherwise a new finding would not match the decision stored for the same problem.
  EXPECT_EQ(finding_fingerprint(session, fresh), finding_fingerprint(session, stored));

  // A missing owner is a subject of its own.
  session.delete_row(students_table(), student);
  EXPECT_NE(finding_fingerprint(session, stored), finding_fingerprint(session, fresh) + "x");
  const std::string missing = finding_fingerprint(session, stored);
  DataQualityIssue other = stored;
  // This id belongs to no student either. The fingerprint stays the same because the subject of a
  // missing owner does not contain the id.
  other.entity_id = student + 100;
  EXPECT_EQ(finding_fingerprint(session, other), missing);
}

}  // namespace
}  // namespace dorvas
