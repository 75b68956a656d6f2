/*
 * Decides which copy of the program runs, using an flock on one file that also carries the running
 * copy's address. claim_instance either gets the lock and wraps the descriptor in an InstanceLock,
 * or reads the holder's line through published_copy and returns that. While neither works it tries
 * again until the deadline. The owner publishes once it can be reached and withdraws before it
 * lets go.
 */
#include "desktop_launcher/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace dorvas {

namespace fs = std::filesystem;

namespace {

// With a wait of 45 s this allows up to about 1800 tries.
constexpr std::chrono::milliseconds kPoll{25};

// The published copy: the whole file, one line "<address> window|browser <pid>" ending in a line feed (a
// half-written one is not yet published).
std::optional<RunningCopy> published_copy(int fd) {
  std::string text;
  char buffer[256];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
    // A published line is far shorter. With full reads of 256 bytes, the seventeenth passes the
    // limit.
    if (text.size() > 4096) return std::nullopt;
  }
  if (text.empty() || text.back() != '\n' || !text.starts_with("http://")) return std::nullopt;
  std::istringstream line(text);
  RunningCopy copy;
  std::string mode;
  if (!(line >> copy.address >> mode >> copy.pid) || (mode != "window" && mode != "browser"))
    return std::nullopt;
  copy.has_window = mode == "window";
  return copy;
}

}  // namespace

InstanceBusyError::InstanceBusyError(fs::path lock_file)
    : std::runtime_error("another copy of the program holds " + lock_file.string() +
                         " and did not publish its address in time"),
      lock_file_(std::move(lock_file)) {}

fs::path instance_lock_path(const fs::path& data_dir) { return data_dir / "dorvas.instance.lock"; }

InstanceLock::~InstanceLock() {
  // Closing the descriptor releases the lock. The file stays: deleting it could let two copies
  // lock different files of the same name.
  if (fd_ >= 0) ::close(fd_);
}

void InstanceLock::publish(const std::string& address, bool has_window) noexcept {
  const std::string line = address + (has_window ? " window " : " browser ") +
                           std::to_string(static_cast<long>(::getpid())) + "\n";
  // Without emptying first, a shorter line would leave the end of the old one behind it.
  if (::ftruncate(fd_, 0) != 0) return;
  // One small write at the start: a reader sees all of the line or none of its end.
  (void)!::pwrite(fd_, line.data(), line.size(), 0);
}

void InstanceLock::withdraw() noexcept { (void)!::ftruncate(fd_, 0); }

InstanceClaim claim_instance(const fs::path& lock_file, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, and with it the
    // lock.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      throw fs::filesystem_error("cannot open the instance lock", lock_file,
                                 std::error_code(errno, std::generic_category()));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // An address left by a copy that crashed is no longer true.
      (void)!::ftruncate(fd, 0);
      return {std::make_unique<InstanceLock>(fd), {}};
    }
    // Saved now because close may change errno.
    const int lock_errno = errno;
    if (lock_errno != EWOULDBLOCK && lock_errno != EINTR) {
      ::close(fd);
      throw fs::filesystem_error("cannot lock the instance lock", lock_file,
                                 std::error_code(lock_errno, std::generic_category()));
    }
    std::optional<RunningCopy> running = published_copy(fd);
    ::close(fd);
    if (running) return {nullptr, std::move(*running)};
    // Checked after a full try, so even a wait of 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline) throw InstanceBusyError(lock_file);
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace dorvas
