/*
 * Checks how a value is placed inside a table cell of a PDF page: the cell is shrunk to a box, the
 * text is measured in Helvetica widths and broken into lines, and the lines get their positions.
 * Coordinates grow downwards, so a box's bottom is larger than its top. The expected numbers are
 * worked out by hand from the cell at 100, 200 with size 55 by 24.
 */
#include "app/core/pdf_stamp_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dorvas {
namespace {

TEST(PdfStampLayout, BoxIsTheCellInsetByItsMargins) {
  // The margins are 1.2 on the left, right and top but 1 at the bottom: 200 + 24 - 1 = 223.
  const StampBox box = stamp_box(CellRect{100, 200, 55, 24});
  EXPECT_DOUBLE_EQ(box.left, 101.2);
  EXPECT_DOUBLE_EQ(box.right, 153.8);
  EXPECT_DOUBLE_EQ(box.top, 201.2);
  EXPECT_DOUBLE_EQ(box.bottom, 223.0);
}

TEST(PdfStampLayout, MeasuresHelveticaWidths) {
  struct Case {
    std::string text;
    double width;  // at 6 points
  };
  // Widths are in thousandths of the font size, so at 6 points one unit is 0.006: "1234" gives 4 *
  // 556 * 0.006 = 13.344.
  const std::vector<Case> cases = {
      {"", 0},
      {"1234", 4 * 556 * 0.006},
      {"Nő", (722 + 556) * 0.006},  // the accented o as wide as o
      {"Wi l", (944 + 222 + 278 + 222) * 0.006},
      {"\xe4\xb8\xad", 556 * 0.006},  // a character Helvetica lacks counts as a digit
  };
  for (const Case& c : cases) EXPECT_NEAR(helvetica_text_width(c.text, 6), c.width, 1e-9) << c.text;
}

TEST(PdfStampLayout, FitsTextByWidthAndLineHeight) {
  using Lines = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name, text;
    double width, height;
    // An empty list means the text fits and needs no lines; std::nullopt means it does not fit.
    Lines lines;
  };
  const double line = 6 * HELVETICA_LINE_HEIGHT;
  // "aa bb" measures (4 * 556 + 278) * 0.006 = 15.012, just within 15.1, so only "cc" moves down
  // and the double blank disappears. At width 7 each word needs its own line, one more than the
  // height holds.
  const std::vector<Case> cases = {
      {"empty", "", 10, 1, std::vector<std::string>{}},
      {"a number", "617", 52.6, 21.8, std::vector<std::string>{"617"}},
      {"exactly as wide", "11", 2 * 556 * 0.006, line, std::vector<std::string>{"11"}},
      {"a hair too wide", "11", 2 * 556 * 0.006 - 0.001, line, std::nullopt},
      {"wraps at blanks", "aa bb  cc", 15.1, 3 * line, std::vector<std::string>{"aa bb", "cc"}},
      {"too many lines", "aa bb cc", 7, 2 * line, std::nullopt},
      {"one word wider than the box", "Összesítőtáblázat", 30, 100, std::nullopt},
      {"one line too short", "5", 20, line - 0.001, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_text_lines(c.text, c.width, c.height, 6), c.lines) << c.name;
  }
}

TEST(PdfStampLayout, CentresAFittingValueBelowTheBoxTop) {
  const std::vector<PdfTextLine> lines = stamp_lines(3, CellRect{100, 200, 55, 24}, "48");
  ASSERT_EQ(lines.size(), 1u);
  const double width = 2 * 556 * 0.006;
  EXPECT_EQ(lines[0].page_number, 3);
  // The box is 52.6 wide and the text 6.672, so 22.964 is left free on each side.
  EXPECT_DOUBLE_EQ(lines[0].x, 101.2 + (52.6 - width) / 2);
  EXPECT_DOUBLE_EQ(lines[0].baseline_y, 201.2 + HELVETICA_ASCENT * 6);
  EXPECT_EQ(lines[0].text, "48");
}

TEST(PdfStampLayout, PutsAValueThatDoesNotFitOnOnePlainLineNearTheCellFoot) {
  const std::string text = "Kézi ellenőrzés szükséges a teljes létszámhoz és a nemek szerinti bontáshoz";
  const std::vector<PdfTextLine> lines = stamp_lines(3, CellRect{100, 200, 55, 24}, text);
  // The fallback ignores the box: it starts 35% into the cell, at 119.25, with its baseline 4
  // above the cell's foot, at 220.
  EXPECT_EQ(lines, (std::vector<PdfTextLine>{{3, 100 + 0.35 * 55, 200 + 24 - 4, text}}));
}

}  // namespace
}  // namespace dorvas
