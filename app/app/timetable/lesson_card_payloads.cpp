#include "app/app/timetable/lesson_card_payloads.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/app/timetable/issue_groups.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/timetable/card_bundles.h"
#include "app/services/timetable/target_labels.h"
#include "app/services/timetable/timetable_error.h"
#include "app/services/timetable/vocabulary.h"
#include "app/services/timetable/workspace_scope.h"

namespace dorvas {
namespace {

using nlohmann::ordered_json;

template <class RowType>
std::optional<RowType> row_by_id(Session& session, std::int64_t id) {
  const std::optional<Row> row = session.get(*find_table(row_mapping<RowType>().table), id);
  if (!row) return std::nullopt;
  return from_row<RowType>(row->values());
}

ordered_json id_or_null(const std::optional<std::int64_t>& id) {
  return id ? ordered_json(*id) : ordered_json(nullptr);
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The card's placement with the lowest id in the project.
std::optional<TimetablePlacement> first_placement(Session& session, std::int64_t card_id,
                                                  std::optional<std::int64_t> project) {
  Query query(*find_table(row_mapping<TimetablePlacement>().table));
  query.where_eq("lesson_card_id", card_id);
  if (project) {
    query.where_eq("workspace_id", *project);
  } else {
    query.where_null("workspace_id");
  }
  query.order_by("id");
  const std::optional<Row> row = session.select_first(query);
  if (!row) return std::nullopt;
  return from_row<TimetablePlacement>(row->values());
}

// The stored clash rows of the card (of the placement, when one is described), ascending id.
std::vector<TimetableConflict> clash_rows(Session& session, std::int64_t card_id,
                                          const TimetablePlacement* placement,
                                          std::optional<std::int64_t> project) {
  Query query(*find_table(row_mapping<TimetableConflict>().table));
  query.where_eq("lesson_card_id", card_id);
  if (project) {
    query.where_eq("workspace_id", *project);
  } else {
    query.where_null("workspace_id");
  }
  std::vector<Value> types;
  for (const std::string_view type : OVERVIEW_ACTUAL_CONFLICT_TYPES) types.emplace_back(std::string(type));
  query.where_in("conflict_type", std::move(types));
  if (placement != nullptr) query.where_eq("placement_id", placement->id);
  query.order_by("id");
  std::vector<TimetableConflict> out;
  for (const Row& row : session.select(query)) out.push_back(from_row<TimetableConflict>(row.values()));
  return out;
}

double positive_or(double value, double fallback) { return value != 0.0 ? value : fallback; }

}  // namespace

std::string _card_target_label(Session& session, const TimetableLessonCard* card) {
  if (card == nullptr) return "";
  if (card->schedule_target_id) {
    if (const auto target = row_by_id<ScheduleTarget>(session, *card->schedule_target_id))
      return target->kreta_name;
  }
  return lesson_target_name(card);
}

ordered_json _lesson_card_payload(Session& session, const TimetableLessonCard& card,
                                  const TimetablePlacement* placement) {
  const std::optional<std::int64_t> project = _workspace_id(session);
  std::optional<TimetablePlacement> found;
  if (placement == nullptr) {
    found = first_placement(session, card.id, project);
    if (found) placement = &*found;
  }
  const std::span<const TimetableLessonCard> one(&card, 1);

  ordered_json out;
  out["id"] = card.id;
  out["card_id"] = card.id;
  out["placement_id"] = placement != nullptr ? ordered_json(placement->id) : ordered_json(nullptr);
  out["target_id"] = id_or_null(card.schedule_target_id);
  out["teacher_id"] = id_or_null(card.teacher_id);
  out["subject_name"] = card.subject_name;
  out["teacher_name"] = card.teacher_name;
  out["target_name"] = _card_target_label(session, &card);
  out["class_name"] = card.class_name.value_or("");
  out["group_name"] = card.group_name.value_or("");
  out["linked_class_names"] =
      card.schedule_target_id ? ordered_json(linked_class_names(session, card.schedule_target_id, project))
                              : ordered_json::array();
  out["parallel_block_id"] = id_or_null(card.parallel_block_id);
  if (placement != nullptr) {
    out["week_type"] = placement->week_type;
    out["room_name"] = text_or_null(placement->room_name);
    out["day"] = placement->day;
    out["period"] = placement->period;
    out["validity_start"] = text_or_null(placement->validity_start);
    out["validity_end"] = text_or_null(placement->validity_end);
  } else {
    out["week_type"] =
        card.default_week_type.empty() ? std::string(week_types::EVERY_WEEK) : card.default_week_type;
    out["room_name"] = card.preferred_room_name.value_or("");
    out["day"] = "";
    out["period"] = "";
    out["validity_start"] = "";
    out["validity_end"] = "";
  }
  out["note"] = card.note.value_or("");
  out["weekly_hours"] = positive_or(card.weekly_hours, positive_or(card.weekly_weight, 1.0));
  out["weekly_weight"] = positive_or(card.weekly_weight, 1.0);
  out["lesson_length"] = positive_or(card.lesson_length, positive_or(card.weekly_weight, 1.0));
  out["frequency"] = card.frequency;
  out["week_assignment"] = card.week_assignment;
  out["series_id"] = card.series_id.value_or("");
  out["card_index"] = card.card_index;
  out["bundle_key"] = unplaced_card_bundle_key(session, card, project);
  ordered_json compatible = ordered_json::object();
  for (const char* mode : {"class", "teacher", "subject"}) {
    const auto keys = overview_unplaced_compatibility(session, one, mode, project);
    const auto entry = keys.find(card.id);
    compatible[mode] = entry == keys.end() ? ordered_json::array() : ordered_json(entry->second);
  }
  out["compatible_row_keys"] = std::move(compatible);
  out["missing_room"] = placement != nullptr && !clean_text(placement->room_name.value_or(""));

  const std::vector<TimetableConflict> clashes = clash_rows(session, card.id, placement, project);
  ordered_json codes = ordered_json::array();
  ordered_json conflicts = ordered_json::array();
  for (const TimetableConflict& clash : clashes) {
    codes.push_back(clash.conflict_type);
    ordered_json entry;
    entry["code"] = clash.conflict_type;
    entry["title"] = clash.title;
    entry["message"] = clash.description;
    conflicts.push_back(std::move(entry));
  }
  out["status"] = clashes.empty() ? "allowed" : "conflict";
  out["conflict_codes"] = std::move(codes);
  out["warning_codes"] = ordered_json::array();
  out["override_allowed"] = !clashes.empty();
  out["conflicts"] = std::move(conflicts);
  out["has_conflict"] = !clashes.empty();
  return out;
}

ordered_json _timetable_command_payload(Session& session, const TimetableEditResult& result,
                                        bool include_card) {
  ordered_json out = result.as_dict();
  out["ok"] = result.status != edit_statuses::BLOCKED && (!include_card || result.committed);
  if (!result.blocks.empty()) out["error"] = result.blocks.front().message;
  if (result.status == edit_statuses::WARNING && !result.committed) out["requires_confirmation"] = true;
  if (!include_card || !result.card_id) return out;

  std::optional<TimetableLessonCard> card = row_by_id<TimetableLessonCard>(session, *result.card_id);
  if (card && card->workspace_id != result.workspace_id) card.reset();
  std::optional<TimetablePlacement> placement;
  if (result.placement_id) {
    placement = row_by_id<TimetablePlacement>(session, *result.placement_id);
    if (placement && placement->workspace_id != result.workspace_id) placement.reset();
  }
  out["card"] =
      card ? _lesson_card_payload(session, *card, placement ? &*placement : nullptr) : ordered_json::object();

  if (!result.affected_placements.empty()) {
    ordered_json cards = ordered_json::array();
    for (const AffectedPlacement& pair : result.affected_placements) {
      const std::optional<TimetableLessonCard> affected =
          row_by_id<TimetableLessonCard>(session, pair.card_id);
      if (!affected) continue;
      std::optional<TimetablePlacement> affected_placement;
      if (pair.placement_id) affected_placement = row_by_id<TimetablePlacement>(session, *pair.placement_id);
      cards.push_back(
          _lesson_card_payload(session, *affected, affected_placement ? &*affected_placement : nullptr));
    }
    out["cards"] = std::move(cards);
  }
  return out;
}

ordered_json _legacy_conflict_payload(const TimetableEditResult& result) {
  ordered_json out = ordered_json::array();
  for (const CommandMessage& warning : result.warnings) {
    ordered_json entry;
    entry["type"] = warning.code;
    entry["title"] = _conflict_type_label(warning.code);
    entry["message"] = warning.message;
    out.push_back(std::move(entry));
  }
  return out;
}

std::map<std::int64_t, BundleProjection> _unplaced_bundle_projection(
    const std::vector<TimetableLessonCard>& cards, const std::map<std::int64_t, std::string>& bundle_keys,
    const std::vector<CardSection>* sections) {
  std::map<std::int64_t, std::string> section_of;
  if (sections != nullptr) {
    for (const CardSection& section : *sections) {
      for (const TimetableLessonCard& card : section.cards) section_of[card.id] = section.key;
    }
  }
  std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>> groups;
  for (const TimetableLessonCard& card : cards) {
    const auto key = bundle_keys.find(card.id);
    std::string bundle =
        key != bundle_keys.end() && !key->second.empty() ? key->second : "card:" + std::to_string(card.id);
    const auto section = section_of.find(card.id);
    groups[{section == section_of.end() ? std::string() : section->second, std::move(bundle)}].push_back(
        card.id);
  }
  std::map<std::int64_t, BundleProjection> out;
  for (auto& [key, ids] : groups) {
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i)
      out[ids[i]] = BundleProjection{static_cast<std::int64_t>(ids.size()), i == 0};
  }
  return out;
}

std::string _card_form_validation_error(std::string_view subject_name, std::optional<std::int64_t> target_id,
                                        std::string_view weekly_hours) {
  if (!clean_text(subject_name)) return std::string(CARD_SUBJECT_REQUIRED);
  if (!target_id || *target_id == 0) return std::string(CARD_TARGET_REQUIRED);
  try {
    parse_weekly_hours(Value(std::string(weekly_hours)));
  } catch (const TimetableError& error) {
    return error.what();
  }
  return "";
}

double _parse_float_form(const std::optional<std::string_view>& text, double fallback) {
  if (!text) return fallback;
  std::string value(trim_space(*text));
  if (value.empty()) return fallback;
  std::replace(value.begin(), value.end(), ',', '.');
  // strtod also reads hexadecimal forms, which a form's number field never means.
  if (value.find_first_of("xX") != std::string::npos) return fallback;
  char* end = nullptr;
  const double parsed = std::strtod(value.c_str(), &end);
  if (end != value.c_str() + value.size()) return fallback;
  return parsed;
}

}  // namespace dorvas
