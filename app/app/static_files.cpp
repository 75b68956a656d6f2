#include "app/app/static_files.h"

#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace

std::string_view media_type_for(const std::filesystem::path& file) {
  const std::string extension = lower_ascii(file.extension().string());
  for (const MediaType& entry : kMediaTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

Response static_file_response(const std::filesystem::path& static_dir, std::string_view relative_path) {
  if (!stays_inside(relative_path)) return not_found();
  const std::filesystem::path file =
      static_dir / std::filesystem::path(std::u8string(relative_path.begin(), relative_path.end()));
  return file_response(file, media_type_for(file));
}

Response file_response(const std::filesystem::path& file, std::string_view media_type) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return not_found();
  std::ifstream in(file, std::ios::binary);
  if (!in) return not_found();
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return not_found();
  return Response{200, std::string(media_type), std::move(body), {}};
}

}  // namespace dorvas
