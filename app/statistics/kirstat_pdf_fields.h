#pragma once
// The seven KIR-STAT form values the assistant computes from the selected school year, and the form
// fields of the registry resolved to their cells with those values.
//
// Everything is computed anew on every call from whole-table reads of the selected school year (students,
// employees, schedule targets over all timetable projects, import batches); nothing is cached and nothing
// is written. Runs on the session's thread. DatabaseError and KirstatPdfRegistryError pass through.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/session.h"
#include "app/statistics/kirstat_pdf_registry.h"

namespace dorvas {

// The assistant's own tables, in a namespace of their own: other modules have tables of the same names
// (finding_display.h's SOURCE_LABELS, kir_columns.h's FIELD_LABELS).
namespace kirstat_pdf {

// The calculation statuses in the order the assistant lists them.
inline constexpr std::array<std::string_view, 5> STATUS_ORDER = {
    "Számolható", "Részben számolható", "Kézi kitöltés szükséges", "Adatforrás hiányzik", "Ellenőrizendő"};

// A status written without accents and its shown form.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> STATUS_LABELS = {{
    {"Szamolhato", "Számolható"},
    {"Reszben szamolhato", "Részben számolható"},
    {"Kezi kitoltes szukseges", "Kézi kitöltés szükséges"},
    {"Adatforras hianyzik", "Adatforrás hiányzik"},
    {"Ellenorizendo", "Ellenőrizendő"},
}};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SOURCE_LABELS = {{
    {"KIR tanulo export (ktan)", "KIR tanuló export (ktan)"},
    {"KIR alkalmazott/pedagogus export (kped)", "KIR alkalmazott/pedagógus export (kped)"},
    {"KRETA osztalyok es csoportok export", "KRÉTA osztályok és csoportok export"},
}};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> FIELD_LABELS = {{
    {"a01t01_students_total", "Tanulók összesen"},
    {"a01t01_students_girls", "Lányok"},
    {"a01t01_sni_students", "SNI tanulók"},
    {"a01t01_pedagogue_total", "Pedagógus / oktató munkakör összesen"},
    {"a01t01_pedagogue_women", "Pedagógus / oktató munkakör - nők"},
    {"a01t01_class_group_count", "Osztályok, csoportok száma"},
    {"a01t01_non_pedagogue_total", "Nem pedagógus munkakör összesen"},
}};

}  // namespace kirstat_pdf

// One calculated value key: its source fields (FIELD_SOURCE_FIELDS), explanation (VALUE_EXPLANATIONS)
// and the page where its records can be looked at (BACKGROUND_URLS).
struct KirstatValueKey {
  std::string_view key;
  std::vector<std::string_view> source_fields;
  std::string_view explanation;
  std::string_view background_url;
};
// The seven value keys, in this order.
const std::vector<KirstatValueKey>& kirstat_value_keys();

// The shown form of a status: the accented form of one written without accents, "Ellenőrizendő" for an
// empty one, any other text unchanged.
std::string kirstat_status_label(std::string_view status);

// A calculated value: a count, or none (the empty text) when its source is missing.
struct CalculatedValue {
  std::optional<std::int64_t> value;
  std::string status;
  bool operator==(const CalculatedValue&) const = default;
};

// `_calculated_values`: the seven values by value key, in kirstat_value_keys() order.
std::vector<std::pair<std::string, CalculatedValue>> _calculated_values(Session& db);

// Whether the source key is present: the school year's newest import batch of that key (any status, any
// timetable project) landed ("Import…" status) with an imported count above 0.
bool kirstat_source_present(Session& db, std::string_view source_key);

// The row an institution_type field lies on, for the geometry and the key form of the institution type
// (see the rule in the .cpp).
std::string kirstat_institution_row(const nlohmann::ordered_json& geometry, std::string_view institution_key);

// The text of `record`'s member: a string as it is, any other value but null in its JSON form; the empty
// text for null, for a missing member and for a record that is not an object.
std::string kirstat_record_text(const nlohmann::ordered_json& record, std::string_view member);

// `resolved_kirstat_pdf_fields`: one resolved field per field mapping, in file order. Throws
// KirstatPdfRegistryError for a mapping whose table, row or column the geometries do not define.
nlohmann::ordered_json resolved_kirstat_pdf_fields(Session& db, const KirstatPdfSource& source,
                                                   std::string_view template_id);

}  // namespace dorvas
