#include "app/importers/generic_workbook.h"

#include <algorithm>
#include <memory>

#include "app/core/text_form.h"
#include "app/importers/workbook_access.h"

namespace dorvas {
namespace {

// Builds the rows under one header row, sharing one key table: each non-empty header once, at the place
// of its first column.
class RowDictBuilder {
 public:
  explicit RowDictBuilder(std::span<const std::string> headers) {
    auto keys = std::make_shared<SheetRow::KeyTable>();
    for (const std::string& header : headers) {
      if (header.empty()) {
        key_of_column_.push_back(kNoKey);
        continue;
      }
      const auto it = std::find(keys->begin(), keys->end(), header);
      key_of_column_.push_back(static_cast<std::uint32_t>(it - keys->begin()));
      if (it == keys->end()) keys->push_back(header);
    }
    keys_ = std::move(keys);
  }

  SheetRow build(std::span<const Value> cells) const {
    return build_with(cells.size(), [&](std::size_t i) { return cells[i]; });
  }
  // The same, moving the cells out of `cells`.
  SheetRow build_moving(std::span<Value> cells) const {
    return build_with(cells.size(), [&](std::size_t i) { return std::move(cells[i]); });
  }

 private:
  static constexpr std::uint32_t kNoKey = static_cast<std::uint32_t>(-1);

  template <class Take>
  SheetRow build_with(std::size_t width, Take take) const {
    // One slot per key; a later column with the same key overwrites the earlier one's value.
    std::vector<std::pair<std::uint32_t, Value>> entries(keys_->size());
    for (std::uint32_t key = 0; key < entries.size(); ++key) entries[key].first = key;
    for (std::size_t i = 0; i < key_of_column_.size(); ++i) {
      const std::uint32_t key = key_of_column_[i];
      if (key == kNoKey) continue;
      entries[key].second = i < width ? take(i) : Value{};
    }
    return SheetRow(keys_, std::move(entries));
  }

  std::shared_ptr<const SheetRow::KeyTable> keys_;
  std::vector<std::uint32_t> key_of_column_;
};

std::vector<std::string> header_texts(std::span<const Value> cells) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const Value& cell : cells) texts.push_back(value_text(cell));
  return texts;
}

}  // namespace

bool is_filled_cell(const Value& value) {
  if (is_null(value)) return false;
  const auto* text = std::get_if<std::string>(&value);
  return text == nullptr || !text->empty();
}

FirstSheetHeaders _first_sheet_headers(const std::filesystem::path& path) {
  return read_workbook_guarded(path, [&] {
    xlsx::Workbook workbook(path);
    FirstSheetHeaders out;
    out.sheet_names = workbook.sheet_names();
    if (out.sheet_names.empty()) throw_no_sheet();
    out.first_sheet_title = out.sheet_names.front();
    xlsx::SheetReader reader = workbook.open_sheet(0);
    const xlsx::Row* row = reader.next();
    if (row != nullptr && row->number == 1) out.headers = header_texts(row->cells);
    return out;
  });
}

SheetRow _row_dict(std::span<const std::string> headers, std::span<const Value> cells) {
  return RowDictBuilder(headers).build(cells);
}

ExtractedRows _read_sheet_rows(const std::filesystem::path& path, int header_row,
                               std::optional<std::string_view> sheet_name, const SheetRowFilter& keep) {
  return read_workbook_guarded(path, [&] {
    xlsx::Workbook workbook(path);
    ExtractedRows out;
    out.sheet_names = workbook.sheet_names();
    if (out.sheet_names.empty()) throw_no_sheet();
    xlsx::SheetReader reader = workbook.open_sheet(sheet_index_or_first(out.sheet_names, sheet_name));
    const auto header_number = static_cast<std::uint32_t>(std::max(header_row, 1));
    std::optional<RowDictBuilder> builder;
    while (xlsx::Row* row = reader.next()) {
      out.sheet_has_rows = true;
      if (row->number < header_number) continue;
      if (row->number == header_number) {
        out.headers = header_texts(row->cells);
        builder.emplace(out.headers);
        continue;
      }
      if (!keep(row->cells)) continue;
      if (!builder) builder.emplace(std::span<const std::string>{});  // the sheet has no header row
      out.rows.push_back(builder->build_moving(row->cells));
    }
    return out;
  });
}

ExtractedRows _extract_rows(const std::filesystem::path& path, int header_row,
                            std::optional<std::string_view> sheet_name) {
  return _read_sheet_rows(path, header_row, sheet_name, [](std::span<const Value> cells) {
    return std::any_of(cells.begin(), cells.end(), is_filled_cell);
  });
}

}  // namespace dorvas
