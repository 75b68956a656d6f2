#pragma once
// The HTTP server on its background thread, and the failure reports it leaves for the launcher.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app/application.h"

namespace dorvas {

// Failure reports of the server thread: appended by it, read by the main thread. Thread-safe.
class ServerFailures {
 public:
  void append(std::string report);
  // The first report, or none while the server has not failed.
  std::optional<std::string> first() const;
  // Waits up to `timeout` for a report; true when one is there.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable appended_;
  std::vector<std::string> reports_;  // guarded by mutex_
};

// Runs app.bind(port) and app.listen() on a thread started by the constructor, which returns once the
// bind was attempted. When either fails, the thread appends the failure's technical report to
// `failures` and writes it to the launcher error log.
// `app` and `failures` must outlive the thread; see stop_and_join.
class ServerThread {
 public:
  ServerThread(Application& app, int port, ServerFailures& failures);
  ~ServerThread();  // stop_and_join(5 s) unless it ran already
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Tells the server to stop and waits up to `timeout` for its thread. True when the thread ended; false
  // when it is still running, in which case it is detached and the caller must keep `app` alive (leak it)
  // for the rest of the process.
  bool stop_and_join(std::chrono::milliseconds timeout);

 private:
  Application& app_;
  std::thread thread_;
  std::future<void> finished_;
  bool joined_ = false;
};

inline constexpr std::chrono::seconds SERVER_JOIN_TIMEOUT{5};

}  // namespace dorvas
