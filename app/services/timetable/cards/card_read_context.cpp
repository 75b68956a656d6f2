/*
 * Loads what describes a set of cards piece by piece, each on the first call of its accessor, and
 * keeps it in an optional member for later calls. The table reads go through scope(), so they work
 * in one project, resolved once. A context made by for_cards carries sorted id lists that narrow
 * the reads of targets, links and block items; without these lists the same accessors read for the
 * whole project. In the narrowed case targets() first needs class_links(), since the linked
 * classes are known only from the links.
 */
#include "app/services/timetable/cards/card_read_context.h"

#include <algorithm>

#include "app/db/id_chunks.h"
#include "app/db/typed_rows.h"
#include "app/services/timetable/projects/project_scope.h"
#include "app/services/timetable/targets/class_links.h"
#include "app/services/timetable/vocabulary/table_rows.h"

namespace dorvas {

namespace {

std::vector<std::int64_t> distinct(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

CardReadContext::CardReadContext(Session& session, std::optional<std::int64_t> project_id)
    : session_(session), project_id_(project_id) {}

// Gathers ids only and reads nothing yet. Both lists are set even when no card has a target or
// block: an empty list means nothing to read, while an unset one means the whole project.
CardReadContext CardReadContext::for_cards(Session& session, std::span<const TimetableLessonCard> cards,
                                           std::optional<std::int64_t> project_id) {
  CardReadContext reads(session, project_id);
  std::vector<std::int64_t> targets;
  std::vector<std::int64_t> blocks;
  for (const TimetableLessonCard& card : cards) {
    if (card.schedule_target_id) targets.push_back(*card.schedule_target_id);
    if (card.parallel_block_id) blocks.push_back(*card.parallel_block_id);
  }
  reads.card_targets_ = distinct(std::move(targets));
  reads.card_blocks_ = distinct(std::move(blocks));
  return reads;
}

// The resolved scope is kept, so pieces loaded later still belong to the same project even if the
// active project has changed meanwhile.
const target_scope::Scope& CardReadContext::scope() {
  if (!scope_) scope_ = target_scope::resolve(session_, project_id_);
  return *scope_;
}

const std::unordered_map<std::int64_t, ScheduleTarget>& CardReadContext::targets() {
  if (!targets_) {
    std::vector<ScheduleTarget> rows;
    if (card_targets_) {
      // The cards' targets and every class their links point to.
      std::vector<std::int64_t> ids = *card_targets_;
      for (const auto& [target, links] : class_links()) {
        for (const ScheduleTargetClassLink& link : links) ids.push_back(link.class_target_id);
      }
      Query query(table_of<ScheduleTarget>());
      // A linked class outside the scope has no entry in the result, so look ids up here without
      // assuming they are present.
      target_scope::confine(query, scope());
      rows = rows_as_where_in<ScheduleTarget>(session_, query, "id", distinct(std::move(ids)));
    } else {
      rows = target_scope::all_targets_in(session_, scope());
    }
    // The member is set even when no row was found, so an empty result is kept and not read again.
    targets_.emplace();
    for (ScheduleTarget& target : rows) {
      const std::int64_t id = target.id;
      targets_->emplace(id, std::move(target));
    }
  }
  return *targets_;
}

const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& CardReadContext::class_links() {
  if (!class_links_) {
    if (card_targets_) {
      Query query(table_of<ScheduleTargetClassLink>());
      target_scope::confine(query, scope()).order_by("id");
      class_links_.emplace();
      for (ScheduleTargetClassLink& link :
           rows_as_where_in<ScheduleTargetClassLink>(session_, query, "schedule_target_id", *card_targets_))
        (*class_links_)[link.schedule_target_id].push_back(std::move(link));
      // Chunks each come in id order; the whole list per target must too.
      for (auto& [target, links] : *class_links_) {
        std::sort(
            links.begin(), links.end(),
            [](const ScheduleTargetClassLink& a, const ScheduleTargetClassLink& b) { return a.id < b.id; });
      }
    } else {
      class_links_ = class_links_by_target(session_, scope());
    }
  }
  return *class_links_;
}

const std::map<std::int64_t, std::vector<std::int64_t>>& CardReadContext::block_members() {
  if (!block_members_) {
    block_members_.emplace();
    Query items(table_of<ParallelBlockItem>());
    target_scope::confine(items, scope()).select_columns({"parallel_block_id", "schedule_target_id"});
    // Column 0 is the block and column 1 the target, in the order named in select_columns above;
    // the two must change together. Repeated targets are kept.
    const auto add = [&](const Query& query) {
      for (const Row& row : session_.select(query))
        (*block_members_)[std::get<std::int64_t>(row.at(0))].push_back(std::get<std::int64_t>(row.at(1)));
    };
    if (card_blocks_) {
      for_each_id_chunk(*card_blocks_, [&](std::vector<Value> chunk) {
        Query part = items;
        add(part.where_in("parallel_block_id", std::move(chunk)));
      });
    } else {
      add(items);
    }
  }
  return *block_members_;
}

const std::pair<std::string, std::string>& CardReadContext::validity() {
  // Uses the resolved project and not the id given to the constructor, which may be empty while a
  // current project exists.
  if (!validity_) validity_ = default_validity_dates(session_, scope().project);
  return *validity_;
}

}  // namespace dorvas
