#pragma once
// The HTTP application: one object per process, served on 127.0.0.1 by a background thread of the
// launcher (or of a test). The HTTP library stays behind http_adapter.h; everything a request meets
// after the socket is request_pipeline.h.
//
// Lifecycle: create_app → bind → listen (blocks) … stop (from any thread) → listen returns.

#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

#include "app/app/http_adapter.h"
#include "app/app/request_guards.h"
#include "app/core/config.h"
#include "app/core/pdf_engine.h"
#include "app/platform/platform.h"
#include "app/services/authentication/session_store.h"
#include "app/services/timetable/editing/history_store.h"

namespace dorvas {

class Application {
 public:
  virtual ~Application() = default;

  // Binds the server socket to 127.0.0.1 on `port` (0: any free port) and returns the bound port.
  // Throws std::runtime_error naming the port when it cannot be bound. Call once, before listen().
  // Requests must name this port in their Host header (see loopback_policy.h).
  virtual int bind(int port) = 0;

  // Serves requests on the bound socket until stop() is called; returns at once when stop() came
  // first. Throws std::runtime_error when the socket was never bound or the accept loop breaks down.
  // Request handlers run on the server's own worker threads.
  virtual void listen() = 0;

  // Makes listen() return; safe from any thread, before, during or after listen(); idempotent.
  virtual void stop() = 0;

  // True once bind() or listen() has failed. Safe from any thread.
  virtual bool failed() const = 0;

  // The two process-wide stores (`sessions`, `timetable_history`), alive as long as the application;
  // both lock themselves, so any thread may use them.
  virtual ProcessSessionStore& sessions() = 0;
  virtual TimetableHistoryStore& timetable_history() = 0;
};

// Switches that only the program's start-up code and tests set; no setting, file or request changes them.
struct AppOptions {
  // The modules the login guard answers itself (request_guards.h). The texts must outlive the application
  // (literals).
  std::vector<DeferredRoutePrefix> deferred_prefixes{std::begin(_DEFERRED_ROUTE_PREFIXES),
                                                     std::end(_DEFERRED_ROUTE_PREFIXES)};
  // The KIR-STAT PDF form assistant's switch.
  bool enable_kirstat_pdf_assistant = ENABLE_KIRSTAT_PDF_ASSISTANT;
  // The folder of the form registry and its template PDFs; empty: static_dir()/kirstat_pdf.
  std::filesystem::path kirstat_pdf_dir;
  // Reads, renders and stamps PDF files; must outlive the application. None: the assistant shows its
  // pages from the registry alone, and its page image and filled PDF fail.
  const PdfEngine* pdf_engine = nullptr;
};

// `create_app`, run once per process. In this order: brings up the data store (folders, pending
// deletion, engine), sets up the page renderer over the templates folder, brings the database to the
// current schema (init_db), adds the missing default settings and selects the current school year
// again; then creates the login session store and the timetable history store, and assembles the
// request pipeline: the static folder under "/static", the school-year error handler, the two request
// guards and every route of routes/routes.h.
//
// `limits` bound the server's connections (http_adapter.h); tests shorten them. `options` as above.
// `platform` must outlive the application; handlers use it for dialogs and for opening files. Throws what
// the start-up throws (DatabaseMigrationError, ForeignKeyEnforcementError, DatabaseError, filesystem
// errors, a template file that cannot be read); the launcher reports that as a failed start. A missing
// templates folder is only logged.
std::unique_ptr<Application> create_app(Platform& platform, const ServerLimits& limits = {},
                                        const AppOptions& options = {});

}  // namespace dorvas
