/*
 * Turns a form cell and a value into positioned text lines by adding up glyph widths.
 * stamp_lines() gets the inner box from stamp_box() and passes its size to fit_text_lines(), which
 * measures word by word with helvetica_text_width() and fills each line as far as it goes. An
 * empty optional coming back selects the single fallback line; an empty list means there is
 * nothing to write.
 */
#include "app/core/pdf_stamp_layout.h"

#include <utf8proc.h>

#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

// Helvetica's advance widths (thousandths of the font size) of the printable ASCII characters 32 … 126,
// from the font's metrics, as the Windows encoding places them (39 the straight quote, 96 the grave).
constexpr int kHelveticaAscii[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space … /
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 … ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ … O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P … _
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` … o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p … ~
constexpr int kUnknownWidth = 556;

// The character with its accents taken off (its first code point under canonical decomposition).
char32_t base_letter(char32_t cp) {
  utf8proc_int32_t decomposed[8];
  int boundclass = 0;
  // For "ő" this yields "o" and a combining accent, of which only the first is used. A negative
  // count is an error, and the character then stands for itself.
  const utf8proc_ssize_t count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), decomposed, 8,
                                                         UTF8PROC_DECOMPOSE, &boundclass);
  return count > 0 ? static_cast<char32_t>(decomposed[0]) : cp;
}

int glyph_width(char32_t cp) {
  // "A" is 65, so index 33 and width 667; "Á" gets the same 667 through its base letter.
  if (cp >= 32 && cp <= 126) return kHelveticaAscii[cp - 32];
  const char32_t base = base_letter(cp);
  if (base >= 32 && base <= 126) return kHelveticaAscii[base - 32];
  return kUnknownWidth;
}

}  // namespace

StampBox stamp_box(const CellRect& cell) {
  // A cell at (10, 50), 100 wide and 20 high, gives the box 11.2 to 108.8 across and 51.2 to 69
  // down: 97.6 by 17.8.
  return StampBox{cell.x + 1.2, cell.y + 1.2, cell.x + cell.width - 1.2, cell.y + cell.height - 1.0};
}

double helvetica_text_width(std::string_view text, double size) {
  long units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_at(text, pos);
    units += c.valid ? glyph_width(c.value) : kUnknownWidth;
    pos += c.length;
  }
  // "10" at size 6 is 556 + 556 = 1112 units, so 6.672.
  return static_cast<double>(units) * size / 1000.0;
}

std::optional<std::vector<std::string>> fit_text_lines(std::string_view text, double box_width,
                                                       double box_height, double size) {
  const double space = helvetica_text_width(" ", size);
  std::vector<std::string> lines;
  double line_width = 0;
  for (const std::string& word : split_at_white_space(text)) {
    const double width = helvetica_text_width(word, size);
    // Words are never split, so a single one that is too wide rejects the whole text.
    if (width > box_width) return std::nullopt;
    if (!lines.empty() && line_width + space + width <= box_width) {
      lines.back() += " " + word;
      line_width += space + width;
    } else {
      lines.push_back(word);
      line_width = width;
    }
  }
  // At size 6 a line takes 6.936, so a height of 17.8 holds two lines (13.872) but not three
  // (20.808).
  if (static_cast<double>(lines.size()) * size * HELVETICA_LINE_HEIGHT > box_height) return std::nullopt;
  return lines;
}

std::vector<PdfTextLine> stamp_lines(int page_number, const CellRect& cell, std::string_view text) {
  const StampBox box = stamp_box(cell);
  const std::optional<std::vector<std::string>> lines =
      fit_text_lines(text, box.width(), box.height(), STAMP_FONT_SIZE);
  if (!lines) {
    return {
        PdfTextLine{page_number, cell.x + 0.35 * cell.width, cell.y + cell.height - 4, std::string(text)}};
  }
  std::vector<PdfTextLine> out;
  // With the box's top at 51.2 the first baseline is 56.786 and the second 63.722.
  double baseline = box.top + HELVETICA_ASCENT * STAMP_FONT_SIZE;
  for (const std::string& line : *lines) {
    const double width = helvetica_text_width(line, STAMP_FONT_SIZE);
    out.push_back(PdfTextLine{page_number, box.left + (box.width() - width) / 2, baseline, line});
    baseline += HELVETICA_LINE_HEIGHT * STAMP_FONT_SIZE;
  }
  return out;
}

}  // namespace dorvas
