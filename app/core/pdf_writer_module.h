#pragma once
// The report-PDF writer as a module of its own. cairo and pango bring about thirty shared libraries, whose
// loading and relocation every start paid, though only a report PDF uses them. So the writer over them
// (pdf_writer_module.cpp) is built into libdorvas_pdf_writer.so, which lies beside every program that may
// write a PDF (in the build tree the build copies it into the program's folder) and which write_pdf opens
// with dlopen on its first call.
//
// What crosses the boundary is declared here: the Document of pdf_document.h by reference, and a failure
// as text; no exception crosses it. The module links nothing of the program. Both sides are built from the
// same sources; the build mark keeps a program from using a module of another release.

#include <filesystem>
#include <string>

#include "app/core/pdf_document.h"
#include "app/core/product_metadata.h"

namespace dorvas::pdf {

inline constexpr const char* PDF_WRITER_MODULE_FILE_NAME = "libdorvas_pdf_writer.so";

// Raised whenever Document or the write function change shape, so that an older module of the same
// release is refused rather than called through a different layout.
inline constexpr int PDF_WRITER_MODULE_INTERFACE = 1;

// The text both sides compare: the release and the interface.
inline std::string pdf_writer_module_build_mark() {
  return std::string(APP_VERSION) + "/" + std::to_string(PDF_WRITER_MODULE_INTERFACE);
}

// The two functions the module exports, looked up by these names.
inline constexpr const char* PDF_WRITER_MARK_SYMBOL = "dorvas_pdf_writer_mark";
inline constexpr const char* PDF_WRITER_WRITE_SYMBOL = "dorvas_pdf_writer_write";

// The module's path: PDF_WRITER_MODULE_FILE_NAME in the folder of the running executable. Empty when the
// executable's path cannot be read.
std::filesystem::path pdf_writer_module_path();

// The write function of the module at `module`, which stays loaded for the rest of the process. A module
// that is missing, cannot be loaded (a library it needs is missing), is no DORVAS PDF writer, belongs to
// another build or is named without a folder: PdfWriterMissingError, with the path and the reason as its
// cause.
using PdfWriteFunction = bool (*)(const std::filesystem::path& path, const Document& document,
                                  std::string& failure) noexcept;
PdfWriteFunction open_pdf_writer_module(const std::filesystem::path& module);

}  // namespace dorvas::pdf

extern "C" {
// The module's build mark (pdf_writer_module_build_mark() of its build), a text the module owns.
__attribute__((visibility("default"))) const char* dorvas_pdf_writer_mark();
// Writes `document` to `path` as write_pdf describes. True when the file is complete; otherwise false with
// a technical English text in `failure`, and the file may be missing or partial.
__attribute__((visibility("default"))) bool dorvas_pdf_writer_write(const std::filesystem::path& path,
                                                                    const dorvas::pdf::Document& document,
                                                                    std::string& failure) noexcept;
}
