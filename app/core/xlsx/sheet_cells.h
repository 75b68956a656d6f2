#pragma once
// The cells of a sheet part, for the reader (workbook_reader.h): SheetHandler turns the elements and texts
// of a sheet into Rows, one at a time, under the read limits. It hears them from expat or from the direct
// read (sheet_scan.h), which give it the same events for the same bytes. The types of cells and what each
// becomes are those workbook_reader.h lists.

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/core/value.h"
#include "app/core/xlsx/cell_format.h"
#include "app/core/xlsx/part_xml.h"
#include "app/core/xlsx/shared_strings.h"
#include "app/core/xlsx/sheet_row.h"

namespace dorvas::xlsx::detail {

// "2024-09-01" -> Date; "2024-09-01T08:30:00(.fff)(Z)" -> DateTime; anything else -> nullopt.
std::optional<Value> parse_iso_cell(std::string_view s);

enum class CellType : std::uint8_t {
  number,
  shared_string,
  inline_string,
  formula_string,
  boolean,
  error,
  iso
};

inline CellType cell_type_of(const XML_Char* t) {
  if (t == nullptr) return CellType::number;
  if (t[0] != '\0' && t[1] == '\0') {  // the one-letter types, "s" above all
    switch (t[0]) {
      case 's':
        return CellType::shared_string;
      case 'b':
        return CellType::boolean;
      case 'e':
        return CellType::error;
      case 'd':
        return CellType::iso;
      default:
        return CellType::number;
    }
  }
  if (std::strcmp(t, "str") == 0) return CellType::formula_string;
  if (std::strcmp(t, "inlineStr") == 0) return CellType::inline_string;
  return CellType::number;
}

// The elements of a sheet part that the reader acts on, by their local names.
enum class SheetTag : std::uint8_t { other, c, v, t, is, phonetic, row, sheet_data };

// The tag of a local name, or other.
inline SheetTag local_sheet_tag(const char* local) {
  switch (local[0]) {
    case 'c':
      if (local[1] == '\0') return SheetTag::c;
      break;
    case 'v':
      if (local[1] == '\0') return SheetTag::v;
      break;
    case 't':
      if (local[1] == '\0') return SheetTag::t;
      break;
    case 'i':
      if (local[1] == 's' && local[2] == '\0') return SheetTag::is;
      break;
    case 'r':
      if (local[1] == 'o' && local[2] == 'w' && local[3] == '\0') return SheetTag::row;
      if (local[1] == 'P' && local[2] == 'h' && local[3] == '\0') return SheetTag::phonetic;
      break;
    case 's':
      if (std::strcmp(local, "sheetData") == 0) return SheetTag::sheet_data;
      break;
    default:
      break;
  }
  return SheetTag::other;
}

inline SheetTag sheet_tag(const XML_Char* name) {
  // A name the tags know is its own local name; only another one may carry a prefix ("x:c").
  const SheetTag tag = local_sheet_tag(name);
  if (tag != SheetTag::other) return tag;
  const char* colon = std::strrchr(name, ':');
  return colon == nullptr ? SheetTag::other : local_sheet_tag(colon + 1);
}

// The cells of a sheet are read by the hundred thousand, so the texts of their attributes are read in place
// (expat ends each with a NUL) rather than measured first. Each gives what its general form gives for the
// same text.

// parse_row_number of the text.
inline std::optional<std::uint32_t> row_number_at(const char* p) {
  std::uint64_t row = 0;
  int count = 0;
  for (unsigned digit; (digit = static_cast<unsigned char>(p[count]) - '0') <= 9; ++count) {
    row = row * 10 + digit;
  }
  if (p[count] != '\0' || count == 0 || count > 10 || row < 1 || row > kMaxRows) return std::nullopt;
  return static_cast<std::uint32_t>(row);
}

// The column of parse_cell_ref of the text (its row checked alike), or 0 when that gives nullopt.
inline std::uint32_t ref_column_at(const char* p) {
  std::uint32_t column = 0;
  int letters = 0;
  for (;; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    if (++letters > 3) return 0;
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
  }
  if (letters == 0 || column > kMaxColumns || !row_number_at(p)) return 0;
  return column;
}

// parse_uint of the text: the plain digits every writer gives read directly, anything else as parse_uint
// reads it (blanks around the digits).
inline std::optional<std::uint32_t> uint_at(const char* text, std::size_t size) {
  if (size == 0 || size > 9) return parse_uint(std::string_view(text, size));
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return parse_uint(std::string_view(text, size));
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

inline std::optional<std::uint32_t> uint_at(const char* text) { return uint_at(text, std::strlen(text)); }

// parse_number_text of the text into `value` (false when it gives nullopt), with the plain whole numbers
// (up to 18 digits, no sign) read directly.
inline bool read_number(std::string_view text, Value& value) {
  if (!text.empty() && text.size() <= 18) {
    std::int64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) whole = whole * 10 + (text[i] - '0');
    if (i == text.size()) {
      value.emplace<std::int64_t>(whole);
      return true;
    }
  }
  auto parsed = parse_number_text(text);
  if (!parsed) return false;
  value = std::move(*parsed);
  return true;
}

// A cell's text into `value`, reusing the text that the value already holds (its storage, not its content).
inline void assign_text(Value& value, std::string_view text) {
  if (auto* held = std::get_if<std::string>(&value)) {
    held->clear();
    held->append(text);
  } else {
    value.emplace<std::string>(text);
  }
}

// The text of the cell being read. Its storage only grows, so that reading a cell's text allocates nothing.
class CellText {
 public:
  std::size_t size() const { return size_; }
  std::string_view view() const { return {storage_.data(), size_}; }
  void clear() { size_ = 0; }
  void append(std::string_view s) {
    if (storage_.size() - size_ < s.size()) storage_.resize(std::max(size_ + s.size(), 2 * storage_.size()));
    std::memcpy(storage_.data() + size_, s.data(), s.size());
    size_ += s.size();
  }

 private:
  std::string storage_ = std::string(64, '\0');
  std::size_t size_ = 0;
};

struct SheetHandler : HandlerBase {
  const SharedStrings* shared = nullptr;
  const std::vector<DateFormat>* date_formats = nullptr;
  const ReadLimits* limits = nullptr;
  std::string sheet_name;
  bool date1904 = false;
  std::uint64_t cells_seen = 0;
  std::uint64_t rows_seen = 0;

  Row row;
  bool row_ready = false;             // `row` is complete and goes to the caller
  std::uint64_t rows_handed_out = 0;  // rows already given by an earlier read of the part, not given again
  std::size_t filled = 0;      // the cells of `row` read so far; the slots past them are from earlier rows
  std::vector<Cell> spare;     // slots no row uses at present, their texts' storage kept
  bool row_unordered = false;  // a cell came at or left of the one before it
  bool in_sheet_data = false;
  bool in_row = false;
  bool in_cell = false;
  bool in_inline = false;
  bool collecting = false;
  int phonetic_depth = 0;
  std::uint32_t last_row = 0;
  std::uint32_t last_column = 0;

  // The cell being read.
  std::uint32_t column = 0;  // 1-based, as in its reference
  std::uint32_t style = 0;
  CellType type = CellType::number;
  bool has_value = false;
  CellText text_buffer;

  static constexpr bool kRawNames = true;

  void start(const XML_Char* name, const XML_Char** atts) {
    const SheetTag tag = sheet_tag(name);
    if (in_cell) {
      if (tag == SheetTag::v) {
        collecting = true;
        has_value = true;
      } else if (tag == SheetTag::is) {
        in_inline = true;
        has_value = true;
      } else if (in_inline && tag == SheetTag::phonetic) {
        ++phonetic_depth;
      } else if (in_inline && tag == SheetTag::t && phonetic_depth == 0) {
        collecting = true;
      }
    } else if (in_row) {
      if (tag == SheetTag::c) begin_cell(atts);
    } else if (in_sheet_data) {
      if (tag == SheetTag::row) begin_row(atts);
    } else if (tag == SheetTag::sheet_data) {
      in_sheet_data = true;
    }
  }

  void end(const XML_Char* name) {
    const SheetTag tag = sheet_tag(name);
    if (in_cell) {
      if (tag == SheetTag::c) {
        in_cell = false;
        finish_cell();
      } else if (tag == SheetTag::v || tag == SheetTag::t) {
        collecting = false;
      } else if (tag == SheetTag::phonetic) {
        if (phonetic_depth > 0) --phonetic_depth;
      } else if (tag == SheetTag::is) {
        in_inline = false;
      }
    } else if (in_row) {
      if (tag == SheetTag::row) {
        in_row = false;
        close_row();
        if (rows_seen <= rows_handed_out) return;  // handed out before the part was read anew
        row_ready = true;
        // Hand the row out; the reader resumes for the next one.
        if (parser != nullptr) XML_StopParser(parser, XML_TRUE);
      }
    } else if (in_sheet_data && tag == SheetTag::sheet_data) {
      finish();  // what follows the cells (merges, formatting, drawings) is not read
    }
  }

  void text(std::string_view s) {
    if (!collecting) return;
    if (text_buffer.size() + s.size() > raw_text_cap(limits->max_cell_chars)) refuse_long_text();
    text_buffer.append(s);
  }

  [[noreturn]] void refuse_long_text() const {
    const CellRef cell{column, row.number};
    throw WorkbookLimitError(
        WorkbookLimit::cell_text, limits->max_cell_chars,
        "sheet " + sheet_name + ", cell " + cell_ref_text(cell) + ": a text longer than the limit",
        sheet_name, cell);
  }

  void begin_row(const XML_Char** atts) {
    if (++rows_seen > limits->max_sheet_rows) {
      throw WorkbookLimitError(WorkbookLimit::sheet_rows, limits->max_sheet_rows,
                               "sheet " + sheet_name + " holds more rows than the limit", sheet_name);
    }
    const char* r = nullptr;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      if (is_name(a[0], 'r')) {
        r = a[1];
        break;
      }
    }
    std::uint32_t number = 0;
    if (r != nullptr) {
      const auto parsed = row_number_at(r);
      if (!parsed) return abort(std::string("row number out of range or malformed: ") + r);
      number = *parsed;
    } else {
      if (last_row >= kMaxRows) return abort("row past the last row of a sheet");
      number = last_row + 1;
    }
    last_row = number;
    last_column = 0;
    row.number = number;
    filled = 0;
    row_unordered = false;
    in_row = true;
  }

  void begin_cell(const XML_Char** atts) {
    const char* r = nullptr;
    const char* t = nullptr;
    const char* s = nullptr;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      const XML_Char* name = a[0];
      if (name[0] == '\0' || name[1] != '\0') continue;
      if (name[0] == 'r') {
        r = a[1];
      } else if (name[0] == 't') {
        t = a[1];
      } else if (name[0] == 's') {
        s = a[1];
      }
    }
    if (r != nullptr) {
      column = ref_column_at(r);
      if (column == 0) return abort(std::string("cell reference out of range or malformed: ") + r);
    } else {
      if (last_column >= kMaxColumns) return abort("cell past the last column of a sheet");
      column = last_column + 1;
    }
    last_column = column;
    type = cell_type_of(t);
    style = s != nullptr ? uint_at(s).value_or(0) : 0;
    has_value = false;
    collecting = false;
    in_inline = false;
    phonetic_depth = 0;
    text_buffer.clear();
    in_cell = true;
  }

  // The slot the next cell is read into: a cell of an earlier row that this row has not used yet, so that
  // its text's storage serves again, or a new one.
  Cell& next_slot() {
    std::vector<Cell>& cells = row.cells;
    if (filled < cells.size()) return cells[filled];
    if (!spare.empty()) {
      cells.push_back(std::move(spare.back()));
      spare.pop_back();
    } else {
      cells.emplace_back();
    }
    return cells.back();
  }

  // Hands the row its cells: the slots it did not use go to the spare ones.
  void close_row() {
    std::vector<Cell>& cells = row.cells;
    if (cells.size() > filled) {
      spare.insert(spare.end(), std::make_move_iterator(cells.begin() + static_cast<std::ptrdiff_t>(filled)),
                   std::make_move_iterator(cells.end()));
      cells.resize(filled);
    }
    if (row_unordered) put_in_column_order();
  }

  bool text_too_long(std::string_view text) const {
    return text.size() > limits->max_cell_chars && utf8_longer_than(text, limits->max_cell_chars);
  }

  void finish_cell() {
    if (!has_value) return;  // a cell with only a style is missing
    const std::string_view text = text_buffer.view();
    // Whatever the type, the stored text is held to the limit of a cell's text (a number of megabytes of
    // digits is as crafted as a name of megabytes); strings are measured once their escapes are decoded.
    const bool escaped = type == CellType::inline_string || type == CellType::formula_string;
    if (!escaped && text_too_long(text)) refuse_long_text();
    Cell& cell = next_slot();
    Value& value = cell.value;
    switch (type) {
      case CellType::shared_string: {
        const auto index = uint_at(text.data(), text.size());
        if (!index || *index >= shared->size()) return abort("shared string index out of range");
        if (!shared->too_long.empty() && shared->is_too_long(*index)) refuse_long_text();
        assign_text(value, shared->at(*index));
        break;
      }
      case CellType::inline_string:
      case CellType::formula_string:
        if (const bool escapes = text.find("_x") != std::string_view::npos; escapes || !is_nfc(text)) {
          std::string decoded = escapes ? decode_escapes(text) : std::string(text);
          to_nfc(decoded);
          if (text_too_long(decoded)) refuse_long_text();
          value = std::move(decoded);
        } else {
          if (text_too_long(text)) refuse_long_text();
          assign_text(value, text);
        }
        break;
      case CellType::error:
        assign_text(value, text);
        break;
      case CellType::boolean:
        if (text == "1" || text == "true") {
          value = true;
        } else if (text == "0" || text == "false") {
          value = false;
        } else {
          return abort("malformed boolean cell");
        }
        break;
      case CellType::iso:
        if (auto parsed = parse_iso_cell(text)) {
          value = std::move(*parsed);
        } else {
          assign_text(value, text);
        }
        break;
      case CellType::number:
        if (!read_number(text, value)) return abort("malformed number cell: " + std::string(text));
        if (is_null(value)) return;  // an empty number is no value; the slot stays free
        if (style < date_formats->size() && (*date_formats)[style] != DateFormat::none) {
          const double serial = std::holds_alternative<std::int64_t>(value)
                                    ? static_cast<double>(std::get<std::int64_t>(value))
                                    : std::get<double>(value);
          if (auto date = date_from_serial(serial, date1904, (*date_formats)[style]))
            value = std::move(*date);
        }
        break;
    }
    if (++cells_seen > limits->max_sheet_cells) {
      throw WorkbookLimitError(WorkbookLimit::sheet_cells, limits->max_sheet_cells,
                               "sheet " + sheet_name + " holds more cells than the limit", sheet_name);
    }
    const std::uint32_t index = column - 1;
    if (filled > 0 && index <= row.cells[filled - 1].column) row_unordered = true;
    cell.column = index;
    ++filled;
  }

  // Cells the file gives out of column order, or a column twice: sorted, and of one column the later kept.
  void put_in_column_order() {
    std::vector<Cell>& cells = row.cells;
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.column < b.column; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i + 1 < cells.size() && cells[i + 1].column == cells[i].column) continue;
      if (kept != i) cells[kept] = std::move(cells[i]);
      ++kept;
    }
    cells.resize(kept);
  }
};

}  // namespace dorvas::xlsx::detail
