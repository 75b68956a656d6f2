// The filled KIR-STAT form through the real engine: the values read back from the written file with
// poppler's pdftotext, the export folder and the export log.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/models/schema.h"
#include "app/statistics/kirstat_pdf_assistant.h"
#include "pdf/mupdf_engine.h"
#include "tests/services/exports_fixture.h"
#include "tests/support/kirstat_pdf_fixture.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// One word of the written form as pdftotext reports it. Pages count from 1, and y grows downwards
// from the top of the page, the same sense as the registry's cell geometry it is compared with.
struct FormWord {
  int page = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

// Writes words.html next to the PDF and parses it. For an exported file that is the export folder
// itself, so a test has to list exported_files() before calling this, or the HTML file is counted
// as an export.
std::vector<FormWord> form_words_of(const fs::path& pdf) {
  const fs::path html = pdf.parent_path() / "words.html";
  const std::string command = "pdftotext -bbox '" + pdf.string() + "' '" + html.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(html);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One pattern takes both kinds of tag, so the matches come in document order and each word
  // follows the tag of its page. Groups 1 to 4 hold the box and group 5 the text; for a page tag
  // they stay unmatched.
  static const std::regex token(
      R"re(<page |<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  std::vector<FormWord> words;
  int page = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    // The page is not read from the tag but counted: the first tag lifts the counter from 0 to 1
    // before any word is stored.
    if (m.str() == "<page ") {
      ++page;
    } else {
      words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
  }
  return words;
}

class KirstatPdfExportTest : public ::testing::Test {
 protected:
  KirstatPdfExportTest() {
    env_.set_export_folder((env_.home() / "kivitel").string());
    write_registry(testing::shipped_kirstat_registry());
  }
  // Replaces the whole form folder, so nothing of an earlier registry stays behind and a test may
  // call it again with a changed copy. The member is updated too, which keeps the geometry that
  // tests compare with equal to the one on disk.
  void write_registry(const json& registry) {
    registry_ = registry;
    fs::remove_all(folder());
    testing::write_kirstat_pdf_folder(folder(), registry);
  }
  fs::path folder() const { return env_.home() / "kirstat_pdf"; }
  // The source holds a pointer to the fixture's engine, so it may not outlive the fixture.
  KirstatPdfSource source() const { return {folder(), &engine_}; }
  fs::path export_folder() const { return env_.home() / "kivitel"; }
  // A folder that was never created counts as empty; directory_iterator would throw on it. The
  // order of the entries is unspecified, which does not matter while tests expect one file at
  // most.
  std::vector<fs::path> exported_files() const {
    std::vector<fs::path> files;
    if (fs::exists(export_folder())) {
      for (const auto& entry : fs::directory_iterator(export_folder())) files.push_back(entry.path());
    }
    return files;
  }

  testing::ExportEnvironment env_;
  MupdfEngine engine_;
  json registry_;
};

// Seeds a small year, exports it, then checks the file name, the log row and the position of each
// stamped number. The rows are committed in a session of their own, closed before the export opens
// another.
TEST_F(KirstatPdfExportTest, StampsEveryCalculatedValueIntoItsCellAndLogsTheFile) {
  {
    Session s = env_.session();
    // The last student is a girl with SNI whose relationship has ended. If she were counted, the
    // first three cells would read 4, 3 and 2 instead of 3, 2 and 1.
    for (const auto& [status, gender, sni] :
         std::vector<std::tuple<std::string, std::string, bool>>{{"Aktív", "Nő", true},
                                                                 {"Aktív", "Férfi", false},
                                                                 {"Aktív", "Lány", false},
                                                                 {"Megszűnt", "Nő", true}}) {
      testing::insert_minimal_row(s, require_table("students"), env_.year(),
                                  {{"relationship_status", status}, {"gender", gender}, {"is_sni", sni}});
    }
    // Men are i = 0, 3, 6 and 9, and pedagogues are i = 0 to 8. Three of the nine pedagogues are
    // therefore men, which leaves 6 women, and i = 9 to 11 give the 3 others.
    for (int i = 0; i < 12; ++i) {
      testing::insert_minimal_row(s, require_table("employees"), env_.year(),
                                  {{"employment_status", std::string("Aktív")},
                                   {"gender", std::string(i % 3 == 0 ? "Férfi" : "Nő")},
                                   {"job_category", std::string(i < 9 ? "Pedagógus" : "Technikai")}});
    }
    s.commit();
  }
  Session s = env_.session();
  const fs::path path = export_filled_kirstat_pdf(s, source(), "");

  EXPECT_EQ(path.parent_path(), export_folder());
  EXPECT_TRUE(
      std::regex_match(path.filename().string(), std::regex(R"(\d{8}_\d{6}_kirstat_pdf_kitoltott\.pdf)")))
      << path;
  // Has to come before form_words_of(), which adds its HTML file to this folder.
  EXPECT_EQ(exported_files(), std::vector<fs::path>{path}) << "no temporary file left";
  EXPECT_EQ(engine_.page_count(path), 4);
  const auto logs = env_.committed_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].export_type, "kirstat_pdf");
  EXPECT_EQ(logs[0].filename, path.filename().string());
  EXPECT_EQ(logs[0].path, path.string());

  // Students 3, girls 2, SNI 1, pedagogues 9 (6 women), others 3; no targets: the class cell stays empty.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"c01", "3"}, {"c02", "2"}, {"c03", "1"}, {"c04", "9"}, {"c05", "6"}, {"c07", "3"}};
  const std::vector<FormWord> words = form_words_of(path);
  const json& geometry = registry_["table_geometries"]["a01t01"];
  const json& row = geometry["rows"]["s02"];
  std::vector<FormWord> stamped;
  for (const FormWord& word : words) {
    // Keeps what stands on page 3 from 5 points above the row downwards. A stamp that slipped into
    // a lower row is still collected, so it shows up in the checks below instead of being
    // overlooked.
    if (word.page == 3 && word.y_min > row["y"].get<double>() - 5) stamped.push_back(word);
  }
  // The loop below looks only for the expected columns, so this count is what catches a surplus
  // stamp, such as a value in c06.
  ASSERT_EQ(stamped.size(), expected.size());
  for (const auto& [column_id, text] : expected) {
    SCOPED_TRACE(column_id);
    const json& column = geometry["columns"][column_id];
    // The word must lie wholly between the column's left and right edges; one that crosses a
    // border is not found.
    const auto word = std::find_if(stamped.begin(), stamped.end(), [&](const FormWord& w) {
      return w.x_min > column["x"].get<double>() &&
             w.x_max < column["x"].get<double>() + column["width"].get<double>();
    });
    ASSERT_NE(word, stamped.end());
    EXPECT_EQ(word->text, text);
    EXPECT_GT(word->y_min, row["y"].get<double>());
    EXPECT_LT(word->y_max, row["y"].get<double>() + row["height"].get<double>());
  }
}

// With no rows in the year there is nothing to stamp, yet the export still succeeds. Each word
// must then be the template's own: either the text "Sablon" or something in the top 60 points of a
// page.
TEST_F(KirstatPdfExportTest, AnEmptyYearStillWritesAndLogsAnUnstampedCopy) {
  Session s = env_.session();
  const fs::path path = export_filled_kirstat_pdf(s, source(), "");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(env_.committed_logs().size(), 1u);
  for (const FormWord& word : form_words_of(path)) {
    EXPECT_TRUE(word.text == "Sablon" || word.y_min < 60) << word.text << " on page " << word.page;
  }
}

TEST_F(KirstatPdfExportTest, AFieldBeyondTheTemplateWritesNothingAndLogsNothing) {
  json registry = registry_;
  // The template has 4 pages, so page 9 cannot be stamped.
  registry["field_mappings"][0]["page_number"] = 9;
  write_registry(registry);
  {
    Session seed = env_.session();
    // One active student gives the export a value to stamp. An empty year produces an unstamped
    // copy, as the test above shows, and could pass without touching the wrong page.
    testing::insert_minimal_row(seed, require_table("students"), env_.year(),
                                {{"relationship_status", std::string("Aktív")}});
    seed.commit();
  }
  Session s = env_.session();
  EXPECT_THROW(export_filled_kirstat_pdf(s, source(), ""), PdfError);
  // An empty folder also rules out a half-written or temporary file left by the failed export.
  EXPECT_EQ(exported_files(), std::vector<fs::path>{});
  EXPECT_EQ(env_.committed_logs().size(), 0u);
}

TEST_F(KirstatPdfExportTest, RendersThePageImageOfTheTemplate) {
  const std::string png = render_kirstat_pdf_page(source(), "", 3);
  // 24 bytes reach to the end of the height in a PNG header: 8 of signature, 8 of chunk length and
  // type, 8 of width and height.
  ASSERT_GT(png.size(), 24u);
  // The signature starts with a byte that is not text, so the letters sit at positions 1 to 3.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace dorvas
