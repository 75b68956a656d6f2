#pragma once
// The static folder (STATIC_DIR), served under "/static" for GET and HEAD, and single files such as the
// favicon. Files are read on every request (nothing is cached), so an edited style sheet shows at once.

#include <filesystem>
#include <string_view>

#include "app/app/response.h"

namespace dorvas {

inline constexpr std::string_view STATIC_PREFIX = "/static/";

// The media type of a file by its extension (lower case compared): css, js/mjs, json, html, txt, png,
// jpg/jpeg, gif, svg, ico, webp, woff, woff2, ttf, pdf, xlsx; "application/octet-stream" otherwise.
std::string_view media_type_for(const std::filesystem::path& file);

// The file `relative_path` (the decoded path after "/static/") of `static_dir` with its media type; 404
// when it does not exist, is not a regular file, or the path would leave the folder (an empty, "." or
// ".." segment, a backslash or a NUL byte).
Response static_file_response(const std::filesystem::path& static_dir, std::string_view relative_path);

// The file with `media_type`; 404 when it cannot be read.
Response file_response(const std::filesystem::path& file, std::string_view media_type);

}  // namespace dorvas
