#pragma once
// Field conflicts, the last step of the cross-source reconciliation (cross_source_findings.h): for
// COMPARABLE_STUDENT_FIELDS, every student on whose value the registry and the ready global sources
// disagree (two or more distinct non-empty values after normalisation and canonical form) gets a field
// conflict row and a "field_conflict_<field>" finding. The values compared are the registry's own and the
// field values that the source links recorded.
//
// Like the other steps it brings the stored conflicts and findings to the wanted ones, so a second run in
// a row changes nothing. Runs inside a decision-preserving scope on the caller's thread and Session;
// database failures pass through and rolling back is the caller's.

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

// The step alone, in a decision-preserving scope of its own; commits with Commit::yes, else flushes.
void _generate_field_conflicts(Session& session, Commit commit = Commit::yes);

// The registry value of a comparable field as text: the birth date as ISO text, a yes/no field "igen" or
// "nem", any other field its cleaned text; empty when there is none (or for a field not compared).
std::string _student_value(const Student& student, std::string_view field);

}  // namespace dorvas
