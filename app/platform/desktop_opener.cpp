#include "app/platform/desktop_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/core/logging.h"

extern char** environ;

namespace dorvas {

namespace {

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool has_desktop_session() { return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY"); }

bool start_desktop_opener(const std::string& target) {
  if (!has_desktop_session()) return false;
  std::string program = "xdg-open";
  std::string argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    module_logger("platform")->warn("xdg-open could not be started: {}", std::strerror(rc));
    return false;
  }
  // xdg-open may live as long as the program it hands over to; reap it without holding up the caller.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace dorvas
