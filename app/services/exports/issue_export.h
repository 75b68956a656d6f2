#pragma once
// The findings list: every finding of the selected school year, narrowed like the checks pages narrow
// them, as one workbook sheet "Ellenőrzések" with the texts the checks pages show.
//
// Threads: single-threaded, like the Session. Failures are not caught (see list_workbook.h): a folder,
// workbook or database failure reaches the caller, and no export log row is committed then.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

inline constexpr std::string_view ISSUE_EXPORT_SHEET = "Ellenőrzések";

inline constexpr std::array<std::string_view, 11> ISSUE_EXPORT_HEADERS = {"Érintett típus",
                                                                          "Rekord sorszáma",
                                                                          "Súlyosság",
                                                                          "Állapot",
                                                                          "Cím",
                                                                          "Mit találtunk?",
                                                                          "Miért érdemes ellenőrizni?",
                                                                          "Javasolt teendő",
                                                                          "Adat",
                                                                          "Excelben szereplő adat",
                                                                          "DORVAS szerint"};

// Each narrowing applies only when it is not empty.
struct IssueExportFilters {
  std::string check_key;    // rule id, exactly
  std::string entity_type;  // exactly
  std::string severity;     // stored severity, exactly
  std::string status;       // "Hiba" or "Nem hiba" (by canonical_finding_status); any other text: none
  std::string scope;        // see finding_in_scope (app/findings/finding_scope.h)
};

// Whether `finding` passes every non-empty narrowing of `filters`.
bool finding_matches(const DataQualityIssue& finding, const IssueExportFilters& filters);

// The findings of the selected school year that match `filters`, ordered by stored severity, then stored
// title, both by character codes (so "Figyelmeztetés" < "Gyanús adat" < "Információ" < "Kritikus"), then id.
std::vector<DataQualityIssue> exported_findings(Session& session, const IssueExportFilters& filters);

// The sheet row of one finding, in ISSUE_EXPORT_HEADERS order: entity label, entity id (empty when
// none), stored severity, canonical status, the catalogue's title, found, why and action texts, field
// label, the value as the source files hold it and as the system holds it.
std::vector<Value> issue_export_row(const DataQualityIssue& finding);

// Writes the findings list of exported_findings(filters) with export type "adatminosegi_hibalista" into
// the export folder, records the export log row and commits; returns the file's path.
std::filesystem::path export_issues(Session& session, const IssueExportFilters& filters = {});

// The same with the narrowings given one by one.
std::filesystem::path export_issues(Session& session, std::string_view check_key,
                                    std::string_view entity_type, std::string_view severity,
                                    std::string_view status, std::string_view scope);

}  // namespace dorvas
