/*
 * Builds the names of a migration run's files and does the POSIX file work behind them. Small text
 * files are replaced by writing a temporary sibling, flushing it and renaming it over the target,
 * then syncing the folder; a finished database file can be moved into place with the same rename
 * and sync. Failures surface as std::filesystem::filesystem_error, except that the folder sync
 * ignores them and the whole-file read returns false. No state is kept between calls.
 */
#include "app/db/migrations/migration_files.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/core/app_dirs.h"
#include "app/core/crypto.h"
#include "app/core/on_failure.h"

namespace dorvas::migration_detail {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// gmtime_r fills the caller's struct, so concurrent calls don't share the static buffer that
// gmtime uses.
std::tm utc_fields(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  return fields;
}

std::string format_utc(std::chrono::system_clock::time_point time, const char* format) {
  const std::tm fields = utc_fields(time);
  // Must hold the text and its terminating NUL, otherwise strftime returns 0 and the result is
  // empty; the longer format in use needs 20 + 1 bytes.
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &fields);
  return std::string(buffer, length);
}

// Flushes a folder so that a rename inside it survives a power cut. Best effort: some file systems
// refuse fsync on a folder, and the rename itself is already atomic.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A write may take only part of the data, so the loop drops what was accepted and goes on with the
// rest; a call interrupted by a signal is repeated.
void write_all(int fd, std::string_view content, const fs::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_errno("write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

// The names extend the full file name, so "/data/app.db" gives "/data/app.db.migration.lock".
// Sharing the database's folder lets the working copy replace it by a plain rename.
MigrationPaths MigrationPaths::for_database(const fs::path& database) {
  const std::string name = database.filename().string();
  const fs::path folder = database.parent_path();
  return MigrationPaths{database, folder / (name + ".migration.lock"),
                        folder / (name + ".migration-journal.json"),
                        folder / (name + ".migration-working.db")};
}

std::string utc_iso_text(std::chrono::system_clock::time_point time) {
  return format_utc(time, "%Y-%m-%dT%H:%M:%SZ");
}

std::string utc_compact_stamp(std::chrono::system_clock::time_point time) {
  return format_utc(time, "%Y%m%dT%H%M%SZ");
}

// The random digits keep two backups of the same version made within one second apart.
std::string pre_migration_backup_name(int source_version, std::chrono::system_clock::time_point now) {
  return "app.pre-migration-v" + std::to_string(source_version) + "-to-v5-" + utc_compact_stamp(now) + "-" +
         random_uuid4_hex().substr(0, 8) + ".db";
}

bool is_pre_migration_backup_name(std::string_view file_name) {
  const std::string name(file_name);
  // The target version is a wildcard too, so "app.pre-migration-v1-to-v4-x.db" also matches, not
  // just names ending in v5.
  return ::fnmatch("app.pre-migration-v*-to-v*.db", name.c_str(), 0) == 0;
}

void atomic_write_file(const fs::path& path, std::string_view content) {
  std::string temporary_name = ".";
  temporary_name += path.filename().string();
  temporary_name += '.';
  temporary_name += random_uuid4_hex();
  temporary_name += ".tmp";
  const fs::path temporary = path.parent_path() / temporary_name;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno("open", temporary, errno);
  {
    // Covers only write_all; the later steps clean up by themselves because the descriptor's state
    // differs at each.
    OnFailure forget_temporary([&] {
      ::close(fd);
      ::unlink(temporary.c_str());
    });
    write_all(fd, content, temporary);
  }
  // The content must reach the disk before the rename, or a power cut could leave the new name on
  // an incomplete file.
  if (::fsync(fd) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    throw_errno("fsync", temporary, error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw_errno("close", temporary, error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw_errno("rename", temporary, error);
  }
  sync_folder(path.parent_path());
}

void remove_sidecar_files(const fs::path& database) {
  for (std::string_view suffix : DATABASE_SIDECAR_SUFFIXES) {
    fs::remove(fs::path(database.string() + std::string(suffix)));
  }
}

void remove_database_files(const fs::path& database) {
  // The database goes first: if its removal throws, its sidecars are still beside it. A missing
  // file is no error for fs::remove.
  fs::remove(database);
  remove_sidecar_files(database);
}

void atomic_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_errno("rename", from, errno);
  sync_folder(to.parent_path());
}

void copy_file_with_times(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) throw_errno("stat", from, errno);
  // Nanosecond timestamps, set after the copy because writing the target changes its times.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw_errno("utimensat", to, errno);
}

bool read_whole_file(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets failbit on `buffer`, not badbit on `in`, so it counts as read, with empty
  // content. On failure `content` keeps its old value.
  if (in.bad()) return false;
  content = buffer.str();
  return true;
}

}  // namespace dorvas::migration_detail
