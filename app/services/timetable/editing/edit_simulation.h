#pragma once
// What an edit would do, worked out in memory: the state fingerprint of the rows a command touches, the
// description of the change, and the simulation that applies the command's change set to the project
// snapshot, computes the project's conflicts with the regeneration's own pure computation and reports
// the conflicts the change newly brings as confirmable warnings.
//
// Nothing here writes: no savepoint, no row, no finding. The conflict rows of a simulation are exactly
// those a real regeneration after the change would write (same rows, order, texts and keys; no target
// migration, as the engine never migrates), so a commit can write them as they are. The present warning
// keys come from the stored conflict rows (one query), as a page would have shown them.
//
// The snapshot a simulation is given is changed while it runs and put back before it returns (also when
// it throws), so several previews of one request can share one load. Threads: like the session.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/session.h"
#include "app/services/timetable/conflicts/conflict_snapshot.h"
#include "app/services/timetable/editing/edit_command.h"
#include "app/services/timetable/editing/edit_engine.h"

namespace dorvas {

// The stored conflict types an edit may introduce as warnings the user can confirm.
inline constexpr std::array<std::string_view, 7> IGNORABLE_CONFLICT_TYPES = {
    "class_conflict",
    "group_conflict",
    "room_collision",
    "target_collision",
    "student_collision",
    "teacher_collision",
    "class_view_possible_student_overlap"};

// `_state_fingerprint`: the digest of the project's status, the cards the command names and every
// placement of every touched slot (slots sorted by day text by code point, then period), read from
// `snapshot`. Equal fingerprints mean nothing the command depends on changed.
std::string _state_fingerprint(const TimetableConflictSnapshot& snapshot, const PreparedCommand& prepared);

// The digest of the fingerprint's rows of one slot's placements, worked out from the rows.
std::string slot_state_digest(const TimetableConflictSnapshot& snapshot, std::string_view day,
                              std::int64_t period);
// The same, kept with the snapshot's slot index (SlotIndex::digests) from its first use until a change
// of the slot drops it; worked out each time while the snapshot has no index that agrees with its rows.
std::string kept_slot_state_digest(const TimetableConflictSnapshot& snapshot, std::string_view day,
                                   std::int64_t period);

// `_describe` of a non-swap command: {source, target, changes}, computed before anything changes.
struct EditDescription {
  PlacementState source;
  PlacementState target;
  std::vector<FieldChange> changes;
};
EditDescription _describe(const TimetableConflictSnapshot& snapshot, const PreparedCommand& prepared);

// The lesson states of a swap.
PlacementState _placement_state(const TimetableLessonCard& card, const TimetablePlacement& placement);
PlacementState _unplaced_card_state(const PreparedCommand& prepared);

// `_related_placement_ids`: from a JSON key its `placement_ids` (digits only, distinct, ascending); for
// the three collision types the last two parts of a pipe key; anything else none.
std::vector<std::int64_t> _related_placement_ids(std::string_view conflict_type,
                                                 const std::optional<std::string>& related_key);

// A candidate row's key: its type with its related key, or with its description when the key is empty.
std::string candidate_key(const ConflictRow& row);

// The candidate rows of `card_id` (at `placement_id` when given) among `rows`, in their order.
std::vector<const ConflictRow*> candidate_rows(const std::vector<ConflictRow>& rows, std::int64_t card_id,
                                               std::optional<std::int64_t> placement_id);

// `_candidate_conflicts`: the warnings of the card's candidate rows without repeats (of a row's key, or
// of a warning's text) and without the `excluded` keys, coded by the card's target type
// (`target_is_class`), sorted by code, then message.
std::vector<CommandMessage> _candidate_conflicts(const std::vector<ConflictRow>& rows, std::int64_t card_id,
                                                 std::optional<std::int64_t> placement_id,
                                                 bool target_is_class, const std::set<std::string>& excluded);

// The stored conflict rows of the project that may become warnings of `card_ids` (ignorable types), in
// id order: one query.
std::vector<ConflictRow> stored_candidate_rows(Session& session, std::int64_t project_id,
                                               const std::vector<std::int64_t>& card_ids);

// How much of the project's conflicts a simulation computes. `whole_project` gives `conflicts`, the rows
// a commit writes; `warnings_only` compares only the lessons of the cards the command involves with the
// others of their slots (every row a warning can come from, see compute_card_collisions) and leaves
// `conflicts` empty, which is all a preview shows. Both give the same result.
enum class SimulationScope { whole_project, warnings_only };

struct SimulationOutcome {
  // status, intent, source, target, changes, warnings, the project and card ids, the command's placement
  // (the swap placement for a place-swap) and the affected pairs; no token, not committed.
  TimetableEditResult result;
  // The change set against the snapshot as it was, and the placement the command ends on.
  AppliedCommand applied;
  // The project's conflicts after the change; none for an unplace, which is not regenerated, and none
  // for SimulationScope::warnings_only.
  std::optional<TimetableConflictResult> conflicts;
};

// `_simulate` (every intent but swap and place_swap) and `_simulate_swap`; `now` stamps the change set.
SimulationOutcome _simulate(Session& session, TimetableConflictSnapshot& snapshot,
                            const PreparedCommand& prepared, const DateTime& now,
                            SimulationScope scope = SimulationScope::whole_project);
SimulationOutcome _simulate_swap(Session& session, TimetableConflictSnapshot& snapshot,
                                 const PreparedCommand& prepared, const DateTime& now,
                                 SimulationScope scope = SimulationScope::whole_project);
// The one of the two the intent needs.
SimulationOutcome simulate_command(Session& session, TimetableConflictSnapshot& snapshot,
                                   const PreparedCommand& prepared, const DateTime& now,
                                   SimulationScope scope = SimulationScope::whole_project);

}  // namespace dorvas
