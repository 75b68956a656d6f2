// Texts as people type and paste them, through the KIR import, the forms and the searches: one spelling
// (composed, NFC) is stored and searched whatever spelling arrived, and a name holding direction marks is
// shown isolated, so that it turns none of the page's own words around.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app/page_request.h"
#include "app/models/registry_rows.h"
#include "app/services/people/people_lists.h"
#include "tests/app/import_centre_fixture.h"

namespace dorvas {
namespace {

using testing::ImportCentreTest;
using testing::kir_export_rows;
using testing::kir_person_row;

struct SpellingCase {
  std::string label;
  std::string in_file;  // the name as the export spells it
  std::string stored;   // the name as the program keeps it
  std::string typed;    // what a user types into a search for it (composed)
};

const std::vector<SpellingCase>& spelling_cases() {
  static const std::vector<SpellingCase> cases = {
      {"decomposed", "Kova\u0301cs Pe\u0301ter", "Kovács Péter", "Kovács"},
      {"composed", "Szabó Őrs", "Szabó Őrs", "Szabó"},
      {"right-to-left override", "\u202EAnna Kiss", "\u202EAnna Kiss", "\u202EAnna"},
      {"zero-width joiner", "To\u0301th\u200DBe\u0301la", "Tóth\u200DBéla", "Tóth\u200DBéla"},
  };
  return cases;
}

// The students in the order imported.
std::vector<Student> stored_students(testing::TestApp& app) {
  Session session = app.db();
  std::vector<Student> students = get_students(session, PersonFilters{});
  std::sort(students.begin(), students.end(), [](const Student& a, const Student& b) { return a.id < b.id; });
  return students;
}

// The decomposed spelling (NFD), as a macOS keyboard or file system writes a name.
std::string nfd_of(const std::string& text) {
  utf8proc_uint8_t* mapped = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  std::string out(reinterpret_cast<const char*>(mapped));
  std::free(mapped);
  return out;
}

class InputSpelling : public ImportCentreTest {
 protected:
  void import_names() {
    std::vector<std::vector<Value>> rows;
    int n = 0;
    for (const SpellingCase& c : spelling_cases())
      rows.push_back(kir_person_row(KirKind::student, ++n, {{"full_name", Value(c.in_file)}}));
    ASSERT_EQ(upload("student", "ktan.xlsx", kir_export_rows(KirKind::student, rows)).status, 303);
    ASSERT_EQ(import("student").status, 303);
  }
};

TEST_F(InputSpelling, AnImportStoresTheComposedSpellingAndTheListFindsAndIsolatesIt) {
  import_names();
  const std::vector<Student> students = stored_students(app_);
  ASSERT_EQ(students.size(), spelling_cases().size());
  for (std::size_t i = 0; i < students.size(); ++i) {
    const SpellingCase& c = spelling_cases()[i];
    EXPECT_EQ(students[i].full_name.value_or("<none>"), c.stored) << c.label;

    // Typed composed or decomposed, the search finds the person, and the list shows the name isolated.
    for (const std::string& query : {c.typed, nfd_of(c.typed)}) {
      const testing::Reply list = browser_.get("/students?q=" + form_encode(query));
      ASSERT_EQ(list.status, 200) << c.label;
      EXPECT_TRUE(list.contains("<bdi>" + c.stored + "</bdi></a>")) << c.label << ": " << query;
      EXPECT_TRUE(list.contains("value=\"" + c.typed + "\"")) << c.label << ": the query is kept composed";
      const testing::Reply quick = browser_.get("/api/search?q=" + form_encode(query));
      std::vector<std::int64_t> found;
      const nlohmann::json hits = nlohmann::json::parse(quick.body);
      for (const nlohmann::json& student : hits["students"])
        found.push_back(student["id"].get<std::int64_t>());
      EXPECT_EQ(found, std::vector<std::int64_t>{students[i].id}) << c.label << ": " << quick.body;
    }
    const testing::Reply detail = browser_.get("/students/" + std::to_string(students[i].id));
    EXPECT_TRUE(detail.contains("<h2 class=\"person-name\"><bdi>" + c.stored + "</bdi></h2>")) << c.label;
    EXPECT_TRUE(detail.contains("Biztosan törli: &#x2068;" + c.stored + "&#x2069;?")) << c.label;
  }
}

TEST_F(InputSpelling, AnUnaccentedNameOrALoneDecomposedAccentFindsNothing) {
  import_names();
  // "Kovacs" without its accent is another text: neither spelling of "Kovács" is found by it, nor the
  // decomposed accent alone.
  for (const std::string query : {"Kovacs P", "\u0301cs"}) {
    const testing::Reply list = browser_.get("/students?q=" + form_encode(query));
    EXPECT_FALSE(list.contains("Kovács Péter")) << query;
  }
}

}  // namespace
}  // namespace dorvas
