#pragma once
// Which catalogued source an uploaded workbook is (the registry recognition), and the preview of an
// uploaded file that the import centre shows before the import.
//
// Recognition reads only the first row of the first sheet and the sheet names, then, when those do not
// tell, asks the timetable recognition (file and sheet names) and last the KIR recognition of
// kir_export_reader.h. Every call opens the workbook anew, read-only, and closes it before it returns.
// Nothing here touches the database. Any thread may call.
//
// Failures (ImportValidationError): the workbook is read first, so a file the reader cannot open, or a
// failure while reading it, is `corrupted_workbook` before any other recogniser is asked, and a workbook
// without a sheet is `unknown_import_type` (generic_workbook.h). Refusals of the KIR recogniser and the
// KIR preview (`unsupported_extension` for a name not ending in ".xlsx", ...) pass through unchanged.
// An unknown requested key is no refusal: it only makes the status "Figyelmeztetés".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/importers/generic_workbook.h"

namespace dorvas {

// The generic source of the workbook by its first sheet's header row and its sheet names (the first
// rule that holds decides), or std::nullopt. Headers are compared as whole `canonical` texts; the sheet
// text is the canonical sheet names, then the first sheet's canonical title again, joined by blanks,
// and is searched for pieces. An education-id header is one of "oktatasi azonosito", "oktatasi
// azonositoja", "pedagogus oktatasi azonosito", "pedagogus oktatasi azonositoja".
//   1. education id, "evfolyam neve", "feladatellatasi hely", "sajatos nevelesi igenyu" -> kirstat_full
//   2. education id, "osztaly", one of "tankotelezett", "tankotelezettseget teljesito" -> kreta_students
//   3. education id, one of "nev", "neve", "alkalmazott neve", "alkalmazott teljes neve", and one of
//      "oraszam", "munkakor", "jogviszony", "pedagogus heti oraszama", "foglalkoztatasi jogviszony"
//      -> kreta_employees
//   4. education id, "vezetekneve", "utoneve", one of "magan e mail cim", "mobil telefonszam",
//      "hivatalos e mail cim", "munkahelyi telefonszam", "allando lakcim iranyitoszam" -> employee_contacts
//   5. education id, "szulo torvenyes kepviselo neve", one of "ertesitesi telefonszam", "ertesitesi e mail
//      cim" -> guardian_contacts
//   6. the sheet text contains "szulok torvenyes kepviselok", and an education id -> guardian_contacts
//   7. the sheet text contains "tanulok mulasztasai" -> kreta_absences
//   8. ... "helyettesitesek listaja" -> kreta_substitutions
//   9. ... "nevelessel oktatassal le nem kotott" -> kreta_free_time
std::optional<std::string_view> _recognize_generic_source(const std::filesystem::path& path);

inline constexpr std::string_view RECOGNITION_IMPORTABLE = "Importálható";
inline constexpr std::string_view RECOGNITION_WARNING = "Figyelmeztetés";
inline constexpr std::string_view RECOGNITION_UNRECOGNIZED = "Nem felismerhető";

struct RegistryRecognition {
  // A source key, a timetable import kind (timetable_import_recognition.h) or std::nullopt.
  std::optional<std::string> recognized_type;
  // The name of the kind's catalogue card; "Nem felismerhető" without a kind or without a card (so a
  // timetable kind other than "kreta_employees" is labelled "Nem felismerhető" however it is importable).
  std::string recognized_label{RECOGNITION_UNRECOGNIZED};
  // "Nem felismerhető" without a kind; "Figyelmeztetés" when a requested key was given (not empty) and
  // differs from the kind; "Importálható" otherwise.
  std::string status{RECOGNITION_UNRECOGNIZED};
  // Generic and timetable kinds: the first-row cells whose cleaned text is not empty; KIR kinds: the
  // KIR recognition's matched columns; 0 without a kind.
  int matched_columns = 0;
  std::optional<std::string> sheet_name;  // the first sheet, or the KIR sheet; none without a kind
  int header_row = 1;                     // 1, or the KIR header row
};

// The kind is the generic recognition's; else the timetable recognition's (by `original_name`, the name
// the user's file had, when given: a stored upload's own name is stamped and sanitised); else the KIR
// recognition's when it names "student" or "employee" with at least 4 matched columns.
RegistryRecognition recognize_registry_import(const std::filesystem::path& path,
                                              std::optional<std::string_view> requested = std::nullopt,
                                              std::optional<std::string_view> original_name = std::nullopt);

// What only the KIR preview (preview_excel) tells.
struct KirPreviewDetails {
  std::vector<std::string> matched_required_headers;
  std::vector<std::string> missing_required_headers;
  std::optional<std::string> filename_hint;  // "student" or "employee"
  std::optional<std::string> detected_om_identifier;
  std::optional<std::string> detected_site_identifier;
};

// The preview record, its members in the order the pages list them.
struct ImportPreview {
  std::string filename;                // the file's name (`original_name` when given)
  std::string stored_path;             // its path as given
  std::string recognized_export_type;  // the recognition's label
  std::optional<std::string> recognized_type;
  int number_of_sheets = 0;
  std::vector<std::string> sheet_names;  // workbook order
  int number_of_columns = 0;             // columns.size()
  int number_of_rows = 0;                // data rows below the header row (rows with a filled cell)
  // The first five data rows: for every position up to the shorter of the header row and the row whose
  // header is not empty or whose cell is filled, the header (or "Oszlop <n>", n from 1, under an empty
  // header) and the cell; a repeated header keeps the later cell at the earlier place.
  std::vector<SheetRow> first_rows;
  std::string import_status;  // the recognition's status
  int matched_columns = 0;
  int header_row = 1;
  std::string sheet_name;                // the recognised sheet, else the first one
  std::vector<std::string> columns;      // the header texts whose cleaned text is not empty
  std::optional<KirPreviewDetails> kir;  // set only for the KIR preview
};

// For a requested "student" or "employee": the KIR preview (preview_excel) for that kind, unchanged
// (its own `columns` rule included: the non-empty header texts), with `kir` set. Otherwise the registry
// recognition with the requested key, and the preview of its sheet below its header row (the first
// sheet and row 1 when nothing was recognised).
// `original_name` as for recognize_registry_import.
ImportPreview preview_import_file(const std::filesystem::path& path,
                                  std::optional<std::string_view> requested = std::nullopt,
                                  std::optional<std::string_view> original_name = std::nullopt);

}  // namespace dorvas
