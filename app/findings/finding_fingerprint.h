#pragma once
// The fingerprint of a finding: what makes two findings, found in two runs of a rule, "the same".
// Review decisions ("Nem hiba") travel from a deleted finding to a recreated one only when their
// fingerprints match (see finding_lifecycle.h).
//
// It is the SHA-256 digest (64 lower-case hexadecimal digits) of the canonical JSON of
//   {"workspace": <school-year id>, "entity_type": ..., "subject": <owner identity>,
//    "rule": <rule id>, "field": <field name or null>, "evidence": ...}
// Severity, title, description, status, id and creation time are left out, so a catalogue text may
// change without losing decisions while a changed value makes a new finding.
//
// This header holds the pure part: the owner identity is resolved by the caller (through the session)
// into a FindingSubject. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/value.h"

namespace dorvas {

// The owner no longer exists (or is not visible in the school year): {"missing": true}.
struct MissingSubject {};
// A person with a non-empty education identifier: {"education_id": <the identifier trimmed>}.
struct EducationIdSubject {
  std::string education_id;
};
// A person without one: {"row_id": <id>, "core": <person_core_digest>}. Such a person loses its
// decisions when it is recreated under a new id.
struct PersonCoreSubject {
  std::int64_t row_id = 0;
  std::string core;
};
// A row of an imported source file. `source_key` is empty when the row's import source is missing.
struct SourceRowSubject {
  std::string source_key;
  std::optional<std::string> external_key;
  std::optional<std::string> education_id;
  std::optional<std::int64_t> row_index;
};
// Anything else (timetable findings, findings without an entity id): {"entity_id": <id or null>}.
struct EntityIdSubject {
  std::optional<std::int64_t> entity_id;
};

using FindingSubject =
    std::variant<MissingSubject, EducationIdSubject, PersonCoreSubject, SourceRowSubject, EntityIdSubject>;

// The identity fields of a student or employee as stored. `job_title` is set (possibly to a null
// value) for employees only: its presence adds the member to the core.
struct PersonIdentity {
  std::int64_t id = 0;
  std::optional<std::string> education_id;
  std::optional<std::string> full_name;
  std::optional<std::string> mother_name;
  std::optional<Date> birth_date;
  std::optional<std::optional<std::string>> job_title;
};

// EducationIdSubject when the trimmed education identifier is non-empty, else PersonCoreSubject.
FindingSubject person_subject(const PersonIdentity& person);

// SHA-256 hex of the canonical JSON of {"full_name", "mother_name", "birth_date" (ISO or null)} and,
// for an employee, "job_title".
std::string person_core_digest(const PersonIdentity& person);

// Everything the fingerprint reads of a finding, its owner already resolved.
struct FingerprintFields {
  std::int64_t workspace = 0;  // the finding's school year, or the selected one, or 0
  std::string entity_type;
  FindingSubject subject;
  std::string check_key;
  std::optional<std::string> field_name;
  std::optional<std::string> raw_value;
  std::optional<std::string> normalized_value;
};

// The evidence member as canonical JSON:
//  - for a "field_conflict_" rule: the raw value parsed as a JSON array (anything else: []), every
//    object element reduced to {"source": <text>, "normalized": <text trimmed and case-folded>} (other
//    elements skipped), sorted by source then normalised value. Raw values of the sources do not count;
//  - for every other rule: {"raw": <raw value or null>, "normalized": <normalised value or null>}.
std::string finding_evidence_json(std::string_view check_key, const std::optional<std::string>& raw_value,
                                  const std::optional<std::string>& normalized_value);

// The fingerprint: 64 lower-case hexadecimal digits. Never throws on malformed stored values.
std::string finding_fingerprint(const FingerprintFields& fields);

// The prefix of a hidden internal context stored in `normalized_value`; never shown to users.
inline constexpr std::string_view FINDING_CONTEXT_PREFIX = "_finding_context:";

// FINDING_CONTEXT_PREFIX followed by `text`.
std::string internal_finding_context(std::string_view text);

// True when `text` is non-empty and begins with FINDING_CONTEXT_PREFIX.
bool is_internal_finding_context(std::optional<std::string_view> text);

// The identifying fields of one source row, as stored.
struct SourceRowIdentity {
  std::optional<std::string> external_key;
  std::optional<std::string> education_id;
  std::optional<std::int64_t> row_index;
  std::string raw_data_json;  // the row's stored JSON text, taken as one string
};

// The internal context of one source row: FINDING_CONTEXT_PREFIX followed by the SHA-256 hex of the
// canonical JSON of {"external_key", "education_id", "row_index", "row": <raw_data_json as a string>}.
// Findings about different rows of one person (two guardian rows) thereby never share a fingerprint.
std::string source_record_finding_context(const SourceRowIdentity& row);

}  // namespace dorvas
