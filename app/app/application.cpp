#include "app/app/application.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app/database_guard_facts.h"
#include "app/app/http_adapter.h"
#include "app/app/request_pipeline.h"
#include "app/app/routes/routes.h"
#include "app/app/templates.h"
#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/db/database.h"

namespace dorvas {

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
// Every path and method goes to the pipeline, which does its own routing (and serves the static files).
constexpr const char* kEveryPath = ".*";

class HttpApplication final : public Application {
 public:
  explicit HttpApplication(Platform& platform)
      : templates_(set_up_data_store_and_renderer()),
        resources_{platform,           templates_,   sessions_,
                   timetable_history_, static_dir(), [] { return get_db(); }},
        pipeline_(resources_, routes_,
                  [] { return std::make_unique<DatabaseGuardFacts>([] { return SessionLocal(); }); }) {
    init_db();
    add_default_settings_and_select_current_year();
    register_routes(routes_);

    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      write_response(pipeline_.handle(to_request(req)), res);
    };
    server_.Get(kEveryPath, handler);
    server_.Post(kEveryPath, handler);
    server_.Put(kEveryPath, handler);
    server_.Patch(kEveryPath, handler);
    server_.Delete(kEveryPath, handler);
    server_.Options(kEveryPath, handler);
    // Headers and body go out in separate writes; without TCP_NODELAY, Nagle's algorithm holds the body
    // back until the browser's delayed acknowledgement (about 40 ms a request on Linux loopback).
    server_.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, which lets a second server bind the same port and take
    // half of the connections. SO_REUSEADDR alone only allows rebinding a port in TIME_WAIT.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
  }

  int bind(int port) override {
    int bound = port == 0 ? server_.bind_to_any_port(kLoopbackHost) : bind_exact(port);
    if (bound <= 0) {
      failed_ = true;
      throw std::runtime_error("the HTTP server could not bind " + std::string(kLoopbackHost) + ":" +
                               std::to_string(port));
    }
    pipeline_.set_port(bound);
    bound_ = true;
    return bound;
  }

  void listen() override {
    if (!bound_) {
      failed_ = true;
      throw std::runtime_error("the HTTP server was started before its socket was bound");
    }
    // stop() waits while `listening_` is set and the server has not yet begun its loop, so a stop
    // that races with the start is never lost.
    listening_ = true;
    if (stop_requested_) {
      listening_ = false;
      return;
    }
    bool ok = server_.listen_after_bind();
    listening_ = false;
    if (!ok && !stop_requested_) {
      failed_ = true;
      throw std::runtime_error("the HTTP server's accept loop failed");
    }
  }

  void stop() override {
    stop_requested_ = true;
    while (listening_ && !server_.is_running()) std::this_thread::yield();
    server_.stop();
  }

  bool failed() const override { return failed_; }

  ProcessSessionStore& sessions() override { return sessions_; }
  TimetableHistoryStore& timetable_history() override { return timetable_history_; }

 private:
  // The data store is loaded first (folders, pending deletion, engine), then the renderer is set up;
  // the schema work follows in the constructor's body.
  // A missing templates folder does not stop the start: the start-up page and the JSON interface work
  // without it, and every page answers 500 with the cause in the log.
  static Templates set_up_data_store_and_renderer() {
    engine();
    const std::filesystem::path folder = templates_dir();
    if (!std::filesystem::is_directory(folder)) {
      module_logger("app")->error("templates folder missing, pages cannot be shown: {}", folder.string());
      return Templates();
    }
    return Templates(folder);
  }

  int bind_exact(int port) { return server_.bind_to_port(kLoopbackHost, port) ? port : -1; }

  const Templates templates_;
  ProcessSessionStore sessions_;
  TimetableHistoryStore timetable_history_;
  RouteTable routes_;
  const AppResources resources_;
  RequestPipeline pipeline_;
  httplib::Server server_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

std::unique_ptr<Application> create_app(Platform& platform) {
  return std::make_unique<HttpApplication>(platform);
}

}  // namespace dorvas
