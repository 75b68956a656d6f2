#pragma once
// Writing the stored source rows of one KIR sheet's rows, and finding a row's cells, at the pace of a
// 20,000-row export: what repeats from row to row (the keys, where each key stands) is worked out once.
//
// Pure; any thread (each object on one thread).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/importers/kir_export_reader.h"

namespace dorvas {

// The stored source row of each row of one sheet: exactly source_row_json(row) (source_linking.h), with
// each key's part of the text ("key":) escaped once for the rows that share it instead of once per row:
// escaping the headers again for every row cost as much as writing the rest of the row.
class KirRowJson {
 public:
  std::string operator()(const KirRow& row);

 private:
  struct KeyPart {
    std::string key;
    std::string text;  // the key as a JSON string, then ':'
  };
  std::vector<KeyPart> parts_;  // by entry position
  std::size_t last_size_ = 0;
};

// row.find(key) for a row whose keys are distinct (as the reader builds its rows), looking first at entry
// `place` (where the key stood in an earlier row of the sheet); `place` becomes where it was found.
const Value* find_from(const KirRow& row, std::string_view key, std::size_t& place);

}  // namespace dorvas
