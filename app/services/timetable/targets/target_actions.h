#pragma once
// The user's actions on a project's targets: editing a target, its class links and a suggested parallel
// block. Each does its work through the function that owns it (schedule_targets.h, class_links.h,
// parallel_blocks.h) and answers what happened as a status; a refusal is rolled back before it returns,
// with its own text in the outcome. What the user is told is the web layer's (timetable_messages.h), which
// stores it as the project's last message right after the action, so that message survives a rollback.
//
// Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

enum class TargetActionStatus {
  target_updated,
  target_not_found,  // the id names no target of the project (nothing changed)
  target_refused,    // the edit was refused (`refusal` says why); rolled back
  link_added,
  link_not_made,  // a target is not in the project, or the second is not a class (nothing changed)
  link_confirmed,
  link_removed,
  block_created,  // `block_name` is the saved block's
  block_too_few,  // no name, or fewer than two targets (nothing changed)
  block_refused,  // the block's save refused (`refusal` says why); rolled back
};

struct TargetActionOutcome {
  TargetActionStatus status = TargetActionStatus::target_updated;
  std::string refusal;     // the refusal's own text
  std::string block_name;  // the name of the block created
};

// The user's edit of one target as sent (update_schedule_target): target_updated, target_not_found, or
// target_refused.
struct TargetEdit {
  std::int64_t target_id = 0;
  std::optional<std::int64_t> parent_class_id;
  std::string category;
  bool technical = false;
  bool active = false;
};
TargetActionOutcome edit_target(Session& session, const TargetEdit& edit);

// add_manual_class_link: link_added, or link_not_made.
TargetActionOutcome link_target_to_class(Session& session, std::int64_t target_id,
                                         std::int64_t class_target_id);
// confirm_class_link and remove_class_link; an id that names no link of the project changes nothing and is
// answered as done, as there is nothing else to say about it.
TargetActionOutcome confirm_target_class_link(Session& session, std::int64_t link_id);
TargetActionOutcome remove_target_class_link(Session& session, std::int64_t link_id);

// create_parallel_block_from_targets: block_created, block_too_few, or block_refused.
TargetActionOutcome create_block_from_targets(Session& session, std::string_view name,
                                              std::string_view block_type,
                                              const std::vector<std::int64_t>& target_ids);

}  // namespace dorvas
