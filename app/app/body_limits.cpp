#include "app/app/body_limits.h"

#include <nlohmann/json.hpp>

#include "app/app/html_rows.h"
#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Room for the multipart framing and the form fields around the file.
constexpr std::uint64_t kFormOverhead = kMiB;
constexpr std::uint64_t kDefaultMaxBody = 8 * kMiB;
// An oversized workbook is read to its end and thrown away, so the import centre can answer with its own
// message; beyond this even that is not worth the wait.
constexpr std::uint64_t kWorkbookUploadMaxBody = std::uint64_t{2} * 1024 * kMiB;
constexpr std::string_view kGenericTooLarge = "A kérés túl nagy, ezért nem dolgozható fel.";
constexpr std::string_view kTimetableImportPrefix = "/timetable/import/";
constexpr std::string_view kUploadPrefix = "/uploads/";
constexpr std::string_view kNotAnUpload =
    "A kérés formája nem megfelelő: ezen a címen csak fájl tölthető fel, a feltöltő űrlappal.";

// One segment after `prefix`: "/uploads/student", not "/timetable/import/x/delete".
bool one_segment_below(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  const std::string_view rest = path.substr(prefix.size());
  return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// The routes whose page sends nothing but a multipart form with a file.
bool takes_only_uploads(std::string_view method, std::string_view path) {
  return method == "POST" &&
         (one_segment_below(path, kUploadPrefix) || one_segment_below(path, kTimetableImportPrefix) ||
          path == "/data/restore" || path == "/auth/reset/response");
}

// The routes that read their body as a JSON object. A browser sends a page's text/plain or form body to
// any address without asking first; one declared application/json it sends only for our own pages, so
// these routes take nothing else.
bool takes_only_json(std::string_view method, std::string_view path) {
  return method == "POST" &&
         (path == "/api/timetable/edit/availability" || path == "/api/timetable/edit/reconcile-cells" ||
          path == "/timetable/start-mode");
}

// "application/json", with parameters ("; charset=utf-8") and in any letter case.
bool declares_json(const Request& head) {
  const std::string type = head.header("Content-Type").value_or("");
  const std::string_view media = trim_ascii_space(std::string_view(type).substr(0, type.find(';')));
  return equals_ignoring_ascii_case(media, "application/json");
}

}  // namespace

BodyLimits body_limits_for(std::string_view method, std::string_view path) {
  if (method == "POST" && path.starts_with(kUploadPrefix)) {
    return BodyLimits{kWorkbookUploadMaxBody + kFormOverhead, WORKBOOK_UPLOAD_MAX_BYTES + 1};
  }
  if (method == "POST" && path.starts_with(kTimetableImportPrefix)) {
    // A timetable source is read whole into the review, so an oversized one is not worth receiving.
    return BodyLimits{TIMETABLE_UPLOAD_MAX_BYTES + kFormOverhead, TIMETABLE_UPLOAD_MAX_BYTES + 1,
                      TIMETABLE_UPLOAD_TOO_LARGE, "/timetable/preparation"};
  }
  if (method == "POST" && path == "/data/restore") {
    return BodyLimits{RESTORE_UPLOAD_MAX_BYTES + kFormOverhead, RESTORE_UPLOAD_MAX_BYTES};
  }
  return BodyLimits{kDefaultMaxBody, kDefaultMaxBody};
}

bool is_multipart_form(const Request& head) {
  constexpr std::string_view kMultipart = "multipart/form-data";
  const std::string type = head.header("Content-Type").value_or("");
  return type.size() >= kMultipart.size() &&
         equals_ignoring_ascii_case(std::string_view(type).substr(0, kMultipart.size()), kMultipart);
}

bool announces_body(const Request& head) {
  if (head.header("Transfer-Encoding")) return true;
  const std::optional<std::string> length = head.header("Content-Length");
  return length && *length != "0";
}

BodyLimits body_limits_of(const Request& head) {
  if (is_multipart_form(head)) return body_limits_for(head.method, head.path);
  return BodyLimits{PLAIN_BODY_MAX_BYTES, 0};
}

std::optional<Response> body_form_refusal(const Request& head) {
  if (!announces_body(head)) return std::nullopt;
  if (takes_only_json(head.method, head.path) && !declares_json(head))
    return Response::json(nlohmann::ordered_json{{"detail", NOT_JSON_BODY_MESSAGE}}, 415);
  if (is_multipart_form(head) || !takes_only_uploads(head.method, head.path)) return std::nullopt;
  return Response::text(std::string(kNotAnUpload), 415);
}

Response oversized_body_response(const Request& head, const BodyLimits& limits) {
  if (limits.oversize_message.empty()) return Response::text(std::string(kGenericTooLarge), 413);
  const std::string accept = head.header("Accept").value_or("");
  if (accept.find("application/json") != std::string::npos)
    return Response::json(nlohmann::json{{"error", std::string(limits.oversize_message)}}, 413);
  // A page of its own: the request never reached a route, so there is no session to render the layout with.
  std::string page =
      "<!DOCTYPE html><html lang=\"hu\"><head><meta charset=\"utf-8\"><title>A fájl túl nagy</title>";
  for (const std::string_view sheet : {"tokens.css", "base.css", "components.css"}) {
    page += "<link rel=\"stylesheet\" href=\"";
    append_escaped_html(page, limits.static_root);
    page.append("/css/").append(sheet).append("\">");
  }
  page +=
      "</head><body><main class=\"stack\" style=\"max-width:40rem;margin:3rem auto\"><div class=\"alert "
      "alert-danger\" "
      "role=\"alert\"><strong class=\"alert-title\">A feltöltés nem sikerült</strong><p>";
  append_escaped_html(page, limits.oversize_message);
  page += "</p></div><p><a class=\"btn btn-primary\" href=\"";
  append_escaped_html(page, limits.oversize_return);
  page += "\">Vissza</a></p></main></body></html>";
  return Response::html(std::move(page), 413);
}

}  // namespace dorvas
