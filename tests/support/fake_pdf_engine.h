#pragma once
// A PDF engine for tests that must not link MuPDF: a fixed page count for any existing file, a page image
// that names the page it shows, and a "stamped" copy that is the source's bytes followed by one line per
// written text. Records the lines of every write. Thread-safe.

#include <mutex>
#include <vector>

#include "app/core/pdf_engine.h"

namespace dorvas::testing {

class FakePdfEngine final : public PdfEngine {
 public:
  explicit FakePdfEngine(int pages = 4) : pages_(pages) {}

  // Every call fails with PdfError from now on.
  void fail_every_call() { failing_ = true; }
  std::vector<std::vector<PdfTextLine>> writes() const;

  int page_count(const std::filesystem::path& pdf) const override;
  // "PNG page=<clamped page> zoom=<zoom>".
  std::string render_page_png(const std::filesystem::path& pdf, int page_number, double zoom) const override;
  void write_stamped(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::vector<PdfTextLine>& lines) const override;

 private:
  void check(const std::filesystem::path& pdf) const;

  int pages_;
  bool failing_ = false;
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<PdfTextLine>> writes_;  // guarded by mutex_
};

}  // namespace dorvas::testing
