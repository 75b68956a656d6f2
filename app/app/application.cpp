#include "app/app/application.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "app/app/database_guard_facts.h"
#include "app/app/http_adapter.h"
#include "app/app/request_pipeline.h"
#include "app/app/routes/routes.h"
#include "app/app/security_headers.h"
#include "app/app/static_files.h"
#include "app/app/templates.h"
#include "app/core/app_dirs.h"
#include "app/core/logging.h"
#include "app/db/database.h"

namespace dorvas {

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";

class HttpApplication final : public Application {
 public:
  HttpApplication(Platform& platform, const ServerLimits& limits, const AppOptions& options)
      : static_version_(static_version_of(static_dir())),
        templates_(set_up_data_store_and_renderer(static_version_)),
        resources_{platform,
                   templates_,
                   sessions_,
                   timetable_history_,
                   preview_signer_,
                   snapshot_keeper_,
                   issue_group_keys_,
                   static_dir(),
                   [] { return get_db(); },
                   options.deferred_prefixes,
                   options.enable_kirstat_pdf_assistant,
                   options.kirstat_pdf_dir.empty() ? static_dir() / "kirstat_pdf" : options.kirstat_pdf_dir,
                   options.pdf_engine,
                   static_version_,
                   &list_display_texts_},
        pipeline_(resources_, routes_,
                  [] { return std::make_unique<DatabaseGuardFacts>([] { return SessionLocal(); }); }),
        server_(
            limits, incoming_dir(),
            [this](const Request& head) {
              Admission admission = pipeline_.admit(head);
              if (admission.refusal) add_security_headers(*admission.refusal, head.path);
              return admission;
            },
            [this](Request request) {
              const std::string path = request.path;
              Response response = pipeline_.respond(std::move(request));
              add_security_headers(response, path);
              return response;
            }) {
    init_db();
    add_default_settings_and_select_current_year();
    register_routes(routes_);
  }

  int bind(int port) override {
    const int bound = server_.bind(port);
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
    if (!server_.serve()) {
      failed_ = true;
      throw std::runtime_error("the HTTP server's accept loop failed");
    }
  }

  void stop() override { server_.stop(); }

  bool failed() const override { return failed_; }

  ProcessSessionStore& sessions() override { return sessions_; }
  TimetableHistoryStore& timetable_history() override { return timetable_history_; }

 private:
  // The data store is loaded first (folders, pending deletion, engine), then the renderer is set up;
  // the schema work follows in the constructor's body.
  // The launcher refuses to start without the program's files (desktop_launcher/start_checks.h); an
  // application assembled here without a templates folder still serves the start-up page and the JSON
  // interface, and every page answers 500 with the cause in the log.
  static Templates set_up_data_store_and_renderer(const std::string& static_version) {
    use_private_file_modes();
    make_app_folder_private();
    engine();
    const std::filesystem::path folder = templates_dir();
    if (!std::filesystem::is_directory(folder)) {
      module_logger("app")->error("templates folder missing, pages cannot be shown: {}", folder.string());
      return Templates();
    }
    return Templates(folder, versioned_static_root(static_version), static_module_imports(static_dir()));
  }

  // The static files' version, from their contents at start-up (static_files.h).
  const std::string static_version_;
  const Templates templates_;
  ProcessSessionStore sessions_;
  TimetableHistoryStore timetable_history_;
  // Never stored or logged: every preview token dies with the process.
  const PreviewTokenSigner preview_signer_ = PreviewTokenSigner::with_random_key();
  // The editor's project snapshot from one request for the next; lives and dies with the application.
  SnapshotKeeper snapshot_keeper_;
  // The group keys every page's conflict counts read again; lives and dies with the application.
  IssueGroupKeys issue_group_keys_;
  // The person lists' display texts between requests; lives and dies with the application.
  ListDisplayTexts list_display_texts_;
  RouteTable routes_;
  const AppResources resources_;
  RequestPipeline pipeline_;
  HttpServer server_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

std::unique_ptr<Application> create_app(Platform& platform, const ServerLimits& limits,
                                        const AppOptions& options) {
  return std::make_unique<HttpApplication>(platform, limits, options);
}

}  // namespace dorvas
