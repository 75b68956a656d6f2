#include "tests/support/temp_dir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorvas::testing {

namespace {

// dorvas-test-<process id>-<six characters of mkdtemp>
constexpr std::string_view kPrefix = "dorvas-test-";
constexpr std::size_t kUniqueLength = 6;

// The id of the process that made the folder `name`, when the name is one a TempDir gives.
std::optional<pid_t> owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || name.size() - dash - 1 != kUniqueLength) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// True when the process `pid` has surely ended. A process of another user still counts as running
// (EPERM), and a new process that got an ended one's id only keeps that folder until it ends too.
bool has_ended(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Removes the folders under `parent` that TempDirs of ended processes left behind.
void remove_abandoned_temp_dirs(const std::filesystem::path& parent) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(parent, ec);
  if (ec) return;
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::filesystem::path& folder = entries->path();
    const std::optional<pid_t> owner = owner_of(folder.filename().native());
    if (!owner || !has_ended(*owner)) continue;
    // Only a real folder of this user: never follow a link out of the temporary folder.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    std::error_code ignored;  // another process may be removing the same folder
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace

TempDir::TempDir() {
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  static std::once_flag swept;
  std::call_once(swept, [&] { remove_abandoned_temp_dirs(parent); });
  std::string tmpl =
      (parent / (std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::string(kUniqueLength, 'X')))
          .string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace dorvas::testing
