// A PDF writer module of another release, for the writer's module check: its build mark names an older
// version, and its write function must never be called (it would report success and write nothing).

#include "app/core/pdf_writer_module.h"

extern "C" const char* dorvas_pdf_writer_mark() { return "0.9.0/1"; }

extern "C" bool dorvas_pdf_writer_write(const std::filesystem::path&, const dorvas::pdf::Document&,
                                        std::string&) noexcept {
  return true;
}
