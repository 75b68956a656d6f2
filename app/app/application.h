#pragma once
// The HTTP application: one object per process, served on 127.0.0.1 by a background thread of the
// launcher (or of a test). The HTTP library stays inside application.cpp.
//
// Lifecycle: create_app → bind → listen (blocks) … stop (from any thread) → listen returns.

#include <memory>

#include "app/platform/platform.h"

namespace dorvas {

class Application {
 public:
  virtual ~Application() = default;

  // Binds the server socket to 127.0.0.1 on `port` (0: any free port) and returns the bound port.
  // Throws std::runtime_error naming the port when it cannot be bound. Call once, before listen().
  virtual int bind(int port) = 0;

  // Serves requests on the bound socket until stop() is called; returns at once when stop() came
  // first. Throws std::runtime_error when the socket was never bound or the accept loop breaks down.
  // Request handlers run on the server's own worker threads.
  virtual void listen() = 0;

  // Makes listen() return; safe from any thread, before, during or after listen(); idempotent.
  virtual void stop() = 0;

  // True once bind() or listen() has failed. Safe from any thread.
  virtual bool failed() const = 0;
};

// Assembles the application: routes, static files (app/static under the resource root, served under
// /static) and /favicon.ico. `platform` must outlive the application; handlers use it for dialogs and
// for opening files. Throws when the assembly fails; the launcher reports that as a failed start.
std::unique_ptr<Application> create_app(Platform& platform);

}  // namespace dorvas
