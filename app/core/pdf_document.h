#pragma once
// A small flowing PDF writer for printable reports, over cairo's PDF surface with pango's text layout.
//
// A Document is a list of blocks laid out from the top of the first page downwards inside the page
// margins: paragraphs (wrapped to the text width), fixed spaces, page breaks, tables (cells wrapped to
// their column, rows moved whole to the next page, the first `repeat_rows` rows drawn again at the top of
// every page the table continues on) and drawings. A table is centred between the margins; a drawing
// starts at the left margin. A block that does not fit below the previous one starts a new page; the space
// before a block at the top of a page is dropped.
//
// Text: every text is set in `font_family` through fontconfig (DejaVu Sans, from fonts-dejavu-core; where
// fontconfig does not know it, its own sans-serif default) and the glyphs used are embedded as a subset,
// so Hungarian letters (ő ű Ő Ű) print and extract as written; a character that font lacks ("王小明")
// comes from another installed font that has it (Droid Sans Fallback, from fonts-droid-fallback). The PDF's
// Title is the document's title. Units are PostScript points (1/72 inch); colours 0xRRGGBB.
//
// The writer itself is a module opened on the first write (pdf_writer_module.h), so that a program that
// writes no PDF never loads cairo and pango.
//
// Threads: any thread; nothing is shared between calls but the module, opened once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/core/errors.h"

namespace dorvas::pdf {

// The file could not be written (folder missing, not writable) or cairo failed. what() is a technical
// English text for the log.
class PdfWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* PDF_WRITER_MISSING_TITLE = "A PDF nem készült el";

// The writer's module (pdf_writer_module.h) cannot be used: missing, damaged or of another release. The
// user is told which file is missing and to run the installer again; cause() says why, for the log.
class PdfWriterMissingError : public DorvasError {
 public:
  PdfWriterMissingError(const std::string& module, std::string cause)
      : DorvasError("A PDF nem készült el, mert hiányzik a DORVAS egyik összetevője (" + module +
                        "). Kérlek futtasd újra a DORVAS telepítőt.",
                    "PDF_WRITER_MISSING", PDF_WRITER_MISSING_TITLE),
        cause_(std::move(cause)) {}
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

inline constexpr double millimetres(double mm) { return mm * 72.0 / 25.4; }
inline constexpr double kA4Width = 595.2755905511812;   // 210 mm
inline constexpr double kA4Height = 841.8897637795277;  // 297 mm

enum class Align { left, centre };

struct TextStyle {
  double size = 9;
  double leading = 0;  // distance of two lines' baselines; 0: 1.2 x size
  std::uint32_t colour = 0x000000;
  Align align = Align::left;
  double space_before = 0;
  double space_after = 0;
};

struct Paragraph {
  std::string text;
  TextStyle style;
};

struct Spacer {
  double height = 0;
};

struct PageBreak {};

struct TableColumn {
  double width = 0;
  std::optional<std::uint32_t> text_colour;  // over the table's text colour
  std::optional<std::uint32_t> background;   // over the table's background
};

struct Table {
  std::vector<TableColumn> columns;
  std::vector<std::vector<std::string>> rows;       // a row may be shorter than the columns (empty cells)
  std::size_t repeat_rows = 0;                      // header rows repeated on every page
  TextStyle text;                                   // size, leading and colour of the cells
  std::optional<std::uint32_t> background;          // every cell
  std::optional<std::uint32_t> header_text_colour;  // the repeated rows, over the column's
  std::optional<std::uint32_t> header_background;
  double grid_width = 0.25;
  std::uint32_t grid_colour = 0x000000;
  double padding_x = 6;  // inside each cell, left and right
  double padding_y = 3;  // top and bottom; text is aligned to the top
};

// A picture in its own coordinate space: x to the right and y UP from its bottom-left corner.
struct DrawingText {
  double x = 0;
  double y = 0;  // the baseline
  std::string text;
  double size = 10;
  std::uint32_t colour = 0x000000;
};

struct DrawingRect {
  double x = 0;
  double y = 0;  // the bottom edge
  double width = 0;
  double height = 0;
  std::uint32_t fill = 0x000000;
};

struct Drawing {
  double width = 0;
  double height = 0;
  std::vector<DrawingText> texts;
  std::vector<DrawingRect> rects;
};

using Block = std::variant<Paragraph, Spacer, PageBreak, Table, Drawing>;

struct Document {
  std::string title;
  double page_width = kA4Width;
  double page_height = kA4Height;
  double margin = millimetres(14);  // on all four sides
  std::string font_family = "DejaVu Sans";
  std::vector<Block> blocks;
};

// Writes the document to `path` (replacing a file there). The folder must exist. Throws PdfWriteError;
// the file may then be missing or partial. Throws PdfWriterMissingError, writing nothing, when the writer's
// module beside the program cannot be used (each call tries it again until it opens once).
void write_pdf(const std::filesystem::path& path, const Document& document);

}  // namespace dorvas::pdf
