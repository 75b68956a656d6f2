#pragma once
// The PDF reader, renderer and stamper that the KIR-STAT form assistant is handed. The real engine
// (pdf/mupdf_engine.h) lives in a library of its own, linked only by the programs that read or stamp PDF
// files; every other program and test hands the application a fake or none.
//
// Page numbers are 1-based. Coordinates are the page's own: origin at the top-left corner of what a viewer
// shows (the crop box, turned by the page's rotation), y growing downwards, in PDF units.
//
// Threads: an engine keeps no state between calls, so any thread may call any member at any time.

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/errors.h"

namespace dorvas {

// A file that is missing, unreadable or not a PDF, a page that the document does not have, or a file that
// cannot be written. The message is Hungarian; the cause is logged by the engine.
class PdfError : public DorvasError {
 public:
  using DorvasError::DorvasError;
};

// One line of text to write: its page, the start of its baseline and the text (UTF-8). Written in
// Helvetica, STAMP_FONT_SIZE points, colour STAMP_COLOUR (pdf_stamp_layout.h).
struct PdfTextLine {
  int page_number = 1;
  double x = 0;
  double baseline_y = 0;
  std::string text;
  bool operator==(const PdfTextLine&) const = default;
};

class PdfEngine {
 public:
  virtual ~PdfEngine() = default;

  // The number of pages of the document. Throws PdfError.
  virtual int page_count(const std::filesystem::path& pdf) const = 0;

  // The page as PNG bytes, scaled by `zoom` in both directions, RGB without alpha. A page of 0 or below is
  // the first page, one past the end the last. Throws PdfError.
  virtual std::string render_page_png(const std::filesystem::path& pdf, int page_number,
                                      double zoom) const = 0;

  // Writes a copy of `source` with `lines` added to `destination` (replaced when it exists), its streams
  // deflated. Every line's page is checked before anything is written: a page outside the document throws
  // PdfError and leaves `destination` untouched. Throws PdfError for the other failures too.
  virtual void write_stamped(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const std::vector<PdfTextLine>& lines) const = 0;
};

}  // namespace dorvas
