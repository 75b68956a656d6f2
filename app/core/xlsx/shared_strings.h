#pragma once
// The shared-string table of a workbook (xl/sharedStrings.xml), for the reader (workbook_reader.h): every
// string's text with its rich-text runs joined and its phonetic runs left out, "_xHHHH_" escapes decoded,
// in Unicode composition (nfc), under the limits of the shared strings and of a cell's text.
//
// Two ways to one result. A table of up to kScannedSharedStrings inflated bytes is first read straight
// from its bytes, a fraction of expat's cost, while it is in exactly this form, the one spreadsheet
// programs write:
//   - the XML declaration <?xml version="1.0" encoding="UTF-8" standalone="yes"?> or the same without
//     standalone, or none; no other processing instruction;
//   - then blanks (space, tab, line feed, carriage return) and <sst ...>: attribute names of ASCII
//     letters, digits and "_:.-" (starting with a letter, "_" or ":"), each once, values in ' or " of
//     printable ASCII without "<" and "&";
//   - then only strings <si><t>text</t></si> or <si><t xml:space="preserve">text</t></si>, with blanks
//     between the tags, and </sst> closing it, nothing but blanks after;
//   - texts of printable ASCII, tab, line feed, UTF-8 characters of 2 to 4 bytes that expat takes as they
//     are (plain_utf8_length), "]" not in "]]>", and the entities &amp; &lt; &gt; &quot; &apos;.
// Anything else (another declaration, a prefixed element, rich-text or phonetic runs, a comment, a CDATA
// section, a character reference, a carriage return in a text, which XML reads as a line feed, a C1
// control or a character the scan does not judge) and the whole table is parsed by expat instead, from
// its first byte; so is a larger table. Each string goes through the same rules either way (limits
// included), so the table read is the one expat reads, its errors included; tests/core/xlsx_read_paths_test
// holds the two to that over the workbooks the tests write.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/xlsx/archive.h"

namespace dorvas::xlsx::detail {

// The largest shared-string table read whole to be scanned rather than parsed (a real one is well under).
inline constexpr std::size_t kScannedSharedStrings = std::size_t{8} << 20;

// All shared strings in one buffer: a table of many short texts costs one allocation, not one each. A
// string longer than a cell may hold is kept empty and listed in `too_long`: the table is refused only
// when a cell uses it, and the refusal can name that cell.
struct SharedStrings {
  std::string data;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> too_long;  // ascending indexes
  std::size_t size() const { return ends.size(); }
  std::string_view at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(data).substr(begin, ends[i] - begin);
  }
  bool is_too_long(std::size_t i) const { return std::binary_search(too_long.begin(), too_long.end(), i); }
};

// Reads the table of `stream` into `out` (empty before), by the direct read where it may and by expat
// otherwise; only by expat with `expat_only`. True when the direct read took the whole table. Throws
// WorkbookReadError (WorkbookLimitError for a limit).
bool read_shared_strings(PartStream& stream, SharedStrings& out, const ReadLimits& limits, bool expat_only);

}  // namespace dorvas::xlsx::detail
