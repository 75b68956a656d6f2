#include "app/importers/generic_workbook.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "app/core/text_form.h"
#include "app/importers/workbook_access.h"

namespace dorvas {
namespace {

// Builds the rows under one header row, sharing one key table: each non-empty header once, at the place
// of its first column. A row costs its headers and its cells, however wide the sheet claims to be.
class RowDictBuilder {
 public:
  explicit RowDictBuilder(std::span<const std::string> headers) {
    auto keys = std::make_shared<SheetRow::KeyTable>();
    std::unordered_map<std::string_view, std::uint32_t> key_of;
    for (std::size_t column = 0; column < headers.size(); ++column) {
      const std::string& header = headers[column];
      if (header.empty()) continue;
      const auto [it, fresh] = key_of.try_emplace(header, static_cast<std::uint32_t>(keys->size()));
      if (fresh) keys->push_back(header);
      headed_.push_back({static_cast<std::uint32_t>(column), it->second});
    }
    keys_ = std::move(keys);
  }

  // The cells every row is built into: one per key.
  std::size_t row_width() const { return keys_->size(); }

  SheetRow build(std::span<const Value> cells) const {
    std::vector<std::pair<std::uint32_t, Value>> entries = empty_entries();
    for (const Headed& h : headed_)
      entries[h.key].second = h.column < cells.size() ? cells[h.column] : Value{};
    return SheetRow(keys_, std::move(entries));
  }

  // The same from a sheet row's cells (in column order), moving their values out.
  SheetRow build_moving(std::vector<xlsx::Cell>& cells) const {
    std::vector<std::pair<std::uint32_t, Value>> entries = empty_entries();
    auto cell = cells.begin();
    for (const Headed& h : headed_) {
      while (cell != cells.end() && cell->column < h.column) ++cell;
      entries[h.key].second =
          cell != cells.end() && cell->column == h.column ? std::move(cell->value) : Value{};
    }
    return SheetRow(keys_, std::move(entries));
  }

 private:
  struct Headed {
    std::uint32_t column;
    std::uint32_t key;
  };

  // One slot per key; a later column with the same key overwrites the earlier one's value.
  std::vector<std::pair<std::uint32_t, Value>> empty_entries() const {
    std::vector<std::pair<std::uint32_t, Value>> entries(keys_->size());
    for (std::uint32_t key = 0; key < entries.size(); ++key) entries[key].first = key;
    return entries;
  }

  std::shared_ptr<const SheetRow::KeyTable> keys_;
  std::vector<Headed> headed_;  // the columns with a header, in column order
};

}  // namespace

std::vector<std::string> row_texts(const xlsx::Row& row) {
  std::vector<std::string> texts(row.width());
  for (const xlsx::Cell& cell : row.cells) texts[cell.column] = value_text(cell.value);
  return texts;
}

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
    if (row != nullptr && row->number == 1) out.headers = row_texts(*row);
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
    const std::size_t sheet = sheet_index_or_first(out.sheet_names, sheet_name);
    xlsx::SheetReader reader = workbook.open_sheet(sheet);
    const auto header_number = static_cast<std::uint32_t>(std::max(header_row, 1));
    std::optional<RowDictBuilder> builder;
    BuiltCells built(out.sheet_names[sheet]);
    while (xlsx::Row* row = reader.next()) {
      out.sheet_has_rows = true;
      if (row->number < header_number) continue;
      if (row->number == header_number) {
        out.headers = row_texts(*row);
        builder.emplace(out.headers);
        continue;
      }
      if (!keep(row->cells)) continue;
      if (!builder) builder.emplace(std::span<const std::string>{});  // the sheet has no header row
      built.add(builder->row_width());
      out.rows.push_back(builder->build_moving(row->cells));
    }
    return out;
  });
}

ExtractedRows _extract_rows(const std::filesystem::path& path, int header_row,
                            std::optional<std::string_view> sheet_name) {
  return _read_sheet_rows(path, header_row, sheet_name, [](std::span<const xlsx::Cell> cells) {
    return std::any_of(cells.begin(), cells.end(),
                       [](const xlsx::Cell& cell) { return is_filled_cell(cell.value); });
  });
}

}  // namespace dorvas
