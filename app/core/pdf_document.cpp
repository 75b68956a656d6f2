#include "app/core/pdf_document.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "app/core/logging.h"
#include "app/core/pdf_writer_module.h"

namespace dorvas::pdf {

namespace {

// The file is named as installed, whatever path was tried: the installer restores that file. The cause
// names the path, for the log.
[[noreturn]] void unusable_module(const std::string& cause) {
  throw PdfWriterMissingError(PDF_WRITER_MODULE_FILE_NAME, cause);
}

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

std::filesystem::path pdf_writer_module_path() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return {};
  return executable.parent_path() / PDF_WRITER_MODULE_FILE_NAME;
}

PdfWriteFunction open_pdf_writer_module(const std::filesystem::path& module) {
  // A name without a folder would be searched along the library path; the module is only ever the one
  // named by its folder.
  if (!module.has_parent_path()) unusable_module(module.string() + ": no folder for the module");
  // Every symbol bound now: a library of the wrong version is refused here, where lazy binding would end
  // the process at the first call that misses. Local: cairo's and pango's symbols serve the module alone.
  // The handle is never closed: fontconfig and glib keep state that outlives a write, and a module that
  // was refused costs nothing loaded.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror names the file it tried already.
    const char* error = ::dlerror();
    unusable_module(error != nullptr ? error : module.string() + ": dlopen failed");
  }
  auto* mark = reinterpret_cast<decltype(&dorvas_pdf_writer_mark)>(::dlsym(handle, PDF_WRITER_MARK_SYMBOL));
  auto* write = reinterpret_cast<PdfWriteFunction>(::dlsym(handle, PDF_WRITER_WRITE_SYMBOL));
  if (mark == nullptr || write == nullptr) {
    unusable_module(module.string() + ": it is not a DORVAS PDF writer module");
  }
  const std::string expected = pdf_writer_module_build_mark();
  const char* found = mark();
  if (found == nullptr || expected != found) {
    unusable_module(module.string() + ": it was built for " + std::string(found != nullptr ? found : "?") +
                    ", not for " + expected);
  }
  return write;
}

void write_pdf(const std::filesystem::path& path, const Document& document) {
  std::string failure;
  if (!installed_writer()(path, document, failure)) throw PdfWriteError(failure);
}

}  // namespace dorvas::pdf
