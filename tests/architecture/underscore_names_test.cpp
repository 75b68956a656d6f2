// The public functions whose name begins with an underscore are the ones that had one when the rule
// "a new public function gets no underscore" (ARCHITECTURE.md, "Names") was written, listed in
// underscore_names.txt beside this file. A header that declares a new one fails here; so does a listed
// name no header declares any more, so the list only shrinks and a name once dropped cannot come back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace dorvas {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = DORVAS_SOURCE_ROOT;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `source` with its comments and the insides of its string and character literals blanked out, so that
// a name quoted in a comment or a text is not taken for a declaration.
std::string code_only(const std::string& source) {
  std::string out;
  out.reserve(source.size());
  enum class State { code, line_comment, block_comment, text, character } state = State::code;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    const char next = i + 1 < source.size() ? source[i + 1] : '\0';
    switch (state) {
      case State::code:
        if (c == '/' && next == '/') {
          state = State::line_comment;
          ++i;
          out += "  ";
        } else if (c == '/' && next == '*') {
          state = State::block_comment;
          ++i;
          out += "  ";
        } else {
          if (c == '"') state = State::text;
          if (c == '\'') state = State::character;
          out.push_back(c);
        }
        break;
      case State::line_comment:
        if (c == '\n') state = State::code;
        out.push_back(c == '\n' ? '\n' : ' ');
        break;
      case State::block_comment:
        if (c == '*' && next == '/') {
          state = State::code;
          ++i;
          out += "  ";
        } else {
          out.push_back(c == '\n' ? '\n' : ' ');
        }
        break;
      case State::text:
      case State::character:
        if (c == '\\') {
          out += "  ";
          ++i;
        } else if ((state == State::text && c == '"') || (state == State::character && c == '\'')) {
          state = State::code;
          out.push_back(c);
        } else {
          out.push_back(c == '\n' ? '\n' : ' ');
        }
        break;
    }
  }
  return out;
}

// The names of the form _lower… followed by "(" in the header's code: its declarations and definitions
// (and the calls of inline bodies, which name public functions too). A name after ".", "->" or "::" is a
// member or a qualified name, not a declaration of this header.
std::set<std::string> underscore_function_names(const std::string& header) {
  static const std::regex name(R"re((^|[^A-Za-z0-9_:.>])(_[a-z][A-Za-z0-9_]*)\s*\()re");
  const std::string code = code_only(header);
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), name); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[2].str());
  }
  return out;
}

TEST(UnderscoreNames, AreReadFromDeclarationsNotFromCommentsTextsOrMembers) {
  struct Case {
    const char* header;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"void _step(Session& s);\nint plain(int);", {"_step"}},
      {"std::optional<int>\n    _lookup (std::string_view key);", {"_lookup"}},
      {"inline int f() { return _helper(1) + x._member() + p->_other() + ns::_qualified(); }", {"_helper"}},
      {"// `_in_a_comment(x)` is only named\n/* _block(y) */ int g();", {}},
      {"const char* t = \"_in_text(\\\"q\\\")\"; char c = '('; int _after_text(int);", {"_after_text"}},
      {"struct Row { int _field; int member_(); }; int __reserved(); int _Capital();", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(underscore_function_names(c.header), c.names) << c.header;
}

TEST(UnderscoreNames, NoHeaderDeclaresOneOutsideTheList) {
  std::set<std::string> declared;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / "app")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    declared.merge(underscore_function_names(file_text(entry.path())));
  }
  ASSERT_FALSE(declared.empty()) << "no header read under " << (kSourceRoot / "app").string();

  std::set<std::string> listed;
  std::istringstream list(file_text(kSourceRoot / "tests/architecture/underscore_names.txt"));
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line[0] != '#') listed.insert(line);
  }

  std::vector<std::string> added;
  std::set_difference(declared.begin(), declared.end(), listed.begin(), listed.end(),
                      std::back_inserter(added));
  std::vector<std::string> gone;
  std::set_difference(listed.begin(), listed.end(), declared.begin(), declared.end(),
                      std::back_inserter(gone));
  for (const std::string& name : added) {
    ADD_FAILURE() << name << ": a new public function gets a name without a leading underscore";
  }
  for (const std::string& name : gone) {
    ADD_FAILURE() << name << ": no header declares it any more; take it off underscore_names.txt";
  }
}

}  // namespace
}  // namespace dorvas
