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

#include <filesystem>
#include <optional>
#include <string_view>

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

// The kind of the workbook at `path`, or std::nullopt. All texts are compared in `canonical` form
// (app/core/unicode_text.h), the first rule that holds decides:
//   1. the file name (extension included) contains "tantargyfelosztas" -> ttf;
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
std::optional<std::string_view> recognize_timetable_import(const std::filesystem::path& path);

}  // namespace dorvas
