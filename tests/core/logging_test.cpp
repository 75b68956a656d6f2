/*
 * Checks that text from outside cannot break or forge a log line, first on the escaping function
 * alone and then on a line that passes through a module logger into a sink.
 */
#include "app/core/logging.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>
#include <vector>

namespace dorvas {
namespace {

TEST(EscapeControlCharacters, WritesEveryControlByteAsAnEscape) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The backslash is doubled, so an escape stays distinguishable from typed text. Bytes of
  // accented letters pass unchanged.
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {std::string("evil\x1b[2Jhost"), "evil\\x1b[2Jhost"},
      {"a\nFAKE line", "a\\nFAKE line"},
      {"\r\t", "\\r\\t"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x7f", "\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"Kovács Ödön ŐŰ", "Kovács Ödön ŐŰ"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_control_characters(c.in), c.out) << c.out;
}

TEST(ModuleLogger, EscapesRequestTextInLinesOfEverySink) {
  std::ostringstream out;
  auto logger = module_logger("logging-test");
  // A sink added after the logger was made, as an embedding program would add one.
  logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  logger->warn("refused Host {}", std::string("x\x1b]0;owned\x07\nsecond"));
  // The sink refers to the local stream, so it must leave the logger before that stream is
  // destroyed.
  logger->sinks().pop_back();
  const std::string line = out.str();
  EXPECT_NE(line.find("refused Host x\\x1b]0;owned\\x07\\nsecond"), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  // The one line break is the final one, added by the formatter.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
}

}  // namespace
}  // namespace dorvas
