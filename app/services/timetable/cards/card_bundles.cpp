/*
 * Gives each lesson card a hash of its structure, so that cards alike in everything hashed get
 * equal text. The batch function over a CardReadContext does the work: it takes the class links,
 * block members and validity from the context, picks each card's share by its target and block id,
 * builds the JSON document and hashes its canonical form. The Session overloads make a context and
 * go the same way, so a card asked about alone gets the key it has in a batch. Lists whose order
 * carries no meaning are sorted first, because the hash would otherwise depend on the order of
 * reading.
 */
#include "app/services/timetable/cards/card_bundles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

#include "app/core/canonical_json.h"
#include "app/core/normalize.h"
#include "app/services/timetable/targets/week_filter.h"

namespace dorvas {
namespace {

using nlohmann::json;

// A missing id becomes null and not 0, so it can't be mistaken for a stored id 0.
json bundle_key_id(const std::optional<std::int64_t>& id) { return id ? json(*id) : json(nullptr); }

// Three cases end as null: no text, text for which clean_text gives nothing, and text that cleans
// to an empty string. Cards that differ only in which of these they hold get equal keys.
json bundle_key_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  const std::optional<std::string> value = clean_text(*text);
  return value && !value->empty() ? json(*value) : json(nullptr);
}
json bundle_key_text(const std::string& text) { return bundle_key_text(std::optional<std::string>(text)); }

}  // namespace

// The result is hashed, so adding a member, reordering an array or changing a number's type
// changes the keys.
json bundle_key_document(const TimetableLessonCard& card,
                         std::span<const ScheduleTargetClassLink> target_links,
                         std::span<const std::int64_t> block_members,
                         const std::pair<std::string, std::string>& validity) {
  using LinkEntry = std::tuple<std::int64_t, std::string, std::string, std::string, bool, bool>;
  // Tuples compare from the left, first by class target id, so links read as 7, 3 are hashed as 3,
  // 7. Repeated links are kept, unlike repeated block members below.
  std::vector<LinkEntry> entries;
  for (const ScheduleTargetClassLink& link : target_links) {
    entries.emplace_back(link.class_target_id, link.relation_type, link.confidence,
                         link.source_type.value_or(""), link.is_primary, link.is_confirmed);
  }
  std::sort(entries.begin(), entries.end());
  json linked = json::array();
  for (const auto& [id, relation, confidence, source, primary, confirmed] : entries)
    linked.push_back(json::array({id, relation, confidence, source, primary, confirmed}));

  json members = json::array();
  if (card.parallel_block_id) {
    // A target with several items in the block counts once: items 9, 4, 9 give [4, 9].
    std::vector<std::int64_t> ids(block_members.begin(), block_members.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const std::int64_t id : ids) members.push_back(id);
  }

  // A plain json object keeps its keys sorted, so the order of the assignments below doesn't reach
  // the hash.
  json document = json::object();
  document["school_year_workspace_id"] = bundle_key_id(card.school_year_workspace_id);
  document["workspace_id"] = bundle_key_id(card.workspace_id);
  document["subject"] = json::array({bundle_key_id(card.subject_id), bundle_key_text(card.subject_name)});
  document["target"] = json::array({bundle_key_id(card.schedule_target_id), bundle_key_text(card.class_name),
                                    bundle_key_text(card.group_name)});
  document["linked_targets"] = std::move(linked);
  document["parallel_structure"] = json::array({bundle_key_id(card.parallel_block_id), std::move(members)});
  document["teacher_set"] =
      json::array({json::array({bundle_key_id(card.teacher_id), bundle_key_text(card.teacher_name)})});
  document["room"] =
      json::array({bundle_key_id(card.preferred_room_id), bundle_key_text(card.preferred_room_name),
                   bundle_key_text(card.room_type)});
  document["duration"] = json::array({card.weekly_weight, card.lesson_length, card.weekly_hours});
  // The effective week type stands beside the stored frequency and assignment, so cards with the
  // same effective week but different stored values stay apart.
  document["week"] = json::array({_effective_card_week_type(card), bundle_key_text(card.frequency),
                                  bundle_key_text(card.week_assignment)});
  document["validity"] = json::array({validity.first, validity.second});
  document["linked_series"] = bundle_key_text(card.series_id);
  document["assignment_id"] = bundle_key_id(card.assignment_id);
  document["source_type"] = bundle_key_text(card.source_type);
  document["locked"] = card.is_locked;
  document["note"] = bundle_key_text(card.note);
  return document;
}

std::map<std::int64_t, std::string> unplaced_card_bundle_keys(Session& session,
                                                              std::span<const TimetableLessonCard> cards,
                                                              std::optional<std::int64_t> project_id) {
  if (cards.empty()) return {};
  CardReadContext reads(session, project_id);
  return unplaced_card_bundle_keys(reads, cards);
}

std::map<std::int64_t, std::string> unplaced_card_bundle_keys(CardReadContext& reads,
                                                              std::span<const TimetableLessonCard> cards) {
  std::map<std::int64_t, std::string> out;
  if (cards.empty()) return out;
  // These refer to data held by the context, which has to outlive the loop; the spans below point
  // into the same data without copying it.
  const std::map<std::int64_t, std::vector<ScheduleTargetClassLink>>& links = reads.class_links();
  const std::map<std::int64_t, std::vector<std::int64_t>>& members = reads.block_members();
  const std::pair<std::string, std::string>& validity = reads.validity();
  for (const TimetableLessonCard& card : cards) {
    // An empty span serves a card without a target as well as a target without links; the target
    // id in the document still tells the two apart.
    std::span<const ScheduleTargetClassLink> own_links;
    if (card.schedule_target_id) {
      if (const auto found = links.find(*card.schedule_target_id); found != links.end())
        own_links = found->second;
    }
    std::span<const std::int64_t> own_members;
    if (card.parallel_block_id) {
      if (const auto found = members.find(*card.parallel_block_id); found != members.end())
        own_members = found->second;
    }
    // The map is keyed by card id, so of two cards given with the same id the later one's key
    // stays.
    out[card.id] = canonical_json_sha256(bundle_key_document(card, own_links, own_members, validity));
  }
  return out;
}

std::string unplaced_card_bundle_key(Session& session, const TimetableLessonCard& card,
                                     std::optional<std::int64_t> project_id) {
  const std::map<std::int64_t, std::string> keys =
      unplaced_card_bundle_keys(session, std::span<const TimetableLessonCard>(&card, 1), project_id);
  const auto found = keys.find(card.id);
  return found == keys.end() ? std::string() : found->second;
}

}  // namespace dorvas
