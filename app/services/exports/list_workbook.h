#pragma once
// The one-sheet list workbook behind every list export: one header row, one row per record, the styled
// sheet layout of styled_writer.h, written into the export folder (export_folder.h) or an explicit
// destination and recorded in the export log in the same commit.
//
// Threads: single-threaded, like the Session. Nothing here catches: a folder or file that cannot be
// written (xlsx::WorkbookWriteError, DiskFullError, std::filesystem::filesystem_error) or a failing query
// (DatabaseError) reaches the caller, and then neither an export file nor its log row is left.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"

namespace dorvas {

// "{local YYYYMMDD_HHMMSS}_{export_type}.xlsx", e.g. "20250901_101500_adatminosegi_hibalista.xlsx".
std::string export_file_name(std::string_view export_type);

// `folder` / `file_name` when nothing (file, folder or link) has that name yet, else the first free
// `folder` / "{stem}_{n}{extension}" for n = 2, 3, ...: two exports of one type in the same second each
// keep their own file. Checks only; the caller creates the file.
std::filesystem::path unused_export_path(const std::filesystem::path& folder, std::string_view file_name);

// Writes the workbook and returns the path of the written file:
//  1. the export folder is determined (and created) even when `destination` is given; the file is
//     `destination` (replaced when it exists), else unused_export_path(export folder,
//     export_file_name(export_type)); the file's folder is created with its parents;
//  2. one sheet named by the first 31 characters of `title`: row 1 `headers`, then `rows` (cells in
//     header order);
//  3. for the export types "tanulok" and "alkalmazottak" every text cell is cleaned with
//     clean_domain_text (a blank text or a placeholder becomes an empty cell); other values as they are;
//  4. the file is saved (complete or not at all: write_styled_workbook), the export log row
//     (export_type, file name, path) added, and the session committed; when the row or the commit fails,
//     the file is removed again.
std::filesystem::path write_xlsx(Session& session, std::string_view export_type, std::string_view title,
                                 const std::vector<std::string>& headers,
                                 std::vector<std::vector<Value>> rows,
                                 const std::optional<std::filesystem::path>& destination = std::nullopt);

}  // namespace dorvas
