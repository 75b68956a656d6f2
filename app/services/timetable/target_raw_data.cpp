/*
 * Reads the JSON payloads stored as text on master data rows and schedule targets. Both kinds of
 * row go through one parser that yields an object whatever the text holds, and the state, cell and
 * head count lookups build on that, so a payload without usable data ends as nullopt.
 */
#include "app/services/timetable/target_raw_data.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>
#include <vector>

#include "app/core/bounded_json.h"
#include "app/core/json_cell.h"
#include "app/core/normalize.h"
#include "app/importers/source_linking.h"

namespace dorvas {

nlohmann::ordered_json raw_json_object(std::string_view text) {
  nlohmann::ordered_json parsed = parse_bounded_ordered_json(text, OnBadJson::discard);
  // An array, a bare number or unparsable text all become {}, so callers can search and iterate
  // without checking the type.
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::ordered_json::object();
  return parsed;
}

nlohmann::ordered_json _master_raw_row(const KretaMasterData& master) {
  return raw_json_object(master.raw_data_json);
}

nlohmann::ordered_json _target_raw_payload(const ScheduleTarget& target) {
  return raw_json_object(target.raw_data_json.value_or(""));
}

std::optional<std::string> relationship_state(const ScheduleTarget& target) {
  if (!target.raw_data_json || target.raw_data_json->find(CLASS_RELATIONSHIP_STATE) == std::string::npos)
    return std::nullopt;  // most payloads never mention it: spare them the parse
  // The text search may have hit a nested key or a value; only a top-level key holding a string
  // counts.
  const nlohmann::ordered_json payload = _target_raw_payload(target);
  const auto found = payload.find(CLASS_RELATIONSHIP_STATE);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<Value> raw_pick(const nlohmann::ordered_json& row,
                              std::initializer_list<std::string_view> candidates) {
  std::vector<std::pair<std::string, Value>> cells;
  cells.reserve(row.size());
  for (auto it = row.begin(); it != row.end(); ++it)
    cells.emplace_back(it.key(), json_cell_value(nlohmann::json(it.value())));
  return _pick(SheetRow(std::move(cells)), candidates);
}

std::optional<std::int64_t> _target_student_count(const KretaMasterData& master) {
  const std::optional<Value> cell =
      raw_pick(_master_raw_row(master), {"Létszám", "Tanulók száma", "Tagok száma", "Fő"});
  if (!cell) return std::nullopt;
  const std::optional<double> number = normalize_number(*cell);
  // Beyond ±2^63 a whole number no longer fits; such a count is as unusable as text.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
  // Drops the fraction, so 23.9 gives 23. The range check has to come first, because casting a
  // double that does not fit is undefined.
  return static_cast<std::int64_t>(std::trunc(*number));
}

}  // namespace dorvas
