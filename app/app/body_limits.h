#pragma once
// How much of a request body each route may send, and in which form, decided from the request line and
// the header alone, before any byte of the body is read. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app/request.h"
#include "app/app/response.h"

namespace dorvas {

// A workbook upload larger than this is refused with the import centre's own message.
inline constexpr std::uint64_t WORKBOOK_UPLOAD_MAX_BYTES = 25 * 1024 * 1024;
// A timetable source upload (workbook or archive file) larger than this is refused from its header.
inline constexpr std::uint64_t TIMETABLE_UPLOAD_MAX_BYTES = 104857600;
inline constexpr std::string_view TIMETABLE_UPLOAD_TOO_LARGE =
    "A kiválasztott fájl túl nagy: legfeljebb 100 MB tölthető fel.";
// A restored database is streamed to disk; a large school's database fits well within this.
inline constexpr std::uint64_t RESTORE_UPLOAD_MAX_BYTES = std::uint64_t{2} * 1024 * 1024 * 1024;

struct BodyLimits {
  // The whole body. A larger Content-Length is refused from the header with 413; a chunked body that
  // grows beyond it closes the connection.
  std::uint64_t max_body = 0;
  // One multipart file part: bytes beyond it are counted (UploadedFile::size) but not stored, so the
  // route can refuse the file with its own message.
  std::uint64_t max_file = 0;
  // When set, a body refused for its size is answered with this text (a page leading back to
  // `oversize_return`, or {"error": text} for a JSON request) instead of the bare refusal.
  std::string_view oversize_message;
  std::string_view oversize_return;
  // The root the refusal page writes its style sheets under (static_files.h); the request pipeline sets
  // the application's versioned root, which outlives the request.
  std::string_view static_root = "/static";

  bool operator==(const BodyLimits&) const = default;
};

// The answer of the header step: a refusal, or the limits of the body.
struct Admission {
  std::optional<Response> refusal;
  BodyLimits limits;
};

// A body that is not a multipart form (a form or JSON a page script sends) larger than this is refused:
// the largest the pages send, a pasted reset response code or the editor's availability request, stays
// far below it.
inline constexpr std::uint64_t PLAIN_BODY_MAX_BYTES = 1024 * 1024;

// The limits of a multipart body for `method` and decoded `path`:
//   POST /uploads/<kind>  2 GiB body, files stored up to WORKBOOK_UPLOAD_MAX_BYTES + 1 (the rest counted);
//   POST /timetable/import/<kind>  TIMETABLE_UPLOAD_MAX_BYTES + 1 MiB body and file, refused in Hungarian;
//   POST /data/restore    RESTORE_UPLOAD_MAX_BYTES + 1 MiB body and file;
//   anything else         8 MiB body and file (forms, the reset response document).
BodyLimits body_limits_for(std::string_view method, std::string_view path);

// Whether the request's Content-Type names a multipart form.
bool is_multipart_form(const Request& head);

// Whether the request announces a body: a transfer coding (chunked), or a Content-Length other than a
// plain 0 (one the server cannot read is its to refuse).
bool announces_body(const Request& head);

// The limits of the body of `head`: a multipart form's by body_limits_for, any other within
// PLAIN_BODY_MAX_BYTES.
BodyLimits body_limits_of(const Request& head);

inline constexpr std::string_view NOT_JSON_BODY_MESSAGE =
    "A kérés formája nem megfelelő: ezen a címen csak JSON-adat (application/json) küldhető.";

// The 415 answer to a body that the route never takes in that form: a body other than a multipart form on
// the routes that take only a file upload (POST /uploads/<kind>, /timetable/import/<kind>, /data/restore,
// /auth/reset/response), as plain text; a body not declared application/json on the routes that read a
// JSON object (POST /api/timetable/edit/availability, /api/timetable/edit/reconcile-cells,
// /timetable/start-mode), as {"detail": NOT_JSON_BODY_MESSAGE} like their other refusals. None for any
// other request, and for one without a body.
std::optional<Response> body_form_refusal(const Request& head);

// The 413 answer for a body larger than `limits` allow: its Hungarian message when it has one, else the
// generic text.
Response oversized_body_response(const Request& head, const BodyLimits& limits);

}  // namespace dorvas
