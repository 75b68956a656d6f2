#pragma once
// The dispatcher of timetable imports: one stored file into one project, by its kind (the subject
// distribution, an existing timetable or an archive file, a KRÉTA master-data export).
//
// The importers behind it are not built yet. Until they are, every call throws
// TimetableImportUnavailable (a programming fault, answered as an internal error) before it reads or writes
// anything: no caller may take a file as imported that was not.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"

namespace dorvas {

class TimetableImportUnavailable : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// `import_timetable_file`: imports `path` as `kind` (recognised from the file when missing) into the
// project (the current one when missing), recording `source_batch_id` as the batch it came from, with the
// strategy "replace" or "merge"; commits unless Commit::no. Returns the finished batch.
ImportBatch import_timetable_file(Session& session, const std::filesystem::path& path,
                                  std::optional<std::string_view> kind,
                                  std::optional<std::int64_t> project_id,
                                  std::optional<std::int64_t> source_batch_id, std::string_view strategy,
                                  Commit commit = Commit::yes);

}  // namespace dorvas
