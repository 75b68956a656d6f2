#pragma once
// One running copy of the program per application folder. The copy that starts takes an flock on a file
// in the data folder and, once its server answers, writes its address into that file; a second copy finds
// the lock taken and reads the address, so it can hand the user over to the running copy instead of
// starting a second server on the same database. The kernel drops the lock with the process, so a crash
// never leaves it stuck.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace dorvas {

// Another copy holds the lock but has not published an address within the wait.
class InstanceBusyError : public std::runtime_error {
 public:
  explicit InstanceBusyError(std::filesystem::path lock_file);
  const std::filesystem::path& lock_file() const { return lock_file_; }

 private:
  std::filesystem::path lock_file_;
};

// The lock file of an application folder's data folder.
std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir);

// The held lock; released when destroyed (or when the process ends, however it ends).
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Makes `address` what a second copy is handed (replacing an earlier one), with whether this copy shows
  // a window (which a second copy then brings forward with SIGUSR1) and this process's id. Never fails; an
  // address that cannot be written leaves a second copy waiting until its wait ends.
  void publish(const std::string& address, bool has_window) noexcept;
  // Takes the address back, before the server stops.
  void withdraw() noexcept;

 private:
  int fd_;
};

// The copy that holds the lock, as it published itself.
struct RunningCopy {
  std::string address;
  bool has_window = false;
  long pid = 0;
};

// Either the lock (this copy runs) or the copy that holds it.
struct InstanceClaim {
  std::unique_ptr<InstanceLock> lock;
  RunningCopy running;
};

// Takes the lock in `lock_file` (created 0600 when missing; its folder must exist). When another process
// holds it, waits up to `wait` for that copy's address, taking the lock after all should that copy end
// meanwhile; throws InstanceBusyError when the wait ends with neither. Other failures (the file cannot be
// opened) throw std::filesystem::filesystem_error.
InstanceClaim claim_instance(const std::filesystem::path& lock_file, std::chrono::milliseconds wait);

}  // namespace dorvas
