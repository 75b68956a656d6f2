// The statistics count what the services read for them: no file of app/statistics builds a query or names a
// table, so a new figure's read goes into the unit that owns its table (ARCHITECTURE.md, layer 8).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace dorvas {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = DORVAS_SOURCE_ROOT;

// The lines of `text` that build or run a query, name a table, or include what does: a Query, a table
// lookup, a statement run through the session (select, count, insert, update, delete, execute), or the
// headers of the query builder and the table descriptions. Comments are read too: a query quoted in one is
// rare enough to be worth a look.
std::vector<std::string> query_lines(const std::string& text) {
  static const std::regex building(
      R"re(\bQuery\b|\brequire_table\b|\btable_of\b|\bselect_first\b|\bexecute\w*\(|\.(select|count|insert|update_row|update_where|delete_where)\((?!\)))re"
      R"re(|#\s*include\s*"app/(db/query|db/tables|db/typed_rows|models/schema)\.h")re");
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, building)) out.push_back(line);
  }
  return out;
}

TEST(StatisticsReads, TheScanFindsEveryWayOfBuildingAQuery) {
  struct Case {
    const char* line;
    bool found;
  };
  for (const Case& c : std::vector<Case>{
           {"  Query query(require_table(\"students\"));", true},
           {"  for (const Row& row : session.select(query)) {", true},
           {"  return db.count(targets);", true},
           {"  const auto row = session.select_first(q);", true},
           {"  s.insert(table_of<Student>(), values);", true},
           {"#include \"app/db/query.h\"", true},
           {"#include \"app/models/schema.h\"", true},
           {"  session.execute(\"DELETE FROM students\");", true},
           {"      .time_since_epoch().count();", false},
           {"  for (const Row& row : read_person_columns(session, \"students\", columns)) {", false},
           {"#include \"app/services/people/person_columns.h\"", false},
       }) {
    EXPECT_EQ(query_lines(c.line).size(), c.found ? 1u : 0u) << c.line;
  }
}

TEST(StatisticsReads, NoStatisticsFileBuildsAQuery) {
  std::string listed;
  std::size_t files = 0;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(kSourceRoot / "app" / "statistics")) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& line : query_lines(text.str()))
      listed += "\n  " + fs::relative(entry.path(), kSourceRoot).generic_string() + ": " + line;
  }
  ASSERT_GT(files, 10u);
  EXPECT_TRUE(listed.empty()) << "queries built in app/statistics instead of a service:" << listed;
}

}  // namespace
}  // namespace dorvas
