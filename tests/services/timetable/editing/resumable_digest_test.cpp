// The resumed digest must equal the plain one whatever changed where: before, on and after a kept state,
// in the first and the last step, the text growing, shrinking, emptied or unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/crypto.h"
#include "app/services/timetable/editing/resumable_digest.h"

namespace dorvas {
namespace {

std::string text_of(std::size_t length, char fill = 'a') {
  std::string text(length, fill);
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(fill + i % 23);
  return text;
}

std::string changed_at(std::string text, std::size_t at) {
  text[at] = '#';
  return text;
}

TEST(ResumableSha256, EveryTextOfASeriesDigestsAsOnItsOwn) {
  const std::string base = text_of(64 * 10 + 17);
  struct Case {
    std::string name;
    std::vector<std::string> texts;  // digested in turn by one digest
  };
  const std::vector<Case> cases = {
      {"unchanged", {base, base, base}},
      {"first byte", {base, changed_at(base, 0)}},
      {"last byte of a kept state", {base, changed_at(base, 2 * 64 - 1)}},
      {"first byte after a kept state", {base, changed_at(base, 2 * 64)}},
      {"within the last step", {base, changed_at(base, base.size() - 5)}},
      {"last byte", {base, changed_at(base, base.size() - 1)}},
      {"two changes in turn", {base, changed_at(base, 300), changed_at(changed_at(base, 300), 90)}},
      {"grows", {base, base + text_of(500, 'k')}},
      {"shrinks to a step's end", {base, base.substr(0, 4 * 64)}},
      {"shrinks within a step", {base, base.substr(0, 3 * 64 + 9)}},
      {"emptied and refilled", {base, "", base}},
      {"shorter than a step", {"abc", "abd", "ab"}},
      {"a row inserted", {base, base.substr(0, 200) + "{\"id\":7}," + base.substr(200)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResumableSha256 digest(128);  // two blocks a step, so the texts cross many kept states
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(digest.hex(c.texts[i]), sha256_hex(c.texts[i]));
    }
  }
}

TEST(ResumableSha256, AStepIsAWholeNumberOfBlocks) {
  const std::string base = text_of(1000);
  for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
    SCOPED_TRACE(step);
    ResumableSha256 digest(step);
    EXPECT_EQ(digest.hex(base), sha256_hex(base));
    EXPECT_EQ(digest.hex(changed_at(base, 700)), sha256_hex(changed_at(base, 700)));
  }
}

}  // namespace
}  // namespace dorvas
