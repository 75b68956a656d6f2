/*
 * Stands in for a PDF engine without parsing anything: a file only has to exist, and the page
 * count is the one given at construction. Each operation passes through check first, so the
 * failure switch covers them all.
 */
#include "tests/support/fake_pdf_engine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace dorvas::testing {

void FakePdfEngine::check(const std::filesystem::path& pdf) const {
  if (failing_ || !std::filesystem::is_regular_file(pdf)) throw PdfError("A PDF-fájl nem nyitható meg.");
}

std::vector<std::vector<PdfTextLine>> FakePdfEngine::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int FakePdfEngine::page_count(const std::filesystem::path& pdf) const {
  check(pdf);
  return pages_;
}

std::string FakePdfEngine::render_page_png(const std::filesystem::path& pdf, int page_number,
                                           double zoom) const {
  check(pdf);
  // With 4 pages, page 0 shows as 1 and page 9 as 4; a zoom of 2 reads "2.000000".
  return "PNG page=" + std::to_string(std::clamp(page_number, 1, pages_)) + " zoom=" + std::to_string(zoom);
}

void FakePdfEngine::write_stamped(const std::filesystem::path& source,
                                  const std::filesystem::path& destination,
                                  const std::vector<PdfTextLine>& lines) const {
  check(source);
  // All lines are checked before the destination is opened, so a wrong page leaves neither a file
  // nor a record.
  for (const PdfTextLine& line : lines) {
    if (line.page_number < 1 || line.page_number > pages_) throw PdfError("A PDF-oldal nem létezik.");
  }
  // The source is read completely first, so it may also be the destination.
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const PdfTextLine& line : lines) bytes += "\n" + std::to_string(line.page_number) + " " + line.text;
  std::ofstream(destination, std::ios::binary) << bytes;
  std::lock_guard lock(mutex_);
  writes_.push_back(lines);
}

}  // namespace dorvas::testing
