/*
 * Loads the timetable data of one optional project on demand and keeps it for the life of the
 * object. Each accessor fills its own member on the first call and later returns a reference to
 * it, so writes made afterwards do not show. The other loads go through scope(), which therefore
 * resolves once for them all.
 */
#include "app/services/timetable/card_read_context.h"

#include "app/services/timetable/class_links.h"
#include "app/services/timetable/table_access.h"
#include "app/services/timetable/workspace_scope.h"

namespace dorvas {

CardReadContext::CardReadContext(Session& session, std::optional<std::int64_t> project_id)
    : session_(session), project_id_(project_id) {}

const target_scope::Scope& CardReadContext::scope() {
  if (!scope_) scope_ = target_scope::resolve(session_, project_id_);
  return *scope_;
}

const std::unordered_map<std::int64_t, ScheduleTarget>& CardReadContext::targets() {
  if (!targets_) {
    targets_.emplace();
    for (ScheduleTarget& target : target_scope::all_targets_in(session_, scope())) {
      // Read before the move below; for a repeated id, emplace keeps the first target.
      const std::int64_t id = target.id;
      targets_->emplace(id, std::move(target));
    }
  }
  return *targets_;
}

const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& CardReadContext::class_links() {
  if (!class_links_) class_links_ = class_links_by_target(session_, scope());
  return *class_links_;
}

const std::map<std::int64_t, std::vector<std::int64_t>>& CardReadContext::block_members() {
  if (!block_members_) {
    block_members_.emplace();
    Query items(timetable_tables::table_of<ParallelBlockItem>());
    // The column order fixes the row.at() positions below: rows (7, 1) and (7, 2) give 7 -> [1,
    // 2]. A block without items gets no key.
    target_scope::confine(items, scope()).select_columns({"parallel_block_id", "schedule_target_id"});
    for (const Row& row : session_.select(items))
      (*block_members_)[std::get<std::int64_t>(row.at(0))].push_back(std::get<std::int64_t>(row.at(1)));
  }
  return *block_members_;
}

const std::pair<std::string, std::string>& CardReadContext::validity() {
  // Uses the resolved scope's project, since project_id_ may be empty.
  if (!validity_) validity_ = default_validity_dates(session_, scope().project);
  return *validity_;
}

}  // namespace dorvas
