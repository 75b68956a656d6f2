#pragma once
// Saving and deleting a parallel block from the master-data page: the block's own work (parallel_blocks.h)
// and then the regeneration of the current project's conflicts, since a block changes which lessons may
// share a period. The outcome carries the text the page shows, so the caller only picks its answer.
//
// Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

namespace parallel_block_change_messages {
// Followed by the block's name and a full stop.
inline constexpr std::string_view SAVED = "Párhuzamos csoport mentve: ";
inline constexpr std::string_view SAVE_FAILED = "A párhuzamos csoport mentése nem sikerült.";
}  // namespace parallel_block_change_messages

enum class ParallelBlockSaveStatus {
  saved,    // the block is saved and the conflicts regenerated, both committed
  refused,  // save_parallel_block refused (`message`: its text); rolled back
  failed,   // the save or the regeneration failed (`message`: SAVE_FAILED, the failure logged); rolled back
};

struct ParallelBlockSave {
  ParallelBlockSaveStatus status = ParallelBlockSaveStatus::failed;
  std::optional<ParallelBlock> block;  // set when saved
  std::string message;
};

// `save_parallel_block_with_conflicts`: save_parallel_block with the type "manual", then
// regenerate_timetable_conflicts of the current project. WorkspaceAccessError passes on.
ParallelBlockSave save_parallel_block_with_conflicts(Session& session, std::string_view name,
                                                     std::vector<std::int64_t> target_ids,
                                                     std::optional<std::int64_t> block_id);

enum class ParallelBlockDeletion {
  deleted,    // the block is gone and the conflicts regenerated, both committed
  not_found,  // no such block in the current project; nothing changed
};

// `delete_parallel_block_with_conflicts`: delete_parallel_block, then (only when it deleted) the
// regeneration.
ParallelBlockDeletion delete_parallel_block_with_conflicts(Session& session, std::int64_t block_id);

}  // namespace dorvas
