#include "app/app/body_limits.h"

namespace dorvas {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Room for the multipart framing and the form fields around the file.
constexpr std::uint64_t kFormOverhead = kMiB;
constexpr std::uint64_t kDefaultMaxBody = 8 * kMiB;
// An oversized workbook is read to its end and thrown away, so the import centre can answer with its own
// message; beyond this even that is not worth the wait.
constexpr std::uint64_t kWorkbookUploadMaxBody = std::uint64_t{2} * 1024 * kMiB;

}  // namespace

BodyLimits body_limits_for(std::string_view method, std::string_view path) {
  if (method == "POST" && path.starts_with("/uploads/")) {
    return BodyLimits{kWorkbookUploadMaxBody + kFormOverhead, WORKBOOK_UPLOAD_MAX_BYTES + 1};
  }
  if (method == "POST" && path == "/data/restore") {
    return BodyLimits{RESTORE_UPLOAD_MAX_BYTES + kFormOverhead, RESTORE_UPLOAD_MAX_BYTES};
  }
  return BodyLimits{kDefaultMaxBody, kDefaultMaxBody};
}

}  // namespace dorvas
