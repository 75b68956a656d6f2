#pragma once
// Counting records by the value of one field: the rows of the statistics page's grouping views and of
// the KIR-STAT preparation tables.
//
// A record is a result row of the query builder (app/db/row.h); `attr` names one of its columns. A value
// that is missing, the empty text, a zero or false counts as no data and is grouped under "Nincs adat".
// Every other value is taken as stored (a text, a whole number or a decimal), so 5 and "5" are two
// values.
//
// Pure; any thread. An `attr` that the records do not have throws std::out_of_range.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/value.h"
#include "app/db/row.h"

namespace dorvas {

inline constexpr std::string_view NO_DATA_LABEL = "Nincs adat";

// One grouped value with its count and its share of all records (share_percentage, percentage.h).
struct GroupingRow {
  std::string label;  // the value's text form, or "Nincs adat"
  Value value;        // the value as stored; missing for the "Nincs adat" row and for fixed rows
  std::int64_t count = 0;
  double percentage = 0.0;
  bool operator==(const GroupingRow&) const = default;
};

// True for the values that count as no data: missing, "", 0, 0.0 and false.
bool is_no_data(const Value& value);

// The values grouped: each distinct value once, most frequent first; equal counts keep the order in which
// the values first occur. Shares are of all values. No values, no rows.
std::vector<GroupingRow> group_values(std::span<const Value> values);

// group_values over the `attr` of each record.
std::vector<GroupingRow> group_records(std::span<const Row> records, std::string_view attr);

// Two rows, `true_label` first: the records whose `attr` is set (not no data) and all the others, each
// with its share of all records (0.0 and 0.0 without records).
std::vector<GroupingRow> boolean_group(std::span<const Row> records, std::string_view attr,
                                       std::string_view true_label = "Igen",
                                       std::string_view false_label = "Nem");

// The age band of the age-band chart: no age "Nincs adat"; up to 6 (0 and below too) "6 éves vagy
// fiatalabb"; 7 to 10 "7-10 év"; 11 to 14 "11-14 év"; 15 to 18 "15-18 év"; above 18 "18 év felett".
std::string_view _age_bucket(const Value& age);

}  // namespace dorvas
