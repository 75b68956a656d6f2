// The folders of app/ include one another only downwards, in the order of the layer table in
// ARCHITECTURE.md, and no two folders include each other, not even through others. The build's per-layer
// libraries catch an upward call at link time; this reads the includes themselves, so an upward include
// of a header-only piece is caught too.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dorvas {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = DORVAS_SOURCE_ROOT;

// One row of the layer table: its number (bottom = 0) and its folders. A folder written "app/x/*" makes
// every folder directly under app/x a unit of its own in that layer. A row numbered "7.3" orders a unit
// among the others of layer 7 that carry such a second number (the rooms of one service): it may include
// those of a lower second number only. Against the rest of its layer it is a peer like any other.
struct LayerRow {
  int layer = 0;
  std::vector<std::string> folders;
  std::optional<int> room;
};

struct SourceFile {
  std::string path;                   // "app/checks/field_conflicts.cpp"
  std::vector<std::string> includes;  // the quoted includes under app/, as written
};

struct Unit {
  std::string folder;
  int layer = 0;
  std::optional<int> room;
};

// Whether an include from `from` to `to` goes up: a higher layer, or a higher room of the same layer.
bool goes_up(const Unit& from, const Unit& to) {
  if (to.layer != from.layer) return to.layer > from.layer;
  return from.room && to.room && *to.room > *from.room;
}

std::string rank_text(const Unit& unit) {
  return std::to_string(unit.layer) + (unit.room ? "." + std::to_string(*unit.room) : "");
}

// The rows of the table whose first cell is a number: "| 3 | `app/db` | ... |", "| 7.2 | ... |".
std::vector<LayerRow> parse_layer_table(const std::string& markdown) {
  static const std::regex row(R"re(^\|\s*(\d+)(?:\.(\d+))?\s*\|([^|]*)\|)re");
  static const std::regex folder("`([^`]+)`");
  std::vector<LayerRow> out;
  std::istringstream lines(markdown);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    LayerRow layer{std::stoi(match[1].str()), {}, std::nullopt};
    if (match[2].matched) layer.room = std::stoi(match[2].str());
    const std::string cell = match[3].str();
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), folder); it != std::sregex_iterator();
         ++it) {
      layer.folders.push_back((*it)[1].str());
    }
    out.push_back(std::move(layer));
  }
  return out;
}

std::vector<std::string> quoted_app_includes(const std::string& source) {
  static const std::regex include(R"re(^\s*#\s*include\s*"(app/[^"]+)")re");
  std::vector<std::string> out;
  std::istringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, include)) out.push_back(match[1].str());
  }
  return out;
}

// The unit a file belongs to: the longest listed folder that holds it (its subfolders belong to it); a
// folder listed by name wins over the same folder taken by a pattern.
std::optional<Unit> unit_of(const std::string& path, const std::vector<LayerRow>& rows) {
  std::optional<Unit> best;
  bool best_by_name = false;
  const auto consider = [&](std::string folder, int layer, std::optional<int> room, bool by_name) {
    if (!path.starts_with(folder + "/")) return;
    const bool longer = !best || folder.size() > best->folder.size();
    const bool same_but_named = best && folder == best->folder && by_name && !best_by_name;
    if (!longer && !same_but_named) return;
    best = Unit{std::move(folder), layer, room};
    best_by_name = by_name;
  };
  for (const LayerRow& row : rows) {
    for (const std::string& folder : row.folders) {
      if (!folder.ends_with("/*")) {
        consider(folder, row.layer, row.room, true);
        continue;
      }
      const std::string parent = folder.substr(0, folder.size() - 2);
      if (!path.starts_with(parent + "/")) continue;
      const std::size_t end = path.find('/', parent.size() + 1);
      if (end != std::string::npos) consider(path.substr(0, end), row.layer, row.room, false);
    }
  }
  return best;
}

// Every include that goes up a layer, every file outside the table, and every cycle between units.
std::vector<std::string> direction_problems(const std::vector<SourceFile>& files,
                                            const std::vector<LayerRow>& rows) {
  std::vector<std::string> problems;
  std::map<std::string, std::set<std::string>> edges;  // unit -> the units it includes
  for (const SourceFile& file : files) {
    const std::optional<Unit> from = unit_of(file.path, rows);
    if (!from) {
      problems.push_back(file.path + ": its folder has no row in the layer table");
      continue;
    }
    edges[from->folder];
    for (const std::string& include : file.includes) {
      const std::optional<Unit> to = unit_of(include, rows);
      if (!to) {
        problems.push_back(file.path + " includes " + include + ": its folder has no row in the layer table");
        continue;
      }
      if (to->folder == from->folder) continue;
      if (goes_up(*from, *to)) {
        problems.push_back(file.path + " (layer " + rank_text(*from) + ") includes " + include + " (layer " +
                           rank_text(*to) + ")");
      }
      edges[from->folder].insert(to->folder);
    }
  }

  // Depth-first search; a unit met again while still on the path closes a cycle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::set<std::string> reported;
  std::function<void(const std::string&)> visit = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    for (const std::string& next : edges[unit]) {
      if (state[next] == 1) {
        // Written from its smallest unit, so one cycle reads the same wherever the search met it.
        std::vector<std::string> ring(std::find(path.begin(), path.end(), next), path.end());
        std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
        std::string cycle;
        for (const std::string& member : ring) cycle += member + " -> ";
        cycle += ring.front();
        if (reported.insert(cycle).second) problems.push_back("cycle: " + cycle);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, targets] : edges) {
    if (state[unit] == 0) visit(unit);
  }
  return problems;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<LayerRow> kSmallTable = {
    {0, {"app/core"}, std::nullopt},          {3, {"app/db"}, std::nullopt},
    {7, {"app/services/*"}, std::nullopt},    {7, {"app/services/timetable/words"}, 1},
    {7, {"app/services/timetable/cards"}, 2}, {9, {"app/app"}, std::nullopt},
};

TEST(IncludeDirection, ReportsWhatGoesUpOrRoundAndNothingElse) {
  struct Case {
    std::string name;
    std::vector<SourceFile> files;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"downwards and within a folder",
       {{"app/app/a.cpp", {"app/db/b.h", "app/core/c.h", "app/app/a.h"}}, {"app/db/b.cpp", {"app/core/c.h"}}},
       {}},
      {"upwards",
       {{"app/db/b.cpp", {"app/app/a.h"}}},
       {"app/db/b.cpp (layer 3) includes app/app/a.h (layer 9)"}},
      {"upwards and back down",
       {{"app/db/b.cpp", {"app/app/a.h"}}, {"app/app/a.cpp", {"app/db/b.h"}}},
       {"app/db/b.cpp (layer 3) includes app/app/a.h (layer 9)", "cycle: app/app -> app/db -> app/app"}},
      {"subfolders belong to their folder",
       {{"app/db/migrations/m.cpp", {"app/db/b.h"}}, {"app/db/d.cpp", {"app/db/migrations/m.h"}}},
       {}},
      {"peers of one layer, one way", {{"app/services/people/p.cpp", {"app/services/sites/s.h"}}}, {}},
      {"peers of one layer, both ways",
       {{"app/services/people/p.cpp", {"app/services/exports/e.h"}},
        {"app/services/exports/e.cpp", {"app/services/people/p.h"}}},
       {"cycle: app/services/exports -> app/services/people -> app/services/exports"}},
      {"rooms of one service, downwards",
       {{"app/services/timetable/cards/c.cpp", {"app/services/timetable/words/w.h"}}},
       {}},
      {"rooms of one service, upwards",
       {{"app/services/timetable/words/w.cpp", {"app/services/timetable/cards/c.h"}}},
       {"app/services/timetable/words/w.cpp (layer 7.1) includes app/services/timetable/cards/c.h (layer "
        "7.2)"}},
      {"a room and a peer of its layer, either way",
       {{"app/services/people/p.cpp", {"app/services/timetable/cards/c.h"}},
        {"app/services/timetable/words/w.cpp", {"app/services/sites/s.h"}}},
       {}},
      {"a room and a peer of its layer, round",
       {{"app/services/people/p.cpp", {"app/services/timetable/cards/c.h"}},
        {"app/services/timetable/cards/c.cpp", {"app/services/people/p.h"}}},
       {"cycle: app/services/people -> app/services/timetable/cards -> app/services/people"}},
      {"a folder the table does not know",
       {{"app/reports/r.cpp", {"app/core/c.h"}}, {"app/core/c.cpp", {"app/reports/r.h"}}},
       {"app/reports/r.cpp: its folder has no row in the layer table",
        "app/core/c.cpp includes app/reports/r.h: its folder has no row in the layer table"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems = direction_problems(c.files, kSmallTable);
    std::vector<std::string> expected = c.problems;
    std::sort(problems.begin(), problems.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(problems, expected) << c.name;
  }
}

TEST(IncludeDirection, ReadsTheTableRowsAndTheirFolders) {
  const std::string markdown =
      "| layer | folders | owns |\n"
      "|---|---|---|\n"
      "| 7 | `app/services/*` | service units |\n"
      "| 0 | `app/core`, `app/services/import_registry` | text |\n"
      "| 7.12 | `app/services/timetable/cards` | a room |\n"
      "not a row | `app/nothing` |\n";
  const std::vector<LayerRow> rows = parse_layer_table(markdown);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].room);
  EXPECT_EQ(rows[2].layer, 7);
  EXPECT_EQ(rows[2].room, 12);
  EXPECT_EQ(rows[2].folders, std::vector<std::string>{"app/services/timetable/cards"});
  EXPECT_EQ(rows[0].layer, 7);
  EXPECT_EQ(rows[0].folders, std::vector<std::string>{"app/services/*"});
  EXPECT_EQ(rows[1].layer, 0);
  EXPECT_EQ(rows[1].folders, (std::vector<std::string>{"app/core", "app/services/import_registry"}));
  // A folder listed by itself wins over the pattern that would also take it.
  const std::optional<Unit> canonical = unit_of("app/services/import_registry/canonical.h", rows);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(canonical->folder, "app/services/import_registry");
  EXPECT_EQ(canonical->layer, 0);
  EXPECT_EQ(quoted_app_includes("#include \"app/db/session.h\"\n  #  include \"app/core/x.h\"\n"
                                "#include <app/not_quoted.h>\n// #include \"app/commented.h\"\n"),
            (std::vector<std::string>{"app/db/session.h", "app/core/x.h"}));
}

TEST(IncludeDirection, TheProgramFollowsTheLayerTable) {
  const std::vector<LayerRow> rows = parse_layer_table(file_text(kSourceRoot / "ARCHITECTURE.md"));
  ASSERT_GE(rows.size(), 5u) << "ARCHITECTURE.md has no layer table";
  std::vector<SourceFile> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSourceRoot / "app")) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    files.push_back(SourceFile{fs::relative(entry.path(), kSourceRoot).generic_string(),
                               quoted_app_includes(file_text(entry.path()))});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_GT(files.size(), 100u);
  const std::vector<std::string> problems = direction_problems(files, rows);
  std::string listed;
  for (const std::string& problem : problems) listed += "\n  " + problem;
  EXPECT_TRUE(problems.empty()) << "includes against ARCHITECTURE.md:" << listed;
}

}  // namespace
}  // namespace dorvas
