#include "app/core/xlsx/styled_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>

#include "app/core/text_form.h"

namespace dorvas::xlsx {
namespace {

constexpr lxw_color_t kHeaderFillColor = 0xD9EAF7;

// Frees a workbook that failed half-way without writing anything (closing would save it).
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};

void check(lxw_error error, std::string_view what) {
  if (error != LXW_NO_ERROR) throw WorkbookWriteError(std::string(what) + ": " + lxw_strerror(error));
}

std::size_t utf8_length(std::string_view text) {
  // Every byte that does not continue a sequence starts a character.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_blank_value(const Value& value) {
  if (is_null(value)) return true;
  if (const bool* b = std::get_if<bool>(&value)) return !*b;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return *i == 0;
  if (const double* d = std::get_if<double>(&value)) return *d == 0.0;
  if (const std::string* s = std::get_if<std::string>(&value)) return s->empty();
  return false;
}

lxw_datetime to_lxw(const Date& date) {
  lxw_datetime out{};
  out.year = date.year;
  out.month = static_cast<int>(date.month);
  out.day = static_cast<int>(date.day);
  return out;
}

struct Formats {
  lxw_format* header = nullptr;
  lxw_format* header_date = nullptr;
  lxw_format* header_datetime = nullptr;
  lxw_format* date = nullptr;
  lxw_format* datetime = nullptr;
};

Formats add_formats(lxw_workbook* workbook) {
  Formats f;
  auto header = [&](lxw_format* format) {
    format_set_bold(format);
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, kHeaderFillColor);
    return format;
  };
  f.header = header(workbook_add_format(workbook));
  f.date = workbook_add_format(workbook);
  format_set_num_format(f.date, "yyyy.mm.dd");
  f.datetime = workbook_add_format(workbook);
  format_set_num_format(f.datetime, "yyyy.mm.dd hh:mm:ss");
  f.header_date = header(workbook_add_format(workbook));
  format_set_num_format(f.header_date, "yyyy.mm.dd");
  f.header_datetime = header(workbook_add_format(workbook));
  format_set_num_format(f.header_datetime, "yyyy.mm.dd hh:mm:ss");
  return f;
}

void write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const Value& value, const Formats& f) {
  const bool header = row == 0;
  lxw_format* plain = header ? f.header : nullptr;
  if (const auto* text = std::get_if<std::string>(&value)) {
    check(worksheet_write_string(sheet, row, col, text->c_str(), plain), "write string");
  } else if (const auto* b = std::get_if<bool>(&value)) {
    check(worksheet_write_boolean(sheet, row, col, *b ? 1 : 0, plain), "write boolean");
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    check(worksheet_write_number(sheet, row, col, static_cast<double>(*i), plain), "write number");
  } else if (const auto* d = std::get_if<double>(&value)) {
    check(worksheet_write_number(sheet, row, col, *d, plain), "write number");
  } else if (const auto* date = std::get_if<Date>(&value)) {
    lxw_datetime dt = to_lxw(*date);
    check(worksheet_write_datetime(sheet, row, col, &dt, header ? f.header_date : f.date), "write date");
  } else if (const auto* datetime = std::get_if<DateTime>(&value)) {
    lxw_datetime dt = to_lxw(datetime->date);
    dt.hour = static_cast<int>(datetime->hour);
    dt.min = static_cast<int>(datetime->minute);
    dt.sec = datetime->second + datetime->microsecond / 1e6;
    check(worksheet_write_datetime(sheet, row, col, &dt, header ? f.header_datetime : f.datetime),
          "write date-time");
  } else if (header) {
    // A missing header cell still carries the row's style.
    check(worksheet_write_blank(sheet, row, col, f.header), "write blank");
  }
}

void write_sheet(lxw_workbook* workbook, const StyledSheet& sheet, const Formats& formats) {
  const std::string name = sheet_name_of(sheet.name);
  lxw_worksheet* ws = workbook_add_worksheet(workbook, name.c_str());
  if (ws == nullptr) throw WorkbookWriteError("cannot add sheet '" + name + "'");

  std::size_t columns = 0;
  for (const auto& row : sheet.rows) columns = std::max(columns, row.size());
  if (sheet.rows.size() > LXW_ROW_MAX || columns > LXW_COL_MAX)
    throw WorkbookWriteError("sheet '" + name + "' is larger than a worksheet");

  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
      write_cell(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), sheet.rows[r][c], formats);
    }
  }

  std::vector<const Value*> column;
  for (std::size_t c = 0; c < columns; ++c) {
    column.clear();
    for (const auto& row : sheet.rows) {
      if (c < row.size()) column.push_back(&row[c]);
    }
    const auto col = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(ws, col, col, styled_column_width(column), nullptr), "set column width");
  }

  worksheet_freeze_panes(ws, 1, 0);
  const lxw_col_t last_col = static_cast<lxw_col_t>(std::max<std::size_t>(columns, 1) - 1);
  const lxw_row_t last_row = static_cast<lxw_row_t>(std::max<std::size_t>(sheet.rows.size(), 1) - 1);
  check(worksheet_autofilter(ws, 0, 0, last_row, last_col), "auto-filter");
}

}  // namespace

std::size_t cell_text_length(const Value& value) {
  if (is_blank_value(value)) return 0;
  return utf8_length(value_text(value));
}

double styled_column_width(const std::vector<const Value*>& column) {
  std::size_t longest = 0;
  for (const Value* value : column) longest = std::max(longest, cell_text_length(*value));
  return std::min(std::max(static_cast<double>(longest) + 2, kMinColumnWidth), kMaxColumnWidth);
}

std::string sheet_name_of(std::string_view title) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxSheetNameChars) return std::string(title.substr(0, i));
    ++chars;
  }
  return std::string(title);
}

void write_styled_workbook(const std::filesystem::path& path, const std::vector<StyledSheet>& sheets) {
  lxw_workbook* raw = workbook_new(path.c_str());
  if (raw == nullptr) throw WorkbookWriteError("cannot create workbook " + path.string());
  std::unique_ptr<lxw_workbook, WorkbookFree> owner(raw);
  const Formats formats = add_formats(raw);
  for (const StyledSheet& sheet : sheets) write_sheet(raw, sheet, formats);
  owner.release();
  check(workbook_close(raw), "save workbook " + path.string());
}

}  // namespace dorvas::xlsx
