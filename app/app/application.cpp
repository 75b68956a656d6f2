#include "app/app/application.h"

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/core/app_dirs.h"
#include "app/core/logging.h"

namespace dorvas {

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";

// What every handler may use; owned by the application, alive as long as it is.
struct RouteContext {
  Platform& platform;
  std::filesystem::path static_dir;
};

using Handler = void (*)(const httplib::Request&, httplib::Response&, const RouteContext&);

enum class Method { get, post, del };

struct Route {
  Method method;
  const char* pattern;
  Handler handler;
};

void redirect_see_other(httplib::Response& res, const std::string& location) {
  res.status = 303;
  res.set_header("Location", location);
}

void favicon(const httplib::Request&, httplib::Response& res, const RouteContext& ctx) {
  std::ifstream in(ctx.static_dir / "img" / "logo.png", std::ios::binary);
  if (!in) {
    res.status = 404;
    return;
  }
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res.set_content(std::move(body), "image/png");
}

void root(const httplib::Request&, httplib::Response& res, const RouteContext&) {
  redirect_see_other(res, "/startup");
}

constexpr const char* kStartupPage = R"(<!doctype html>
<html lang="hu">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>DORVAS indítása</title>
<link rel="icon" href="/favicon.ico">
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #07162C; color: #F6F9FC;
         font-family: "DejaVu Sans", system-ui, sans-serif; }
  main { text-align: center; }
  h1 { font-size: 2.4rem; letter-spacing: 0.2em; margin: 0 0 0.75rem; }
  p { margin: 0; opacity: 0.8; }
</style>
<script src="/static/js/host.js"></script>
</head>
<body>
<main>
  <h1>DORVAS</h1>
  <p>Helyi adatbázis előkészítése…</p>
</main>
</body>
</html>
)";

void startup(const httplib::Request&, httplib::Response& res, const RouteContext&) {
  res.set_content(kStartupPage, "text/html; charset=utf-8");
}

// Every route of the program, in registration order. A new route is one row here.
constexpr Route kRoutes[] = {
    {Method::get, "/favicon.ico", favicon},
    {Method::get, "/", root},
    {Method::get, "/startup", startup},
};

class HttpApplication final : public Application {
 public:
  HttpApplication(Platform& platform, std::filesystem::path static_dir)
      : context_{platform, std::move(static_dir)} {
    if (!server_.set_mount_point("/static", context_.static_dir.string())) {
      module_logger("app")->warn("static folder missing: {}", context_.static_dir.string());
    }
    for (const Route& route : kRoutes) register_route(route);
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

 private:
  int bind_exact(int port) { return server_.bind_to_port(kLoopbackHost, port) ? port : -1; }

  void register_route(const Route& route) {
    auto handler = [this, h = route.handler](const httplib::Request& req, httplib::Response& res) {
      h(req, res, context_);
    };
    switch (route.method) {
      case Method::get:
        server_.Get(route.pattern, handler);
        break;
      case Method::post:
        server_.Post(route.pattern, handler);
        break;
      case Method::del:
        server_.Delete(route.pattern, handler);
        break;
    }
  }

  RouteContext context_;
  httplib::Server server_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

std::unique_ptr<Application> create_app(Platform& platform) {
  return std::make_unique<HttpApplication>(platform, static_dir());
}

}  // namespace dorvas
