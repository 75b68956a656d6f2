#pragma once
// The official-forms workspace of the KIR-STAT preparation: the eight known forms with their tables and
// states, and one selected table laid out as a grid of cells from the form registry's table geometries
// and the form fields the PDF form assistant calculates (resolved_kirstat_pdf_fields).
//
// The registry is read anew on every call; a missing or unreadable registry, or a field mapping naming
// a table, row or column the registry does not define, throws KirstatPdfRegistryError and fails the
// request. Nothing is written. Runs on the session's thread; DatabaseError passes through.

#include <array>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/session.h"
#include "app/statistics/kirstat_pages.h"
#include "app/statistics/kirstat_pdf_registry.h"

namespace dorvas {

struct KirstatOfficialForm {
  std::string_view code;
  std::string_view name;
  std::string_view page;  // the preparation page its item tables come from
};

// The eight known forms, in the order the workspace lists them.
inline constexpr std::array<KirstatOfficialForm, 8> KIRSTAT_OFFICIAL_FORMS = {{
    {"OSA1INT", "Intézmény (székhely)", "osa1int"},
    {"OSA2FELH", "Feladatellátási hely", "osa2felh"},
    {"OSA4TANU", "Tanuló", "osa4tanu"},
    {"OSA5SZAK", "Szakképzés", "hianyzo"},
    {"OSA8BESZ", "Logopédiai ellátás", "hianyzo"},
    {"OSA9NEVE", "Nevelési tanácsadás", "hianyzo"},
    {"OSA10SZB", "Szakértői bizottsági tevékenység", "hianyzo"},
    {"OSA11MUV", "Alapfokú művészetoktatás", "hianyzo"},
}};

inline constexpr std::string_view KIRSTAT_TABLE_TITLE = "Összesítő táblázat az ellátott feladat szerint";

// The official forms: per form {code, name, state, status, completion, table_count, warning_count,
// tables, href}. A form's tables are first its mapped tables (the geometries of `geometries` with its
// form code, in file order, each with the states of its fields from `fields`), then one item table per
// item of its page whose code is not empty, not yet a table of the form and not an "OSA" form code (the
// first item of a repeated code; a ready item counts as manual); a hianyzo form without tables gets one
// table per item whose code is the form code.
nlohmann::ordered_json kirstat_official_forms(const nlohmann::ordered_json& geometries,
                                              const nlohmann::ordered_json& fields,
                                              const std::vector<KirstatPage>& pages);

// The record the page script reads for one calculated form field, in camel case: id, formCode,
// tableCode, rowCode, columnCode, fieldName, rowLabel, columnLabel, value ("üres" when empty), state,
// stateLabel, source, sourceFields, calculation, backgroundUrl, manualEditable. An empty value makes the
// state missing unless it is warning.
nlohmann::ordered_json kirstat_field_detail(const nlohmann::ordered_json& field);

// The table grid for `form_code` and `table_code`: {available, form_code, table_code, title, columns,
// rows, fields, details, checks}; one cell per geometry row × column in file order, "row:column" as its
// cell_id. Without a geometry for the code: available false, the code as title and everything else
// empty.
nlohmann::ordered_json kirstat_table_layout(const nlohmann::ordered_json& geometries,
                                            const nlohmann::ordered_json& fields, std::string_view form_code,
                                            std::string_view table_code);

// `kirstat_forms_workspace`: {forms, selected_form, selected_table, table, summary} for the asked form
// (compared upper-cased; else OSA1INT) and table (compared exactly; else the form's first implemented
// table, else its first, else none and selected_table null), over `pages` (built with kirstat_pages when
// empty) and the fields of the registry's default template. The summary holds relevant_forms,
// completed_forms, auto_fields, manual_fields, warnings, missing and errors (always 0).
nlohmann::ordered_json kirstat_forms_workspace(Session& db, const KirstatPdfSource& source,
                                               const std::vector<KirstatPage>& pages,
                                               std::string_view form_code, std::string_view table_code);

}  // namespace dorvas
