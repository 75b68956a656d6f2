/*
 * Serves files from disk and derives the facts that let browsers cache them. At start-up the
 * folder is digested into a version and the scripts' import graph is collected; pages then write
 * addresses under the versioned root. A request's path is stripped of its version segment, checked
 * segment by segment, read in full, and answered with a tag of its bytes. Whether the asked
 * version equals the current one decides only the caching header, not which file is sent. Nothing
 * is kept between calls, so the caller holds the version and the import map.
 */
#include "app/app/static_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/core/crypto.h"

namespace dorvas {
namespace {

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Extensions here must be lower case and include the dot, since only the file's own extension is
// lowered before the comparison.
constexpr MediaType kMediaTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".html", "text/html; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".pdf", "application/pdf"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every segment names an entry inside the folder.
bool stays_inside(std::string_view relative_path) {
  if (relative_path.empty() ||
      relative_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return false;
  }
  // The loop condition is `<=` so that a trailing slash yields one last empty segment: for "css/"
  // the first segment is "css", then `start` is 4, equal to the size, and the empty segment is
  // refused.
  std::size_t start = 0;
  while (start <= relative_path.size()) {
    std::size_t end = relative_path.find('/', start);
    if (end == std::string_view::npos) end = relative_path.size();
    const std::string_view segment = relative_path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

Response not_found() { return Response::text("Nem található.", 404); }

// An empty file gives an empty string, while a folder, a missing file or a read error gives
// nullopt, so callers can tell the two apart. The error_code overload keeps a failed lookup from
// throwing.
std::optional<std::string> static_file_bytes(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return body;
}

// A strong validator of the contents: two different files never share one in practice.
std::string static_etag_of(std::string_view body) { return "\"" + sha256_hex(body).substr(0, 16) + "\""; }

// If-None-Match is "*" or a list of entity tags separated by commas; a weak tag (W/"...") matches by its
// opaque part, as the header's weak comparison asks.
bool if_none_match_names(std::string_view header, std::string_view etag) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view media_type_for(const std::filesystem::path& file) {
  const std::string extension = lower_ascii(file.extension().string());
  for (const MediaType& entry : kMediaTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

std::string static_version_of(const std::filesystem::path& static_dir) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  // If the folder cannot be opened, `error` is set, the loop does not run, and the version is the
  // digest of empty input.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(static_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error))
      files.emplace_back(it->path().lexically_relative(static_dir).generic_string(), it->path());
  }
  // Directory iteration has no fixed order; without the sort the same files could give another
  // version at the next start.
  std::sort(files.begin(), files.end());
  std::string digest_input;
  for (const auto& [name, path] : files) {
    // Name, NUL, digest of the contents: no two different folders give the same text.
    digest_input += name;
    digest_input.push_back('\0');
    // A file that cannot be read counts as an empty one, so its name still enters the version.
    digest_input += sha256(static_file_bytes(path).value_or(std::string()));
  }
  return sha256_hex(digest_input).substr(0, 16);
}

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The module addresses of a script's static import statements and re-exports: the first quoted text of a
// statement that starts a line with the word `import` (not `import(` or `import.meta`) or with `export`
// and holds `from`. A statement of several lines (`import {\n a,\n b\n} from "./x.js";`) is read up to
// its address.
std::vector<std::string> import_addresses(std::string_view source) {
  std::vector<std::string> addresses;
  std::size_t at = 0;
  while (at < source.size()) {
    std::size_t line_end = source.find('\n', at);
    if (line_end == std::string_view::npos) line_end = source.size();
    std::size_t start = at;
    while (start < line_end && (source[start] == ' ' || source[start] == '\t')) ++start;
    const std::string_view line = source.substr(start, line_end - start);
    // Set before the `continue` branches below, so a line that is skipped still moves the scan on.
    at = line_end + 1;
    // The word must end where it matches: `import{a}` passes, `imported = 1` does not, because "e"
    // may continue a name.
    const auto starts_with_word = [&](std::string_view word) {
      return line.starts_with(word) && (line.size() == word.size() || !is_name_char(line[word.size()]));
    };
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t search_from = start + 6;  // after "import"
    if (starts_with_word("import")) {
      const std::size_t next = line.find_first_not_of(" \t", 6);
      if (next != npos && (line[next] == '(' || line[next] == '.')) continue;
    } else if (starts_with_word("export")) {
      // Only a re-export names a module: "export { a } from './b.js'", "export * from './b.js'".
      const std::size_t from = line.find("from");
      // `from + 4` steps past the word. The line is known to start with "export", so `from` is at
      // least 6 and `line[from - 1]` stays in range. The quote must follow `from` directly, apart
      // from blanks, which rules out `export const from = "x"`.
      const std::size_t after = from == npos ? npos : line.find_first_not_of(" \t", from + 4);
      if (after == npos || is_name_char(line[from - 1]) || (line[after] != '"' && line[after] != '\''))
        continue;
      search_from = start + from + 4;
    } else {
      continue;
    }
    // The statement's address: its first quoted text, on this line or a later one.
    const std::size_t quote = source.find_first_of("\"'`;", search_from);
    if (quote == npos || source[quote] == ';' || source[quote] == '`') continue;
    const std::size_t close = source.find(source[quote], quote + 1);
    if (close == npos) break;
    const std::string_view address = source.substr(quote + 1, close - quote - 1);
    if (address.find('\n') == npos) addresses.emplace_back(address);
    const std::size_t after_close = source.find('\n', close);
    // Resumes on the line after the closing quote, so the inner lines of a multi-line statement
    // are not scanned again. `max` keeps the scan from moving backwards.
    at = std::max(at, after_close == npos ? source.size() : after_close + 1);
  }
  return addresses;
}

}  // namespace

// Works in two passes: first the direct imports of each script, then for each script a depth-first
// walk over that table. The second pass reads no files.
StaticModuleImports static_module_imports(const std::filesystem::path& static_dir) {
  namespace fs = std::filesystem;
  // Each script's own imports first, as paths relative to the folder.
  std::map<std::string, std::vector<std::string>, std::less<>> direct;
  std::error_code error;
  for (fs::recursive_directory_iterator it(static_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const fs::path& file = it->path();
    if (file.extension() != ".js" && file.extension() != ".mjs") continue;
    const std::optional<std::string> source = static_file_bytes(file);
    if (!source) continue;
    const std::string name = file.lexically_relative(static_dir).generic_string();
    // Creates the entry even when the script imports nothing, so each script that was read has a
    // key in the result.
    std::vector<std::string>& imports = direct[name];
    for (const std::string& address : import_addresses(*source)) {
      if (!address.starts_with("./") && !address.starts_with("../")) continue;
      // Resolved by text against the importing script's folder: "../json_post.js" in
      // "js/timetable/overview.js" becomes "js/json_post.js". A path that climbs out keeps a
      // leading ".." after normalising and is dropped below.
      const fs::path target = (fs::path(name).parent_path() / fs::path(address)).lexically_normal();
      const std::string relative = target.generic_string();
      if (relative.empty() || relative.starts_with("..") || target.is_absolute()) continue;
      if (!fs::is_regular_file(static_dir / target, error)) continue;
      if (std::find(imports.begin(), imports.end(), relative) == imports.end()) imports.push_back(relative);
    }
  }
  StaticModuleImports closure;
  for (const auto& [name, imports] : direct) {
    std::vector<std::string>& all = closure[name];
    // `waiting` is a stack, so imports go in reversed and come out in source order. If a imports b
    // and c, and b imports d, the result for a is b, d, c.
    std::vector<std::string> waiting(imports.rbegin(), imports.rend());
    while (!waiting.empty()) {
      std::string next = std::move(waiting.back());
      waiting.pop_back();
      // Skipping the script itself and modules already listed is what ends the walk when modules
      // import each other in a circle.
      if (next == name || std::find(all.begin(), all.end(), next) != all.end()) continue;
      all.push_back(next);
      if (const auto found = direct.find(next); found != direct.end())
        for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) waiting.push_back(*it);
    }
  }
  return closure;
}

// Must write the same form that `static_file_response` takes apart: the mark, the version, then a
// slash before the file's path.
std::string versioned_static_root(std::string_view version) {
  if (version.empty()) return "/static";
  return "/static/" + std::string(STATIC_VERSION_MARK) + std::string(version);
}

Response static_file_response(const std::filesystem::path& static_dir, std::string_view relative_path,
                              std::string_view version, std::string_view if_none_match) {
  bool current = false;
  // For "v-12ab/css/base.css" `asked` is "12ab" and the path left is "css/base.css". A version
  // segment with no slash after it names no file, hence 404.
  if (relative_path.starts_with(STATIC_VERSION_MARK)) {
    const std::size_t slash = relative_path.find('/');
    if (slash == std::string_view::npos) return not_found();
    const std::string_view asked =
        relative_path.substr(STATIC_VERSION_MARK.size(), slash - STATIC_VERSION_MARK.size());
    // With no version being served, an address such as "v-/a.css" must not count as current,
    // although both strings are empty.
    current = !version.empty() && asked == version;
    relative_path.remove_prefix(slash + 1);
  }
  // Checked after the version segment is removed, so that what is tested is exactly what gets
  // joined to the folder.
  if (!stays_inside(relative_path)) return not_found();
  // Going through `u8string` makes the path read as UTF-8 whatever the platform's narrow encoding
  // is.
  const std::filesystem::path file =
      static_dir / std::filesystem::path(std::u8string(relative_path.begin(), relative_path.end()));
  std::optional<std::string> body = static_file_bytes(file);
  if (!body) return not_found();
  // Taken from the bytes just read, and before the body is moved out below, so tag and body belong
  // to the same contents.
  const std::string etag = static_etag_of(*body);
  Response response{200, std::string(media_type_for(file)), std::string(), {}};
  if (!if_none_match.empty() && if_none_match_names(if_none_match, etag)) {
    response.status = 304;
    response.content_type.clear();
  } else {
    response.body = std::move(*body);
  }
  // Set for the 304 as well, so the browser's stored copy gets its caching rule renewed.
  response.set_header("ETag", etag);
  response.set_header("Cache-Control", current ? STATIC_IMMUTABLE_CACHE : STATIC_REVALIDATE_CACHE);
  return response;
}

// Sets neither ETag nor Cache-Control, so for a path outside "/static/" `add_security_headers`
// adds "no-store".
Response file_response(const std::filesystem::path& file, std::string_view media_type) {
  std::optional<std::string> body = static_file_bytes(file);
  if (!body) return not_found();
  return Response{200, std::string(media_type), std::move(*body), {}};
}

}  // namespace dorvas
