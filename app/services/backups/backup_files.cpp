/*
 * Helpers for backup files: they recognise backup names, convert and format times to the second,
 * and build temporary names.
 */
#include "app/services/backups/backup_files.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/core/time.h"
#include "app/services/backups/backups.h"

namespace dorvas {
namespace fs = std::filesystem;

std::string iso_local_seconds(const DateTime& value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", value.date.year, value.date.month,
                value.date.day, value.hour, value.minute, value.second);
  return buffer;
}

DateTime local_time_of(fs::file_time_type time) {
  return budapest_time(std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time)));
}

fs::path partial_path(const fs::path& target) {
  // The process id separates processes and the counter separates calls: for "a.db", the first call
  // in process 4242 gives ".a.db.4242.0.partial".
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)) + ".partial");
}

bool is_backup_file_name(std::string_view name) {
  // The length check keeps prefix and suffix from sharing characters; the part between them may be
  // empty.
  return name.size() >= BACKUP_FILE_PREFIX.size() + BACKUP_FILE_SUFFIX.size() &&
         name.starts_with(BACKUP_FILE_PREFIX) && name.ends_with(BACKUP_FILE_SUFFIX);
}

}  // namespace dorvas
