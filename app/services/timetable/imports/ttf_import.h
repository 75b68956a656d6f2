#pragma once
// The subject-distribution import ("KRÉTA Tantárgyfelosztás export", source key "ttf"): one workbook into
// one timetable project. Every teacher, subject and schedule target of the sheet becomes one teaching
// assignment; each whole weekly hour one weekly lesson card, a final half hour one card taught every second
// week, all cards of an assignment sharing one series. Hour cells whose class or group is not a schedule
// target of the project are reported as "timetable_unresolved_schedule_target" findings; the import goes
// on without them. The workbook layout is in ttf_sheet.h.
//
// Strategies: "replace" starts the project's subject distribution afresh (every assignment, every card of
// source "ttf" and their placements go; cards of other sources stay). "merge" updates the assignments
// whose (teacher, subject, target) reappears and adds the new ones; a re-imported assignment keeps its
// cards, their placements and their series as far as the new hour count allows, and a lowered count
// removes only unplaced surplus cards.
//
// All or nothing: any failure rolls the session's whole transaction back, also what the caller had not
// committed, and passes on. Threads: like the session.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

inline constexpr std::string_view TTF_NO_ROWS_MESSAGE =
    "A feltöltött TTF-fájl nem tartalmaz feldolgozható tantárgyfelosztási sort.";
inline constexpr std::string_view UNRESOLVED_TARGET_CHECK = "timetable_unresolved_schedule_target";

// `import_tantargyfelosztas`: `path` into the project given (else the current one), filling
// `source_batch_id` when given, else a new "ttf" batch. Returns the finished batch ("Importálva"). Fails
// with TimetableError TTF_NO_ROWS_MESSAGE when no hour cell is recognised, with xlsx::WorkbookReadError
// for a file that is not a workbook, or with the database's failure; on failure nothing of it remains.
// Commits, or with Commit::no leaves its work in the transaction.
ImportBatch import_tantargyfelosztas(Session& session, const std::filesystem::path& path,
                                     std::optional<std::int64_t> project_id = std::nullopt,
                                     std::optional<std::int64_t> source_batch_id = std::nullopt,
                                     std::string_view strategy = "replace", Commit commit = Commit::yes);

// The project's teaching assignments (without a project, the selected school year's) as the subject
// distribution page lists them: by teacher, subject and group name (by character code), equal ones in id
// order. One query.
std::vector<TimetableTeachingAssignment> project_teaching_assignments(Session& session,
                                                                      std::optional<std::int64_t> project_id);

}  // namespace dorvas
