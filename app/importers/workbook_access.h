#pragma once
// Shared by the workbook readers of this folder: how a workbook read fails, and picking a sheet by name.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/logging.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/workbook_limits.h"

namespace dorvas {

// The importers' one sorting of a failed workbook read: runs `read` and turns every failure but an
// ImportValidationError into `corrupted_workbook`, logging the technical cause on `logger`; a file past one
// of the reader's limits gets that limit's own refusal.
template <class Read>
auto read_workbook_guarded(const std::filesystem::path& path, Read&& read,
                           std::string_view logger = "import_registry") {
  try {
    return read();
  } catch (const ImportValidationError&) {
    throw;
  } catch (const xlsx::WorkbookLimitError& e) {
    module_logger(std::string(logger))->warn("workbook past a limit {}: {}", path.string(), e.what());
    throw workbook_limit_refusal(e);
  } catch (const std::exception& e) {
    module_logger(std::string(logger))->warn("unreadable workbook {}: {}", path.string(), e.what());
    throw ImportValidationError(std::string(CORRUPTED_WORKBOOK_MESSAGE),
                                std::string(CORRUPTED_WORKBOOK_CODE));
  }
}

[[noreturn]] inline void throw_no_sheet() {
  throw ImportValidationError(std::string(UNKNOWN_IMPORT_TYPE_MESSAGE),
                              std::string(UNKNOWN_IMPORT_TYPE_CODE));
}

// The index of the sheet named `name` when one is given and present, else 0 (the first sheet).
inline std::size_t sheet_index_or_first(const std::vector<std::string>& names,
                                        std::optional<std::string_view> name) {
  if (!name) return 0;
  const auto it = std::find(names.begin(), names.end(), *name);
  return it == names.end() ? 0 : static_cast<std::size_t>(it - names.begin());
}

}  // namespace dorvas
