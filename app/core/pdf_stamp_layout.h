#pragma once
// Where a stamped form value goes inside its cell. The PDF library has no call that flows text into a box,
// so the decision whether a value fits is made here, from Helvetica's glyph widths and line height, and
// the engine only writes the lines it is given.
//
// A value is flowed into the cell's box (1.2 in from the left, right and top edges, 1.0 up from the
// bottom edge): words are broken at blanks, each line is centred, the first baseline lies one ascent
// below the box's top, the next ones one line height further down. When a word is wider than the box or
// the lines are taller than it, the value does not fit and is written once as one plain line starting at
// (x + 0.35 × width, y + height − 4), whatever its length.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/pdf_engine.h"

namespace dorvas {

inline constexpr double STAMP_FONT_SIZE = 6.0;
struct StampColour {
  double red, green, blue;
};
inline constexpr StampColour STAMP_COLOUR{0.05, 0.22, 0.34};

// Helvetica's ascent and line height per point of font size (its font box: 931 above the baseline, 225
// below, in thousandths of the size).
inline constexpr double HELVETICA_ASCENT = 0.931;
inline constexpr double HELVETICA_LINE_HEIGHT = 1.156;

// A form cell in page coordinates (top-left origin).
struct CellRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct StampBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

// The box a value is flowed into.
StampBox stamp_box(const CellRect& cell);

// The advance width of `text` in Helvetica at `size` points. A letter with an accent takes its base
// letter's width (as Helvetica's accented glyphs do); a character Helvetica lacks counts as a digit.
double helvetica_text_width(std::string_view text, double size);

// The lines of `text` flowed into a box `box_width` wide and `box_height` tall at `size` points, or none
// when it does not fit. Runs of blanks separate words; an empty or blank text fits as no lines.
std::optional<std::vector<std::string>> fit_text_lines(std::string_view text, double box_width,
                                                       double box_height, double size);

// The lines that stamp `text` into `cell` on page `page_number`, by the rule above.
std::vector<PdfTextLine> stamp_lines(int page_number, const CellRect& cell, std::string_view text);

}  // namespace dorvas
