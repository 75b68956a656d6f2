/*
 * Derives every application path from one folder, and the program's own files from a second root;
 * both are kept in function-local statics filled on first use. The resolving functions take the
 * environment as a parameter, while the accessors read the kept values. Each function that works
 * on the folders' contents calls ensure_app_dirs first. Deleting the database spans two runs: one
 * writes a flag file, and the next start acts on it and removes the flag last, so a failure
 * halfway leaves the request standing.
 */
#include "app/core/app_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/core/logging.h"
#include "app/core/time.h"

namespace dorvas {
namespace fs = std::filesystem;

namespace {

constexpr fs::perms kPrivateFolder = fs::perms::owner_all;
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// A variable set to empty text counts as unset, so callers go on to their next source instead of
// building a path from "".
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

fs::path home_dir(const EnvLookup& env) {
  if (auto home = non_empty(env, "HOME")) return fs::path(*home);
  // Holds the strings that entry's members point to, so pw_dir must be copied into a path before
  // this goes out of scope.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves result null, hence both
  // checks.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  // No home folder known at all: keep the data beside where the program was started, visibly.
  return fs::current_path();
}

// Writes `text` to `path`, replacing any earlier content.
void write_text_file(const fs::path& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    throw fs::filesystem_error("cannot write file", path, std::error_code(errno, std::generic_category()));
  // fwrite may only fill the stream's buffer, so a full disk can first show at fclose; the write
  // counts only when both succeed.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved before fclose can overwrite it: a failed fwrite reports this value, a failed fclose
  // alone the errno it set itself.
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    throw fs::filesystem_error("cannot write file", path,
                               std::error_code(written ? errno : write_errno, std::generic_category()));
  }
}

// Returned non-const so that reset_app_dirs_for_tests can assign into the same object and earlier
// references stay valid.
AppDirs& app_dirs_storage() {
  static AppDirs dirs = AppDirs::under(resolve_app_data_dir(process_environment));
  return dirs;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

fs::path& resource_root_storage() {
  static fs::path root = resolve_resource_root(process_environment, executable_path());
  return root;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

AppDirs AppDirs::under(const fs::path& app_data_dir) {
  AppDirs dirs;
  dirs.app_data_dir = app_data_dir;
  dirs.data_dir = app_data_dir / "data";
  dirs.uploads_dir = app_data_dir / "uploads";
  dirs.exports_dir = app_data_dir / "exports";
  dirs.logs_dir = app_data_dir / "logs";
  dirs.backups_dir = app_data_dir / "backups";
  dirs.incoming_dir = app_data_dir / "incoming";
  // Built from data_dir and logs_dir, so these lines must come after those two are set.
  dirs.db_path = dirs.data_dir / "app.db";
  dirs.pending_database_reset_flag = dirs.data_dir / "delete_database_on_next_start.flag";
  dirs.pending_database_reset_error_log = dirs.logs_dir / PENDING_RESET_ERROR_LOG_NAME;
  return dirs;
}

std::array<fs::path, 3> AppDirs::database_sidecar_paths() const {
  std::array<fs::path, 3> paths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    paths[i] = db_path;
    // += appends to the file name without a separator, giving data/app.db-wal; the / operator
    // would give data/app.db/-wal.
    paths[i] += std::string(DATABASE_SIDECAR_SUFFIXES[i]);
  }
  return paths;
}

fs::path resolve_app_data_dir(const EnvLookup& env) {
  if (auto local = non_empty(env, "LOCALAPPDATA")) return fs::absolute(fs::path(*local)) / APP_DIR_NAME;
  // XDG base directories: only an absolute XDG_DATA_HOME counts.
  if (auto xdg = non_empty(env, "XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / APP_DIR_NAME;
  }
  return home_dir(env) / ".local" / "share" / APP_DIR_NAME;
}

const AppDirs& app_dirs() { return app_dirs_storage(); }

void reset_app_dirs_for_tests() {
  app_dirs_storage() = AppDirs::under(resolve_app_data_dir(process_environment));
  resource_root_storage() = resolve_resource_root(process_environment, executable_path());
}

// Unlike app_dirs(), these shorthands return copies, which keep their old value after
// reset_app_dirs_for_tests.
fs::path get_app_data_dir() { return app_dirs().app_data_dir; }
fs::path data_dir() { return app_dirs().data_dir; }
fs::path uploads_dir() { return app_dirs().uploads_dir; }
fs::path exports_dir() { return app_dirs().exports_dir; }
fs::path logs_dir() { return app_dirs().logs_dir; }
fs::path backups_dir() { return app_dirs().backups_dir; }
fs::path db_path() { return app_dirs().db_path; }
fs::path pending_database_reset_flag() { return app_dirs().pending_database_reset_flag; }
fs::path incoming_dir() { return app_dirs().incoming_dir; }

void ensure_app_dirs(const AppDirs& dirs) {
  // The application folder must stand first: were a subfolder first, it would be created as a
  // missing parent, and its own turn would find it existing and skip the mode.
  for (const fs::path* dir : {&dirs.app_data_dir, &dirs.data_dir, &dirs.uploads_dir, &dirs.exports_dir,
                              &dirs.logs_dir, &dirs.backups_dir, &dirs.incoming_dir}) {
    // create_directories returns true only when it made the folder, so the mode of an existing one
    // is left alone.
    if (fs::create_directories(*dir)) fs::permissions(*dir, kPrivateFolder, fs::perm_options::replace);
  }
}

void use_private_file_modes() { ::umask(S_IRWXG | S_IRWXO); }

void make_app_folder_private(const AppDirs& dirs) {
  ensure_app_dirs(dirs);
  const auto tighten = [](const fs::path& path, fs::file_status status) {
    const fs::perms wanted = status.type() == fs::file_type::directory ? kPrivateFolder : kPrivateFile;
    // Only surplus bits matter: 0644 & ~0600 leaves 0044, so the file is changed, while 0400
    // leaves nothing and is skipped.
    if ((status.permissions() & ~wanted) == fs::perms::none) return;
    std::error_code ec;
    // Masking takes bits away and adds none: a 0444 file becomes 0400, not 0600.
    fs::permissions(path, status.permissions() & wanted, fs::perm_options::replace, ec);
    if (ec) module_logger("app_dirs")->warn("cannot make {} private: {}", path.string(), ec.message());
  };
  std::error_code ec;
  // The iterator below yields only what lies inside the folder, so the folder itself is handled
  // here.
  tighten(dirs.app_data_dir, fs::symlink_status(dirs.app_data_dir, ec));
  for (auto it = fs::recursive_directory_iterator(dirs.app_data_dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The status of the entry itself, not of a link's target. Links match neither type below, so
    // fs::permissions, which follows links, is not called on them.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (status.type() == fs::file_type::directory || status.type() == fs::file_type::regular) {
      tighten(it->path(), status);
    }
  }
  if (ec) module_logger("app_dirs")->warn("cannot walk {}: {}", dirs.app_data_dir.string(), ec.message());
}

void request_database_reset_on_next_start(std::string_view reason, const AppDirs& dirs) {
  ensure_app_dirs(dirs);
  write_text_file(dirs.pending_database_reset_flag, reason.empty() ? std::string_view("requested") : reason);
}

bool apply_pending_database_reset(const AppDirs& dirs) {
  ensure_app_dirs(dirs);
  std::error_code ec;
  // With an error code this answers false instead of throwing, so a flag whose status cannot be
  // read counts as no request.
  if (!fs::exists(dirs.pending_database_reset_flag, ec)) return false;
  // The file calls in this block are the throwing overloads, so the first failure skips all later
  // steps. The copy comes before any removal: if it fails, the database is untouched.
  try {
    if (fs::exists(dirs.db_path)) {
      const fs::path backup =
          dirs.backups_dir / (std::string(PENDING_RESET_BACKUP_PREFIX) + local_file_stamp() + ".db");
      // The stamp counts whole seconds, so a second attempt within the same second meets the same
      // name and replaces that copy.
      fs::copy_file(dirs.db_path, backup, fs::copy_options::overwrite_existing);
      fs::last_write_time(backup, fs::last_write_time(dirs.db_path));
    }
    // Removing a missing file is no error, so a repeated attempt passes over what an earlier one
    // already deleted.
    fs::remove(dirs.db_path);
    for (const fs::path& sidecar : dirs.database_sidecar_paths()) fs::remove(sidecar);
    fs::remove(dirs.pending_database_reset_flag);
    module_logger("app_dirs")->info("pending database deletion carried out");
    return true;
  } catch (const fs::filesystem_error& error) {
    // The start goes on with whatever database files remain; the flag stays for the next start.
    module_logger("app_dirs")->error("pending database deletion failed: {}", error.what());
    // A failure to write the log must not escape from the handler and stop the start, so it is
    // only logged.
    try {
      write_text_file(dirs.pending_database_reset_error_log, error.what());
    } catch (const fs::filesystem_error& log_error) {
      module_logger("app_dirs")
          ->error("cannot write {}: {}", dirs.pending_database_reset_error_log.string(), log_error.what());
    }
    return false;
  }
}

fs::path resolve_resource_root(const EnvLookup& env, const fs::path& executable) {
  if (auto root = non_empty(env, "DORVAS_RESOURCE_ROOT")) return fs::path(*root);
  if (executable.empty()) return fs::path();
  const fs::path beside = executable.parent_path();
  const fs::path installed = beside.parent_path() / "share" / "dorvas";
  std::error_code ec;
  // For /opt/x/bin/prog, beside is /opt/x/bin and installed is /opt/x/share/dorvas. An app entry
  // beside the program wins even when an installed tree exists too.
  if (!fs::exists(beside / "app", ec) && fs::is_directory(installed / "app", ec)) return installed;
  return beside;
}

std::vector<fs::path> missing_program_folders(const fs::path& root) {
  std::vector<fs::path> missing;
  for (const char* folder : PROGRAM_FOLDERS) {
    const fs::path path = root / folder;
    std::error_code ec;
    fs::directory_iterator listing(path, ec);
    // A folder that cannot be listed is as good as missing: no page could be read from it.
    if (ec || !fs::is_directory(path, ec)) missing.push_back(path);
  }
  return missing;
}

const fs::path& resource_root() { return resource_root_storage(); }

// The / operator drops the root when its right side is absolute, so the argument must not begin
// with a slash.
fs::path resource_path(std::string_view relative_path) { return resource_root() / fs::path(relative_path); }
fs::path templates_dir() { return resource_path("app/templates"); }
fs::path static_dir() { return resource_path("app/static"); }

}  // namespace dorvas
