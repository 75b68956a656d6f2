#pragma once
// Which timetable import an uploaded workbook is, judged by its file name and, when the name does not
// tell, by its sheet names alone (no cell is read).
//
// Kinds: "ttf" (the KRÉTA subject distribution), "existing_timetable" (a KRÉTA timetable with validity
// dates), and the KRÉTA master-data exports "kreta_teachers" (employees' personal data, recognised by
// name only), "kreta_employees", "kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms".
//
// Any thread; each call opens the workbook anew (read-only) only when the name does not decide, and
// closes it before it returns.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace dorvas {

namespace timetable_import_kinds {
inline constexpr std::string_view TTF = "ttf";
inline constexpr std::string_view EXISTING_TIMETABLE = "existing_timetable";
inline constexpr std::string_view KRETA_TEACHERS = "kreta_teachers";
inline constexpr std::string_view KRETA_EMPLOYEES = "kreta_employees";
inline constexpr std::string_view KRETA_CLASSES = "kreta_classes";
inline constexpr std::string_view KRETA_GROUPS = "kreta_groups";
inline constexpr std::string_view KRETA_SUBJECTS = "kreta_subjects";
inline constexpr std::string_view KRETA_ROOMS = "kreta_rooms";
}  // namespace timetable_import_kinds

// `TIMETABLE_IMPORT_TYPES`: the import kinds offered for a timetable, with the label the import centre,
// the timetable pages and the dashboard show, in this order. kreta_teachers is not among them: it is only
// recognised by name and imported like kreta_employees.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TIMETABLE_IMPORT_TYPES = {{
    {timetable_import_kinds::KRETA_EMPLOYEES, "KRÉTA Alkalmazottak munkaügyi adatai"},
    {timetable_import_kinds::KRETA_CLASSES, "KRÉTA Osztályok minden adata"},
    {timetable_import_kinds::KRETA_GROUPS, "KRÉTA Csoportok minden adata"},
    {timetable_import_kinds::KRETA_SUBJECTS, "KRÉTA Tantárgyak export"},
    {timetable_import_kinds::KRETA_ROOMS, "KRÉTA Termek export"},
    {timetable_import_kinds::TTF, "KRÉTA Tantárgyfelosztás export"},
    {timetable_import_kinds::EXISTING_TIMETABLE, "Meglévő órarend"},
}};

// `TIMETABLE_PROJECT_IMPORT_TYPES`: the kinds whose batches and rows belong to one timetable project
// (workspace_id); the rest (kreta_employees, kreta_teachers) are shared by the school year.
inline constexpr std::array<std::string_view, 6> TIMETABLE_PROJECT_IMPORT_TYPES = {
    timetable_import_kinds::KRETA_CLASSES,
    timetable_import_kinds::KRETA_GROUPS,
    timetable_import_kinds::KRETA_SUBJECTS,
    timetable_import_kinds::KRETA_ROOMS,
    timetable_import_kinds::TTF,
    timetable_import_kinds::EXISTING_TIMETABLE};

// `MASTER_TYPE_FOR_IMPORT`: the master-data kinds and the item_type of the rows they bring.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MASTER_TYPE_FOR_IMPORT = {{
    {timetable_import_kinds::KRETA_EMPLOYEES, "teacher"},
    {timetable_import_kinds::KRETA_TEACHERS, "teacher"},
    {timetable_import_kinds::KRETA_CLASSES, "class"},
    {timetable_import_kinds::KRETA_GROUPS, "group"},
    {timetable_import_kinds::KRETA_SUBJECTS, "subject"},
    {timetable_import_kinds::KRETA_ROOMS, "room"},
}};

// The label of a kind of TIMETABLE_IMPORT_TYPES, or std::nullopt.
std::optional<std::string_view> timetable_import_label(std::string_view kind);
// Whether the kind belongs to one project (TIMETABLE_PROJECT_IMPORT_TYPES).
bool is_project_import_kind(std::string_view kind);
// The item type of a master-data kind (MASTER_TYPE_FOR_IMPORT), or std::nullopt.
std::optional<std::string_view> master_type_for_import(std::string_view kind);

// The kind of the workbook at `path`, or std::nullopt. All texts are compared in `canonical` form
// (app/core/unicode_text.h), the first rule that holds decides:
//   1. the file name (extension included; `original_name` when given, else the path's own name: a stored
//      upload's name has its accented letters replaced, so only the name the user uploaded still reads as
//      a KRÉTA export name) contains "tantargyfelosztas" -> ttf;
//      "orarendexportervenyessegiidovel", or both "orarend" and "ervenyessegi" -> existing_timetable;
//      "alkalmazottak szemelyi adatai" -> kreta_teachers; "alkalmazottak munkaugyi adatai" ->
//      kreta_employees; "osztalyok minden adata" -> kreta_classes; "csoportok minden adata" ->
//      kreta_groups; "tantargyak export" -> kreta_subjects; "termek export" -> kreta_rooms;
//   2. a sheet named "orarend ervenyessegi idovel" -> existing_timetable; else a sheet named
//      "kreta net export" -> ttf;
//   3. the first sheet's name contains "alkalmazottak munkaugyi adatai" -> kreta_employees,
//      "osztalyok minden adata" -> kreta_classes, "csoportok minden adata" -> kreta_groups,
//      "tantargyak" -> kreta_subjects, "termek" -> kreta_rooms.
// A name that decides never opens the file. Otherwise a file that cannot be read as a workbook throws
// the reader's xlsx::WorkbookReadError.
std::optional<std::string_view> recognize_timetable_import(
    const std::filesystem::path& path, std::optional<std::string_view> original_name = std::nullopt);

}  // namespace dorvas
