/*
 * Writes a sheet's rows as JSON objects and finds cells by key, both trying first what an earlier
 * row of that sheet left behind.
 */
#include "app/importers/kir_row_json.h"

#include "app/core/canonical_json.h"
#include "app/core/json_cell.h"

namespace dorvas {

std::string KirRowJson::operator()(const KirRow& row) {
  std::string out;
  out.reserve(last_size_);
  out += '{';
  if (parts_.size() < row.size()) parts_.resize(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ',';
    KeyPart& part = parts_[i];
    // An empty text marks a part not yet built; the key comparison alone would take an empty first
    // key for already escaped and leave out its name and colon.
    if (part.text.empty() || part.key != row.key(i)) {
      part.key = row.key(i);
      part.text.clear();
      append_json_string(part.text, part.key);
      part.text += ':';
    }
    out += part.text;
    append_json_cell(out, row.value(i));
  }
  out += '}';
  last_size_ = out.size();
  return out;
}

const Value* find_from(const KirRow& row, std::string_view key, std::size_t& place) {
  if (place < row.size() && row.key(place) == key) return &row.value(place);
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row.key(i) == key) {
      place = i;
      return &row.value(i);
    }
  }
  return nullptr;
}

}  // namespace dorvas
