/*
 * Counts values by equality and turns the counts into labelled rows with percentages. Record input
 * is first reduced to one column, whose position is looked up once in the first record and reused
 * for the rest, so the records must share one column layout. The groupings leave it to is_no_data
 * what counts as empty; the age bands use a test of their own, in which 0 is a real age.
 */
#include "app/statistics/grouping.h"

#include <algorithm>
#include <map>

#include "app/core/percentage.h"
#include "app/core/text_form.h"

namespace dorvas {
namespace {

// The index of `attr` among the records' columns; the rows of one result share their columns.
std::size_t column_index(std::span<const Row> records, std::string_view attr) {
  // Needs at least one record. Both callers test for that first, so an unknown column goes
  // unnoticed when there are no records.
  const std::vector<std::string>& columns = records.front().columns();
  const auto found = std::find(columns.begin(), columns.end(), attr);
  if (found == columns.end()) throw std::out_of_range("no column '" + std::string(attr) + "' in records");
  return static_cast<std::size_t>(found - columns.begin());
}

}  // namespace

bool is_no_data(const Value& value) {
  if (is_null(value)) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  if (const auto* flag = std::get_if<bool>(&value)) return !*flag;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole == 0;
  if (const auto* decimal = std::get_if<double>(&value)) return *decimal == 0.0;
  return false;
}

std::vector<GroupingRow> group_values(std::span<const Value> values) {
  std::vector<GroupingRow> rows;
  std::map<Value, std::size_t> index;  // value (missing for no data) -> its row
  for (const Value& value : values) {
    const bool none = is_no_data(value);
    const Value key = none ? Value() : value;
    // The size is read before the row is appended, so a new key is given the very position its row
    // is about to take.
    auto [at, added] = index.try_emplace(key, rows.size());
    if (added) {
      GroupingRow row;
      row.label = none ? std::string(NO_DATA_LABEL) : value_text(value);
      row.value = key;
      rows.push_back(std::move(row));
    }
    ++rows[at->second].count;
  }
  // From here on the positions in `index` no longer fit `rows`. For 5, "", 7, 0 the rows arrive as
  // 5 (1), no data (2), 7 (1) and leave as no data, 5, 7.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const GroupingRow& a, const GroupingRow& b) { return a.count > b.count; });
  const auto total = static_cast<std::int64_t>(values.size());
  for (GroupingRow& row : rows) row.percentage = share_percentage(row.count, total);
  return rows;
}

std::vector<GroupingRow> group_records(std::span<const Row> records, std::string_view attr) {
  if (records.empty()) return {};
  const std::size_t column = column_index(records, attr);
  std::vector<Value> values;
  values.reserve(records.size());
  for (const Row& record : records) values.push_back(record.at(column));
  return group_values(values);
}

std::vector<GroupingRow> boolean_group(std::span<const Row> records, std::string_view attr,
                                       std::string_view true_label, std::string_view false_label) {
  std::int64_t set = 0;
  if (!records.empty()) {
    const std::size_t column = column_index(records, attr);
    for (const Row& record : records) set += is_no_data(record.at(column)) ? 0 : 1;
  }
  const auto total = static_cast<std::int64_t>(records.size());
  return {
      GroupingRow{std::string(true_label), Value(true), set, share_percentage(set, total)},
      GroupingRow{std::string(false_label), Value(false), total - set, share_percentage(total - set, total)}};
}

std::string_view _age_bucket(const Value& age) {
  // Whole numbers and decimals are compared alike, without rounding: 6.5 is above 6 and so falls
  // into "7-10 év".
  std::optional<double> years;
  if (const auto* whole = std::get_if<std::int64_t>(&age)) years = static_cast<double>(*whole);
  if (const auto* decimal = std::get_if<double>(&age)) years = *decimal;
  if (!years) return NO_DATA_LABEL;
  if (*years <= 6) return "6 éves vagy fiatalabb";
  if (*years <= 10) return "7-10 év";
  if (*years <= 14) return "11-14 év";
  if (*years <= 18) return "15-18 év";
  return "18 év felett";
}

}  // namespace dorvas
