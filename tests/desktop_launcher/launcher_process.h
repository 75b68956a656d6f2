#pragma once
// Helpers for the launcher tests: a temporary application folder for this process, and the built
// desktop_launcher run as a child process with its output captured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_dirs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tied_child.h"

#ifndef DORVAS_LAUNCHER_PATH
#error "DORVAS_LAUNCHER_PATH must name the built desktop_launcher"
#endif

namespace dorvas::testing {

// Points LOCALAPPDATA (and the process-wide folders) at a fresh temporary folder for the test's life.
class ScopedLocalAppData {
 public:
  ScopedLocalAppData() : saved_(process_environment("LOCALAPPDATA")) {
    ::setenv("LOCALAPPDATA", (dir_.path() / "local").c_str(), 1);
    reset_app_dirs_for_tests();
  }
  ~ScopedLocalAppData() {
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    reset_app_dirs_for_tests();
  }
  std::filesystem::path local() const { return dir_.path() / "local"; }
  std::filesystem::path dorvas() const { return local() / "DORVAS"; }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

// A running desktop_launcher with standard output and standard error read through pipes.
class LauncherProcess {
 public:
  // Starts the launcher with `arguments` and exactly the environment `environment`; `program` names a copy
  // of the built launcher elsewhere.
  LauncherProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& program = DORVAS_LAUNCHER_PATH) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Killed as the destructor kills it should the test end without running the destructor.
    pid_ = start_tied_child(args, environment, {{out[1], STDOUT_FILENO}, {err[1], STDERR_FILENO}}, SIGKILL);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~LauncherProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output (or standard error) until it holds `text` or `timeout` passes; true when it does.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(out_fd_, out_, text, timeout);
  }
  bool wait_for_error_output(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(err_fd_, err_, text, timeout);
  }

  // True once the process has ended (its exit code is kept for wait_for_exit).
  bool exited() {
    if (exit_code_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  // Waits for the exit and returns its code (-1 when killed by a signal or after `timeout`), reading the
  // rest of both outputs.
  int wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (read_some(out_fd_, out_, std::chrono::milliseconds(100))) {
    }
    while (read_some(err_fd_, err_, std::chrono::milliseconds(100))) {
    }
    return *exit_code_;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static bool wait_for(int fd, std::string& buffer, const std::string& text,
                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer.find(text) == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(fd, buffer, left)) return buffer.find(text) != std::string::npos;
    }
    return true;
  }

  static bool read_some(int fd, std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> exit_code_;
};

// Puts links to the program's own files (templates, static files, resources: those of this test program)
// into `folder`, beside a copy of the launcher made there, as the build and the install put them.
inline void link_program_files_beside(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "app");
  for (const char* name : PROGRAM_FOLDERS) {
    std::filesystem::create_directory_symlink(std::filesystem::canonical(resource_root() / name),
                                              folder / name);
  }
}

// The environment of a launcher run without a display, under `local` as LOCALAPPDATA. The caches and
// settings go under `local` too: mesa finds its shader cache through XDG_CACHE_HOME or else the user's
// home from the password database, never through HOME.
inline std::vector<std::string> headless_environment(const std::filesystem::path& local,
                                                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = {"LOCALAPPDATA=" + local.string(), "HOME=" + local.string(),
                                  "XDG_CACHE_HOME=" + (local / ".cache").string(),
                                  "XDG_CONFIG_HOME=" + (local / ".config").string(), "PATH=/usr/bin:/bin"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace dorvas::testing
