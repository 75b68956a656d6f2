#pragma once
// Taking over an existing KRÉTA timetable workbook (existing_timetable_source.h) into a timetable project,
// after the user answered its review (existing_timetable_review.h), and the repair of imported lessons the
// grid does not show.
//
// The cards this source owns carry source_type "orarend_import": "replace" deletes and rebuilds them,
// "merge" refreshes the ones whose teacher, subject, class, group, week type, day, period and validity
// reappear and adds the rest. Every new card gets one placement valid for the project's whole default range.
// Cards of other sources (the subject distribution, hand-made ones) are never touched.
//
// All or nothing: the commit runs inside the finding-preservation scope, and any failure rolls the
// session's whole transaction back (also what the caller had not committed; a batch the review left in
// "Ellenőrzendő" stays so) and passes on. Failures are TimetableError with the Hungarian messages below or
// of the steps it hands on, xlsx::WorkbookReadError for an unreadable file. Threads: like the session.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/core/value.h"
#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/services/timetable/targets/target_lookups.h"

namespace dorvas {

inline constexpr std::string_view IMPORTED_CARD_SOURCE = "orarend_import";

namespace existing_import_messages {
inline constexpr std::string_view PROJECT_NOT_FOUND = "A célórarend nem található.";
inline constexpr std::string_view NOTHING_LEFT =
    "A kiválasztott döntések után nem maradt importálható órarendi sor.";
inline constexpr std::string_view TARGET_NOT_CREATED = "Az órarendi cél nem hozható létre az exportból.";
inline constexpr std::string_view PROJECTION_FAILED = "Az import projekció-ellenőrzése sikertelen: ";
inline constexpr std::string_view NO_ACTIVE_PROJECT = "Az aktív órarend nem található.";
inline constexpr std::string_view REPAIR_UNRESOLVED = "Hiányzó elhelyezés vagy céladat.";
}  // namespace existing_import_messages

// A user's answer for one group (by canonical group name): its classes, or that it has none. It takes the
// place of the classes the rows name and goes through the group–class setter, with that setter's refusals.
// A class the project did not hold before the import is named by its canonical name (`class_keys`) and
// found among the class targets once the reconciliation made them.
struct GroupClassResolution {
  std::vector<std::int64_t> class_target_ids;
  bool no_class = false;
  std::vector<std::string> class_keys;
};

// The review's answers. Without any (the import dispatch), no row is left out, the snapshot is chosen by
// itself and the first name with several equally named master rows refuses the import.
struct ExistingTimetableAnswers {
  // canonical group name -> the group's classes
  std::map<std::string, GroupClassResolution> group_class_resolutions;
  // "<item type>:<canonical name>" -> the chosen master row id
  std::map<std::string, std::int64_t> entity_mapping_resolutions;
  std::set<std::int64_t> excluded_source_rows;  // worksheet row numbers
  std::optional<Value> snapshot_date;           // the chosen state's day, text or date
};

// `import_existing_timetable`: the workbook at `path` into the project given (else the current one), filling
// `source_batch_id` when given, else a new "existing_timetable" batch; `strategy` "replace" or "merge".
// Returns the finished batch ("Importálva"). Commits, or with Commit::no leaves its work in the transaction.
ImportBatch import_existing_timetable(Session& session, const std::filesystem::path& path,
                                      std::optional<std::int64_t> workspace_id = std::nullopt,
                                      std::optional<std::int64_t> source_batch_id = std::nullopt,
                                      std::string_view strategy = "replace", Commit commit = Commit::yes,
                                      const ExistingTimetableAnswers& answers = {});

// The groups of the project whose class relationship is settled: a link of any kind, or the state "none".
// `lookups` are the project's (target_lookups.h). Reads only.
std::unordered_set<std::int64_t> resolved_group_target_ids(Session& session, std::int64_t project,
                                                           const ScheduleTargetLookups& lookups);

struct UnresolvedImportedCard {
  std::int64_t card_id = 0;
  std::string reason;

  bool operator==(const UnresolvedImportedCard&) const = default;
};

struct ImportedPlacementRepair {
  std::int64_t detected = 0;  // imported cards of the project
  std::int64_t repaired = 0;  // of them, those the grid can now show
  std::vector<UnresolvedImportedCard> unresolved;
};

// `repair_hidden_imported_placements`: re-resolves every imported card of the project (given, else the
// current one) against its current targets and master data, maps its placement's own validity into the
// project's range, sets `is_placed` by the projection status and regenerates the project's conflicts.
// Throws TimetableError NO_ACTIVE_PROJECT without a project. Commits, or with Commit::no only flushes.
ImportedPlacementRepair repair_hidden_imported_placements(
    Session& session, std::optional<std::int64_t> workspace_id = std::nullopt, Commit commit = Commit::yes);

}  // namespace dorvas
