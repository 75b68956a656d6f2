#pragma once
// How much of a request body each route may send, decided from the request line alone, before any byte of
// the body is read. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app/response.h"

namespace dorvas {

// A workbook upload larger than this is refused with the import centre's own message.
inline constexpr std::uint64_t WORKBOOK_UPLOAD_MAX_BYTES = 25 * 1024 * 1024;
// A restored database is streamed to disk; a large school's database fits well within this.
inline constexpr std::uint64_t RESTORE_UPLOAD_MAX_BYTES = std::uint64_t{2} * 1024 * 1024 * 1024;

struct BodyLimits {
  // The whole body. A larger Content-Length is refused from the header with 413; a chunked body that
  // grows beyond it closes the connection.
  std::uint64_t max_body = 0;
  // One multipart file part: bytes beyond it are counted (UploadedFile::size) but not stored, so the
  // route can refuse the file with its own message.
  std::uint64_t max_file = 0;

  bool operator==(const BodyLimits&) const = default;
};

// The answer of the header step: a refusal, or the limits of the body.
struct Admission {
  std::optional<Response> refusal;
  BodyLimits limits;
};

// The limits for `method` and decoded `path`:
//   POST /uploads/<kind>  2 GiB body, files stored up to WORKBOOK_UPLOAD_MAX_BYTES + 1 (the rest counted);
//   POST /data/restore    RESTORE_UPLOAD_MAX_BYTES + 1 MiB body and file;
//   anything else         8 MiB body and file (forms, JSON, the reset response document).
BodyLimits body_limits_for(std::string_view method, std::string_view path);

}  // namespace dorvas
