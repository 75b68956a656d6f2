#pragma once
// Conflict regeneration of a timetable project: the conflict rows and timetable findings recomputed from
// the project's cards, placements, targets and master data, in three pieces — the loader (a snapshot in
// a fixed number of queries), the pure computation (conflict_compute.h) and the writer.
//
// Findings. A project's timetable findings carry the project's hidden finding context in
// `normalized_value` (timetable_finding_context), so one project's regeneration never touches another
// project's findings or review decisions. The writer keeps every stored finding that is found again
// (same fingerprint, as many as found) with its id and status, adds only the new ones and deletes only
// those not found again: finding ids are reused rowids, and a page opened before a regeneration must not
// mark a new finding that took an old id. A regeneration with nothing changed writes no finding.
//
// Errors of the database pass to the caller, which rolls back. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"

namespace dorvas {

struct ConflictMemoChange;  // conflict_compute.h

// `regenerate_timetable_conflicts`: the project given, else the current one (none: every conflict of
// the school year and every timetable conflict finding). With `migrate`, the targets migration first
// gives assignments, cards and placements their missing targets (without committing). With a project, the
// names of its rows first take their one spelling (unify_project_name_spellings). Runs inside the
// findings-preservation scope for timetable findings; commits with Commit::yes, else only flushes.
void regenerate_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id = std::nullopt,
                                    Commit commit = Commit::yes, bool migrate = true);

// Refuses with a TimetableError (crowded_slot_refusal's message) a project whose timetable crowds a slot
// beyond what a school's can: the imports call it before they commit, so such a file changes nothing.
// Reads only.
void refuse_crowded_timetable(Session& session, std::int64_t project_id);

// The hidden finding context of a project's timetable findings: internal_finding_context of the
// canonical_json_sha256 of {"timetable_workspace_id": id}.
std::string timetable_finding_context(std::int64_t project_id);

// Everything the computation reads of the project (already resolved; none: the whole school year), in
// a fixed number of queries whatever the project's size, and for the edit engine the project's own
// active teacher and room rows (none without a project), taken from the same read of the master rows as
// the name sets. Reads only.
TimetableConflictSnapshot load_timetable_conflict_snapshot(Session& session,
                                                           std::optional<std::int64_t> project_id);

// Replaces the project's conflict rows with `result`'s and brings its timetable findings in step as
// described above. Neither commits nor flushes. A project's rows lie in a run of ids that holds no other
// row, ascending in the result's order (readers take the order by id): a stored row whose content stays,
// with the rows around it, keeps its id and is not written; rows added between two others take ids
// between theirs. When the stored rows are not laid out so, or there is no room between two of them for
// what is added, the project's rows are replaced above every id of the table, spaced to leave room.
// Time stamps. The newest stamp of a project's rows is the time of its last regeneration, which readers
// show for every row of the project (newest_conflict_stamps): the rows written take this write's time
// with their content, rows stamped later than it (a clock set back) take it too, and when nothing is
// written the last row does; the rows that stayed keep theirs, so an edit does not rewrite the project.
// `stored`, when it carries stored_ids, is what the previous write of the project left (nothing written
// since): the rows are then not read back, and findings equal to its findings are not touched. Returns,
// with a project, the rows' ids and this write's time (the stored_ids and stored_at the next write may be
// handed), else neither; never a memo.
KeptConflicts write_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id,
                                        const TimetableConflictResult& result,
                                        const KeptConflicts& stored = {});
// The same with the rows and findings apart, as a memo holds them (a commit writes its memo's own).
// `diff`, with `stored`, says how `conflicts` and `findings` differ from the rows and findings `stored`
// left (update_conflict_memo's), so they are not compared again: only the rows it does not keep are.
KeptConflicts write_timetable_conflicts(Session& session, std::optional<std::int64_t> project_id,
                                        const std::vector<ConflictRow>& conflicts,
                                        const std::vector<TimetableConflictFinding>& findings,
                                        const KeptConflicts& stored = {},
                                        const ConflictMemoChange* diff = nullptr);

// Per project (its id, none for rows without one), the newest time stamp of `conflicts`' rows: the time of
// that project's last regeneration (see the writer's time stamps).
std::map<std::optional<std::int64_t>, DateTime> newest_conflict_stamps(
    const std::vector<TimetableConflict>& conflicts);

// The finding half of the writer, for every writer of timetable findings: brings the stored timetable
// findings whose check key begins with `check_key_prefix` (the project's, or those without context) in
// step with `wanted` (severity "Kritikus", field "schedule_target", the project's context). Neither
// commits nor flushes.
void write_timetable_findings(Session& session, std::optional<std::int64_t> project_id,
                              std::string_view check_key_prefix,
                              const std::vector<TimetableConflictFinding>& wanted);

}  // namespace dorvas
