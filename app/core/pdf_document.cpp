#include "app/core/pdf_document.h"

#include <dlfcn.h>

#include <mutex>

#include "app/core/logging.h"
#include "app/core/pdf_writer_module.h"
#include "app/core/program_module.h"

namespace dorvas::pdf {

namespace {

// The module's write function once it opened; a failed opening is tried again by the next write, so that
// a module put back by the installer is found without a restart.
PdfWriteFunction installed_writer() {
  static std::mutex mutex;
  static PdfWriteFunction opened = nullptr;
  const std::lock_guard lock(mutex);
  if (opened == nullptr) {
    try {
      opened = open_pdf_writer_module(pdf_writer_module_path());
    } catch (const PdfWriterMissingError& error) {
      module_logger("pdf")->error("the PDF writer module cannot be used: {}", error.cause());
      throw;
    }
  }
  return opened;
}

}  // namespace

std::filesystem::path pdf_writer_module_path() { return beside_executable(PDF_WRITER_MODULE_FILE_NAME); }

PdfWriteFunction open_pdf_writer_module(const std::filesystem::path& module) {
  // Every symbol bound now: a library of the wrong version is refused here, where lazy binding would end
  // the process at the first call that misses. Local: cairo's and pango's symbols serve the module alone.
  try {
    void* handle = open_program_module(module, RTLD_NOW | RTLD_LOCAL, "PDF writer", PDF_WRITER_MARK_SYMBOL,
                                       pdf_writer_module_build_mark(), {PDF_WRITER_WRITE_SYMBOL});
    return reinterpret_cast<PdfWriteFunction>(::dlsym(handle, PDF_WRITER_WRITE_SYMBOL));
  } catch (const ModuleUnusable& error) {
    // The file is named as installed, whatever path was tried: the installer restores that file.
    throw PdfWriterMissingError(PDF_WRITER_MODULE_FILE_NAME, error.what());
  }
}

void write_pdf(const std::filesystem::path& path, const Document& document) {
  std::string failure;
  if (!installed_writer()(path, document, failure)) throw PdfWriteError(failure);
}

}  // namespace dorvas::pdf
