#pragma once
// Schedule targets of a timetable project: the classes and groups that lessons are held for, made from
// the project's class and group master data, their links to the classes in whose view their lessons
// appear, and the group–class relationship the user settles.
//
// Targets made from master data follow their rows: a target per canonical name of each kind (so "5.A"
// and "5 A" are one class), its fields set from the last row of that name on every synchronisation, left
// inactive when no active row has its name any more, active again when one comes back. What the user set
// by hand on such a target, and the class links removed, are kept in its payload (hand_settings.h): the
// synchronisation carries them over the row's copy and lays the hand-set fields over the row's. Targets made
// elsewhere (by hand, from archives) are never touched by the synchronisation.
//
// These run on every load of the target page and before most regenerations, so they write only what
// changes: a target, assignment, card or placement whose values are already right keeps its row and its
// updated_at (the edit engine's state fingerprint reads the cards' and placements'), and a migration with
// nothing to change writes nothing.
//
// Project rule: an operation given a project works in that project, and so does every step it hands on;
// without one, in the current project (_workspace_id, project_scope.h), and with no project at all on
// the rows that belong to none (the migration then takes every assignment, card and placement of the
// school year). Refusals are TimetableError with the Hungarian message, thrown before anything changed;
// database failures pass to the caller, which rolls back. Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"

namespace dorvas {

// `sync_schedule_targets_from_master_data`: item type "class" or "group" syncs that kind, anything else
// (also none) both, classes first; ends with the link rebuild, which commits or flushes as asked.
void sync_schedule_targets_from_master_data(Session& session, std::optional<std::string_view> item_type,
                                            std::optional<std::int64_t> project_id,
                                            Commit commit = Commit::yes);

// `migrate_legacy_timetable_targets`: brings targets and the stored names of assignments, cards and
// placements into step; commits with Commit::yes, else flushes only when something changed.
void migrate_legacy_timetable_targets(Session& session, Commit commit = Commit::yes,
                                      std::optional<std::int64_t> project_id = std::nullopt);

// The refusal of a target edit whose parent is not an active class of the project (or is the target).
inline constexpr std::string_view PARENT_CLASS_NOT_FOUND_MESSAGE =
    "A kiválasztott szülő osztály nem található az aktív órarendben.";

// `update_schedule_target`: the user's edit of one target: parent class (none allowed), category (cleaned
// by clean_text; an empty text keeps the old one) and both flags. A technical target becomes a
// technical_group of category "technikai"; a technical_group made not technical is classified again by
// _group_category of its KRÉTA name and category. Commits, then runs the migration with commit. Returns
// false, changing nothing, for an id that names no target of the project; refuses a parent that is not an
// active class of the project with PARENT_CLASS_NOT_FOUND_MESSAGE before any change.
//
// For a target made from master data, the fields that the edit leaves different from what its master row
// gives are kept as hand-set in its payload (hand_settings.h) and laid over the row by every later
// synchronisation, until an edit sets them to the row's values again. Choosing a parent class clears an
// earlier removal of the link to it.
bool update_schedule_target(Session& session, std::int64_t target_id,
                            std::optional<std::int64_t> parent_class_id, std::string_view target_category,
                            bool is_technical, bool is_active,
                            std::optional<std::int64_t> project_id = std::nullopt);

// `group_class_relationship` of a target.
struct GroupClassRelationship {
  bool resolved = false;
  bool no_class = false;
  std::vector<std::int64_t> class_target_ids;  // ascending, distinct

  bool operator==(const GroupClassRelationship&) const = default;
};

// `group_class_relationship`: a class is resolved with no classes; a missing target unresolved; a group
// has no_class when its class_relationship_state is "none", its linked class ids, and is resolved when it
// has a link or no_class.
GroupClassRelationship group_class_relationship(Session& session, std::int64_t target_id,
                                                std::optional<std::int64_t> project_id = std::nullopt);

// The refusals of set_group_class_relationship.
inline constexpr std::string_view GROUP_NOT_FOUND_MESSAGE = "A csoport nem található az aktív órarendben.";
inline constexpr std::string_view CLASSES_AND_NO_CLASS_MESSAGE =
    "A kapcsolódó osztályok és a „Nem kapcsolódik osztályhoz” nem választhatók együtt.";
inline constexpr std::string_view NO_CHOICE_MESSAGE =
    "Válasszon legalább egy osztályt, vagy jelölje a csoportot osztály nélkülinek.";
inline constexpr std::string_view CLASS_NOT_IN_PROJECT_MESSAGE =
    "A kiválasztott osztályok egyike nem az aktív órarendhez tartozik.";

// `set_group_class_relationship`: settles a group's classes by the user's choice; returns the
// relationship afterwards. Ids of 0 or below are dropped, duplicates merged, the rest taken ascending.
// Refuses, before any change, a target that is missing, of another project or a class
// (GROUP_NOT_FOUND_MESSAGE), classes together with no class, neither, and a class that is not an active
// class target of the project. Then every link of the group goes, hand-made ones too. No class: the
// payload's state becomes "none" and the parent is cleared. Classes: the state is removed, one hand-made,
// confirmed link per class is made, the lowest id primary and the parent. With `save_to_master`, the
// group's master row keeps the same state and the chosen classes' KRÉTA names under linked_class_names,
// so the choice survives the next synchronisation. Commits with Commit::yes.
GroupClassRelationship set_group_class_relationship(Session& session, std::int64_t target_id,
                                                    std::vector<std::int64_t> class_target_ids, bool no_class,
                                                    bool save_to_master = true, Commit commit = Commit::yes,
                                                    std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
