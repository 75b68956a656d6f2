/*
 * Refuses every import by throwing, without using the session or opening the file.
 */
#include "app/services/timetable/timetable_import.h"

#include <string>

namespace dorvas {

ImportBatch import_timetable_file(Session& /*session*/, const std::filesystem::path& path,
                                  std::optional<std::string_view> kind,
                                  std::optional<std::int64_t> /*project_id*/,
                                  std::optional<std::int64_t> /*source_batch_id*/,
                                  std::string_view /*strategy*/, Commit /*commit*/) {
  // A missing kind is written as "?", and only the file name goes into the text, so the directory
  // stays out.
  throw TimetableImportUnavailable("timetable import is not available yet: " +
                                   std::string(kind.value_or("?")) + " from " + path.filename().string());
}

}  // namespace dorvas
