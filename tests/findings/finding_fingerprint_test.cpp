/*
 * Checks how a finding gets a stable identity. Workspace, entity type, subject, rule, field and
 * evidence form one JSON document, and the fingerprint is the SHA-256 hex of its canonical text.
 * The subject tests show how a person is reduced to what identifies them, and the evidence tests
 * show which part of the raw and normalized values counts. The context tests cover a prefixed
 * digest of a source row, which sits in the normalized value and so reaches the evidence. Two
 * findings with equal fingerprints count as the same problem.
 */
#include "app/findings/finding_fingerprint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/core/canonical_json.h"

namespace dorvas {
namespace {

// An ordinary rule, whose evidence keeps both values as given. The raw value is absent, so a null
// takes part in the digest as well.
FingerprintFields unusual_age(std::string normalized) {
  return {3,
          "student",
          EducationIdSubject{"71234567890"},
          "unusual_age",
          "age",
          std::nullopt,
          std::move(normalized)};
}

// The counterpart for field_conflict rules: the raw value holds a JSON list of sources, and the
// evidence is derived from that list.
FingerprintFields field_conflict(std::string raw) {
  return {3,
          "student",
          EducationIdSubject{"71234567890"},
          "field_conflict_mother_name",
          "mother_name",
          std::move(raw),
          std::nullopt};
}

// Known answers computed independently (sorted keys, no blanks, UTF-8, SHA-256 hex).
TEST(FindingFingerprint, IsTheDigestOfTheCanonicalJsonOfItsSixMembers) {
  // The fixed digest catches a change that shifts finding_fingerprint and canonical_json_sha256 in
  // the same way, which the comparison in the next test cannot see.
  EXPECT_EQ(finding_fingerprint(unusual_age("31")),
            "6fc7824ddc02182551ac9e5510e654971a75d4321fbc7de2bdba002cb98ab5b4");
}

// The digest is taken over the canonical JSON of the document the header describes, for every kind of
// subject, missing members, texts that need escaping or are no UTF-8, and a field conflict.
TEST(FindingFingerprint, IsTheDigestOfTheDocumentForEveryKindOfSubjectAndValue) {
  using nlohmann::json;
  // An absent text becomes JSON null and not an empty string, because the two give different
  // documents.
  const auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  // Each pair holds a subject and the JSON it must turn into. Absent keys stay in the document as
  // null members, and a negative row id, quotes, a backslash and a line break exercise the writing
  // of numbers and strings.
  const std::vector<std::pair<FindingSubject, json>> subjects = {
      {MissingSubject{}, {{"missing", true}}},
      {EducationIdSubject{"7123\"45\\"}, {{"education_id", "7123\"45\\"}}},
      {PersonCoreSubject{-12, "abc"}, {{"row_id", -12}, {"core", "abc"}}},
      {SourceRowSubject{"kreta_students", std::nullopt, "71234567890", 4},
       {{"source_key", "kreta_students"},
        {"external_key", nullptr},
        {"education_id", "71234567890"},
        {"row_index", 4}}},
      {SourceRowSubject{"", "K\n1", std::nullopt, std::nullopt},
       {{"source_key", ""}, {"external_key", "K\n1"}, {"education_id", nullptr}, {"row_index", nullptr}}},
      {EntityIdSubject{std::nullopt}, {{"entity_id", nullptr}}},
      {EntityIdSubject{99}, {{"entity_id", 99}}},
  };
  struct Values {
    std::string check_key;
    std::optional<std::string> field, raw, normalized;
  };
  // In the second set the byte 0x01 needs escaping and 0xff is not valid UTF-8; the third takes
  // the path of the reduced field conflict evidence.
  const std::vector<Values> values = {
      {"unusual_age", "age", std::nullopt, "31"},
      {"suspicious_date_value", std::nullopt, "Ő\x01\xff", ""},
      {"field_conflict_mother_name", "mother_name",
       R"([{"source":"student","raw":"Kiss Éva","normalized":"Kiss Éva"}])", std::nullopt},
  };
  for (const auto& [subject, subject_document] : subjects) {
    for (const Values& v : values) {
      const FingerprintFields fields{-3, "stu\"dent", subject, v.check_key, v.field, v.raw, v.normalized};
      // The evidence text is parsed back so that it enters the document as a nested value. As a
      // plain string it would be escaped and give another digest.
      const json document = {
          {"workspace", -3},
          {"entity_type", "stu\"dent"},
          {"subject", subject_document},
          {"rule", v.check_key},
          {"field", text(v.field)},
          {"evidence", json::parse(finding_evidence_json(v.check_key, v.raw, v.normalized))}};
      EXPECT_EQ(finding_fingerprint(fields), canonical_json_sha256(document))
          << subject_document.dump() << " " << v.check_key;
    }
  }
}

TEST(FindingFingerprint, SameFindingGivesTheSameFingerprint) {
  const std::string first = finding_fingerprint(unusual_age("31"));
  // A SHA-256 digest has 32 bytes, hence 64 hex digits, which must be lower case.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(finding_fingerprint(unusual_age("31")), first);
}

TEST(FindingFingerprint, EveryIdentifyingMemberChangesIt) {
  const std::string base = finding_fingerprint(unusual_age("31"));
  std::vector<std::pair<std::string, FingerprintFields>> changed;
  // Copies the baseline, applies one edit and queues the result, so each entry differs from the
  // base in a single member.
  auto with = [&](std::string name, auto edit) {
    FingerprintFields f = unusual_age("31");
    edit(f);
    changed.emplace_back(std::move(name), std::move(f));
  };
  with("evidence", [](FingerprintFields& f) { f.normalized_value = "32"; });
  // The same text 31 as on the normalized side, but the raw side was absent before, so this is
  // other evidence.
  with("raw value", [](FingerprintFields& f) { f.raw_value = "31"; });
  with("workspace", [](FingerprintFields& f) { f.workspace = 4; });
  with("entity type", [](FingerprintFields& f) { f.entity_type = "employee"; });
  with("subject", [](FingerprintFields& f) { f.subject = EducationIdSubject{"71234567891"}; });
  with("missing subject", [](FingerprintFields& f) { f.subject = MissingSubject{}; });
  with("rule", [](FingerprintFields& f) { f.check_key = "missing_birth_date"; });
  with("field", [](FingerprintFields& f) { f.field_name = std::nullopt; });
  with("empty field", [](FingerprintFields& f) { f.field_name = ""; });
  for (const auto& [name, fields] : changed) EXPECT_NE(finding_fingerprint(fields), base) << name;
}

TEST(FindingFingerprint, IgnoresHowTheSourceWroteAFieldConflictValue) {
  const std::string base = finding_fingerprint(
      field_conflict(R"([{"source":"student","raw":"Kiss Éva","normalized":"Kiss Éva"},)"
                     R"({"source":"kreta_students","raw":"KISS EVA","normalized":"Nagy Anna"}])"));
  const std::vector<std::string> same = {
      // Other raw values.
      R"([{"source":"student","raw":"x","normalized":"Kiss Éva"},{"source":"kreta_students","raw":null,"normalized":"Nagy Anna"}])",
      // Case and surrounding blanks of a normalised value.
      R"([{"source":"student","raw":"Kiss Éva","normalized":"  KISS ÉVA "},{"source":"kreta_students","normalized":"nagy anna"}])",
      // Another order of the entries; non-object elements are skipped.
      R"([{"source":"kreta_students","normalized":"Nagy Anna"},7,"x",{"source":"student","normalized":"Kiss Éva"}])",
  };
  // The fingerprint depends on which source has which folded normalized value, so other raw texts,
  // blanks, letter case, entry order and elements that are no objects must all leave it unchanged.
  for (const std::string& raw : same) EXPECT_EQ(finding_fingerprint(field_conflict(raw)), base) << raw;

  // Each list changes one thing that counts: a normalized value, a source, or an accent. Case
  // folding turns É into é but not into e, so a dropped accent is another value.
  const std::vector<std::string> different = {
      R"([{"source":"student","normalized":"Kiss Éva"},{"source":"kreta_students","normalized":"Nagy Anikó"}])",
      R"([{"source":"student","normalized":"Kiss Éva"},{"source":"kirstat_full","normalized":"Nagy Anna"}])",
      R"([{"source":"student","normalized":"Kiss Eva"},{"source":"kreta_students","normalized":"Nagy Anna"}])",
  };
  for (const std::string& raw : different) EXPECT_NE(finding_fingerprint(field_conflict(raw)), base) << raw;
}

TEST(FindingEvidence, FieldConflictValuesThatAreNoJsonArrayGiveEmptyEvidence) {
  // Texts that cannot be read as a list give an empty list, not null and not an error. "[1, 2]" is
  // a valid array but holds no object, so nothing of it is left either.
  for (std::string raw : {"", "not json", "{\"source\":\"student\"}", "[1, 2]", "[]"}) {
    EXPECT_EQ(finding_evidence_json("field_conflict_gender", raw, std::nullopt), "[]") << raw;
  }
  EXPECT_EQ(finding_evidence_json("field_conflict_gender", std::nullopt, std::nullopt), "[]");
}

TEST(FindingEvidence, FieldConflictEntriesAreReducedAndSorted) {
  // The raw members are dropped, the entry with neither source nor normalized gets empty strings,
  // and " STRAßE " is trimmed and case-folded to "strasse". The entries are then ordered by
  // source: "", kirstat_full, student. The separate normalized argument has no effect for this
  // kind of rule.
  EXPECT_EQ(finding_evidence_json(
                "field_conflict_birth_date",
                R"([{"source":"student","raw":"2010.01.02","normalized":"2010-01-02"},{"raw":"x"},)"
                R"({"source":"kirstat_full","raw":"2010.02.01","normalized":" STRAßE "}])",
                "ignored"),
            R"([{"normalized":"","source":""},{"normalized":"strasse","source":"kirstat_full"},)"
            R"({"normalized":"2010-01-02","source":"student"}])");
}

TEST(FindingEvidence, OtherRulesKeepRawAndNormalisedValuesAsStored) {
  // No trimming here: " 31 " keeps its blanks, unlike a field conflict value. An absent side is
  // written as null.
  EXPECT_EQ(finding_evidence_json("unusual_age", std::nullopt, " 31 "),
            R"({"normalized":" 31 ","raw":null})");
  EXPECT_EQ(finding_evidence_json("suspicious_date_value", "44", std::nullopt),
            R"({"normalized":null,"raw":"44"})");
}

TEST(FindingSubject, PersonWithEducationIdIsIdentifiedByItTrimmed) {
  // The identifier has a leading blank and a trailing no-break space. Both must go, or one person
  // written in two ways would have two identities.
  const PersonIdentity with_id{12,           " 71234567890\u00a0", "Kiss Ádám",
                               std::nullopt, Date{2010, 1, 2},     std::nullopt};
  const FindingSubject subject = person_subject(with_id);
  ASSERT_TRUE(std::holds_alternative<EducationIdSubject>(subject));
  EXPECT_EQ(std::get<EducationIdSubject>(subject).education_id, "71234567890");

  // A new id does not matter while the education identifier stays.
  PersonIdentity recreated = with_id;
  recreated.id = 99;
  recreated.full_name = "Kiss Ádám Péter";
  // Row id and full name have both changed, yet the fingerprints agree, because neither enters the
  // subject once there is an education identifier.
  EXPECT_EQ(finding_fingerprint({3, "student", person_subject(recreated), "unusual_age", "age", {}, "31"}),
            finding_fingerprint({3, "student", subject, "unusual_age", "age", {}, "31"}));
}

TEST(FindingSubject, PersonWithoutEducationIdIsIdentifiedByRowIdAndCore) {
  // An identifier made of blanks counts as none, so the subject falls back to the row id plus a
  // digest of the person's core data.
  const PersonIdentity person{12, "  ", "Kiss Ádám", std::nullopt, Date{2010, 1, 2}, std::nullopt};
  const FindingSubject subject = person_subject(person);
  ASSERT_TRUE(std::holds_alternative<PersonCoreSubject>(subject));
  EXPECT_EQ(std::get<PersonCoreSubject>(subject).row_id, 12);
  EXPECT_EQ(std::get<PersonCoreSubject>(subject).core,
            "530de8dd227e6eb4531907feea2efbb09e890a6d18e9e6cff9cb5cf1527f4d8d");

  // Recreated under a new id it is another subject.
  PersonIdentity recreated = person;
  recreated.id = 13;
  // The core data is equal on both sides, so the row id alone makes the difference.
  EXPECT_NE(finding_fingerprint(
                {3, "student", person_subject(recreated), "missing_education_id", "education_id", {}, {}}),
            finding_fingerprint({3, "student", subject, "missing_education_id", "education_id", {}, {}}));
}

TEST(FindingSubject, EmployeeCoreIncludesTheJobTitleEvenWhenEmpty) {
  PersonIdentity student{12, std::nullopt, "Kiss Ádám", std::nullopt, Date{2010, 1, 2}, std::nullopt};
  PersonIdentity employee = student;
  // job_title is an optional within an optional. Assigning an empty inner one fills the outer,
  // which says that the job title belongs to the core but has no value; for the student the outer
  // one stays empty.
  employee.job_title = std::optional<std::string>();
  EXPECT_NE(person_core_digest(employee), person_core_digest(student));
  PersonIdentity teacher = student;
  teacher.job_title = std::optional<std::string>("tanár");
  EXPECT_NE(person_core_digest(teacher), person_core_digest(employee));
}

TEST(FindingContext, SourceRowContextIsThePrefixAndTheDigestOfTheRowIdentity) {
  const SourceRowIdentity row{"K-1", "7123", 5, R"({"Név":"Ősz Éva"})"};
  const std::string context = source_record_finding_context(row);
  EXPECT_EQ(context, "_finding_context:9afe870fab1ed6e7301af76835010652e110decadb434325d77a5dfac4cc01a9");
  EXPECT_TRUE(is_internal_finding_context(context));

  SourceRowIdentity other_row = row;
  // Key, education identifier and content stay equal, so the row index alone has to change the
  // context.
  other_row.row_index = 6;
  EXPECT_NE(source_record_finding_context(other_row), context);
}

TEST(FindingContext, OnlyTextsWithThePrefixAreInternal) {
  EXPECT_EQ(internal_finding_context("abc"), "_finding_context:abc");
  // A plain prefix match: the bare prefix counts even with nothing after it, while a text without
  // the colon, or with the prefix further inside, does not.
  EXPECT_TRUE(is_internal_finding_context("_finding_context:"));
  EXPECT_FALSE(is_internal_finding_context(std::nullopt));
  EXPECT_FALSE(is_internal_finding_context(""));
  EXPECT_FALSE(is_internal_finding_context("x_finding_context:abc"));
  EXPECT_FALSE(is_internal_finding_context("_finding_context"));
}

TEST(FindingContext, TwoGuardianRowsOfOneStudentKeepSeparateFingerprints) {
  const std::string first = source_record_finding_context({"G-1", "7123", 5, R"({"Szülő":"A"})"});
  const std::string second = source_record_finding_context({"G-2", "7123", 6, R"({"Szülő":"B"})"});
  // Both guardians share student, rule, field and placeholder text. Without the context their
  // findings would have one fingerprint, and a decision about one could go to the other.
  auto guardian = [](std::string context) {
    return FingerprintFields{3,
                             "student",
                             EducationIdSubject{"7123"},
                             "guardian_contact_missing_details",
                             "guardian_contact",
                             "Ismeretlen kapcsolattartó",
                             std::move(context)};
  };
  EXPECT_NE(finding_fingerprint(guardian(first)), finding_fingerprint(guardian(second)));
}

}  // namespace
}  // namespace dorvas
