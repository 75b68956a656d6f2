#pragma once
// The person quality rules: every student and every employee of the school year is checked against the
// rules of its kind, and each broken rule becomes a finding (add_finding) with the rule's check key,
// severity, field and evidence (raw and normalised value).
//
// Findings of one entity type are recomputed as a whole: all findings of that type in the school year are
// deleted, then the rules add the current ones. This runs inside a decision-preserving scope, so a review
// decision ("Nem hiba") reaches the recreated finding as long as the same person breaks the same rule on
// the same field with the same evidence.
//
// Deleting the findings of a person type also deletes the cross-source findings of that type; every
// caller therefore recomputes the cross-source findings afterwards in the same scope (the KIR import and
// regenerate_all_issues do).
//
// Everything runs through the caller's Session (its scope policy confines reads and writes to the selected
// school year); sessions are single-threaded, and so is this. Database failures (DatabaseError) pass
// through; rolling back is the caller's.

#include <optional>
#include <string>
#include <string_view>

#include "app/db/commit.h"
#include "app/db/session.h"

namespace dorvas {

// Deletes, in one statement, every finding of `entity_type` in the selected school year (the cross-source
// findings of that type included); commits with Commit::yes.
void clear_issues(Session& session, std::string_view entity_type, Commit commit = Commit::yes);

// Inside a decision-preserving scope: clear_issues of "student" (or "employee"), then every rule of the
// kind over every person of the kind, in storage order, the findings of one person in rule order. Commits
// with Commit::yes, else leaves the work in the session's transaction.
void generate_student_issues(Session& session, Commit commit = Commit::yes);
void generate_employee_issues(Session& session, Commit commit = Commit::yes);

// Inside one decision-preserving scope (one snapshot of decisions for all three): the student rules, the
// employee rules and the cross-source findings, then one commit.
void regenerate_all_issues(Session& session);

// The raw value of a date field: what the stored source row (`raw_data_json`) holds under the field's
// registry header exactly as FIELD_LABELS spells it, as text (whole numbers as digits, fractions in their
// shortest form, Booleans "True"/"False"). std::nullopt when the row is not a JSON object, lacks the key,
// or holds null or an empty text there.
std::optional<std::string> raw_date_value(std::string_view raw_data_json, std::string_view field);

// Whether a raw date value is suspicious: present, not blank, not a missing marker ("-", "nincs", ...), and
// either "40" or "44" (weekly hours that slipped into a date column) or unreadable as a date. Readable are
// the texts normalize_date reads and the text form of a date-time cell ("YYYY-MM-DD HH:MM:SS", optionally
// with microseconds), so a cell that held a date never counts.
bool is_suspicious_raw_date(const std::optional<std::string>& raw);

}  // namespace dorvas
