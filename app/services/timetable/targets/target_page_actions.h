#pragma once
// The actions of the target page: editing a target, its class links and a suggested parallel block. Each
// does its work through the function that owns it (schedule_targets.h, class_links.h, parallel_blocks.h)
// and then leaves what happened as the project's last message (set_timetable_last_message, committed),
// which the target page shows; a refusal's message is written after its rollback, so it survives it. The
// status says which message that was, so the caller never reads the text.
//
// Threads: like the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"

namespace dorvas {

namespace target_page_messages {
inline constexpr std::string_view TARGET_UPDATED = "Órarendi cél frissítve.";
inline constexpr std::string_view TARGET_NOT_FOUND = "Az órarendi cél nem található az aktív órarendben.";
inline constexpr std::string_view LINK_ADDED = "Osztálykapcsolat hozzáadva.";
inline constexpr std::string_view LINK_NOT_MADE = "Az osztálykapcsolat nem hozható létre.";
inline constexpr std::string_view LINK_CONFIRMED = "Osztálykapcsolat jóváhagyva.";
inline constexpr std::string_view LINK_REMOVED = "Osztálykapcsolat eltávolítva.";
// Followed by the block's name.
inline constexpr std::string_view BLOCK_CREATED = "Párhuzamos blokk létrehozva: ";
inline constexpr std::string_view BLOCK_TOO_FEW =
    "A párhuzamos blokkhoz legalább két órarendi cél szükséges.";
}  // namespace target_page_messages

enum class TargetPageStatus {
  target_updated,
  target_not_found,  // the id names no target of the project (nothing changed)
  target_refused,    // the edit was refused (the refusal's text is the message); rolled back
  link_added,
  link_not_made,  // a target is not in the project, or the second is not a class (nothing changed)
  link_confirmed,
  link_removed,
  block_created,
  block_too_few,  // no name, or fewer than two targets (nothing changed)
  block_refused,  // the block's save refused (the refusal's text is the message); rolled back
};

struct TargetPageOutcome {
  TargetPageStatus status = TargetPageStatus::target_updated;
  std::string message;  // the last message written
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
TargetPageOutcome edit_target_on_page(Session& session, const TargetEdit& edit);

// add_manual_class_link: link_added, or link_not_made.
TargetPageOutcome link_target_to_class_on_page(Session& session, std::int64_t target_id,
                                               std::int64_t class_target_id);
// confirm_class_link and remove_class_link; an id that names no link of the project changes nothing and is
// told as done, as the page has nothing else to say about it.
TargetPageOutcome confirm_class_link_on_page(Session& session, std::int64_t link_id);
TargetPageOutcome remove_class_link_on_page(Session& session, std::int64_t link_id);

// create_parallel_block_from_targets: block_created, block_too_few, or block_refused.
TargetPageOutcome create_suggested_block_on_page(Session& session, std::string_view name,
                                                 std::string_view block_type,
                                                 const std::vector<std::int64_t>& target_ids);

}  // namespace dorvas
