/*
 * Makes workbooks for reader tests in two ways and turns what was read back into comparable text.
 * write_xlsx lets libxlsxwriter produce a regular file from typed values. The raw path builds the
 * XML by hand: row_xml joins cell_xml results, raw_workbook_parts wraps them into package parts,
 * and write_zip stores those, so a test can shape any part itself. The KIR functions derive header
 * and sample rows from column_map, so that both come out in the same column order.
 */
#include "tests/support/xlsx_fixture.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "app/core/text_form.h"
#include "app/core/xlsx/cell_format.h"
#include "app/importers/kir_export_reader.h"

namespace dorvas::testing {
namespace {

// Closes the workbook when write_xlsx throws midway. workbook_close also frees it, so this must
// not run after an explicit close.
struct WorkbookClose {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

void check(lxw_error error, const char* what) {
  if (error != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(error));
}

// The zeroed start leaves hour, minute and second at midnight; the DateTime branch of write_xlsx
// fills them in afterwards.
lxw_datetime to_lxw(const Date& d) {
  lxw_datetime out{};
  out.year = d.year;
  out.month = static_cast<int>(d.month);
  out.day = static_cast<int>(d.day);
  return out;
}

}  // namespace

void write_xlsx(const std::filesystem::path& path, const std::vector<FixtureSheet>& sheets,
                const FixtureOptions& options) {
  lxw_workbook_options lxw_options{};
  // In constant_memory mode libxlsxwriter writes strings into the cells instead of a shared table.
  // It also flushes each row as the next begins, so cells must be written in row order, as the
  // loops below do.
  lxw_options.constant_memory = options.strings == StringStorage::inline_ ? 1 : 0;
  lxw_workbook* raw = workbook_new_opt(path.c_str(), &lxw_options);
  if (raw == nullptr) throw std::runtime_error("cannot create workbook " + path.string());
  std::unique_ptr<lxw_workbook, WorkbookClose> owner(raw);

  // A workbook stores dates as plain serial numbers; only the number format tells a reader that
  // the cell is a date, so both date branches need one of these.
  lxw_format* date_format = workbook_add_format(raw);
  format_set_num_format(date_format, "yyyy.mm.dd");
  lxw_format* datetime_format = workbook_add_format(raw);
  format_set_num_format(datetime_format, "yyyy.mm.dd hh:mm:ss");

  for (const FixtureSheet& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(raw, sheet.name.c_str());
    if (ws == nullptr) throw std::runtime_error("cannot add sheet " + sheet.name);
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      const auto row = static_cast<lxw_row_t>(r);
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        const Value& v = sheet.rows[r][c];
        // A null value matches none of these branches, so its cell is left out of the sheet while
        // later cells keep their column.
        if (const auto* text = std::get_if<std::string>(&v)) {
          check(worksheet_write_string(ws, row, col, text->c_str(), nullptr), "write_string");
        } else if (const auto* b = std::get_if<bool>(&v)) {
          check(worksheet_write_boolean(ws, row, col, *b ? 1 : 0, nullptr), "write_boolean");
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
          // Numbers are stored as doubles, so integers beyond 2^53 may lose their last digits:
          // 9007199254740993 becomes 9007199254740992.
          check(worksheet_write_number(ws, row, col, static_cast<double>(*i), nullptr), "write_number");
        } else if (const auto* d = std::get_if<double>(&v)) {
          check(worksheet_write_number(ws, row, col, *d, nullptr), "write_number");
        } else if (const auto* date = std::get_if<Date>(&v)) {
          lxw_datetime dt = to_lxw(*date);
          check(worksheet_write_datetime(ws, row, col, &dt, date_format), "write_datetime");
        } else if (const auto* datetime = std::get_if<DateTime>(&v)) {
          lxw_datetime dt = to_lxw(datetime->date);
          dt.hour = static_cast<int>(datetime->hour);
          dt.min = static_cast<int>(datetime->minute);
          // Seconds are a double here, so the microseconds become its fraction: 5 s and 250000 µs
          // give 5.25.
          dt.sec = datetime->second + datetime->microsecond / 1e6;
          check(worksheet_write_datetime(ws, row, col, &dt, datetime_format), "write_datetime");
        }
      }
    }
  }
  // Ownership is given up first, so that the workbook is closed exactly once and the error of that
  // close, which is when the file gets written, can still be reported.
  owner.release();
  check(workbook_close(raw), "workbook_close");
}

// Replaces whatever archive is at `path`. libzip only collects the parts in the loop and writes
// them at zip_close, so each earlier failure discards the archive instead of closing it.
void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts,
               ZipCompression compression) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) throw std::runtime_error("cannot create zip " + path.string());
  for (const ZipPart& part : parts) {
    // The buffer is read at zip_close; `parts` outlives it.
    zip_source_t* source = zip_source_buffer(zip, part.content.data(), part.content.size(), 0);
    if (source == nullptr) {
      zip_discard(zip);
      throw std::runtime_error("zip_source_buffer failed");
    }
    // With the overwrite flag, a part whose name was already added replaces the earlier one, so
    // the archive never holds two entries of one name.
    const zip_int64_t index =
        zip_file_add(zip, part.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The source belongs to this function until zip_file_add succeeds; from then on the archive
      // frees it, which is why only this branch does so by hand.
      zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("zip_file_add failed for " + part.name);
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                             compression == ZipCompression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(zip) != 0) {
    // A failed zip_close leaves the archive open, and the message belongs to it, so it is copied
    // before the discard frees both.
    const std::string error = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("zip_close failed: " + error);
  }
}

// Each input byte is handled once, so the ampersands of inserted entities are not escaped again,
// and UTF-8 letters pass unchanged. Apostrophes stay as they are, so attribute values must be put
// in double quotes.
std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the parts in memory without checking them: sheet data, styles and ready shared-string XML
// go in exactly as given, and only sheet names and listed strings are escaped. The caller must
// therefore pass valid XML, unless a broken part is wanted.
std::vector<ZipPart> raw_workbook_parts(const RawWorkbook& workbook) {
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  const bool has_shared = !workbook.shared_strings.empty() || !workbook.shared_strings_xml.empty();

  std::vector<ZipPart> parts;
  // Only default types by extension are declared, so the workbook and sheet parts are plain XML by
  // type, and a reader has to find them by relationship or name.
  parts.push_back(
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?>)"
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/></Types>)"});
  parts.push_back({"_rels/.rels", R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns=")" + pkg_ns +
                                      R"("><Relationship Id="rId1" Type=")" + rel_ns +
                                      R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"});

  std::string wb = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")" + main_ns + R"(" xmlns:r=")" +
                   rel_ns + R"(">)";
  if (workbook.date1904) wb += R"(<workbookPr date1904="1"/>)";
  wb += "<sheets>";
  std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns=")" + pkg_ns + R"(">)";
  for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
    // The number ties the sheet's entry, relationship and part together: the second sheet has
    // sheetId 2, rId2 and sheet2.xml. Relationship targets are relative to the xl folder, so they
    // lack the prefix that the part name carries.
    const std::string n = std::to_string(i + 1);
    wb += R"(<sheet name=")" + xml_escape(workbook.sheets[i].name) + R"(" sheetId=")" + n + R"(" r:id="rId)" +
          n + R"("/>)";
    rels += R"(<Relationship Id="rId)" + n + R"(" Type=")" + rel_ns +
            R"(/worksheet" Target="worksheets/sheet)" + n + R"(.xml"/>)";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns=")" + main_ns + R"(">)" +
                         workbook.sheets[i].before_sheet_data + "<sheetData>" +
                         workbook.sheets[i].sheet_data + "</sheetData></worksheet>"});
  }
  wb += "</sheets></workbook>";
  if (has_shared) {
    // The letter suffix keeps this id, like the one for the styles below, apart from the numbered
    // sheet ids.
    rels += R"(<Relationship Id="rIdS" Type=")" + rel_ns + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
    // Ready XML wins over the list of strings, which is then ignored.
    std::string sst = workbook.shared_strings_xml;
    if (sst.empty()) {
      sst = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns=")" + main_ns + R"(">)";
      // Cells refer to shared strings by position, counted from 0, so order and duplicates are
      // kept as listed.
      for (const auto& s : workbook.shared_strings)
        sst += "<si><t xml:space=\"preserve\">" + xml_escape(s) + "</t></si>";
      sst += "</sst>";
    }
    parts.push_back({"xl/sharedStrings.xml", sst});
  }
  if (!workbook.styles_xml.empty()) {
    rels += R"(<Relationship Id="rIdT" Type=")" + rel_ns + R"(/styles" Target="styles.xml"/>)";
    parts.push_back({"xl/styles.xml", workbook.styles_xml});
  }
  rels += "</Relationships>";
  // These two come last because their text is complete only after the sheets and the optional
  // parts have added their entries.
  parts.push_back({"xl/workbook.xml", wb});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  return parts;
}

void write_raw_xlsx(const std::filesystem::path& path, const RawWorkbook& workbook) {
  write_zip(path, raw_workbook_parts(workbook));
}

// Gives one cell element, with `column` and `row` counted from 1 as row_xml passes them. Text goes
// inline, so no shared-string part is needed, and a null value gives an empty string, meaning no
// element at all.
std::string cell_xml(std::uint32_t column, std::uint32_t row, const Value& value) {
  const std::string head = "<c r=\"" + xlsx::cell_ref_text({column, row}) + "\"";
  if (const auto* text = std::get_if<std::string>(&value))
    return head + " t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_escape(*text) + "</t></is></c>";
  if (const auto* flag = std::get_if<bool>(&value))
    return head + " t=\"b\"><v>" + (*flag ? "1" : "0") + "</v></c>";
  if (is_null(value)) return "";
  std::string text = value_text(value);
  const bool day = std::holds_alternative<Date>(value) || std::holds_alternative<DateTime>(value);
  // Relies on value_text starting with a ten-character date such as 2024-05-06, so index 10 is the
  // separator, where ISO 8601 has a T.
  if (std::holds_alternative<DateTime>(value)) text[10] = 'T';
  return head + (day ? " t=\"d\"" : "") + "><v>" + text + "</v></c>";
}

// `cells` fill the columns from 1 upwards, nulls leaving gaps: a text, a null and a text land in
// columns 1 and 3. `far` cells follow unsorted, so list them by ascending column beyond the last
// of `cells` to keep the row in order.
std::string row_xml(std::uint32_t row, const std::vector<Value>& cells,
                    const std::vector<std::pair<std::uint32_t, Value>>& far) {
  std::string out = "<row r=\"" + std::to_string(row) + "\">";
  for (std::size_t i = 0; i < cells.size(); ++i)
    out += cell_xml(static_cast<std::uint32_t>(i + 1), row, cells[i]);
  for (const auto& [column, value] : far) out += cell_xml(column, row, value);
  return out + "</row>";
}

// Row numbers come from the position in `rows`, from 1, and an empty row still gets its element.
// The workbook has no styles part, so dates are told by their cell type.
void write_raw_rows(const std::filesystem::path& path, const std::string& sheet,
                    const std::vector<std::vector<Value>>& rows) {
  std::string data;
  for (std::size_t i = 0; i < rows.size(); ++i) data += row_xml(static_cast<std::uint32_t>(i + 1), rows[i]);
  write_raw_xlsx(path, RawWorkbook{{RawSheet{sheet, data, ""}}});
}

// A cell's style index is a position in `xf_number_formats`: with the ids 0 and 14, style 1 has
// number format 14. The custom formats must come before the style lists, as the schema fixes the
// order of these elements.
std::string styles_xml(const std::vector<unsigned>& xf_number_formats,
                       const std::vector<std::pair<unsigned, std::string>>& custom_formats) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  if (!custom_formats.empty()) {
    out += R"(<numFmts count=")" + std::to_string(custom_formats.size()) + R"(">)";
    for (const auto& [id, code] : custom_formats) {
      out += R"(<numFmt numFmtId=")" + std::to_string(id) + R"(" formatCode=")" + xml_escape(code) + R"("/>)";
    }
    out += "</numFmts>";
  }
  out += R"(<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>)";  // must not count as a cell format
  out += R"(<cellXfs count=")" + std::to_string(xf_number_formats.size()) + R"(">)";
  for (unsigned id : xf_number_formats) {
    out += R"(<xf numFmtId=")" + std::to_string(id) + R"(" applyNumberFormat="1"><alignment/></xf>)";
  }
  out += "</cellXfs></styleSheet>";
  return out;
}

// The prefix keeps equal-looking values of different types apart: the integer 5 gives int:5, the
// double 5 gives double:5.0 and the text gives text:5.
std::string describe_value(const Value& value) {
  char buf[64];
  if (std::holds_alternative<std::monostate>(value)) return "missing";
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "bool:true" : "bool:false";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return "int:" + std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    const auto end = std::to_chars(buf, buf + sizeof buf, *d).ptr;
    std::string text(buf, end);
    // to_chars gives the shortest form that reads back the same, so 5.0 comes out as 5 and needs
    // the suffix. A point, an exponent, inf and nan each contain one of the searched characters
    // and stay as they are.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return "double:" + text;
  }
  // Returns a copy, because the DateTime branch reuses `buf` for the time.
  auto date_text = [&](const Date& d) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
    return std::string(buf);
  };
  if (const auto* d = std::get_if<Date>(&value)) return "date:" + date_text(*d);
  if (const auto* dt = std::get_if<DateTime>(&value)) {
    std::string out = "datetime:" + date_text(dt->date);
    std::snprintf(buf, sizeof buf, " %02u:%02u:%02u", dt->hour, dt->minute, dt->second);
    out += buf;
    // The fraction appears only when it is not zero, padded to six digits: 5000 µs gives .005000.
    if (dt->microsecond != 0) {
      std::snprintf(buf, sizeof buf, ".%06u", dt->microsecond);
      out += buf;
    }
    return out;
  }
  return "text:" + std::get<std::string>(value);
}

// Turns the sparse cells into a full row: columns without a cell stay null, and each cell's column
// must be below the row's width.
std::vector<Value> row_values(const xlsx::Row& row) {
  std::vector<Value> values(row.width());
  for (const xlsx::Cell& cell : row.cells) values[cell.column] = cell.value;
  return values;
}

std::vector<std::string> describe_row(const KirRow& row) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < row.size(); ++i) out.push_back(row.key(i) + "=" + describe_value(row.value(i)));
  return out;
}

namespace {

// The views borrow the field names, which must outlive the returned vector.
std::vector<std::string_view> all_fields(KirKind kind) {
  std::vector<std::string_view> fields;
  for (const KirColumn& c : column_map(kind)) fields.push_back(c.field);
  return fields;
}

bool wanted(const std::vector<std::string_view>& fields, std::string_view field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

}  // namespace

std::vector<Value> kir_header_row(KirKind kind) { return kir_header_row(kind, all_fields(kind)); }

// Columns follow the order of column_map, not that of `fields`. Unknown names add nothing and
// repeated ones add one column, so a data row made with the same `fields` lines up with this
// header.
std::vector<Value> kir_header_row(KirKind kind, const std::vector<std::string_view>& fields) {
  std::vector<Value> row;
  for (const KirColumn& c : column_map(kind)) {
    if (wanted(fields, c.field)) row.emplace_back(std::string(c.header));
  }
  return row;
}

// The value depends only on the arguments, so a test can work out what it should read back. A
// field unknown to this kind gives a null. The column's kind decides first, and only text-like
// columns reach the field names below; `n` must not be negative, or the dates go out of range.
Value kir_sample_value(KirKind kind, std::string_view field, int n) {
  const KirColumn* column = nullptr;
  for (const KirColumn& c : column_map(kind)) {
    if (c.field == field) column = &c;
  }
  if (column == nullptr) return Value{};
  switch (column->kind) {
    // Identifiers are texts, so that leading zeros survive.
    case ValueKind::identifier: {
      if (field == "om_id") return std::string("031234");
      if (column->width == 3) return std::string("001");
      char buf[16];
      // A 7 and `n` padded to ten digits make eleven: 42 gives 70000000042.
      std::snprintf(buf, sizeof buf, "7%010d", n);
      return std::string(buf);
    }
    case ValueKind::date:
      // The day stays within 1 to 28, so it exists in every month. For n = 29 the year is 2008 +
      // 5, the month 1 + 5 and the day 1 + 1, giving 2013-06-02.
      return Date{2008 + n % 8, static_cast<unsigned>(1 + n % 12), static_cast<unsigned>(1 + n % 28)};
    case ValueKind::yes_no:
      return std::string("Nem");
    case ValueKind::number:
      return std::int64_t{40};
    case ValueKind::open_ended_label:
    case ValueKind::text:
      break;
  }
  if (field == "full_name") return "Minta Személy " + std::to_string(n);
  if (field == "mother_name") return "Anyja Neve " + std::to_string(n);
  if (field == "gender") return std::string(n % 2 == 0 ? "Nő" : "Férfi");
  if (field == "relationship_status" || field == "employment_status") return std::string("Aktív");
  // Other texts repeat after seven rows, as 9 and 2 both end in 2, while the person names above
  // differ for each `n`.
  return std::string(field) + " " + std::to_string(n % 7);
}

std::vector<Value> kir_data_row(KirKind kind, int n) { return kir_data_row(kind, all_fields(kind), n); }

// Applies the same filter over column_map as kir_header_row; passing different `n` values gives
// rows with different identifiers and names, where those columns are included.
std::vector<Value> kir_data_row(KirKind kind, const std::vector<std::string_view>& fields, int n) {
  std::vector<Value> row;
  for (const KirColumn& c : column_map(kind)) {
    if (wanted(fields, c.field)) row.push_back(kir_sample_value(kind, c.field, n));
  }
  return row;
}

}  // namespace dorvas::testing
