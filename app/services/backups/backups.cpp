#include "app/services/backups/backups.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/core/bounded_json.h"
#include "app/core/logging.h"
#include "app/core/on_failure.h"
#include "app/core/partial_file.h"
#include "app/core/time.h"
#include "app/core/unicode_text.h"
#include "app/db/settings.h"
#include "app/services/backups/backup_files.h"

namespace dorvas {
namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// A JSON string literal, non-ASCII characters as they are; bytes that are not UTF-8 become U+FFFD.
std::string json_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string log_line(const BackupLogEntry& entry) {
  std::string line = "{\"created_at\": " + json_text(entry.created_at);
  line += ", \"filename\": " + json_text(entry.filename);
  line += ", \"path\": " + json_text(entry.path);
  line += ", \"reason\": " + json_text(entry.reason);
  line += ", \"result\": " + json_text(entry.result);
  line += ", \"size\": " + std::to_string(entry.size) + "}\n";
  return line;
}

[[noreturn]] void throw_log_error(const std::string& what, const fs::path& log, int error) {
  throw fs::filesystem_error(what, log, std::error_code(error, std::generic_category()));
}

// Appends `line` to the log in one write and returns the offset it begins at. A write cut short (a full
// disk) is taken back, so the log never holds half a line that the next one would run into.
off_t append_log_line(const fs::path& log, const std::string& line) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw_log_error("cannot open the backup log", log, errno);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      if (written > 0) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(written) && ::ftruncate(fd, end - static_cast<off_t>(written)) != 0) {
          module_logger("backups")->warn("could not take back half a line of the backup log {}",
                                         log.string());
        }
      }
      ::close(fd);
      throw_log_error("cannot append to the backup log", log, error);
    }
    written += static_cast<std::size_t>(n);
  }
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (::close(fd) != 0) throw_log_error("cannot append to the backup log", log, errno);
  return end - static_cast<off_t>(line.size());
}

// Takes back the line that append_log_line wrote at `start`, unless another line came after it.
void take_back_log_line(const fs::path& log, off_t start, std::size_t length) {
  std::error_code error;
  const auto size = fs::file_size(log, error);
  if (error || size != static_cast<std::uintmax_t>(start) + length) return;
  fs::resize_file(log, static_cast<std::uintmax_t>(start), error);
  if (error)
    module_logger("backups")->warn("could not take back the line of a failed backup: {}", error.message());
}

std::string member_text(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::int64_t member_size(const json& object) {
  const auto it = object.find("size");
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  return 0;
}

std::optional<BackupLogEntry> parse_log_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const json value = parse_bounded_json(line, OnBadJson::discard);
  if (!value.is_object()) return std::nullopt;  // also the discarded value of a parse error
  BackupLogEntry entry;
  entry.created_at = member_text(value, "created_at");
  entry.filename = member_text(value, "filename");
  entry.path = member_text(value, "path");
  entry.reason = member_text(value, "reason");
  entry.result = member_text(value, "result");
  entry.size = member_size(value);
  return entry;
}

std::int64_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// "<prefix><stamp>[_<n>].db", the counter from the second attempt on ("_2", "_3", ...).
fs::path backup_name(const fs::path& folder, const std::string& stamp, int attempt) {
  const std::string counter = attempt == 1 ? "" : "_" + std::to_string(attempt);
  return folder / (std::string(BACKUP_FILE_PREFIX) + stamp + counter + std::string(BACKUP_FILE_SUFFIX));
}

void purge_backups(const AppDirs& dirs, const fs::path& kept, std::int64_t retention) {
  std::int64_t remaining = retention - 1;  // `kept` takes one place
  for (const fs::path& file : list_backup_files(dirs)) {
    if (file == kept) continue;
    if (remaining > 0) {
      --remaining;
      continue;
    }
    std::error_code error;
    fs::remove(file, error);
    // A file already gone is fine; a file that cannot be removed must not undo the backup just made.
    if (error && error != std::errc::no_such_file_or_directory) {
      module_logger("backups")->warn("could not purge the old backup {}: {}", file.string(), error.message());
    }
  }
}

}  // namespace

std::int64_t backup_retention_from_setting(std::string_view stored) {
  stored = trim_ascii_space(stored);
  const bool negative = !stored.empty() && stored.front() == '-';
  if (!stored.empty() && (negative || stored.front() == '+')) stored.remove_prefix(1);
  if (stored.empty() ||
      !std::all_of(stored.begin(), stored.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return DEFAULT_BACKUP_RETENTION;
  }
  if (negative) return 1;
  std::int64_t value = 0;
  const auto result = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  if (result.ec != std::errc()) return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(value, 1);
}

std::int64_t backup_retention(Session& session) {
  return backup_retention_from_setting(get_setting(session, BACKUP_RETENTION_SETTING, ""));
}

std::vector<fs::path> list_backup_files(const AppDirs& dirs) {
  struct Found {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Found> found;
  std::error_code error;
  for (fs::directory_iterator it(dirs.backups_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!is_backup_file_name(name)) continue;
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    const auto time = fs::last_write_time(it->path(), status_error);
    if (status_error) continue;  // gone meanwhile
    found.push_back({it->path(), time});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.path.filename() > b.path.filename();
  });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (Found& file : found) paths.push_back(std::move(file.path));
  return paths;
}

fs::path create_backup(std::string_view reason, Session* session, const AppDirs& dirs) {
  ensure_app_dirs(dirs);
  const DateTime now = budapest_now();
  const std::string stamp = file_stamp(now);
  const std::int64_t retention = session != nullptr ? backup_retention(*session) : DEFAULT_BACKUP_RETENTION;

  // The copy takes its backup name only once it is complete, so a failed one (a full disk) leaves no
  // file that the listings, the retention or a restore would take for a backup. An empty database file
  // stands for a missing database: the temporary file as it was created, with the current time.
  PartialFile copy(dirs.backups_dir, "dorvas_backup");
  std::string_view result = backup_result::EMPTY_DATABASE_FILE;
  if (fs::exists(dirs.db_path)) {
    copy.append_file(dirs.db_path);
    copy.close();
    fs::last_write_time(copy.path(), fs::last_write_time(dirs.db_path));
    result = backup_result::COPIED;
  }
  // Two backups in one second never share a file, whichever thread takes them.
  const fs::path target =
      copy.publish_as_new([&](int attempt) { return backup_name(dirs.backups_dir, stamp, attempt); });

  BackupLogEntry entry;
  entry.created_at = iso_local_seconds(now);
  entry.filename = target.filename().string();
  entry.path = target.string();
  entry.reason = std::string(reason);
  entry.result = std::string(result);
  entry.size = size_or_zero(target);
  const fs::path log = dirs.logs_dir / BACKUP_LOG_FILE_NAME;
  const std::string line = log_line(entry);
  {
    // A backup that is not recorded is not made: neither the log nor the settings name it.
    OnFailure forget_backup([&] {
      std::error_code ignored;
      fs::remove(target, ignored);
    });
    const off_t logged_at = append_log_line(log, line);
    OnFailure take_back_line([&] { take_back_log_line(log, logged_at, line.size()); });
    if (session != nullptr) {
      const std::string enabled = get_setting(*session, BACKUP_ENABLED_SETTING, "");
      write_setting(*session, BACKUP_ENABLED_SETTING, enabled.empty() ? "true" : enabled);
      write_setting(*session, BACKUP_RETENTION_SETTING, std::to_string(retention));
      write_setting(*session, BACKUP_LAST_AT_SETTING, entry.created_at);
      write_setting(*session, BACKUP_LAST_PATH_SETTING, entry.path);
      write_setting(*session, BACKUP_LAST_RESULT_SETTING, entry.result);
      session->commit();
    }
  }

  // Only once the new backup is in place and recorded may older ones go.
  purge_backups(dirs, target, retention);
  return target;
}

std::vector<BackupLogEntry> backup_log_entries(std::size_t limit, const AppDirs& dirs) {
  std::vector<BackupLogEntry> entries;
  if (limit == 0) return entries;
  std::ifstream in(dirs.logs_dir / BACKUP_LOG_FILE_NAME, std::ios::binary);
  if (!in) return entries;
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  // Newest last: walk the lines backwards and parse only as many as are asked for.
  std::size_t end = text.size();
  while (end > 0 && entries.size() < limit) {
    const std::size_t newline = text.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    if (auto entry = parse_log_line(std::string_view(text).substr(begin, end - begin))) {
      entries.push_back(std::move(*entry));
    }
    if (newline == std::string::npos) break;
    end = newline;
  }
  return entries;
}

BackupStatus backup_status(Session& session, const AppDirs& dirs) {
  BackupStatus status;
  status.enabled = get_setting(session, BACKUP_ENABLED_SETTING, "true") != "false";
  status.next_planned = std::string(BACKUP_NEXT_PLANNED);
  status.folder = dirs.backups_dir.string();
  status.retention = backup_retention(session);
  status.database_size = size_or_zero(dirs.db_path);

  const std::vector<fs::path> files = list_backup_files(dirs);
  status.count = static_cast<std::int64_t>(files.size());
  if (!files.empty()) status.latest_file = files.front().filename().string();

  status.last_at = get_setting(session, BACKUP_LAST_AT_SETTING, "");
  status.last_result = get_setting(session, BACKUP_LAST_RESULT_SETTING, "");
  bool from_file = false;
  if (status.last_at.empty() && !files.empty()) {
    std::error_code error;
    const auto time = fs::last_write_time(files.front(), error);
    if (!error) {
      status.last_at = iso_local_seconds(local_time_of(time));
      from_file = true;
    }
  }
  if (status.last_at.empty()) status.last_at = std::string(BACKUP_NONE_YET);
  if (status.last_result.empty()) {
    status.last_result = std::string(from_file ? backup_result::COPIED : BACKUP_NO_RESULT);
  }
  status.log_entries = backup_log_entries(BACKUP_STATUS_LOG_ENTRIES, dirs);
  return status;
}

void reinitialize_settings(Session& session) { ensure_default_settings(session); }

}  // namespace dorvas
