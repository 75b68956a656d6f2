#pragma once
// Parallel blocks of the current timetable project: named sets of groups taught at the same time. A
// block's members are at least two distinct active, non-technical group targets of the project; a target
// belongs to at most one block of the project. Lesson cards carry the block of their target
// (`parallel_block_id`): a save puts it on member cards that lack it and clears it on cards of leaving
// members that carry it, so no other card's `updated_at` moves.
//
// Every operation works in the current project (_workspace_id, project_scope.h). Refusals are
// TimetableError with the Hungarian message, thrown before anything is written. Threads: like the
// session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

namespace parallel_block_messages {
inline constexpr std::string_view NAME_REQUIRED = "A párhuzamos csoport nevének megadása kötelező.";
inline constexpr std::string_view TOO_FEW_TARGETS =
    "Egy párhuzamos blokkhoz legalább két csoportot válassz ki.";
inline constexpr std::string_view TARGET_NOT_FOUND =
    "A kiválasztott csoportok egyike nem található ebben az órarendben.";
inline constexpr std::string_view BLOCK_NOT_FOUND = "A párhuzamos blokk nem található.";
inline constexpr std::string_view NAME_TAKEN = "Már létezik ilyen nevű párhuzamos blokk.";
// Followed by the other blocks' names in Hungarian order, joined by ", ", and a full stop.
inline constexpr std::string_view TARGET_IN_OTHER_BLOCK =
    "A kiválasztott csoport már másik párhuzamos blokkhoz tartozik: ";
}  // namespace parallel_block_messages

inline constexpr std::string_view MANUAL_BLOCK_TYPE = "manual";

// `save_parallel_block`: creates the block (no `block_id`) or updates that one with the cleaned name,
// the chosen targets (ids of 0 or below dropped, duplicates merged, ascending) and the cleaned type
// (else the block's old type, else "manual"); makes it active. Refuses, in this order, an empty name,
// fewer than two targets, a target that is not an active non-technical group of the project, a block
// that is not the project's, a name another active block has (canonical form), and targets of another
// block of the project (active or not). Commits; returns the saved block.
ParallelBlock save_parallel_block(Session& session, std::string_view name,
                                  std::vector<std::int64_t> target_ids,
                                  std::optional<std::int64_t> block_id = std::nullopt,
                                  std::optional<std::string_view> block_type = std::nullopt);

// `delete_parallel_block`: clears the block on the project's cards, deletes its items and itself;
// commits. false, changing nothing, when the block is not the project's.
bool delete_parallel_block(Session& session, std::int64_t block_id);

// `create_parallel_block_from_targets`: saves a suggested block into the first block of the project
// (active or not) whose name has the same canonical form, else into a new one. std::nullopt, changing
// nothing, when the cleaned name is empty or fewer than two distinct positive ids are given. Refusals of
// the save pass on.
std::optional<ParallelBlock> create_parallel_block_from_targets(Session& session, std::string_view name,
                                                                std::string_view block_type,
                                                                const std::vector<std::int64_t>& target_ids);

// A suggested block: members in target display order.
struct BlockSuggestion {
  std::string name;
  std::string block_type;  // "language_split" or "pe_split"
  std::vector<ScheduleTarget> targets;
};

// `_parallel_block_suggestions`: per class (display order), its linked language groups ("<class>
// idegen nyelv", language_split) and then its PE groups ("<class> testnevelés bontás", pe_split) when
// there are at least two, unless a block of the project (active or not) has that name in canonical form.
std::vector<BlockSuggestion> _parallel_block_suggestions(Session& session);

// The same from rows already read: the project's active non-technical targets, its links and blocks.
std::vector<BlockSuggestion> parallel_block_suggestions_of(const std::vector<ScheduleTarget>& targets,
                                                           const std::vector<ScheduleTargetClassLink>& links,
                                                           const std::vector<ParallelBlock>& blocks);

// The block editor's rows (`parallel_block_management_overview`).
struct BlockEditorBlock {
  ParallelBlock block;
  std::vector<std::int64_t> target_ids;  // eligible members, distinct, Hungarian order of KRÉTA name
  std::vector<ScheduleTarget> targets;   // the same targets
};
struct BlockEditorTarget {
  ScheduleTarget target;
  std::optional<std::int64_t> assigned_block_id;
  std::string assigned_block_name;  // "" without a block
};
struct ParallelBlockManagementOverview {
  std::vector<BlockEditorBlock> blocks;    // active blocks, Hungarian order of name
  std::vector<BlockEditorTarget> targets;  // eligible groups, Hungarian order of KRÉTA name
};

// Eligible groups are the project's active, non-technical targets of a group type; a target with items
// in several active blocks is shown in the one read last. Four queries.
ParallelBlockManagementOverview parallel_block_management_overview(Session& session);

}  // namespace dorvas
