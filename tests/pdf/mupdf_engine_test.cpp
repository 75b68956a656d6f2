// The MuPDF engine on templates drawn by cairo; stamps are read back with poppler's pdftotext, so the
// check does not trust the engine that wrote them.

#include "pdf/mupdf_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/core/pdf_stamp_layout.h"
#include "tests/support/kirstat_pdf_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// One word with its box in points, on a page counted from 1.
struct Word {
  int page = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

// Every word of the PDF with its box, as pdftotext -bbox reports it (top-left origin, crop box).
std::vector<Word> words_of(const fs::path& pdf) {
  // The HTML takes the PDF's stem, so filled.pdf gives filled.html in the same folder and a later
  // call for the same PDF overwrites it.
  const fs::path html = pdf.parent_path() / (pdf.stem().string() + ".html");
  // With -cropbox the boxes are measured from the crop box instead of the media box. The test with
  // a moved crop box depends on it: without the option its words would appear shifted by the crop
  // offset.
  const std::string command = "pdftotext -cropbox -bbox '" + pdf.string() + "' '" + html.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = read_file(html);
  static const std::regex page_tag("<page ");
  static const std::regex word_tag(
      R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  std::vector<Word> words;
  int page = 0;
  // This coarse pattern walks page and word tags in document order; word_tag then takes a word
  // apart. A word whose attributes do not have the expected form is skipped without an error, and
  // a test notices it only as a missing word.
  static const std::regex token(R"re(<page |<word [^>]*>[^<]*</word>)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
    const std::string match = it->str();
    if (match == "<page ") {
      ++page;
      continue;
    }
    std::smatch m;
    if (std::regex_match(match, m, word_tag)) {
      words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
  }
  return words;
}

// Returns the first exact match on the page, or null. The pointer leads into the given vector, so
// that vector must stay alive and unchanged while it is used. Since pdftotext splits text at
// spaces, a phrase is never found, only its single words.
const Word* find_word(const std::vector<Word>& words, int page, const std::string& text) {
  for (const Word& word : words) {
    if (word.page == page && word.text == text) return &word;
  }
  return nullptr;
}

// The defaults describe no valid image, so data that is too short fails the signature check.
struct PngHeader {
  bool signature = false;
  unsigned width = 0, height = 0, bit_depth = 0, colour_type = 0;
};

// Reads fixed offsets, which works because IHDR has to be the first chunk of a PNG: the chunk type
// is at 12, the width at 16, the height at 20, the bit depth at 24 and the colour type at 25. The
// 13 data bytes of the chunk end at 29, the shortest length accepted.
PngHeader png_header(const std::string& png) {
  PngHeader header;
  if (png.size() < 29) return header;
  header.signature = png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && png.compare(12, 4, "IHDR") == 0;
  const auto be32 = [&](std::size_t at) {
    unsigned value = 0;
    // PNG stores numbers with the high byte first: 00 00 04 A6 gives 4 * 256 + 166 = 1190. The
    // cast matters for bytes from 80 hex upwards, which a signed char would extend to a negative
    // number and so spoil the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  header.width = be32(16);
  header.height = be32(20);
  header.bit_depth = static_cast<unsigned char>(png[24]);
  header.colour_type = static_cast<unsigned char>(png[25]);
  return header;
}

class MupdfEngineTest : public ::testing::Test {
 protected:
  // The template is drawn from the same registry that cell() reads, so the grid on the page and
  // the expected cells cannot drift apart.
  void SetUp() override {
    registry_ = testing::shipped_kirstat_registry();
    testing::draw_form_template(template_pdf(), registry_);
  }
  fs::path template_pdf() const { return folder_.path() / "form.pdf"; }
  fs::path out_pdf() const { return folder_.path() / "filled.pdf"; }
  // Joins the column's x and width with the row's y and height. The ids must exist in the
  // registry, because operator[] on a const JSON object does not tolerate a missing key.
  CellRect cell(const std::string& row, const std::string& column) const {
    const auto& geometry = registry_["table_geometries"]["a01t01"];
    const auto& r = geometry["rows"][row];
    const auto& c = geometry["columns"][column];
    return CellRect{c["x"].get<double>(), r["y"].get<double>(), c["width"].get<double>(),
                    r["height"].get<double>()};
  }

  TempDir folder_;
  nlohmann::ordered_json registry_;
  MupdfEngine engine_;
};

TEST_F(MupdfEngineTest, CountsThePagesOfTheTemplate) { EXPECT_EQ(engine_.page_count(template_pdf()), 4); }

// Page numbers outside the document are clamped, not refused: 0 gives page 1 and 999 gives page 4.
// The expected size is an A4 page of 595 by 842 points at scale 2, thus 1190 by 1684 pixels.
TEST_F(MupdfEngineTest, RendersAClampedPageAsRgbPngAtTwiceThePageSize) {
  const std::string first = engine_.render_page_png(template_pdf(), 1, 2.0);
  const PngHeader header = png_header(first);
  EXPECT_TRUE(header.signature);
  EXPECT_EQ(header.width, 1190u);
  EXPECT_EQ(header.height, 1684u);
  EXPECT_EQ(header.bit_depth, 8u);
  EXPECT_EQ(header.colour_type, 2u) << "RGB without alpha";

  // The images are compared byte for byte, so rendering the same page twice must give identical
  // PNG data.
  EXPECT_EQ(engine_.render_page_png(template_pdf(), 0, 2.0), first);
  EXPECT_EQ(engine_.render_page_png(template_pdf(), 999, 2.0),
            engine_.render_page_png(template_pdf(), 4, 2.0));
  // Without a page that looks different, the equalities above would also hold for an engine that
  // ignores the page number.
  EXPECT_NE(engine_.render_page_png(template_pdf(), 3, 2.0), first) << "the grid page differs";
}

TEST_F(MupdfEngineTest, StampsEachValueInsideItsCellAndKeepsThePages) {
  struct Case {
    std::string row, column, text;
  };
  // The four texts all differ, so looking a word up by its text leads to exactly one of the cells.
  const std::vector<Case> cases = {
      {"s02", "c01", "1234"}, {"s02", "c02", "617"}, {"s03", "c07", "9"}, {"s08", "c06", "48"}};
  std::vector<PdfTextLine> lines;
  for (const Case& c : cases) {
    for (PdfTextLine& line : stamp_lines(3, cell(c.row, c.column), c.text)) lines.push_back(std::move(line));
  }
  // All cells go into one call, so the engine has to place several lines on the same page.
  engine_.write_stamped(template_pdf(), out_pdf(), lines);

  EXPECT_EQ(engine_.page_count(out_pdf()), 4);
  const std::vector<Word> words = words_of(out_pdf());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + ":" + c.column + " " + c.text);
    const Word* word = find_word(words, 3, c.text);
    ASSERT_NE(word, nullptr);
    const CellRect r = cell(c.row, c.column);
    EXPECT_GT(word->x_min, r.x);
    EXPECT_LT(word->x_max, r.x + r.width);
    EXPECT_GT(word->y_min, r.y);
    EXPECT_LT(word->y_max, r.y + r.height);
    // Centred: as much room on the left as on the right.
    EXPECT_NEAR(word->x_min - r.x, r.x + r.width - word->x_max, 1.0);
  }
  // The stamp belongs to page 3 alone; finding it on page 2 would mean the line's page number was
  // not respected.
  EXPECT_EQ(find_word(words, 2, "1234"), nullptr);
}

// Text that does not fit is neither cut nor wrapped. It becomes a single line that starts at 35%
// of the cell's width, so in a cell 40 wide it would begin 14 from the left edge, and it may run
// over the neighbouring cells.
TEST_F(MupdfEngineTest, WritesAValueTooLongForItsCellOnePlainLineFromTheFallbackPoint) {
  const CellRect r = cell("s02", "c03");
  const std::string text = "Kézi ellenőrzés szükséges a teljes létszámhoz és a nemek szerinti bontáshoz";
  const std::vector<PdfTextLine> lines = stamp_lines(3, r, text);
  ASSERT_EQ(lines.size(), 1u);
  engine_.write_stamped(template_pdf(), out_pdf(), lines);

  const std::vector<Word> words = words_of(out_pdf());
  // The first and last words stand for the whole line, as pdftotext reports words one by one.
  // Matching them exactly also shows that their accented letters survive the way through the PDF.
  const Word* first = find_word(words, 3, "Kézi");
  const Word* last = find_word(words, 3, "bontáshoz");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_NEAR(first->x_min, r.x + 0.35 * r.width, 0.5);
  EXPECT_NEAR(last->y_min, first->y_min, 0.01) << "one line";
  // The baseline is 4 above the cell's foot: the glyphs end just below it.
  EXPECT_LT(first->y_max, r.y + r.height);
  EXPECT_GT(first->y_max, r.y + r.height - 4);
  EXPECT_GT(last->x_max, r.x + r.width) << "runs past the cell";
}

TEST_F(MupdfEngineTest, RefusesALineBeyondTheTemplateAndWritesNothing) {
  // The valid line comes first on purpose: an engine that wrote as it went would already have
  // stamped page 3 when it met page 9.
  const std::vector<PdfTextLine> lines = {{3, 200, 240, "1"}, {9, 200, 240, "2"}};
  // A try block takes the place of EXPECT_THROW because the message is checked as well. FAIL()
  // leaves the test when nothing is thrown.
  try {
    engine_.write_stamped(template_pdf(), out_pdf(), lines);
    FAIL() << "expected PdfError";
  } catch (const PdfError& error) {
    EXPECT_EQ(error.message(), "A(z) 9. oldal nem létezik a(z) 4 oldalas PDF-sablonban.");
  }
  EXPECT_FALSE(fs::exists(out_pdf()));
}

TEST_F(MupdfEngineTest, FailsOnAMissingOrBrokenFile) {
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the engine opens the file.
  std::ofstream(folder_.path() / "broken.pdf") << "not a pdf";
  for (const fs::path& path : {folder_.path() / "missing.pdf", folder_.path() / "broken.pdf"}) {
    SCOPED_TRACE(path.string());
    EXPECT_THROW(engine_.page_count(path), PdfError);
    EXPECT_THROW(engine_.render_page_png(path, 1, 2.0), PdfError);
    // The list of lines is empty, so the error can only come from the source file and not from a
    // bad page number.
    EXPECT_THROW(engine_.write_stamped(path, out_pdf(), {}), PdfError);
  }
  EXPECT_FALSE(fs::exists(out_pdf()));
}

// A page whose crop box is moved off the media box's corner and which is turned by /Rotate: the
// coordinates are the page as a viewer shows it, so a stamp at a point lands there in the shown page.
TEST_F(MupdfEngineTest, MapsPageCoordinatesThroughTheCropBoxAndTheRotation) {
  struct Case {
    std::string name, page_entries;
  };
  // With the crop box the shown page is 500 by 600, and the point (60, 80) from its top left is
  // (110, 620) in PDF space: 50 + 60 and 700 - 80. With /Rotate 90 alone the same shown point is
  // (80, 60) in PDF space, because the page's left edge becomes the top.
  const std::vector<Case> cases = {{"crop box", "/CropBox [50 100 550 700]"},
                                   {"rotated", "/Rotate 90"},
                                   {"both", "/CropBox [50 100 550 700] /Rotate 270"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A hand-written one-page document: media box 600 × 800, empty content.
    const fs::path source = folder_.path() / "page.pdf";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Notes where the object starts before appending it and numbers it by its place in the list,
    // from 1. The references between objects, such as 2 0 R, therefore rely on the order of the
    // calls below.
    const auto add = [&](const std::string& object) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + c.page_entries + " /Contents 4 0 R >>");
    add("<< /Length 0 >>\nstream\n\nendstream");
    // Must be taken before the table is appended, since startxref has to point at the word xref
    // itself.
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char entry[32];
      // Every cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a
      // space, the letter, then a space and a line feed. The table has 5 entries, one free entry
      // and the 4 objects.
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
      pdf += entry;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(source, std::ios::binary) << pdf;

    // From the second case on, filled.pdf already exists, so the engine also has to replace an
    // earlier output.
    engine_.write_stamped(source, out_pdf(), {{1, 60, 80, "Mintaszoveg"}});
    const std::vector<Word> words = words_of(out_pdf());
    const Word* word = find_word(words, 1, "Mintaszoveg");
    ASSERT_NE(word, nullptr);
    EXPECT_NEAR(word->x_min, 60, 1.0);
    // 6 * 0.225 is 1.35, which puts the expected foot of the word's box at 81.35, slightly below
    // the baseline.
    EXPECT_NEAR(word->y_max, 80 + 6 * 0.225, 1.5) << "the baseline at 80, upright";
    // A word turned on its side would have a box taller than wide, even if it started at the right
    // point.
    EXPECT_GT(word->x_max - word->x_min, word->y_max - word->y_min) << "reads left to right";
  }
}

}  // namespace
}  // namespace dorvas
