#include "desktop_launcher/server_thread.h"

#include "desktop_launcher/failure_report.h"

namespace dorvas {

void ServerFailures::append(std::string report) {
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
  }
  appended_.notify_all();
}

std::optional<std::string> ServerFailures::first() const {
  std::lock_guard lock(mutex_);
  if (reports_.empty()) return std::nullopt;
  return reports_.front();
}

bool ServerFailures::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return appended_.wait_for(lock, timeout, [this] { return !reports_.empty(); });
}

ServerThread::ServerThread(Application& app, int port, ServerFailures& failures) : app_(app) {
  std::promise<void> finished;
  finished_ = finished.get_future();
  std::promise<void> bind_attempted;
  std::future<void> bind_done = bind_attempted.get_future();
  thread_ = std::thread([&app, port, &failures, finished = std::move(finished),
                         bind_attempted = std::move(bind_attempted)]() mutable {
    try {
      try {
        app.bind(port);
      } catch (...) {
        bind_attempted.set_value();
        throw;
      }
      bind_attempted.set_value();
      app.listen();
    } catch (...) {
      std::string report = failure_report(std::current_exception());
      // The log first: once the report is visible, the main thread may end the start and replace the
      // log with its own, newer report.
      write_launcher_error(report);
      failures.append(report);
    }
    finished.set_value();
  });
  // Once the socket is bound, connections wait in its backlog until the accept loop runs, so the first
  // readiness probe already succeeds instead of pausing after a refused connection.
  bind_done.wait();
}

ServerThread::~ServerThread() {
  if (!joined_) stop_and_join(SERVER_JOIN_TIMEOUT);
}

bool ServerThread::stop_and_join(std::chrono::milliseconds timeout) {
  if (joined_) return true;
  joined_ = true;
  app_.stop();
  if (finished_.wait_for(timeout) == std::future_status::ready) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

}  // namespace dorvas
