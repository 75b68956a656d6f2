/*
 * Runs each user action on a target through the function that owns the work and turns the result
 * into a TargetActionOutcome. Two actions can be refused: there the TimetableError is caught, the
 * session is rolled back and the error's text goes into the outcome. The three link actions have
 * no catch, so an exception thrown by their work passes on to the caller.
 */
#include "app/services/timetable/targets/target_actions.h"

#include <utility>

#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

// Rolls back before answering, so what the refused work had already done in the session is undone.
// The text is copied into the outcome, because the exception ends with the caller's catch block.
TargetActionOutcome refused(Session& session, TargetActionStatus status, const TimetableError& refusal) {
  session.rollback();
  return {status, refusal.what(), {}};
}

}  // namespace

TargetActionOutcome edit_target(Session& session, const TargetEdit& edit) {
  bool found = false;
  try {
    found = update_schedule_target(session, edit.target_id, edit.parent_class_id, edit.category,
                                   edit.technical, edit.active);
  } catch (const TimetableError& refusal) {
    return refused(session, TargetActionStatus::target_refused, refusal);
  }
  return {found ? TargetActionStatus::target_updated : TargetActionStatus::target_not_found, {}, {}};
}

TargetActionOutcome link_target_to_class(Session& session, std::int64_t target_id,
                                         std::int64_t class_target_id) {
  const bool made = add_manual_class_link(session, target_id, class_target_id).has_value();
  return {made ? TargetActionStatus::link_added : TargetActionStatus::link_not_made, {}, {}};
}

TargetActionOutcome confirm_target_class_link(Session& session, std::int64_t link_id) {
  confirm_class_link(session, link_id);
  return {TargetActionStatus::link_confirmed, {}, {}};
}

TargetActionOutcome remove_target_class_link(Session& session, std::int64_t link_id) {
  remove_class_link(session, link_id);
  return {TargetActionStatus::link_removed, {}, {}};
}

TargetActionOutcome create_block_from_targets(Session& session, std::string_view name,
                                              std::string_view block_type,
                                              const std::vector<std::int64_t>& target_ids) {
  std::optional<ParallelBlock> block;
  try {
    block = create_parallel_block_from_targets(session, name, block_type, target_ids);
  } catch (const TimetableError& refusal) {
    return refused(session, TargetActionStatus::block_refused, refusal);
  }
  // An empty result is an answer and not a refusal, so nothing is rolled back; it has to be tested
  // before block->name is read.
  if (!block) return {TargetActionStatus::block_too_few, {}, {}};
  return {TargetActionStatus::block_created, {}, block->name};
}

}  // namespace dorvas
