// The flowing PDF writer, read back with poppler's tools: page size and title, the embedded font, the
// Hungarian letters, wrapping, and a long table continuing over pages under its repeated header.

#include "app/core/pdf_document.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/command_output.h"
#include "tests/support/temp_dir.h"

namespace dorvas::pdf {
namespace {

using testing::command_output;
using testing::pdf_info;
using testing::pdf_text;
using testing::TempDir;

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
    ++count;
  return count;
}

Document hungarian_document() {
  Document document;
  document.title = "Árvíztűrő tükörfúrógép ŐŰ";
  document.blocks.emplace_back(
      Paragraph{"Árvíztűrő tükörfúrógép ő ű Ő Ű", {18, 0, 0x164563, Align::centre, 0, 8}});
  return document;
}

TEST(PdfDocument, IsA4WithItsTitleAndAnEmbeddedDejaVuSubset) {
  TempDir dir;
  const auto path = dir.path() / "a.pdf";
  write_pdf(path, hungarian_document());

  EXPECT_EQ(pdf_info(path.string(), "Title"), "Árvíztűrő tükörfúrógép ŐŰ");
  EXPECT_EQ(pdf_info(path.string(), "Page size"), "595.276 x 841.89 pts (A4)");
  EXPECT_EQ(pdf_info(path.string(), "Pages"), "1");

  const std::string fonts = command_output("pdffonts '" + path.string() + "'");
  // A subset is named "ABCDEF+Family"; the emb column says yes and no standard font is used.
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"([A-Z]{6}\+DejaVuSans\S*\s.*\byes\b\s+yes)"))) << fonts;
  EXPECT_EQ(fonts.find("Helvetica"), std::string::npos) << fonts;
}

TEST(PdfDocument, HungarianLettersExtractAsWritten) {
  TempDir dir;
  const auto path = dir.path() / "a.pdf";
  write_pdf(path, hungarian_document());
  EXPECT_NE(pdf_text(path.string()).find("Árvíztűrő tükörfúrógép ő ű Ő Ű"), std::string::npos);
}

// A name in a script DejaVu Sans lacks is set in a packaged font that has it (found by fontconfig),
// never drawn as boxes of hexadecimal digits: every name reads back as written and every font is embedded.
TEST(PdfDocument, NamesInEveryScriptExtractAsWrittenInEmbeddedFonts) {
  TempDir dir;
  const auto path = dir.path() / "a.pdf";
  Document document;
  document.title = "Nevek";
  const char* names[] = {"Gulyás Zsuzsanna", "Владимир Иванов", "Ελένη Παπαδοπούλου", "王小明", "???", "–"};
  for (const char* name : names)
    document.blocks.emplace_back(Paragraph{name, {11, 0, 0x000000, Align::left, 0, 4}});
  write_pdf(path, document);

  const std::string text = pdf_text(path.string());
  for (const char* name : names) EXPECT_NE(text.find(name), std::string::npos) << name << " in\n" << text;
  const std::string fonts = command_output("pdffonts '" + path.string() + "'");
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"([A-Z]{6}\+DroidSansFallback\S*\s.*\byes\b\s+yes)")))
      << fonts;
  EXPECT_FALSE(std::regex_search(fonts, std::regex(R"(\bno\s+no\s+no\b)"))) << fonts;
}

TEST(PdfDocument, LongTableRepeatsItsHeaderOnEveryPageAndKeepsEveryRow) {
  Table table;
  table.columns = {{millimetres(60), {}, {}}, {millimetres(60), {}, {}}};
  table.rows.push_back({"Fejléc-első", "Fejléc-második"});
  for (int i = 1; i <= 200; ++i) table.rows.push_back({"sor-" + std::to_string(i), "érték"});
  table.repeat_rows = 1;
  table.text = {7, 9, 0, Align::left, 0, 0};
  Document document;
  document.title = "Tábla";
  document.blocks.emplace_back(table);
  TempDir dir;
  const auto path = dir.path() / "t.pdf";
  write_pdf(path, document);

  const std::string text = pdf_text(path.string());
  const std::size_t pages = occurrences(text, "\f");
  ASSERT_GE(pages, 2u);
  EXPECT_EQ(occurrences(text, "Fejléc-első"), pages);
  for (const std::string row : {"sor-1\n", "sor-100\n", "sor-200\n"})
    EXPECT_EQ(occurrences(text, row), 1u) << row;
}

TEST(PdfDocument, PageBreakStartsANewPageAndLongTextWrapsInsideItsCell) {
  Table table;
  table.columns = {{millimetres(30), {}, {}}};
  table.rows.push_back({"egy kettő három négy öt hat hét nyolc kilenc tíz tizenegy tizenkettő"});
  table.text = {7, 9, 0, Align::left, 0, 0};
  Document document;
  document.title = "Törés";
  document.blocks.emplace_back(Paragraph{"Első oldal", {}});
  document.blocks.emplace_back(PageBreak{});
  document.blocks.emplace_back(table);
  TempDir dir;
  const auto path = dir.path() / "b.pdf";
  write_pdf(path, document);

  EXPECT_EQ(pdf_info(path.string(), "Pages"), "2");
  const std::string text = pdf_text(path.string());
  const std::size_t second_page = text.find('\f');
  ASSERT_NE(second_page, std::string::npos);
  EXPECT_LT(text.find("Első oldal"), second_page);
  // Wrapped: the cell's words stand on several lines of the second page.
  const std::string cell = text.substr(second_page);
  EXPECT_GE(std::count(cell.begin(), cell.end(), '\n'), 3) << cell;
  EXPECT_NE(cell.find("tizenkettő"), std::string::npos);
}

TEST(PdfDocument, UnwritableFolderIsAWriteErrorNamingTheFile) {
  TempDir dir;
  const auto path = dir.path() / "nincs" / "a.pdf";
  try {
    write_pdf(path, hungarian_document());
    ADD_FAILURE() << "a missing folder must fail the write";
  } catch (const PdfWriteError& error) {
    // The writer's own text, carried out of its module.
    EXPECT_NE(std::string(error.what()).find("create PDF " + path.string() + ": "), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace dorvas::pdf
