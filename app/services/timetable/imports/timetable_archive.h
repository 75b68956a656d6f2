#pragma once
// The timetable archive file (".dorvas-orarend"): the whole content of one timetable project (its own
// master data, targets, memberships, class links, parallel blocks, assignments, lesson cards, placements and
// period range) as one compact UTF-8 JSON document, so that a project can be saved and later loaded into a
// project of the same or another school year.
//
// The document: {"format":"dorvas_timetable","schema_version":1,"exported_at":...,"workspace":{"name",
// "school_year","source_version","settings"},"data":{nine lists}}. Each list holds the project's rows of one
// table in ascending id order; every record starts with `id` (its id in the saving database), and
// references between records use those ids. School-year, project and batch ids, a membership's student,
// time stamps and conflicts are not written: the file must load into another school year, where none of
// them mean anything.
//
// Reading (inspection and import) refuses, in this order: a file over MAX_ARCHIVE_SIZE, text nested deeper
// than JSON_MAX_DEPTH (app/core/bounded_json.h), text that passes one of the bounds of archive_bounds.h
// (records per list, values, text length) or is not UTF-8 JSON (whichever comes first in the text), a
// document of another format, another schema version, a `data` that is not an object, and a list that is not
// a list of objects (or whose records lack a whole-number id where one is needed). Every refusal is a
// TimetableError with the Hungarian message below or of archive_bounds.h. The size and depth are checked
// before any value of the text is built, the bounds while the document is built. Threads: like the session.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/imports/existing_timetable_review.h"

namespace dorvas {

inline constexpr std::string_view FILE_EXTENSION = ".dorvas-orarend";
inline constexpr std::string_view FORMAT_ID = "dorvas_timetable";
inline constexpr int SCHEMA_VERSION = 1;
// A large school's archive is about 1.3 MiB; one of ten times its cards fits well within this. A larger
// file is refused before it is read.
inline constexpr std::uintmax_t MAX_ARCHIVE_SIZE = 33554432;
inline constexpr std::string_view ARCHIVE_SOURCE_VERSION = "dorvas-1";
inline constexpr std::string_view ARCHIVE_SOURCE_TYPE = "dorvas_timetable";

namespace archive_messages {
inline constexpr std::string_view NO_PROJECT = "Nincs aktív órarend.";
inline constexpr std::string_view TOO_LARGE = "A DORVAS órarendfájl túl nagy.";
inline constexpr std::string_view TOO_DEEP =
    "A DORVAS órarendfájl túl mélyen egymásba ágyazott adatot tartalmaz: legfeljebb 64 szint megengedett.";
inline constexpr std::string_view NOT_VALID = "A fájl nem érvényes DORVAS órarendfájl.";
inline constexpr std::string_view NOT_ARCHIVE = "A fájl nem DORVAS órarend-export.";
inline constexpr std::string_view VERSION = "A DORVAS órarendfájl verziója nem támogatott.";
inline constexpr std::string_view NO_DATA = "A DORVAS órarendfájl adatrésze hiányzik.";
inline constexpr std::string_view DAMAGED_LIST = "Sérült DORVAS órarendfájl: ";  // + list name + "."
// + the record named, its field and the form's message
inline constexpr std::string_view BAD_VALUE = "A DORVAS órarendfájl hibás adatot tartalmaz: ";
inline constexpr std::string_view PROJECTION_FAILED = "A DORVAS órarend cél-tanévi projekciója sikertelen: ";
inline constexpr std::string_view MAPPING_STATUS = "Cél-tanévi másolat";
}  // namespace archive_messages

// `is_dorvas_timetable_file`: the file name ends with FILE_EXTENSION, ignoring ASCII case.
bool is_dorvas_timetable_file(const std::filesystem::path& path);

// `export_dorvas_timetable`: writes the archive of `workspace_id` to `destination` (FILE_EXTENSION
// appended to the whole name unless it already ends so, ignoring case; missing parent folders made) and
// returns the path written. The text goes to "<target>.tmp" first and is then renamed over the target, so
// the target only ever holds a whole file. Throws TimetableError NO_PROJECT for a missing project;
// file-system failures (std::filesystem::filesystem_error) pass on unchanged, the target as it was.
// Reads only; does not commit.
std::filesystem::path export_dorvas_timetable(Session& session, const std::filesystem::path& destination,
                                              std::int64_t workspace_id);

// What the review shows of an archive before anything changes. Mappings carry status MAPPING_STATUS and no
// candidates; group decisions are keyed "archive_<the group's id in the file>"; class targets carry the
// file's ids.
struct DorvasTimetableInspection {
  std::int64_t row_count = 0;     // placement records, or card records when there are none
  std::int64_t lesson_count = 0;  // placement records
  std::int64_t card_count = 0;    // card records
  std::vector<ExistingTimetableNameMapping> mappings;
  std::vector<ExistingTimetableGroupDecision> group_decisions;
  std::vector<ReviewClassTarget> class_targets;
  std::int64_t unresolved_count = 0;  // unresolved group decisions

  bool operator==(const DorvasTimetableInspection&) const = default;
};

// `inspect_dorvas_timetable`: reads the file at `source` (the refusals above). Touches no database.
DorvasTimetableInspection inspect_dorvas_timetable(const std::filesystem::path& source);

// Group answers by group decision key ("archive_<file id>"); class ids are the file's target ids.
using ArchiveGroupResolutions = std::map<std::string, GroupClassResolution>;

// `import_dorvas_timetable`: replaces the whole content of `workspace_id` (else the current project) with
// the archive at `source`. Every list is read and checked before anything is deleted. The batch is
// `source_batch_id` (the review's waiting batch) or a new "existing_timetable" batch; it ends "Importálva"
// with the card count. Group answers settle their groups as the user's confirmed choice before the block
// items are read. Only the period range of the archived settings comes back; placements get the project's
// default validity range, and a placement the file repeats (the same card, target, week type, day, period
// and room) comes back once; the project's source version becomes ARCHIVE_SOURCE_VERSION. A card the archive
// holds without a placement comes back unplaced; any other card the grid could not show refuses the import
// with PROJECTION_FAILED and up to five "<subject>: <reason>". Does not regenerate conflicts (the caller
// does). Commits, or with Commit::no only flushes; on any failure the session's whole transaction is rolled
// back and the failure passed on, so the project stays as it was.
ImportBatch import_dorvas_timetable(Session& session, const std::filesystem::path& source,
                                    std::optional<std::int64_t> workspace_id = std::nullopt,
                                    Commit commit = Commit::yes,
                                    const ArchiveGroupResolutions& group_class_resolutions = {},
                                    std::optional<std::int64_t> source_batch_id = std::nullopt);

}  // namespace dorvas
