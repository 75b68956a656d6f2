#pragma once
// Taking a loopback port and waiting until the server on it answers.

#include <chrono>
#include <stdexcept>
#include <string>

#include "desktop_launcher/server_thread.h"

namespace dorvas {

// A failed start of the launcher; its text reaches the user only through the log.
class LauncherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::seconds READINESS_TIMEOUT{45};
inline constexpr std::chrono::seconds PROBE_TIMEOUT{1};
inline constexpr std::chrono::milliseconds PROBE_PAUSE{200};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read back, released).
// Throws LauncherError when no socket can be bound.
int free_loopback_port();

// Probes GET {base_url}/ following redirects (1 s to connect and per read) until an answer ends with a
// success status, pausing 0.2 s after each failed probe. `base_url` is "http://127.0.0.1:<port>".
// Throws LauncherError:
//   - at once when `failures` holds a report (also during a pause): "A DORVAS helyi kiszolgáló hibával
//     leállt:" + line end + the first report;
//   - when `timeout` passes: the time-out text, which is also written to the launcher error log.
void wait_for_server(const std::string& base_url, const ServerFailures& failures,
                     std::chrono::milliseconds timeout = READINESS_TIMEOUT);

}  // namespace dorvas
