// Runs the built launcher with its metadata switch, as the installer's check does.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

#ifndef DORVAS_LAUNCHER_PATH
#error "DORVAS_LAUNCHER_PATH must name the built desktop_launcher"
#endif

namespace dorvas {
namespace {
namespace fs = std::filesystem;

// The exit code stays at -1 when the pipe or the start fails, or when a signal ends the program,
// so none of these passes for a normal exit.
struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs `args` with exactly the environment `env`, capturing standard output.
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end must become standard output before the child closes the two original
  // descriptors.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call. posix_spawn finds the end
  // of each array by its null entry.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up its own write end first; while it is open, the read loop below would wait
  // forever for the end of the output.
  close(pipe_fds[1]);
  RunResult result;
  char buffer[4096];
  // Output is drained before waitpid, because a child that fills the pipe blocks and would not
  // exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
  close(pipe_fds[0]);
  if (spawned != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

TEST(LauncherMetadataSwitch, PrintsVersionsExitsZeroAndCreatesNoFolder) {
  testing::TempDir tmp;
  const fs::path local = tmp.path() / "local";
  const fs::path home = tmp.path() / "home";
  // Both folders exist beforehand, so is_empty has something to inspect. "xdg" is not created: if
  // the launcher made it, home would no longer be empty.
  fs::create_directories(local);
  fs::create_directories(home);
  const RunResult result = run({DORVAS_LAUNCHER_PATH, "--verify-product-metadata"},
                               {"LOCALAPPDATA=" + local.string(), "HOME=" + home.string(),
                                "XDG_DATA_HOME=" + (home / "xdg").string()});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "DORVAS_PRODUCT_METADATA_OK:1.0.1:1.0.1.0\n");
  EXPECT_TRUE(fs::is_empty(local)) << "no DORVAS folder under LOCALAPPDATA";
  EXPECT_TRUE(fs::is_empty(home));
}

}  // namespace
}  // namespace dorvas
