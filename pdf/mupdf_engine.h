#pragma once
// The PDF engine over MuPDF. MuPDF is AGPL and packaged as static libraries only, so it stays in this
// library of its own; only the launcher, the PDF test program and the PDF benchmark link it.
//
// Every call makes its own MuPDF context and drops it before returning, so calls from many threads never
// share one. Failures are PdfError with a Hungarian message; MuPDF's own text goes to the "pdf" log.

#include "app/core/pdf_engine.h"

namespace dorvas {

class MupdfEngine final : public PdfEngine {
 public:
  int page_count(const std::filesystem::path& pdf) const override;
  std::string render_page_png(const std::filesystem::path& pdf, int page_number, double zoom) const override;
  // The lines are written in a content stream of their own after the page's (which is wrapped in q … Q),
  // mapped from page coordinates through the inverse of the page's transform, so the crop box and a
  // /Rotate of the page are honoured. The font is the built-in Helvetica in the Windows encoding: a
  // character outside Latin-1 is written as "?".
  void write_stamped(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::vector<PdfTextLine>& lines) const override;
};

}  // namespace dorvas
