#pragma once
// The cross-source reconciliation: the KIR exports of the school year compared with the generic sources
// (KRÉTA student and employee exports, KIR-STAT export, guardian contacts). Three steps:
//   1. the links of every global generic source row to its person, and the field values they carry, are
//      rebuilt (_rebuild_source_links, source_linking.h);
//   2. cross-source findings (this file): rows of a ready KRÉTA / KIR-STAT / guardian source whose student
//      is not a KIR student (only when KIR student data exist), KIR students missing from the KRÉTA or
//      KIR-STAT export, guardian rows with neither phone nor e-mail, KRÉTA employees that are not KIR
//      employees;
//   3. field conflicts (field_conflicts.h).
// Only the rows of ready global sources (status beginning with "Import", row count above 0) are
// compared. KIR persons: those whose import batch is a batch of the KIR kind, and those without a batch
// that no source row created ("new" link).
//
// Every run computes the whole wanted state and brings the stored rows to it: rows that are already as
// wanted stay untouched (ids and creation times included), others are deleted, missing ones added
// (findings through add_finding, so review decisions travel by fingerprint). A second run in a row
// therefore changes nothing at all.
//
// Runs inside a decision-preserving scope on the caller's thread and Session; raises nothing of its own,
// database failures pass through and rolling back is the caller's. Every caller in the program passes
// Commit::no; Commit::yes commits twice, after step 2 and after step 3.

#include <string_view>

#include "app/db/commit.h"
#include "app/db/session.h"

namespace dorvas {

// The guardian named in a finding of a guardian row without a name.
inline constexpr std::string_view UNKNOWN_GUARDIAN = "Ismeretlen kapcsolattartó";

// All three steps; see above.
void generate_source_discrepancy_issues(Session& session, Commit commit = Commit::yes);

}  // namespace dorvas
