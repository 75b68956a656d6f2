/*
 * Runs a change of a parallel block and then rebuilds the conflicts that depend on it, handing the
 * page one outcome for both steps. The block's change comes first, since the regeneration has to
 * see it. Saving runs inside unless_timetable_failure, whose second callback turns a
 * TimetableFailure into a status and text; deletion has no such wrapper, so a failure there
 * reaches the caller.
 */
#include "app/services/timetable/conflicts/parallel_block_changes.h"

#include <utility>

#include "app/core/logging.h"
#include "app/services/timetable/conflicts/conflict_regeneration.h"
#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/vocabulary/timetable_error.h"

namespace dorvas {

ParallelBlockSave save_parallel_block_with_conflicts(Session& session, std::string_view name,
                                                     std::vector<std::int64_t> target_ids,
                                                     std::optional<std::int64_t> block_id) {
  return unless_timetable_failure(
      [&] {
        ParallelBlock block =
            save_parallel_block(session, name, std::move(target_ids), block_id, MANUAL_BLOCK_TYPE);
        regenerate_timetable_conflicts(session);
        // Built before the return moves the block away, because it reads the block's name.
        std::string message = std::string(parallel_block_change_messages::SAVED) + block.name + ".";
        return ParallelBlockSave{ParallelBlockSaveStatus::saved, std::move(block), std::move(message)};
      },
      [&](TimetableFailure failure) {
        if (failure.kind == TimetableFailureKind::refused) {
          session.rollback();
          return ParallelBlockSave{ParallelBlockSaveStatus::refused, std::nullopt,
                                   std::move(failure.message)};
        }
        // A refusal's text goes to the page, while this failure's text goes to the log and the
        // page gets a fixed sentence.
        session.close();
        module_logger("timetable")->error("a parallel block could not be saved: {}", failure.message);
        return ParallelBlockSave{ParallelBlockSaveStatus::failed, std::nullopt,
                                 std::string(parallel_block_change_messages::SAVE_FAILED)};
      });
}

ParallelBlockDeletion delete_parallel_block_with_conflicts(Session& session, std::int64_t block_id) {
  if (!delete_parallel_block(session, block_id)) return ParallelBlockDeletion::not_found;
  regenerate_timetable_conflicts(session);
  return ParallelBlockDeletion::deleted;
}

}  // namespace dorvas
