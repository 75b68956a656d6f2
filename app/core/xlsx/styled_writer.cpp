#include "app/core/xlsx/styled_writer.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "app/core/disk_full_error.h"
#include "app/core/partial_file.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/core/xlsx/cell_format.h"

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

// The built-in number format "@", Text: the formats of texts marked as text carry it, which keeps them
// apart from the plain ones (the library merges formats that are alike) and is what the quote prefix
// pairs with in the files spreadsheet programs write.
constexpr std::uint8_t kTextNumberFormat = 49;

struct Formats {
  lxw_format* header = nullptr;
  lxw_format* quoted = nullptr;         // a plain cell's text marked as text (the quote prefix)
  lxw_format* header_quoted = nullptr;  // the same in row 1
  // The cell formats (their places in styles.xml's cellXfs) of the texts written marked as text: the
  // library has no quote prefix of its own, so it is added to them once the file is saved.
  std::set<std::int32_t>* quoted_xfs = nullptr;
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
  f.quoted = workbook_add_format(workbook);
  format_set_num_format_index(f.quoted, kTextNumberFormat);
  f.header_quoted = header(workbook_add_format(workbook));
  format_set_num_format_index(f.header_quoted, kTextNumberFormat);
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

// A cell's own font in its plain form and marked as text.
struct FontFormats {
  lxw_format* plain = nullptr;
  lxw_format* quoted = nullptr;
};

// A text that a spreadsheet program would take for a formula once its cell is edited ("=1+2", "-5",
// "+36 1", "@user"). Written as a string it opens as text, but only the quote prefix keeps it one when
// the user edits the cell.
bool reads_as_formula(std::string_view text) {
  return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
}

// `font`, when given, replaces the plain or header format of a text, number or blank cell.
void write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const Value& value, const Formats& f,
                const FontFormats* font = nullptr) {
  const bool header = row == 0;
  lxw_format* plain = font != nullptr ? font->plain : header ? f.header : nullptr;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // A text that holds an escape pattern of its own would read back as the character it names.
    const std::string written = escape_literal_escapes(*text);
    lxw_format* format = plain;
    if (reads_as_formula(*text))
      format = font != nullptr ? font->quoted : header ? f.header_quoted : f.quoted;
    check(worksheet_write_string(sheet, row, col, written.c_str(), format), "write string");
    if (format != plain) f.quoted_xfs->insert(lxw_format_get_xf_index(format));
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
  } else if (header || font != nullptr) {
    // A missing header cell still carries the row's style.
    check(worksheet_write_blank(sheet, row, col, plain), "write blank");
  }
}

lxw_format* font_format(lxw_workbook* workbook, const CellFont& font, bool quoted) {
  lxw_format* format = workbook_add_format(workbook);
  if (quoted) format_set_num_format_index(format, kTextNumberFormat);
  if (font.bold) format_set_bold(format);
  if (font.size > 0) format_set_font_size(format, font.size);
  if (font.color != 0) format_set_font_color(format, font.color);
  if (font.row == 0) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, kHeaderFillColor);
  }
  return format;
}

// Excel's default chart is 480 x 288 pixels at 96 pixels an inch; the size goes in as scale factors.
constexpr double kDefaultChartWidthCm = 480.0 / 96.0 * 2.54;
constexpr double kDefaultChartHeightCm = 288.0 / 96.0 * 2.54;

void insert_bar_chart(lxw_workbook* workbook, lxw_worksheet* ws, const std::string& sheet_name,
                      const BarChart& rule) {
  lxw_chart* chart = workbook_add_chart(workbook, LXW_CHART_BAR);
  if (chart == nullptr) throw WorkbookWriteError("cannot add chart");
  lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
  if (series == nullptr) throw WorkbookWriteError("cannot add chart series");
  const auto row = [](std::size_t r) { return static_cast<lxw_row_t>(r); };
  const auto col = [](std::size_t c) { return static_cast<lxw_col_t>(c); };
  chart_series_set_categories(series, sheet_name.c_str(), row(rule.first_row), col(rule.category_column),
                              row(rule.last_row), col(rule.category_column));
  chart_series_set_values(series, sheet_name.c_str(), row(rule.first_row), col(rule.value_column),
                          row(rule.last_row), col(rule.value_column));
  chart_series_set_name_range(series, sheet_name.c_str(), row(rule.name_row), col(rule.name_column));
  if (!rule.title.empty()) chart_title_set_name(chart, rule.title.c_str());
  // A bar chart lies on its side: libxlsxwriter's x_axis handle is the value axis there and y_axis the
  // category axis (the XML's c:valAx and c:catAx).
  if (!rule.category_axis_title.empty()) chart_axis_set_name(chart->y_axis, rule.category_axis_title.c_str());
  if (!rule.value_axis_title.empty()) chart_axis_set_name(chart->x_axis, rule.value_axis_title.c_str());
  if (rule.style > 0) chart_set_style(chart, static_cast<std::uint8_t>(rule.style));
  lxw_chart_options options{};
  options.x_scale = rule.width_cm > 0 ? rule.width_cm / kDefaultChartWidthCm : 1.0;
  options.y_scale = rule.height_cm > 0 ? rule.height_cm / kDefaultChartHeightCm : 1.0;
  check(worksheet_insert_chart_opt(ws, row(rule.anchor_row), col(rule.anchor_column), chart, &options),
        "insert chart");
}

void write_sheet(lxw_workbook* workbook, const StyledSheet& sheet, const Formats& formats) {
  const std::string name = sheet_name_of(sheet.name);
  lxw_worksheet* ws = workbook_add_worksheet(workbook, name.c_str());
  if (ws == nullptr) throw WorkbookWriteError("cannot add sheet '" + name + "'");

  std::size_t columns = 0;
  for (const auto& row : sheet.rows) columns = std::max(columns, row.size());
  if (sheet.rows.size() > LXW_ROW_MAX || columns > LXW_COL_MAX)
    throw WorkbookWriteError("sheet '" + name + "' is larger than a worksheet");

  std::map<std::pair<std::size_t, std::size_t>, FontFormats> fonts;
  for (const CellFont& font : sheet.fonts) {
    fonts[{font.row, font.column}] = {font_format(workbook, font, false), font_format(workbook, font, true)};
  }
  const auto font_of = [&](std::size_t r, std::size_t c) -> const FontFormats* {
    const auto found = fonts.find({r, c});
    return found == fonts.end() ? nullptr : &found->second;
  };

  static const Value kMissing;
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    // Row 1 is styled up to the last used column of the whole sheet.
    const std::size_t width = r == 0 ? columns : sheet.rows[r].size();
    for (std::size_t c = 0; c < width; ++c) {
      const Value& value = c < sheet.rows[r].size() ? sheet.rows[r][c] : kMissing;
      write_cell(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), value, formats, font_of(r, c));
    }
  }

  std::vector<const Value*> column;
  for (std::size_t c = 0; c < columns; ++c) {
    column.clear();
    for (const auto& row : sheet.rows) {
      if (c < row.size()) column.push_back(&row[c]);
    }
    const auto col = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(ws, col, col, styled_column_width(column, sheet.max_column_width), nullptr),
          "set column width");
  }

  worksheet_freeze_panes(ws, 1, 0);
  const lxw_col_t last_col = static_cast<lxw_col_t>(std::max<std::size_t>(columns, 1) - 1);
  const lxw_row_t last_row = static_cast<lxw_row_t>(std::max<std::size_t>(sheet.rows.size(), 1) - 1);
  check(worksheet_autofilter(ws, 0, 0, last_row, last_col), "auto-filter");
  for (const BarChart& chart : sheet.bar_charts) insert_bar_chart(workbook, ws, name, chart);
}

// Adds quotePrefix="1" to the cell formats `xfs` of the saved workbook at `path`, in place.
void add_quote_prefixes(const std::filesystem::path& path, const std::set<std::int32_t>& xfs) {
  if (xfs.empty()) return;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), 0, &error);
  if (zip == nullptr) throw WorkbookWriteError("reopen workbook " + path.string());
  const auto fail = [&](const std::string& what) {
    const std::string reason = what + ": " + zip_strerror(zip);
    const int system = zip_error_code_system(zip_get_error(zip));
    zip_discard(zip);
    if (is_disk_full_errno(system)) throw DiskFullError(reason);
    throw WorkbookWriteError(reason);
  };
  constexpr const char* kStyles = "xl/styles.xml";
  const zip_int64_t index = zip_name_locate(zip, kStyles, 0);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (index < 0 || zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
    fail("locate styles");
  std::string styles(static_cast<std::size_t>(stat.size), '\0');
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) fail("open styles");
  const zip_int64_t read = zip_fread(file, styles.data(), styles.size());
  zip_fclose(file);
  if (read != static_cast<zip_int64_t>(styles.size())) fail("read styles");

  std::string patched;
  patched.reserve(styles.size() + xfs.size() * 16);
  const std::size_t formats = styles.find("<cellXfs");
  const std::size_t formats_end = styles.find("</cellXfs>", formats);
  if (formats == std::string::npos || formats_end == std::string::npos) fail("find cell formats");
  std::size_t copied = 0;
  std::int32_t n = 0;
  for (std::size_t at = styles.find("<xf ", formats); at < formats_end;
       at = styles.find("<xf ", at + 1), ++n) {
    if (!xfs.contains(n)) continue;
    patched.append(styles, copied, at + 3 - copied).append(" quotePrefix=\"1\"");
    copied = at + 3;
  }
  patched.append(styles, copied);

  zip_source_t* source = zip_source_buffer(zip, patched.data(), patched.size(), 0);
  if (source == nullptr) fail("buffer styles");
  if (zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0) != 0) {
    zip_source_free(source);
    fail("replace styles");
  }
  if (zip_close(zip) != 0) fail("save workbook " + path.string());
}

}  // namespace

std::size_t cell_text_length(const Value& value) {
  if (is_blank_value(value)) return 0;
  return utf8_character_count(value_text(value));
}

double styled_column_width(const std::vector<const Value*>& column, double max_width) {
  std::size_t longest = 0;
  for (const Value* value : column) longest = std::max(longest, cell_text_length(*value));
  return std::min(std::max(static_cast<double>(longest) + 2, kMinColumnWidth), max_width);
}

std::string sheet_name_of(std::string_view title) {
  return std::string(utf8_prefix(title, kMaxSheetNameChars));
}

void write_styled_workbook(const std::filesystem::path& path, const std::vector<StyledSheet>& sheets) {
  std::optional<PartialFile> partial;
  try {
    partial.emplace(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."),
                    path.filename().string());
    // The library opens the file by its name when it saves.
    partial->close();
  } catch (const std::filesystem::filesystem_error& error) {
    if (is_disk_full(error.code())) throw DiskFullError(error.what());
    throw WorkbookWriteError(error.what());
  }
  lxw_workbook* raw = workbook_new(partial->path().c_str());
  if (raw == nullptr) throw WorkbookWriteError("cannot create workbook " + path.string());
  std::unique_ptr<lxw_workbook, WorkbookFree> owner(raw);
  std::set<std::int32_t> quoted_xfs;
  Formats formats = add_formats(raw);
  formats.quoted_xfs = &quoted_xfs;
  for (const StyledSheet& sheet : sheets) write_sheet(raw, sheet, formats);
  owner.release();
  errno = 0;
  const lxw_error saved = workbook_close(raw);
  // The library reports a failed write only as a zip or file error; the system's reason is in errno,
  // which the library itself prints on such a failure.
  const int reason = errno;
  if (saved != LXW_NO_ERROR && is_disk_full_errno(reason)) {
    throw DiskFullError("save workbook " + path.string() + ": " + lxw_strerror(saved) + ": " +
                        std::generic_category().message(reason));
  }
  check(saved, "save workbook " + path.string());
  add_quote_prefixes(partial->path(), quoted_xfs);
  try {
    partial->publish(path);
  } catch (const std::filesystem::filesystem_error& error) {
    if (is_disk_full(error.code())) throw DiskFullError(error.what());
    throw WorkbookWriteError(error.what());
  }
}

}  // namespace dorvas::xlsx
