/*
 * Checks that trimming and case folding of UTF-8 text handle characters beyond ASCII and keep a
 * byte that is not valid UTF-8 as it is.
 */
#include "app/findings/unicode_fold.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(UnicodeFold, TrimDropsUnicodeSpaceOnBothEndsOnly) {
  EXPECT_EQ(findings_text::trim_unicode_space("\u00a0\t a  b \u2003\n"), "a  b");
  EXPECT_EQ(findings_text::trim_unicode_space(" \u00a0 "), "");
  EXPECT_EQ(findings_text::trim_unicode_space(""), "");
  EXPECT_EQ(findings_text::trim_unicode_space(" \xff "), "\xff");
}

TEST(UnicodeFold, CaseFoldIsFullFoldingWithoutNormalisation) {
  // Full folding can lengthen the text: the one letter ß becomes two, ss.
  EXPECT_EQ(findings_text::case_fold("ÁRVÍZ Straße"), "árvíz strasse");
  // A decomposed accent stays decomposed.
  EXPECT_EQ(findings_text::case_fold("E\u0301"), "e\u0301");
  EXPECT_EQ(findings_text::case_fold("\xff"), "\xff");
}

}  // namespace
}  // namespace dorvas
