#pragma once
// The seam between the HTTP library and the program: a server on 127.0.0.1 that turns the library's
// requests into our Request and writes our Response back. Only http_adapter.cpp includes the library's
// header.
//
// A request is taken in two steps, so a refused request never costs its body:
//   1. when its header has arrived, `admit` sees the request without body and answers either a refusal
//      or the body limits. A refused body is never kept: it is read and thrown away, so that the refusal
//      reaches a client that sends its whole body before it reads, and the refusal is sent when it has
//      arrived (a body declared larger than 16 MiB is not waited for: the refusal goes at once, and the
//      connection is closed);
//   2. the body is read within those limits (multipart file parts go to spool files on disk, everything
//      else stays in memory up to the limit), then `handle` answers. A body that outgrows its limit
//      while it is read is refused the same way (413), with what was kept of it dropped.
// A slow client never holds up the others: the sockets are watched by a few polling threads that never
// wait for a client. A GET or HEAD without a body is admitted and answered on its polling thread (the
// pages, and it saves two thread hand-overs each); every other request runs on the worker threads, so a
// slow write, upload or import holds up nobody else. A slow page holds up the requests of its own
// polling thread.
//
// Connections are bounded: a request header must be complete within `header_deadline` of the
// connection's start or of its previous answer (so an idle keep-alive connection closes after it too),
// a connection that sends or takes nothing for `idle_timeout` is closed, and at most `connection_limit`
// connections are open at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/app/body_limits.h"
#include "app/app/request.h"
#include "app/app/response.h"

namespace dorvas {

struct ServerLimits {
  std::chrono::milliseconds header_deadline{5000};
  std::chrono::seconds idle_timeout{10};
  unsigned connection_limit = 1000;
  int listen_backlog = 256;      // the desktop window opens several connections at once
  unsigned worker_threads = 16;  // requests with a body and every method but GET and HEAD
  // Threads that watch the sockets and answer GET and HEAD; each takes its share of the connections, so
  // the desktop window's few parallel connections rarely share one.
  unsigned polling_threads = 8;
};

class HttpServer {
 public:
  using Admit = std::function<Admission(const Request& head)>;
  using Handle = std::function<Response(Request request)>;

  // `spool_dir` receives the multipart file parts while a request is read (created when missing; each
  // spool file is removed when its request is answered). `admit` and `handle` may run on several worker
  // threads at once and must not throw.
  HttpServer(ServerLimits limits, std::filesystem::path spool_dir, Admit admit, Handle handle);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port) and starts listening; returns the bound port, or -1 when the
  // port cannot be bound. Call once.
  int bind(int port);

  // Serves the bound socket until stop(); returns at once when stop() came first. False when the server
  // could not start. The socket is closed when serve() returns: from then on the port refuses connections
  // instead of leaving them waiting in its backlog.
  bool serve();

  // Makes serve() return once the requests being handled are answered and their answers sent; requests
  // that arrive meanwhile get a 503 saying the program is stopping. Any thread, idempotent.
  void stop();

  // The library's side, defined in http_adapter.cpp (public only for its callbacks).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvas
