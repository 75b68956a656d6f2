// The launcher's start on a current database: from starting the built desktop_launcher (browser mode, no
// display) until it prints the start-up address, which it does right after its first successful
// readiness probe (GET "/" following redirects: "/" -> "/login" on a set-up installation). Each iteration
// is one whole start, measured from the spawn; the launcher is then stopped with SIGTERM.
//
// The database is prepared once, in process, as a finished installation with a password and one school
// year, so every start finds the schema current and migrates nothing.
//
// Run: build/bench/launcher_readiness_bench   (the launcher is found at ../desktop_launcher/ beside the
// bench folder, or at $DORVAS_LAUNCHER)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app/application.h"
#include "app/db/database.h"
#include "app/db/school_year_workspaces.h"
#include "app/platform/headless_platform.h"
#include "bench/support/bench_app.h"

extern char** environ;

namespace dorvas {
namespace {

namespace fs = std::filesystem;

fs::path launcher_path() {
  if (const char* given = std::getenv("DORVAS_LAUNCHER"); given != nullptr && *given != '\0') return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "desktop_launcher" /
         "desktop_launcher";
}

// A temporary application folder holding a current, set-up database; removed at the end of the run.
class CurrentDatabase {
 public:
  CurrentDatabase() : folder_("dorvas-launcher-bench") {
    bench::use_application_folder(folder_.path());
    {
      HeadlessPlatform platform;
      auto app = create_app(platform);
      Session session = SessionLocal();
      const std::int64_t year = bench::make_finished_installation(session, "Kossuth Lajos Gimnázium");
      select_school_year_workspace(session, year, MakeCurrent::yes);
    }
    dispose_engine();
  }
  const fs::path& folder() const { return folder_.path(); }

 private:
  bench::ScratchFolder folder_;
};

// Starts the launcher without a display and waits for the address line. Returns the seconds from the
// spawn to that line; stops the launcher either way. Throws when it does not get there within 60 s.
double start_until_ready(const fs::path& launcher, const fs::path& local) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = {"LOCALAPPDATA=" + local.string(), "HOME=" + local.string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = launcher.string();
  char* argv[] = {program.data(), nullptr};

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }

  std::string seen;
  bool ready = false;
  const auto deadline = started + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    ready = seen.find("/startup\n") != std::string::npos;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  if (!ready) throw std::runtime_error("the launcher did not become ready: " + seen);
  return seconds;
}

void BM_LauncherStartToFirstSuccessfulProbe(benchmark::State& state) {
  static const CurrentDatabase database;
  const fs::path launcher = launcher_path();
  for (auto _ : state) {
    try {
      state.SetIterationTime(start_until_ready(launcher, database.folder()));
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}
BENCHMARK(BM_LauncherStartToFirstSuccessfulProbe)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace dorvas
