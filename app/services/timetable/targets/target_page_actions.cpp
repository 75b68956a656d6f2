/*
 * Runs the target page's edits and turns each result into a status with a stored message. Every
 * public function makes one service call and hands the outcome to tell_target_page. Failure
 * arrives in two ways: a false or empty result has its own fixed text and needs no rollback here,
 * while a TimetableError, caught for the edit and the block creation, is rolled back and its own
 * text becomes the message.
 */
#include "app/services/timetable/targets/target_page_actions.h"

#include <utility>

#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/schedule_targets.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {
namespace {

// Done is told in green; a refusal or a change that could not be made as a warning.
TargetPageOutcome tell_target_page(Session& session, TargetPageStatus status, std::string message) {
  // Success is listed by name, so a status added to the enum is told as a warning until it is
  // named here as well.
  const bool done = status == TargetPageStatus::target_updated || status == TargetPageStatus::link_added ||
                    status == TargetPageStatus::link_confirmed || status == TargetPageStatus::link_removed ||
                    status == TargetPageStatus::block_created;
  // The text has to be stored before the return moves it into the outcome, as a moved-from string
  // has no dependable content.
  set_timetable_last_message(session, message, done ? MessageTone::success : MessageTone::warning);
  return {status, std::move(message)};
}

}  // namespace

TargetPageOutcome edit_target_on_page(Session& session, const TargetEdit& edit) {
  bool found = false;
  try {
    found = update_schedule_target(session, edit.target_id, edit.parent_class_id, edit.category,
                                   edit.technical, edit.active);
  } catch (const TimetableError& refusal) {
    // The rollback comes first because storing the message commits: in the other order, whatever
    // the refused edit had already written could be committed along with it. Other exception types
    // pass through to the caller with no message stored.
    session.rollback();
    return tell_target_page(session, TargetPageStatus::target_refused, refusal.what());
  }
  if (!found)
    return tell_target_page(session, TargetPageStatus::target_not_found,
                            std::string(target_page_messages::TARGET_NOT_FOUND));
  return tell_target_page(session, TargetPageStatus::target_updated,
                          std::string(target_page_messages::TARGET_UPDATED));
}

TargetPageOutcome link_target_to_class_on_page(Session& session, std::int64_t target_id,
                                               std::int64_t class_target_id) {
  if (add_manual_class_link(session, target_id, class_target_id))
    return tell_target_page(session, TargetPageStatus::link_added,
                            std::string(target_page_messages::LINK_ADDED));
  return tell_target_page(session, TargetPageStatus::link_not_made,
                          std::string(target_page_messages::LINK_NOT_MADE));
}

TargetPageOutcome confirm_class_link_on_page(Session& session, std::int64_t link_id) {
  confirm_class_link(session, link_id);
  return tell_target_page(session, TargetPageStatus::link_confirmed,
                          std::string(target_page_messages::LINK_CONFIRMED));
}

TargetPageOutcome remove_class_link_on_page(Session& session, std::int64_t link_id) {
  remove_class_link(session, link_id);
  return tell_target_page(session, TargetPageStatus::link_removed,
                          std::string(target_page_messages::LINK_REMOVED));
}

TargetPageOutcome create_suggested_block_on_page(Session& session, std::string_view name,
                                                 std::string_view block_type,
                                                 const std::vector<std::int64_t>& target_ids) {
  std::optional<ParallelBlock> block;
  try {
    block = create_parallel_block_from_targets(session, name, block_type, target_ids);
  } catch (const TimetableError& refusal) {
    session.rollback();
    return tell_target_page(session, TargetPageStatus::block_refused, refusal.what());
  }
  // An empty result is not a refusal, so nothing is rolled back; the test also guards the read of
  // block->name below.
  if (!block)
    return tell_target_page(session, TargetPageStatus::block_too_few,
                            std::string(target_page_messages::BLOCK_TOO_FEW));
  // The name comes from the returned block, not from the argument, so the message shows the name
  // the service gave back.
  return tell_target_page(session, TargetPageStatus::block_created,
                          std::string(target_page_messages::BLOCK_CREATED) + block->name);
}

}  // namespace dorvas
