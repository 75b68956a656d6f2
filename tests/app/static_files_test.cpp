// The static files' caching: the version over the folder's contents, the versioned and plain addresses'
// Cache-Control, the ETag and the 304 answer to If-None-Match.

#include "app/app/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace dorvas {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an output stream does not create them. Binary mode keeps
// the bytes exactly as given. An existing file is overwritten, which the tests use to change a
// file in place, and the temporary stream closes at the end of the statement, so the next read
// sees the new contents.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class StaticFilesTest : public ::testing::Test {
 protected:
  // The version is taken last, once both files exist. It is not refreshed afterwards, so a test
  // that changes the folder still holds the version of these two files.
  void SetUp() override {
    write(dir_.path() / "css" / "base.css", "body{}");
    write(dir_.path() / "js" / "page.js", "import './lib.js';");
    version_ = static_version_of(dir_.path());
  }

  // Passes the version from SetUp, not one computed from the folder as it is now; an empty
  // if_none_match stands for a request without that header.
  Response get(const std::string& path, const std::string& if_none_match = "") const {
    return static_file_response(dir_.path(), path, version_, if_none_match);
  }

  testing::TempDir dir_;
  std::string version_;
};

TEST_F(StaticFilesTest, TheVersionFollowsEveryFilesNameAndContents) {
  EXPECT_EQ(version_.size(), 16u);
  EXPECT_EQ(static_version_of(dir_.path()), version_) << "the same files give the same version";

  // Each step below is compared with the version just before it, not with the first one, so every
  // inequality is due to a single change.
  write(dir_.path() / "css" / "base.css", "body{color:red}");
  const std::string changed = static_version_of(dir_.path());
  EXPECT_NE(changed, version_) << "a changed file";

  write(dir_.path() / "css" / "more.css", "");
  const std::string added = static_version_of(dir_.path());
  EXPECT_NE(added, changed) << "an added (even empty) file";

  fs::rename(dir_.path() / "css" / "more.css", dir_.path() / "css" / "other.css");
  EXPECT_NE(static_version_of(dir_.path()), added) << "a renamed file";

  // Two different missing paths must agree, so the path itself may not enter the version.
  EXPECT_EQ(static_version_of(dir_.path() / "absent"), static_version_of(dir_.path() / "absent2"))
      << "a missing folder counts as empty";
}

TEST_F(StaticFilesTest, VersionedRootsAreWrittenUnderStatic) {
  EXPECT_EQ(versioned_static_root("0123abcd0123abcd"), "/static/v-0123abcd0123abcd");
  // An empty version leaves out the whole "v-" segment instead of writing a bare "/static/v-".
  EXPECT_EQ(versioned_static_root(""), "/static");
}

TEST_F(StaticFilesTest, TheCurrentVersionIsCachedForAYearAndOtherAddressesAreAskedAgain) {
  struct Case {
    std::string path;
    std::string_view cache;
  };
  const Case cases[] = {
      {"v-" + version_ + "/css/base.css", STATIC_IMMUTABLE_CACHE},
      {"v-" + version_ + "/js/page.js", STATIC_IMMUTABLE_CACHE},
      {"css/base.css", STATIC_REVALIDATE_CACHE},
      // A page drawn before a restart that changed the files: the current file, never kept unasked.
      {"v-00000000deadbeef/css/base.css", STATIC_REVALIDATE_CACHE},
  };
  for (const Case& c : cases) {
    const Response response = get(c.path);
    // ASSERT stops the test here, as the header checks mean nothing for an address that was not
    // served.
    ASSERT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.header("Cache-Control").value_or(""), c.cache) << c.path;
    EXPECT_FALSE(response.header("ETag").value_or("").empty()) << c.path;
  }
  EXPECT_EQ(get("v-" + version_ + "/css/base.css").body, "body{}");
  EXPECT_EQ(get("v-" + version_ + "/css/base.css").content_type, "text/css; charset=utf-8");

  // Without a current version nothing is immutable.
  const Response unversioned = static_file_response(dir_.path(), "v-" + version_ + "/css/base.css", "", "");
  // The address carries a version, but the current one passed in is empty, so the two cannot
  // match.
  EXPECT_EQ(unversioned.header("Cache-Control").value_or(""), STATIC_REVALIDATE_CACHE);
}

TEST_F(StaticFilesTest, IfNoneMatchNamingTheETagAnswers304WithoutABody) {
  const std::string path = "v-" + version_ + "/css/base.css";
  const std::string etag = get(path).header("ETag").value_or("");
  // 18 characters are the 16 of the tag plus its two quotes; the substr(1, 16) case below relies
  // on that layout.
  ASSERT_EQ(etag.size(), 18u);
  EXPECT_EQ(etag.front(), '"');
  EXPECT_EQ(get("css/base.css").header("ETag"), etag) << "one file, one ETag under every address";

  struct Case {
    std::string if_none_match;
    int status;
  };
  // A weak "W/" prefix is ignored, a match may stand anywhere in a comma-separated list, and "*"
  // matches whatever the file holds. The last case is the tag with its quotes cut off.
  const Case cases[] = {
      {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
      {"*", 304},  {"\"other\"", 200}, {etag.substr(1, 16), 200},  // not quoted: another tag
  };
  for (const Case& c : cases) {
    const Response response = get(path, c.if_none_match);
    EXPECT_EQ(response.status, c.status) << c.if_none_match;
    // A 304 has to repeat the ETag and Cache-Control of the full answer, since the browser goes on
    // using its stored copy under those headers.
    if (c.status == 304) {
      EXPECT_TRUE(response.body.empty()) << c.if_none_match;
      EXPECT_EQ(response.header("ETag"), etag);
      EXPECT_EQ(response.header("Cache-Control").value_or(""), STATIC_IMMUTABLE_CACHE);
    } else {
      EXPECT_EQ(response.body, "body{}") << c.if_none_match;
    }
  }

  // Done after the loop, whose cases need the old contents. The plain address is asked with the
  // ETag taken before the change.
  write(dir_.path() / "css" / "base.css", "body{margin:0}");
  const Response changed = get("css/base.css", etag);
  EXPECT_EQ(changed.status, 200) << "a changed file no longer matches its old ETag";
  EXPECT_EQ(changed.body, "body{margin:0}");
  EXPECT_NE(changed.header("ETag"), etag);
}

TEST_F(StaticFilesTest, AVersionedAddressStaysInsideTheFolder) {
  // In order: the version alone, with a slash, a step upwards, a second version segment, a missing
  // file, an empty segment and a backslash. The third and the last two would reach css/base.css if
  // the path were merely normalised, so they show that such spellings are refused.
  for (const std::string& path :
       {"v-" + version_, "v-" + version_ + "/", "v-" + version_ + "/../css/base.css",
        "v-" + version_ + "/v-" + version_ + "/css/base.css", "v-" + version_ + "/css/missing.css",
        "v-" + version_ + "//css/base.css", "v-" + version_ + "/css\\base.css"}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
}

TEST_F(StaticFilesTest, EachScriptNamesEveryModuleItLoadsOnce) {
  const fs::path js = dir_.path() / "js";
  // Each line tries one form of import. "../../../outside.js" climbs from js/app to one level
  // above the folder, while outside.js is written at the folder's root, so a climb wrongly stopped
  // at the root would find it.
  write(js / "app" / "main.js",
        "// import { nothing } from './comment_only.js' is read too, but names no file\n"
        "import { a, b } from \"./a.js\";\n"
        "import {\n  c,\n  d,\n} from './c.js';\n"
        "import * as shared from \"../shared.js\";\n"
        "  import \"./side.js\";\n"
        "export { e } from \"./e.js\";\n"
        "export function from() { return import(\"./later.js\"); }\n"
        "const url = import.meta.url;\n"
        "import outside from \"../../../outside.js\";\n"
        "import fixed from \"/static/js/shared.js\";\n"
        "import missing from \"./missing.js\";\n");
  write(js / "app" / "a.js", "import { c } from './c.js';\nexport const a = 1;\n");
  write(js / "app" / "c.js", "import { a } from './a.js';\nexport const c = 1;\n");  // a cycle
  write(js / "shared.js", "export const shared = 1;\n");
  write(js / "app" / "side.js", "import './deep/leaf.mjs';\n");
  write(js / "app" / "deep" / "leaf.mjs", "");
  write(js / "app" / "e.js", "");
  write(js / "app" / "later.js", "");
  write(dir_.path() / "outside.js", "");

  const StaticModuleImports imports = static_module_imports(dir_.path());
  // The order is depth first: c.js follows a.js, which imports it, and is not repeated for
  // main.js's own import; leaf.mjs comes right after side.js, before e.js.
  EXPECT_EQ(imports.at("js/app/main.js"),
            (std::vector<std::string>{"js/app/a.js", "js/app/c.js", "js/shared.js", "js/app/side.js",
                                      "js/app/deep/leaf.mjs", "js/app/e.js"}))
      << "the dynamic import, import.meta, an address outside the folder, an absolute one and a missing "
         "file are left out";
  EXPECT_EQ(imports.at("js/app/a.js"), (std::vector<std::string>{"js/app/c.js"}))
      << "a cycle stops at the script itself";
  // A script without resolvable imports still has an entry, with an empty list; the stylesheet
  // below has none.
  EXPECT_EQ(imports.at("js/page.js"), (std::vector<std::string>{})) << "./lib.js names no file";
  EXPECT_FALSE(imports.contains("css/base.css"));
  EXPECT_TRUE(static_module_imports(dir_.path() / "absent").empty());
}

}  // namespace
}  // namespace dorvas
