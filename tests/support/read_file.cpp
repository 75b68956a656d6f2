#include "tests/support/read_file.h"

#include <fstream>
#include <sstream>

namespace dorvas::testing {

// Through the stream buffer at once: a character at a time, a database file of a few megabytes took a
// second to read in the unoptimised test build.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace dorvas::testing
