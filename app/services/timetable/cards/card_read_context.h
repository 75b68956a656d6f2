#pragma once
// What the card helpers read of a project to describe lesson cards — the project itself, its targets,
// class links, parallel block members and default validity — read once, on first use, and shared by
// every card asked about. A builder that describes several cards at once (an editor answer, a panel)
// makes one context and hands it to each helper (unplaced_card_bundle_keys, overview_unplaced_compatibility,
// linked_class_names), so that no helper reads a whole table again for each card.
//
// A context made `for_cards` reads only what those cards need, by id (a whole table read for a few cards
// costs more than the rest of their description): the cards' targets and the classes linked to them,
// those targets' links and the items of the cards' blocks. Ask it about those cards only; to any other
// card it answers as if its target had no row and no links.
//
// The project is resolved at the first read (the given one, else the current one: _workspace_id, which
// may bind and store the active project). Each table is read as it stands at its first use and kept:
// make a context per answer, after the writes it must see. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/targets/target_scope.h"

namespace dorvas {

class CardReadContext {
 public:
  explicit CardReadContext(Session& session, std::optional<std::int64_t> project_id = std::nullopt);
  static CardReadContext for_cards(Session& session, std::span<const TimetableLessonCard> cards,
                                   std::optional<std::int64_t> project_id = std::nullopt);

  CardReadContext(CardReadContext&&) = default;
  CardReadContext(const CardReadContext&) = delete;
  CardReadContext& operator=(const CardReadContext&) = delete;

  Session& session() { return session_; }
  // The project worked in (none: the rows of no project).
  const target_scope::Scope& scope();
  std::optional<std::int64_t> project() { return scope().project; }

  // Every target of the project (for_cards: those it needs), by id.
  const std::unordered_map<std::int64_t, ScheduleTarget>& targets();
  // Target id -> its class links, in id order, over every link of the project (for_cards: of their targets).
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& class_links();
  // Block id -> the target ids of its items, over every block item of the project (for_cards: of their
  // blocks).
  const std::map<std::int64_t, std::vector<std::int64_t>>& block_members();
  // The project's default validity (start, end): default_validity_dates.
  const std::pair<std::string, std::string>& validity();

 private:
  Session& session_;
  std::optional<std::int64_t> project_id_;
  // for_cards: the cards' target and block ids (ascending, distinct); none reads whole tables.
  std::optional<std::vector<std::int64_t>> card_targets_;
  std::optional<std::vector<std::int64_t>> card_blocks_;
  std::optional<target_scope::Scope> scope_;
  std::optional<std::unordered_map<std::int64_t, ScheduleTarget>> targets_;
  std::optional<std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>> class_links_;
  std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> block_members_;
  std::optional<std::pair<std::string, std::string>> validity_;
};

}  // namespace dorvas
