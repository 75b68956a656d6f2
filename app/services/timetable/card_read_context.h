#pragma once
// What the card helpers read of a project to describe lesson cards — the project itself, its targets,
// class links, parallel block members and default validity — read once, on first use, and shared by
// every card asked about. A builder that describes several cards at once (an editor answer, a panel)
// makes one context and hands it to each helper (unplaced_card_bundle_keys, overview_unplaced_compatibility,
// linked_class_names), so that no helper reads a whole table again for each card.
//
// The project is resolved at the first read (the given one, else the current one: _workspace_id, which
// may bind and store the active project). Each table is read as it stands at its first use and kept:
// make a context per answer, after the writes it must see. Threads: like the session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"
#include "app/services/timetable/target_scope.h"

namespace dorvas {

class CardReadContext {
 public:
  explicit CardReadContext(Session& session, std::optional<std::int64_t> project_id = std::nullopt);

  CardReadContext(const CardReadContext&) = delete;
  CardReadContext& operator=(const CardReadContext&) = delete;

  Session& session() { return session_; }
  // The project worked in (none: the rows of no project).
  const target_scope::Scope& scope();
  std::optional<std::int64_t> project() { return scope().project; }

  // Every target of the project, by id.
  const std::unordered_map<std::int64_t, ScheduleTarget>& targets();
  // Target id -> its class links, in id order, over every link of the project.
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& class_links();
  // Block id -> the target ids of its items, over every block item of the project.
  const std::map<std::int64_t, std::vector<std::int64_t>>& block_members();
  // The project's default validity (start, end): default_validity_dates.
  const std::pair<std::string, std::string>& validity();

 private:
  Session& session_;
  std::optional<std::int64_t> project_id_;
  std::optional<target_scope::Scope> scope_;
  std::optional<std::unordered_map<std::int64_t, ScheduleTarget>> targets_;
  std::optional<std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>> class_links_;
  std::optional<std::map<std::int64_t, std::vector<std::int64_t>>> block_members_;
  std::optional<std::pair<std::string, std::string>> validity_;
};

}  // namespace dorvas
