#pragma once
// The static folder (STATIC_DIR), served under "/static" for GET and HEAD, and single files such as the
// favicon. Files are read on every request, so an edited style sheet shows at once under its plain address.
//
// Caching. The pages write their style sheets and scripts under a versioned root,
// "/static/v-<version>/css/base.css", where the version is worked out once at start-up from the contents of
// every static file (static_version_of). An address under the current version never changes its contents
// while the program runs, so it is answered with a year's max-age and "immutable": a second page load
// fetches none of them. A module's relative imports ("./json_post.js") resolve under the same root, so they
// are cached alike. A new program (or any changed file, after a restart) gives a new version and so new
// addresses. The plain address "/static/css/base.css", and a versioned one of another version (a page
// drawn before a restart), answer the current file with "no-cache": the browser keeps it but asks again
// each time. Every answer carries an ETag (a digest of the contents), and If-None-Match naming it gets 304
// without a body.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/response.h"

namespace dorvas {

inline constexpr std::string_view STATIC_PREFIX = "/static/";
// The first segment after "/static/" that names a version, "v-<version>"; no folder of STATIC_DIR is so
// named.
inline constexpr std::string_view STATIC_VERSION_MARK = "v-";
inline constexpr std::string_view STATIC_IMMUTABLE_CACHE = "public, max-age=31536000, immutable";
inline constexpr std::string_view STATIC_REVALIDATE_CACHE = "no-cache";

// The media type of a file by its extension (lower case compared): css, js/mjs, json, html, txt, png,
// jpg/jpeg, gif, svg, ico, webp, woff, woff2, ttf, pdf, xlsx; "application/octet-stream" otherwise.
std::string_view media_type_for(const std::filesystem::path& file);

// 16 lower-case hex digits of a SHA-256 over every regular file under `static_dir`: its path relative to
// the folder and its contents, in path order. A missing or unreadable folder counts as empty. Reads every
// file (about 0.4 MB); the application calls it once at start-up.
std::string static_version_of(const std::filesystem::path& static_dir);

// Per script file of `static_dir` (its path relative to the folder, "js/timetable/overview.js"): every
// module it loads, directly or through the modules it loads, each once in the order first met. Read from
// the static import statements (`import … from "./board.js"`, `import "./x.js"`) and re-exports
// (`export … from`) of every .js and .mjs file; a relative address that leaves the folder or names no
// file, an absolute one and a dynamic `import()` are left out. A page names these in its head
// (rel="modulepreload"), so the browser fetches and compiles the whole graph while it parses the page
// instead of one level of imports after the other once the parsed page runs its script. Read once at
// start-up, like the version.
using StaticModuleImports = std::map<std::string, std::vector<std::string>, std::less<>>;
StaticModuleImports static_module_imports(const std::filesystem::path& static_dir);

// "/static/v-<version>", the root the pages write static addresses under ("/static" for no version).
std::string versioned_static_root(std::string_view version);

// The file `relative_path` (the decoded path after "/static/", optionally led by "v-<any version>/") of
// `static_dir` with its media type, ETag and Cache-Control as above (`version`: the current version, ""
// when none is served); 304 without a body when `if_none_match` (the request's header, "" when absent)
// names its ETag or is "*"; 404 when it does not exist, is not a regular file, or the path would leave the
// folder (an empty, "." or ".." segment, a backslash or a NUL byte).
Response static_file_response(const std::filesystem::path& static_dir, std::string_view relative_path,
                              std::string_view version = {}, std::string_view if_none_match = {});

// The file with `media_type`; 404 when it cannot be read.
Response file_response(const std::filesystem::path& file, std::string_view media_type);

}  // namespace dorvas
