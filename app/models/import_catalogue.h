#pragma once
// The import-source catalogue: the ten source cards of the registry import in their five groups, the
// source-key sets, the fields a linked source row records per source, and the labels of the sources that
// the cross-source comparison reads. Compile-time constants, never changed at run time; safe to read from
// any thread. The live state of the cards is in catalogue_state.h.
//
// Source keys name a source everywhere (routes, import batches, import sources, field values,
// findings): "student" and "employee" are the two KIR exports, the eight GENERIC_SOURCE_TYPES the
// sources of the generic source import.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace dorvas {

inline constexpr std::string_view IMPORTANCE_REQUIRED = "Kötelező";
inline constexpr std::string_view IMPORTANCE_RECOMMENDED = "Ajánlott";
inline constexpr std::string_view IMPORTANCE_OPTIONAL = "Opcionális";

// One source card. `group` is the name of the card's group; `importance` one of the three texts above;
// `implemented`: whether the source can be uploaded and imported.
struct ImportCard {
  std::string_view key;
  std::string_view name;
  std::string_view group;
  std::string_view importance;
  bool implemented = false;
  std::span<const std::string_view> modules;  // the pages that use the source
  std::span<const std::string_view> fields;   // the data it brings
  std::span<const std::string_view> checks;   // the checks it feeds
  std::string_view download;                  // where to get the file
  std::string_view usage;                     // what it is for
};

struct ImportGroup {
  std::string_view name;
  std::string_view description;
  std::span<const ImportCard> cards;  // in catalogue order
};

// The catalogue, in order: five groups, ten cards.
extern const std::array<ImportGroup, 5> IMPORT_GROUPS;

// The first card with `key` in catalogue order, or nullptr for an unknown key. Points into IMPORT_GROUPS.
const ImportCard* import_card(std::string_view key);

// The keys of the implemented cards, in catalogue order: "student", "employee", "kreta_students",
// "kreta_employees", "kirstat_full", "guardian_contacts", "employee_contacts".
std::vector<std::string_view> supported_import_keys();

// The sources imported by the generic source import.
inline constexpr std::array<std::string_view, 8> GENERIC_SOURCE_TYPES = {
    "kirstat_full",    "kreta_absences",    "kreta_students",    "kreta_employees",
    "kreta_free_time", "employee_contacts", "guardian_contacts", "kreta_substitutions"};
// Link-only sources: their rows only attach to persons that already exist.
inline constexpr std::array<std::string_view, 2> LINK_ONLY_EXISTING_SOURCE_TYPES = {"guardian_contacts",
                                                                                    "employee_contacts"};
// Generic sources whose rows describe employees; every other generic source describes students.
inline constexpr std::array<std::string_view, 2> EMPLOYEE_SOURCE_TYPES = {"kreta_employees",
                                                                          "employee_contacts"};

template <std::size_t N>
constexpr bool is_listed(const std::array<std::string_view, N>& set, std::string_view key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}
inline bool is_generic_source_type(std::string_view key) { return is_listed(GENERIC_SOURCE_TYPES, key); }
inline bool is_link_only_source_type(std::string_view key) {
  return is_listed(LINK_ONLY_EXISTING_SOURCE_TYPES, key);
}
inline bool is_employee_source_type(std::string_view key) { return is_listed(EMPLOYEE_SOURCE_TYPES, key); }

// A person field whose value a linked source row records, with its candidate column headers in order of
// preference. Headers are compared by their `canonical` form; the lists hold the accented and the
// unaccented spelling where both occur.
struct KeptField {
  std::string_view field;
  std::span<const std::string_view> headers;
};

struct SourceFieldMap {
  std::string_view source_key;
  std::span<const KeptField> fields;  // recorded in this order
};

// The kept fields of "kreta_students", "kirstat_full" and "kreta_employees"; the other sources keep none.
extern const std::array<SourceFieldMap, 3> SOURCE_FIELD_MAPS;

// The kept fields of `source_key`; empty for a source that keeps none.
std::span<const KeptField> source_field_map(std::string_view source_key);

struct SourceLabel {
  std::string_view key;
  std::string_view label;
};

// The sources of the cross-source comparison, in the order it lists them: the two KIR exports, then
// the four generic sources it compares with them.
inline constexpr std::array<SourceLabel, 2> KIR_COMPARISON_SOURCE_LABELS = {{
    {"student", "KIR tanulói export (ktan)"},
    {"employee", "KIR alkalmazotti export (kped)"},
}};
inline constexpr std::array<SourceLabel, 4> COMPARISON_SOURCE_LABELS = {{
    {"kreta_students", "KRÉTA Tanulók tanügyi adatai"},
    {"kirstat_full", "KRÉTA KIR-STAT teljes export"},
    {"guardian_contacts", "KRÉTA gondviselői elérhetőségek"},
    {"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai"},
}};

}  // namespace dorvas
