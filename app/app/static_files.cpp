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
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(static_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error))
      files.emplace_back(it->path().lexically_relative(static_dir).generic_string(), it->path());
  }
  std::sort(files.begin(), files.end());
  std::string digest_input;
  for (const auto& [name, path] : files) {
    // Name, NUL, digest of the contents: no two different folders give the same text.
    digest_input += name;
    digest_input.push_back('\0');
    digest_input += sha256(static_file_bytes(path).value_or(std::string()));
  }
  return sha256_hex(digest_input).substr(0, 16);
}

std::string versioned_static_root(std::string_view version) {
  if (version.empty()) return "/static";
  return "/static/" + std::string(STATIC_VERSION_MARK) + std::string(version);
}

Response static_file_response(const std::filesystem::path& static_dir, std::string_view relative_path,
                              std::string_view version, std::string_view if_none_match) {
  bool current = false;
  if (relative_path.starts_with(STATIC_VERSION_MARK)) {
    const std::size_t slash = relative_path.find('/');
    if (slash == std::string_view::npos) return not_found();
    const std::string_view asked =
        relative_path.substr(STATIC_VERSION_MARK.size(), slash - STATIC_VERSION_MARK.size());
    current = !version.empty() && asked == version;
    relative_path.remove_prefix(slash + 1);
  }
  if (!stays_inside(relative_path)) return not_found();
  const std::filesystem::path file =
      static_dir / std::filesystem::path(std::u8string(relative_path.begin(), relative_path.end()));
  std::optional<std::string> body = static_file_bytes(file);
  if (!body) return not_found();
  const std::string etag = static_etag_of(*body);
  Response response{200, std::string(media_type_for(file)), std::string(), {}};
  if (!if_none_match.empty() && if_none_match_names(if_none_match, etag)) {
    response.status = 304;
    response.content_type.clear();
  } else {
    response.body = std::move(*body);
  }
  response.set_header("ETag", etag);
  response.set_header("Cache-Control", current ? STATIC_IMMUTABLE_CACHE : STATIC_REVALIDATE_CACHE);
  return response;
}

Response file_response(const std::filesystem::path& file, std::string_view media_type) {
  std::optional<std::string> body = static_file_bytes(file);
  if (!body) return not_found();
  return Response{200, std::string(media_type), std::move(*body), {}};
}

}  // namespace dorvas
