#pragma once
// The cross-source reconciliation: the KIR exports of the school year compared with the generic sources
// (KRÉTA student and employee exports, KIR-STAT export, guardian contacts). Three steps:
//   1. the links of every global generic source row to its person, and the field values they carry,
//      are rebuilt (rows imported before their person existed find it now; a missing person of a source
//      that may create persons is created again); a row whose link once said "new" keeps saying so;
//   2. cross-source findings: rows of a ready KRÉTA / KIR-STAT / guardian source whose student is not a
//      KIR student (only when KIR student data exist), KIR students missing from the KRÉTA or KIR-STAT
//      export, guardian rows with neither phone nor e-mail, KRÉTA employees that are not KIR employees;
//   3. field conflicts: for COMPARABLE_STUDENT_FIELDS, every student on whose value the registry and the
//      sources disagree (two or more distinct non-empty values after normalisation and canonical form)
//      gets a field conflict row and a "field_conflict_<field>" finding.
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

#include <array>
#include <string>
#include <string_view>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

struct ComparableField {
  std::string_view field;
  std::string_view label;
};

// The student fields compared across sources, in this order.
inline constexpr std::array<ComparableField, 7> COMPARABLE_STUDENT_FIELDS = {{
    {"mother_name", "Anyja neve"},
    {"birth_date", "Születési dátum"},
    {"gender", "Nem"},
    {"is_sni", "SNI"},
    {"is_btmn", "BTMN"},
    {"individual_work_schedule", "Egyéni munkarend"},
    {"guest_student", "Vendégtanuló"},
}};

inline constexpr std::string_view FIELD_CONFLICT_TITLE_PREFIX = "Eltérő adat a KIR és KRÉTA között: ";
inline constexpr std::string_view FIELD_CONFLICT_DESCRIPTION_PREFIX = "Eltérő adatot találtunk: ";
inline constexpr std::string_view UNKNOWN_GUARDIAN = "Ismeretlen kapcsolattartó";

// All three steps; see above.
void generate_source_discrepancy_issues(Session& session, Commit commit = Commit::yes);

// Step 1 alone; commits with Commit::yes.
void _rebuild_source_links(Session& session, Commit commit = Commit::yes);

// Step 3 alone; commits with Commit::yes.
void _generate_field_conflicts(Session& session, Commit commit = Commit::yes);

// The registry value of a comparable field as text: the birth date as ISO text, a yes/no field "igen" or
// "nem", any other field its cleaned text; empty when there is none (or for a field not compared).
std::string _student_value(const Student& student, std::string_view field);

}  // namespace dorvas
