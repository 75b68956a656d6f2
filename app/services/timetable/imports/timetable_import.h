#pragma once
// The dispatcher of timetable imports: one stored file into one project, by its kind.
//
// The KRÉTA master-data kinds go to import_kreta_master_data (kreta_master_import.h), the subject
// distribution ("ttf") to import_tantargyfelosztas (ttf_import.h), an existing timetable
// ("existing_timetable") to import_existing_timetable (existing_timetable_import.h) without review answers:
// no row is left out, the snapshot is chosen by itself, and an ambiguous name refuses the import. An
// existing timetable that is an archive file (is_dorvas_timetable_file, timetable_archive.h; also when no
// kind is given) goes to import_dorvas_timetable without group answers instead, and the conflicts of the
// project it filled are regenerated under the same commit flag.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/services/timetable/imports/kreta_master_import.h"

namespace dorvas {

inline constexpr std::string_view UNRECOGNIZED_TIMETABLE_IMPORT_MESSAGE = "Nem felismerhető órarendi import.";

// `import_timetable_file`: imports `path` as `kind` (recognised from the file when missing) into the
// project (the current one when missing), recording `source_batch_id` as the batch it came from, with the
// strategy "replace" or "merge". A master-data import always commits and has no source batch; the other
// kinds commit unless Commit::no. Returns the finished batch (with the summary of a master-data import).
//
// Throws TimetableError UNRECOGNIZED_TIMETABLE_IMPORT_MESSAGE for a kind that is none of the timetable's
// (also an unrecognised file), and what import_kreta_master_data, import_tantargyfelosztas,
// import_existing_timetable, import_dorvas_timetable or the recognition throws.
TimetableImportResult import_timetable_file(Session& session, const std::filesystem::path& path,
                                            std::optional<std::string_view> kind,
                                            std::optional<std::int64_t> project_id,
                                            std::optional<std::int64_t> source_batch_id,
                                            std::string_view strategy, Commit commit = Commit::yes);

}  // namespace dorvas
