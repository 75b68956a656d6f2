#pragma once
// The trace of a replacement import that failed: a batch of its own, so that the source's card shows the
// failed attempt while the earlier import stays the active one.

#include <filesystem>
#include <string_view>

#include "app/db/session.h"

namespace dorvas {

// The status of such a batch.
inline constexpr std::string_view FAILED_BATCH_STATUS = "Feldolgozás sikertelen";

// Records the failed replacement of source `key` by the file `pending`: a batch in the session's school
// year with the file's name ("export.xlsx" when the path has none) as its file name, the path as its
// original and stored path, the file's size (0 when it cannot be read), no rows, one error and
// FAILED_BATCH_STATUS; committed. Call it after the attempt was rolled back. Never throws: a failure to
// record is logged and rolled back, and the caller answers as if it had been recorded.
void record_failed_replacement(Session& session, std::string_view key, const std::filesystem::path& pending);

}  // namespace dorvas
