// The PDF writer's module: looked for beside the running program, and a module that cannot be used refused
// with the Hungarian text the user sees (naming the missing file) and the technical cause for the log.

#include "app/core/pdf_writer_module.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/foreign_library.h"
#include "tests/support/temp_dir.h"

#ifndef DORVAS_STALE_PDF_WRITER_MODULE_PATH
#error "DORVAS_STALE_PDF_WRITER_MODULE_PATH must name the module built by stale_pdf_writer_module.cpp"
#endif

namespace dorvas::pdf {
namespace {

namespace fs = std::filesystem;

TEST(PdfWriterModule, LiesBesideTheRunningProgram) {
  EXPECT_EQ(pdf_writer_module_path(),
            fs::read_symlink("/proc/self/exe").parent_path() / "libdorvas_pdf_writer.so");
}

TEST(PdfWriterModule, TheOneBesideTheProgramIsOfThisBuild) {
  // The build puts it there; the writer's own tests (pdf_document_test.cpp) write through it.
  EXPECT_NE(open_pdf_writer_module(pdf_writer_module_path()), nullptr);
}

struct UnusableModule {
  const char* name;
  // The module's path in the case's own folder, written there when the case needs a file.
  fs::path (*prepare)(const fs::path& folder);
  // What the cause says after the path.
  const char* reason;
};

void PrintTo(const UnusableModule& c, std::ostream* os) { *os << c.name; }

class PdfWriterModuleUnusable : public ::testing::TestWithParam<UnusableModule> {};

TEST_P(PdfWriterModuleUnusable, IsRefusedNamingTheModuleAndTheCause) {
  testing::TempDir folder;
  const fs::path module = GetParam().prepare(folder.path());
  ASSERT_FALSE(module.empty());
  try {
    (void)open_pdf_writer_module(module);
    ADD_FAILURE() << "an unusable module must be refused";
  } catch (const PdfWriterMissingError& error) {
    EXPECT_EQ(error.title(), "A PDF nem készült el");
    EXPECT_EQ(error.message(),
              "A PDF nem készült el, mert hiányzik a DORVAS egyik összetevője (libdorvas_pdf_writer.so). "
              "Kérlek futtasd újra a DORVAS telepítőt.");
    EXPECT_EQ(error.cause().rfind(module.string() + ": ", 0), 0u) << error.cause();
    EXPECT_NE(error.cause().find(GetParam().reason), std::string::npos) << error.cause();
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, PdfWriterModuleUnusable,
    ::testing::Values(
        UnusableModule{"missing", [](const fs::path& folder) { return folder / PDF_WRITER_MODULE_FILE_NAME; },
                       "No such file or directory"},
        UnusableModule{"not_a_library",
                       [](const fs::path& folder) {
                         const fs::path module = folder / PDF_WRITER_MODULE_FILE_NAME;
                         std::ofstream(module) << "a file cut short in copying";
                         return module;
                       },
                       "file too short"},
        UnusableModule{"foreign_library", [](const fs::path&) { return testing::foreign_library(); },
                       "it is not a DORVAS PDF writer module"},
        UnusableModule{"other_release",
                       [](const fs::path&) { return fs::path(DORVAS_STALE_PDF_WRITER_MODULE_PATH); },
                       "it was built for 0.9.0/1, not for "},
        UnusableModule{"no_folder", [](const fs::path&) { return fs::path(PDF_WRITER_MODULE_FILE_NAME); },
                       "no folder for the module"}),
    [](const ::testing::TestParamInfo<UnusableModule>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorvas::pdf
