#pragma once
// Fixture workbooks for tests. Two ways to make one:
//  - write_xlsx: a real workbook written by libxlsxwriter (another writer than our reader) from sheets of
//    rows of Values;
//  - write_raw_xlsx / write_zip: the XML parts spelled out and zipped with libzip, for exact control of
//    what the file says ("5" versus "5.0", a 1904 workbook, a malformed part, a zip bomb).
// Every function throws std::runtime_error when the file cannot be written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/models/kir_columns.h"

namespace dorvas {
class KirRow;
}  // namespace dorvas

namespace dorvas::testing {

// rows[0] is row 1, cells[0] column A. A missing value, and every cell of an empty row, writes no cell.
struct FixtureSheet {
  std::string name;
  std::vector<std::vector<Value>> rows;
};

enum class StringStorage {
  shared,  // the shared-string table (libxlsxwriter's default)
  inline_  // inline strings in the sheet (libxlsxwriter's constant-memory mode)
};

struct FixtureOptions {
  StringStorage strings = StringStorage::shared;
};

// Texts become string cells, bool a boolean, int64 and double numbers (libxlsxwriter writes a number in
// its shortest form, so the double 1.0 is stored as "1"), Date a number with the format "yyyy.mm.dd",
// DateTime one with "yyyy.mm.dd hh:mm:ss".
void write_xlsx(const std::filesystem::path& path, const std::vector<FixtureSheet>& sheets,
                const FixtureOptions& options = {});

struct ZipPart {
  std::string name;
  std::string content;
};

enum class ZipCompression { deflate, store };

// Writes the parts as a zip archive, in the order given.
void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts,
               ZipCompression compression = ZipCompression::deflate);

struct RawSheet {
  std::string name;
  std::string sheet_data;  // the XML inside <sheetData>, e.g. R"(<row r="1"><c r="A1"><v>5</v></c></row>)"
  std::string before_sheet_data;  // XML before <sheetData>, e.g. a <dimension>
};

struct RawWorkbook {
  std::vector<RawSheet> sheets;
  std::vector<std::string> shared_strings;  // written as plain <si><t>..</t></si> entries
  std::string shared_strings_xml;           // when not empty: the whole shared-string part instead
  std::string styles_xml;                   // the whole styles part; empty writes none
  bool date1904 = false;
};

// The parts of a minimal workbook: content types, package and workbook relationships, workbook, sheets
// as xl/worksheets/sheetN.xml, and the shared strings and styles when given.
std::vector<ZipPart> raw_workbook_parts(const RawWorkbook& workbook);
void write_raw_xlsx(const std::filesystem::path& path, const RawWorkbook& workbook);

// A styles part whose cellXfs are the given number format ids in order (index 0 first), with the given
// custom formats as (id, format code).
std::string styles_xml(const std::vector<unsigned>& xf_number_formats,
                       const std::vector<std::pair<unsigned, std::string>>& custom_formats = {});

// Escapes &, <, > and quotes for XML text and attribute values.
std::string xml_escape(const std::string& text);

// The XML of one cell of a raw sheet (1-based column and row): a text as an inline string, a number, a
// boolean, a date or date-time as an ISO date cell (t="d"); nothing for a missing value.
std::string cell_xml(std::uint32_t column, std::uint32_t row, const Value& value);

// A <row> of a raw sheet: `cells` from column A on, then the `far` cells, each at its own 1-based column
// (a cell in XFD, say, that makes the row claim every column).
std::string row_xml(std::uint32_t row, const std::vector<Value>& cells,
                    const std::vector<std::pair<std::uint32_t, Value>>& far = {});

// A raw workbook of one sheet holding `rows` (rows[0] is row 1) as row_xml writes them: for what
// libxlsxwriter refuses to write, such as a text longer than Excel allows.
void write_raw_rows(const std::filesystem::path& path, const std::string& sheet,
                    const std::vector<std::vector<Value>>& rows);

// A Value as "kind:text" for readable comparisons in tables of cases: "missing", "bool:true", "int:5",
// "double:5.0" (shortest form that reads back, at least one decimal), "date:2024-09-01",
// "datetime:2024-09-01 08:30:00" (with ".ffffff" when there are microseconds), "text:abc".
std::string describe_value(const Value& value);

// A row read back from a workbook as "key=" and describe_value of each of its cells, in column order.
std::vector<std::string> describe_row(const KirRow& row);

// A sheet row's values from column A to its last cell, missing where the row holds no cell: the small
// sheets the tests write, compared as the grid they are meant as.
std::vector<Value> row_values(const xlsx::Row& row);

// ---- KIR exports ----

// The registry headers of the kind's column map, in map order; with `fields`, only those fields' headers
// (still in map order).
std::vector<Value> kir_header_row(KirKind kind);
std::vector<Value> kir_header_row(KirKind kind, const std::vector<std::string_view>& fields);

// A plausible value of `field` for the n-th person (n from 1): identifiers as digit texts (education
// identifier "7" followed by 10 digits of n, OM "031234", sites "001"), dates as Date cells, yes/no as
// "Nem", the number field as a whole number, other fields as short texts.
Value kir_sample_value(KirKind kind, std::string_view field, int n);

// A data row under kir_header_row(kind, fields): kir_sample_value for each field.
std::vector<Value> kir_data_row(KirKind kind, int n);
std::vector<Value> kir_data_row(KirKind kind, const std::vector<std::string_view>& fields, int n);

}  // namespace dorvas::testing
