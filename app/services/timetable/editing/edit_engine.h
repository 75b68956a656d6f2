#pragma once
// The timetable edit engine's validation and application over one project snapshot.
//
// `_prepare` resolves a command against the active project and the snapshot of that project
// (load_timetable_conflict_snapshot, which also holds the project's teacher and room rows): the first
// failed check raises CommandBlocked with its code and Hungarian message; otherwise every row the command
// touches is copied into the prepared command with its slot, room, week type and validity normalised.
// `_apply` turns a prepared command into a change set: the only writer. The same change set is applied
// to the snapshot in memory (a preview, which writes nothing) and to the database (a commit), and both
// end in the same rows, new ids and update times included, because the change set carries them.
//
// Reads: `_prepare` reads the active project, the school-year guard and a few settings (a fixed number
// of queries, none per row); `_apply` reads the next placement id for a place. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/models/registry_rows.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/conflicts/conflict_compute.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/editing/edit_command.h"

namespace dorvas {

// A command resolved against the snapshot (rows are copies as they were read).
struct PreparedCommand {
  TimetableEditCommand command;
  TimetableWorkspace project;
  TimetableLessonCard card;
  std::optional<TimetablePlacement> placement;
  std::optional<TimetableLessonCard> swap_card;
  std::optional<TimetablePlacement> swap_placement;
  std::vector<TimetablePlacement> placements;  // the card's, ascending id
  std::vector<TimetableLessonCard> parallel_cards;
  std::vector<TimetablePlacement> parallel_placements;
  std::vector<TimetableLessonCard> room_cards;
  std::vector<TimetablePlacement> room_placements;
  std::optional<ScheduleTarget> target;
  std::optional<ProjectMasterRow> teacher;
  std::optional<std::string> day;
  std::optional<std::int64_t> period;
  std::optional<std::string> room_name;
  std::string week_type;
  std::string validity_start;  // "YYYY.MM.DD"
  std::string validity_end;
};

// Validates `command`; throws CommandBlocked for the first check that fails. `snapshot` must be the
// active project's (a snapshot of another project counts as a stale active project).
PreparedCommand _prepare(Session& session, const TimetableConflictSnapshot& snapshot,
                         const TimetableEditCommand& command);

// A move (also a day or time change) that would leave its placement as it is: the same day, period,
// room, week type and validity. Throws CommandBlocked "move_unchanged", so that such a command neither
// writes nor adds a step to the history; the service asks it of every preview and commit after _prepare.
void _refuse_unchanged_move(const PreparedCommand& prepared);

// The per-project setting read as an integer (not an integer: the default), clamped to the bounds.
int _period_setting(Session& session, std::int64_t project_id, std::string_view key, int default_value,
                    int minimum, int maximum);

// The companions a place of `source` takes along (the card must have a parallel block); throws
// CommandBlocked. A non-empty `requested` is an exact choice, even when it holds only the card's own id.
std::vector<TimetableLessonCard> _parallel_place_companions(const TimetableConflictSnapshot& snapshot,
                                                            const TimetableLessonCard& source,
                                                            std::string_view week_type,
                                                            const std::vector<std::int64_t>& requested);
bool _parallel_profile_matches(const TimetableLessonCard& source, const TimetableLessonCard& candidate,
                               std::string_view week_type);

// Every row a command writes, whole and as it is to be stored (updated_at the command's one time).
struct EditChangeSet {
  std::vector<TimetablePlacement> placement_inserts;  // with the ids SQLite will give them
  std::vector<TimetablePlacement> placement_updates;
  std::vector<std::int64_t> placement_deletes;
  std::vector<TimetableLessonCard> card_updates;
};

struct AppliedCommand {
  EditChangeSet changes;
  std::optional<std::int64_t> placement_id;  // the placement the command ends on
};

// The row changes of the prepared command against `snapshot` (unchanged); `now` stamps every written
// row. Reads the next placement id for a place, nothing else.
AppliedCommand _apply(Session& session, const TimetableConflictSnapshot& snapshot,
                      const PreparedCommand& prepared, const DateTime& now);

// The change set applied to the snapshot in memory (id order kept). Drops the snapshot's kept conflicts,
// which no longer go with its rows.
void apply_changes(TimetableConflictSnapshot& snapshot, const EditChangeSet& changes);

// What the change set changes of `before` (the snapshot it is about to be applied to), for the
// incremental conflict computation.
ConflictChange conflict_change(const TimetableConflictSnapshot& before, const EditChangeSet& changes);
// The change set written through the scoped builder. Neither flushes nor commits.
void write_changes(Session& session, const EditChangeSet& changes);

// The (card, placement) pairs the command affected, read from the snapshot after the changes.
std::vector<AffectedPlacement> _affected_placement_rows(const TimetableConflictSnapshot& after,
                                                        const PreparedCommand& prepared,
                                                        std::optional<std::int64_t> placement_id);

// The placement a committed result points to within its project, or nullopt.
std::optional<TimetablePlacement> committed_placement(Session& session, const TimetableEditResult& result);

}  // namespace dorvas
