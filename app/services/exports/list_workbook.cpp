/*
 * Saves one table as a workbook and records it in the export log. write_xlsx works in a fixed
 * order: choose the path, create its folder, clean the rows and move them into a sheet, save the
 * file, then log and commit. Logging comes last, so a failed save leaves no row behind, and a
 * failed log or commit takes the file away again.
 */
#include "app/services/exports/list_workbook.h"

#include <string>
#include <system_error>

#include "app/core/normalize.h"
#include "app/core/on_failure.h"
#include "app/core/time.h"
#include "app/core/xlsx/styled_writer.h"
#include "app/services/exports/export_folder.h"
#include "app/services/exports/export_log.h"

namespace dorvas {
namespace {

bool cleans_texts(std::string_view export_type) {
  return export_type == STUDENT_EXPORT_TYPE || export_type == EMPLOYEE_EXPORT_TYPE;
}

void clean_texts(std::vector<std::vector<Value>>& rows) {
  for (auto& row : rows) {
    for (Value& cell : row) {
      if (!std::holds_alternative<std::string>(cell)) continue;
      std::optional<std::string> cleaned = clean_domain_text(cell);
      if (cleaned) {
        cell = std::move(*cleaned);
      } else {
        // The empty alternative of Value, so the sheet gets an empty cell rather than a text of
        // length zero.
        cell = std::monostate{};
      }
    }
  }
}

}  // namespace

std::string export_file_name(std::string_view export_type) {
  return local_file_stamp() + "_" + std::string(export_type) + ".xlsx";
}

std::filesystem::path unused_export_path(const std::filesystem::path& folder, std::string_view file_name) {
  const std::filesystem::path name{std::string(file_name)};
  std::filesystem::path candidate = folder / name;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  // symlink_status does not follow links, so a link whose target is gone still counts as a taken
  // name. With a.xlsx and a_2.xlsx present, the loop stops at a_3.xlsx.
  for (int counter = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate)); ++counter) {
    candidate = folder / (stem + "_" + std::to_string(counter) + extension);
  }
  return candidate;
}

std::filesystem::path write_xlsx(Session& session, std::string_view export_type, std::string_view title,
                                 const std::vector<std::string>& headers,
                                 std::vector<std::vector<Value>> rows,
                                 const std::optional<std::filesystem::path>& destination) {
  const std::filesystem::path folder = export_dir(session);
  const std::filesystem::path path =
      destination ? *destination : unused_export_path(folder, export_file_name(export_type));
  // A bare name such as "list.xlsx" has no parent path, and there is then no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());

  if (cleans_texts(export_type)) clean_texts(rows);
  xlsx::StyledSheet sheet;
  sheet.name = std::string(title);
  // One more than the records, for the header row.
  sheet.rows.reserve(rows.size() + 1);
  sheet.rows.emplace_back(headers.begin(), headers.end());
  for (auto& row : rows) sheet.rows.push_back(std::move(row));
  xlsx::write_styled_workbook(path, {sheet});

  {
    // An export the log does not name is not made (a full disk refuses the log row as well).
    OnFailure forget_export([&] {
      // The error_code keeps a failed removal from throwing while the failure that triggered it is
      // still on its way to the caller.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    });
    add_export_log(session, export_type, path);
    session.commit();
  }
  return path;
}

}  // namespace dorvas
