/*
 * Uses the existence of one file as a lock between runs; its content serves only to judge whether
 * the owner still lives. The constructor tries try_create first. If a file is already there,
 * lock_owner extracts the pid and is_process_alive decides between refusing and moving the stale
 * file aside for another attempt. The destructor runs only for a fully constructed object, so a
 * refused run leaves the other owner's file in place.
 */
#include "app/db/migrations/migration_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "app/core/bounded_json.h"
#include "app/core/crypto.h"
#include "app/core/unicode_text.h"
#include "app/db/migrations/migration_error.h"
#include "app/db/migrations/migration_files.h"

namespace dorvas::migration_detail {

namespace fs = std::filesystem;

namespace {

// The owner's pid as an integer, read as leniently as a JSON reader that converts numbers, booleans
// and integer texts would; nullopt for anything else.
std::optional<std::int64_t> pid_as_integer(const nlohmann::json& pid) {
  if (pid.is_number_integer()) {
    // Capped because a larger value does not fit the signed result. The cap lies beyond pid_t, so
    // is_process_alive reports such an owner as dead.
    if (pid.is_number_unsigned() && pid.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return pid.get<std::int64_t>();
  }
  if (pid.is_number_float()) {
    const double value = pid.get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    // Converting a double outside the 64-bit range is undefined, so the limit sits just below 2^63
    // (about 9.223e18). Huge negative values get the same result, which still means a dead owner.
    if (std::fabs(value) >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);  // truncates toward zero
  }
  if (pid.is_boolean()) return pid.get<bool>() ? 1 : 0;
  if (pid.is_string()) {
    const std::string text(trim_ascii_space(pid.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    // from_chars accepts a minus sign but no plus sign, so a leading plus is skipped: " +42 " is
    // trimmed to "+42" and gives 42.
    std::size_t start = (text[0] == '+') ? 1 : 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // The whole text must be consumed: "12x" is refused, and so are a lone "+" and digits that
    // overflow.
    if (error != std::errc() || end != text.data() + text.size() || start == text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The owner recorded in the lock file's content; throws migration_lock_ambiguous.
std::int64_t lock_owner(const std::string& content) {
  const nlohmann::json lock = parse_bounded_json(content, OnBadJson::discard);
  if (!lock.is_object()) throw DatabaseMigrationError("migration_lock_ambiguous");
  const auto pid = lock.find("pid");
  if (pid == lock.end()) return -1;
  const std::optional<std::int64_t> owner = pid_as_integer(*pid);
  if (!owner) throw DatabaseMigrationError("migration_lock_ambiguous");
  return *owner;
}

// Creates the lock exclusively and writes its content; false when a lock file already exists.
bool try_create(const fs::path& path) {
  // O_EXCL makes the check and the creation one step, so of two runs starting together only one
  // gets the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
  }
  const std::string content = "{\"pid\": " + std::to_string(::getpid()) + ", \"created_at_utc\": \"" +
                              utc_iso_text(std::chrono::system_clock::now()) + "\"}";
  std::string_view rest = content;
  int error = 0;
  // write() may take only part of the text, so the loop goes on with the remainder; an interrupted
  // call is repeated.
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  // close() can report a delayed write error; an earlier error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  // An incomplete file left behind would make later starts fail as ambiguous, so it is deleted.
  // The code was saved in `error` because unlink may change errno.
  if (error != 0) {
    ::unlink(path.c_str());
    throw fs::filesystem_error("write", path, std::error_code(error, std::generic_category()));
  }
  return true;
}

}  // namespace

bool is_process_alive(std::int64_t pid) {
  // kill() gives 0 and negative ids a special meaning (process groups or all processes), so a
  // missing pid, read as -1, must never reach it. The upper bound keeps the cast from turning a
  // large id into some other process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

MigrationLock::MigrationLock(fs::path lock_path) : path_(std::move(lock_path)) {
  // With a dead owner, the first pass clears the file and the second creates a new one. If another
  // run gets in between, the second pass finds that run's lock and judges it in the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (try_create(path_)) return;
    std::string content;
    if (!read_whole_file(path_, content)) continue;  // the owner released it meanwhile
    if (is_process_alive(lock_owner(content))) throw DatabaseMigrationError("migration_already_running");

    // Stale: move it aside atomically, so that of two runs taking it over only one succeeds.
    const fs::path stale = path_.string() + ".stale." + random_uuid4_hex();
    if (::rename(path_.c_str(), stale.c_str()) != 0) {
      // Another run has already moved the stale file away; this still uses up an attempt.
      if (errno == ENOENT) continue;
      throw fs::filesystem_error("rename", path_, std::error_code(errno, std::generic_category()));
    }
    // The lock's name is free after the rename, so a leftover that cannot be deleted does not
    // matter.
    std::error_code ignored;
    fs::remove(stale, ignored);
  }
  throw DatabaseMigrationError("migration_lock_unavailable");
}

MigrationLock::~MigrationLock() {
  // The error_code overload keeps a failed deletion from throwing out of the destructor.
  std::error_code ignored;
  fs::remove(path_, ignored);
}

}  // namespace dorvas::migration_detail
