/*
 * Lets the kernel pick a port, then polls the server on that port until it answers, fails or runs
 * out of time. The socket is closed before the number is returned, so nothing reserves the port in
 * between. A bind that fails later arrives as a report in ServerFailures, which the poll loop
 * reads before each request.
 */
#include "desktop_launcher/readiness_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <httplib.h>

#include "desktop_launcher/failure_report.h"

namespace dorvas {

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw LauncherError(std::string("socket() failed: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved before close(), which may overwrite errno and so change the reason given below.
  int error = errno;
  ::close(fd);
  if (!ok) throw LauncherError(std::string("no free loopback port: ") + std::strerror(error));
  return ntohs(address.sin_port);
}

void wait_for_server(const std::string& base_url, const ServerFailures& failures,
                     std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  httplib::Client client(base_url);
  client.set_follow_location(true);
  client.set_connection_timeout(PROBE_TIMEOUT);
  client.set_read_timeout(PROBE_TIMEOUT);
  client.set_write_timeout(PROBE_TIMEOUT);
  client.set_keep_alive(false);
  while (Clock::now() < deadline) {
    if (auto report = failures.first()) {
      throw LauncherError("A DORVAS helyi kiszolgáló hibával leállt:\n" + *report);
    }
    if (auto result = client.Get("/"); result && result->status >= 200 && result->status < 300) return;
    // Never sleeps past the deadline: with 50 ms left the pause is 50 ms, not 200, and once the
    // deadline has passed it is zero, not negative.
    auto pause =
        std::min<Clock::duration>(PROBE_PAUSE, std::max<Clock::duration>(deadline - Clock::now(), {}));
    // A failure that arrives during the pause ends the wait at once (checked at the top of the loop).
    failures.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
  }
  // A report that arrives during the last pause is not seen by the loop, which has ended; without
  // this check it would be told as a time-out.
  if (auto report = failures.first()) {
    throw LauncherError("A DORVAS helyi kiszolgáló hibával leállt:\n" + *report);
  }
  std::string message =
      "A DORVAS helyi kiszolgáló nem indult el időben.\n\nRészletek: " + launcher_error_log_path().string();
  write_launcher_error(message);
  throw LauncherError(message);
}

}  // namespace dorvas
