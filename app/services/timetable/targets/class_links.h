#pragma once
// Class links of a timetable project (`schedule_target_class_links`): which classes' views show the
// lessons of a target. Every active class is linked to itself; a group is linked automatically to its
// parent class, to the classes its name marks ("9.A angol", "9.A/B", "9.ABC"), to the class its KRÉTA row
// names, or to every class of the grades it names; the user may add, confirm and remove links.
//
// A link whose relation_type is "manually_added" is hand-made: the rebuild never changes or deletes it,
// and a group that has one gets no automatic link. Neither does a group whose payload's
// class_relationship_state is "none" or "manual".
//
// The rebuild writes only what changes: a link it derives again keeps its row (and its updated_at) when
// its values are already right, and a confirmed automatic link that it derives again stays confirmed, so
// a confirmation outlasts the page load that follows it. An automatic link it no longer derives goes.
// A link the user removed from a group is remembered in the group's payload (removed_class_links,
// hand_settings.h): the rebuild makes no link to that class, nor one of its weaker rules in its stead,
// until the user links the group to the class again by hand.
//
// Each call works in the project given, else the current one; without a project, on the rows that belong
// to none. Database failures pass to the caller, which rolls back. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "app/db/commit.h"
#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/targets/target_scope.h"

namespace dorvas {

namespace link_relations {
inline constexpr std::string_view DIRECT_CLASS = "direct_class";
inline constexpr std::string_view DIRECT_GROUP_PARENT = "direct_group_parent";
inline constexpr std::string_view INFERRED_FROM_NAME = "inferred_from_name";
inline constexpr std::string_view INFERRED_FROM_GRADE = "inferred_from_grade";
inline constexpr std::string_view MANUALLY_ADDED = "manually_added";
}  // namespace link_relations

// `rebuild_schedule_target_class_links`: recomputes the project's automatic links; a target keeps one
// primary link, so one whose hand-made link is primary gets no other. Commits with Commit::yes, else
// leaves the commit to the caller.
void rebuild_schedule_target_class_links(Session& session, Commit commit = Commit::yes,
                                         std::optional<std::int64_t> project_id = std::nullopt);

// `class_links_for_target`: the links of one target (in id order; callers rely on none); empty for a
// missing id.
std::vector<ScheduleTargetClassLink> class_links_for_target(
    Session& session, std::int64_t target_id, std::optional<std::int64_t> project_id = std::nullopt);

// `class_links_by_target`: target id -> its links, over every link of the project.
std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> class_links_by_target(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);
// The same in a scope resolved already.
std::map<std::int64_t, std::vector<ScheduleTargetClassLink>> class_links_by_target(
    Session& session, const target_scope::Scope& scope);

// `class_visible_target_ids`: the ids (ascending) of every target linked to the class, the class itself
// included through its own link: the targets whose lessons its view shows. Empty when the class target is
// not in the project.
std::vector<std::int64_t> class_visible_target_ids(Session& session, std::int64_t class_target_id,
                                                   std::optional<std::int64_t> project_id = std::nullopt);

// `add_manual_class_link`: makes the pair's link hand-made (a new one, or the automatic one turned:
// "manually_added", high, source "user", confirmed, not primary); an existing hand-made link stays as it
// is. An earlier removal of the pair's link is forgotten. Returns the link, or nothing (and changes nothing)
// when either target is not in the project or the second is not a class. Commits with Commit::yes.
std::optional<ScheduleTargetClassLink> add_manual_class_link(
    Session& session, std::int64_t target_id, std::int64_t class_target_id, Commit commit = Commit::yes,
    std::optional<std::int64_t> project_id = std::nullopt);

// `confirm_class_link`: the link becomes confirmed, a "low" confidence "medium"; commits. Returns false
// (and does nothing) for an id that names no link of the project.
bool confirm_class_link(Session& session, std::int64_t link_id,
                        std::optional<std::int64_t> project_id = std::nullopt);

// `remove_class_link`: deletes the link; a group (not a class's link to itself) remembers the removal so
// that the rebuild leaves it out. Commits. Returns false (and does nothing) for an id that names
// no link of the project.
bool remove_class_link(Session& session, std::int64_t link_id,
                       std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
