#include "app/services/timetable/vocabulary/target_raw_data.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>
#include <vector>

#include "app/core/bounded_json.h"
#include "app/core/json_cell.h"
#include "app/core/normalize.h"
#include "app/core/unicode_text.h"

namespace dorvas {

nlohmann::ordered_json raw_json_object(std::string_view text) {
  nlohmann::ordered_json parsed = parse_bounded_ordered_json(text, OnBadJson::discard);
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
  const nlohmann::ordered_json payload = _target_raw_payload(target);
  const auto found = payload.find(CLASS_RELATIONSHIP_STATE);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<Value> raw_pick(const nlohmann::ordered_json& row,
                              std::initializer_list<std::string_view> candidates) {
  if (!row.is_object()) return std::nullopt;
  // The column pick's rule over the members as they stand: only the keys looked at are put in canonical
  // form, each once, and only a value looked at is turned into a cell, however many columns the row has.
  using Object = nlohmann::ordered_json::object_t;
  const auto& members = static_cast<const Object::Container&>(row.get_ref<const Object&>());
  std::vector<std::optional<std::string>> forms(members.size());
  for (const std::string_view candidate : candidates) {
    const std::string wanted = canonical(candidate);
    for (std::size_t i = members.size(); i-- > 0;) {
      if (!forms[i]) forms[i] = canonical(members[i].first);
      if (*forms[i] != wanted) continue;
      Value value = json_cell_value(nlohmann::json(members[i].second));
      if (clean_text(value)) return value;
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> _target_student_count(const KretaMasterData& master) {
  return _target_student_count(_master_raw_row(master));
}

std::optional<std::int64_t> _target_student_count(const nlohmann::ordered_json& raw_row) {
  const std::optional<Value> cell = raw_pick(raw_row, {"Létszám", "Tanulók száma", "Tagok száma", "Fő"});
  if (!cell) return std::nullopt;
  const std::optional<double> number = normalize_number(*cell);
  // Beyond ±2^63 a whole number no longer fits; such a count is as unusable as text.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(*number));
}

}  // namespace dorvas
