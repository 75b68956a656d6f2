/*
 * Turns the styles part into one date kind per cell format, so that a cell's format index finds
 * its kind directly. While expat runs, the handler only gathers: format codes into a map by id,
 * and the id that each cell format names into a list. The two are joined after the parse, when the
 * last redefinition has been seen.
 */
#include "app/core/xlsx/styles.h"

#include <unordered_map>

#include "app/core/xlsx/part_xml.h"

namespace dorvas::xlsx::detail {
namespace {

struct StylesHandler : HandlerBase {
  // numFmtId -> kind of its format code; a workbook may redefine an id, and the later definition holds.
  std::unordered_map<std::uint32_t, DateFormat> custom;
  // Counts elements rather than map entries, so repeated or unreadable definitions use up the
  // limit too.
  std::uint64_t custom_seen = 0;
  std::vector<std::uint32_t> xf_number_formats;  // cellXfs index -> numFmtId
  std::uint64_t max_formats = 0;
  bool in_num_fmts = false;
  bool in_cell_xfs = false;

  void start(std::string_view name, const XML_Char** atts) {
    if (name == "numFmts") {
      in_num_fmts = true;
    } else if (in_num_fmts && name == "numFmt") {
      if (++custom_seen > max_formats) {
        fail_read_limit(WorkbookLimit::structure, max_formats, "more number formats than the limit");
      }
      const char* id = find_attr(atts, "numFmtId");
      const char* code = find_attr(atts, "formatCode");
      const auto parsed = id != nullptr ? parse_uint(id) : std::nullopt;
      if (parsed && code != nullptr) custom[*parsed] = classify_format_code(code);
    } else if (name == "cellXfs") {
      // The xf element also occurs in cellStyleXfs, ahead of this section; taking those in would
      // shift the cellXfs indices.
      in_cell_xfs = true;
    } else if (in_cell_xfs && name == "xf") {
      if (xf_number_formats.size() >= max_formats) {
        fail_read_limit(WorkbookLimit::structure, max_formats, "more cell formats than the limit");
      }
      const char* id = find_attr(atts, "numFmtId");
      // An xf without a readable id still takes a slot, as id 0; skipping it would move each later
      // format down by one.
      xf_number_formats.push_back(id != nullptr ? parse_uint(id).value_or(0) : 0);
    }
  }
  void end(std::string_view name) {
    if (name == "numFmts") in_num_fmts = false;
    if (name == "cellXfs") finish();  // later sections hold no number formats of cells
  }
  void text(std::string_view) {}

  std::vector<DateFormat> date_formats() const {
    std::vector<DateFormat> out;
    out.reserve(xf_number_formats.size());
    for (const std::uint32_t id : xf_number_formats) {
      const auto redefined = custom.find(id);  // a workbook may redefine a built-in id
      // With the ids 0, 164, 14 and a definition for 164 alone, the result is built-in 0, that
      // definition, built-in 14.
      out.push_back(redefined != custom.end() ? redefined->second : classify_builtin_format(id));
    }
    return out;
  }
};

}  // namespace

std::vector<DateFormat> read_cell_date_formats(PartStream& stream, const ReadLimits& limits) {
  StylesHandler handler;
  handler.max_formats = limits.max_formats;
  parse_part(stream, handler, limits.max_markup_bytes);
  return handler.date_formats();
}

}  // namespace dorvas::xlsx::detail
