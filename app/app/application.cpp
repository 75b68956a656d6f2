#include "app/app/application.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app/database_guard_facts.h"
#include "app/app/request_pipeline.h"
#include "app/app/routes/routes.h"
#include "app/app/templates.h"
#include "app/core/app_dirs.h"
#include "app/db/database.h"

namespace dorvas {

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
// Every path and method goes to the pipeline, which does its own routing (and serves the static files).
constexpr const char* kEveryPath = ".*";

bool is_form_urlencoded(const httplib::Request& req) {
  return req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded");
}

Request to_request(const httplib::Request& req) {
  Request request;
  request.method = req.method;
  request.path = req.path;
  request.target = req.target;
  request.query = make_page_request(req.path, req.target).query;
  request.headers.reserve(req.headers.size());
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  if (req.is_multipart_form_data()) {
    for (const auto& [name, part] : req.files) {
      if (part.filename.empty()) {
        request.form.emplace_back(name, part.content);
      } else {
        request.files.push_back(UploadedFile{name, part.filename, part.content_type, part.content});
      }
    }
  } else {
    if (is_form_urlencoded(req)) request.form = parse_query_string(req.body);
    request.body = req.body;
  }
  return request;
}

void write_response(Response&& response, httplib::Response& res) {
  res.status = response.status;
  for (auto& [name, value] : response.headers) res.set_header(name, value);
  if (!response.content_type.empty()) {
    res.set_content(std::move(response.body), response.content_type);
  } else {
    res.body = std::move(response.body);
  }
}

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
  static Templates set_up_data_store_and_renderer() {
    engine();
    return Templates(templates_dir());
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
