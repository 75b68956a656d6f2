#pragma once
// How findings live: created only through add_finding, reviewed through set_finding_status, and
// regenerated (deleted and recreated) inside a decision-preserving scope that carries each review
// decision over to the recreated finding with the same fingerprint.
//
// Every operation runs through the caller's Session, whose scope policy confines reads and writes to
// the selected school year. Sessions are single-threaded; so is everything here. Database failures
// (DatabaseError) pass through; rolling back is the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/value.h"
#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/findings/check_catalogue.h"
#include "app/findings/finding_fingerprint.h"
#include "app/models/registry_rows.h"
#include "app/models/source_rows.h"

namespace dorvas {

// The catalogue texts of a stored finding: the lookup with its entity type, rule id, field name and
// stored severity. Pages, exports and reports show these, never the stored title and description.
FindingCopy finding_copy(const DataQualityIssue& finding);

// The internal context of one source row (see finding_fingerprint.h).
std::string source_record_finding_context(const SourceRecord& row);

// The fingerprint of `finding`, its owner looked up through the session: a student or employee that
// is not visible gives the missing subject, as does a source row; the school year is the finding's,
// else the session's, else 0.
std::string finding_fingerprint(Session& session, const DataQualityIssue& finding);

// The decision-preserving scope. The outermost scope of a session reads every finding the session sees
// (in id order), and keeps its fingerprint and canonical status in the session information under
// `finding_regeneration_preservation`; nested scopes share that snapshot and only count depth. While
// any scope is open, add_finding gives a new finding the oldest not yet handed-out decision of its
// fingerprint ("Hiba" when none is left). Leaving the outermost scope (also by an exception) removes
// the snapshot. The scope undoes no database work: that is the caller's rollback.
//
//   FindingDecisionScope scope = preserve_finding_decisions(session);
//   clear the findings of the rule ...; add_finding(...) ...;
//
// With `entity_type`, the outermost scope reads only the findings of that entity type, so a regeneration
// of timetable findings does not fingerprint every registry finding of the year; a finding of another
// type created inside then finds no decision and gets "Hiba". A nested scope shares whatever snapshot
// the outermost one took, filtered or not.
//
// REQUIRES: the Session outlives the scope; scopes of one session end in reverse order of creation.
class [[nodiscard]] FindingDecisionScope {
 public:
  explicit FindingDecisionScope(Session& session, std::optional<std::string_view> entity_type = std::nullopt);
  FindingDecisionScope(const FindingDecisionScope&) = delete;
  FindingDecisionScope& operator=(const FindingDecisionScope&) = delete;
  ~FindingDecisionScope();

 private:
  Session& session_;
};

// Enters a decision-preserving scope; the snapshot is read here (outermost scope only).
inline FindingDecisionScope preserve_finding_decisions(
    Session& session, std::optional<std::string_view> entity_type = std::nullopt) {
  return FindingDecisionScope(session, entity_type);
}

// Wraps `operation` (whose first argument is the Session) so that every call runs inside
// preserve_finding_decisions of that session (for `entity_type` alone when given, see
// FindingDecisionScope) and returns the operation's result.
template <class Operation>
auto preserve_finding_regeneration(Operation operation,
                                   std::optional<std::string> entity_type = std::nullopt) {
  return [operation = std::move(operation), entity_type = std::move(entity_type)](
             Session& session, auto&&... args) -> decltype(auto) {
    FindingDecisionScope scope(session,
                               entity_type ? std::optional<std::string_view>(*entity_type) : std::nullopt);
    return operation(session, std::forward<decltype(args)>(args)...);
  };
}

// True while a decision-preserving scope is open on `session`.
bool finding_decisions_preserved(Session& session);

// Creates a finding, the only way one is created. Title, description and severity come from the
// catalogue (finding_copy_for_values with `severity` handed over, which matters only for a rule the
// catalogue does not know); raw and normalised values are stored in their text form (dates ISO,
// whole numbers in decimal), a missing Value as NULL. The status is "Hiba", or inside a scope the
// preserved decision of the finding's fingerprint (computed as for a finding of the selected school
// year). The row is written into the session's transaction and returned with its id; nothing is
// committed.
DataQualityIssue add_finding(Session& session, std::string_view entity_type,
                             std::optional<std::int64_t> entity_id, std::string_view check_key,
                             std::string_view severity,
                             std::optional<std::string_view> field_name = std::nullopt,
                             const Value& raw_value = Value(), const Value& normalized_value = Value());

// Sets the review status of finding `issue_id` and returns the changed finding. Checks, in order:
//   1. `status` is exactly "Hiba" or "Nem hiba", else FindingStatusError INVALID_FINDING_STATUS;
//   2. the finding is visible to the session (its school year), else FINDING_NOT_FOUND;
//   3. a given expected entity type and id equal the finding's, else FINDING_OWNER_MISMATCH;
//   4. a "student" or "employee" finding's person, and a "source_record" finding's source row (when it
//      names one), are visible, else FINDING_OWNER_NOT_FOUND; "timetable" findings have no owner.
//   2a. a given `shown_fingerprint` (what the page showed under this id) equals the finding's
//      finding_fingerprint, else FINDING_CHANGED: ids are reused, so after a regeneration the id may
//      name another finding. Without one the id alone counts.
// Only the status changes. With Commit::yes the transaction is committed and the finding read again.
// On a refusal nothing is written.
DataQualityIssue set_finding_status(Session& session, std::int64_t issue_id, std::string_view status,
                                    std::optional<std::string_view> expected_entity_type = std::nullopt,
                                    std::optional<std::int64_t> expected_entity_id = std::nullopt,
                                    Commit commit = Commit::yes,
                                    std::optional<std::string_view> shown_fingerprint = std::nullopt);

}  // namespace dorvas
