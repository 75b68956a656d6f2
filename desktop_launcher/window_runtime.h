#pragma once
// The desktop window back end as the launcher sees it. Declared apart from the launcher's run so that the
// window module (window_module.h) is built from this header and the platform interface alone.

#include <functional>
#include <memory>
#include <string>

#include "app/platform/platform.h"

namespace dorvas {

// The desktop window back end. Exists only when a display is present.
class WindowRuntime {
 public:
  virtual ~WindowRuntime() = default;
  // The platform to hand to the application while the window exists.
  virtual Platform& platform() = 0;
  // Opens the one window on `url` and runs its event loop on the calling (main) thread until no window
  // is left. `stop_server` sets the server's stop flag without blocking; the exit_app host function
  // calls it.
  virtual void run(const std::string& url, std::function<void()> stop_server) = 0;
};

// The runtime check: the window back end when a display is present, otherwise null (browser mode).
using WindowRuntimeFactory = std::function<std::unique_ptr<WindowRuntime>()>;

}  // namespace dorvas
