#pragma once
// What a route handler gets besides the request: the request's database session, the caller's login
// session, the two process-wide stores, the editor's snapshot keeper, the issue group keys and the
// application's shared parts.
//
// One context per request, made by the HTTP assembly after the guards let the request pass and destroyed
// when the handler's answer is written; it belongs to the worker thread that runs the handler.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app/list_display_texts.h"
#include "app/app/request.h"
#include "app/app/request_guards.h"
#include "app/app/response.h"
#include "app/app/templates.h"
#include "app/core/pdf_engine.h"
#include "app/db/session.h"
#include "app/platform/platform.h"
#include "app/services/authentication/session_store.h"
#include "app/services/timetable/conflicts/timetable_issue_groups.h"
#include "app/services/timetable/editing/history_store.h"
#include "app/services/timetable/editing/kept_snapshot.h"
#include "app/services/timetable/editing/preview_token.h"

namespace dorvas {

// The application's shared parts; owned by the application and alive as long as it is. Every member may
// be used from any thread (the stores lock themselves; the renderer is read-only).
struct AppResources {
  Platform& platform;
  const Templates& templates;
  ProcessSessionStore& sessions;             // `sessions`
  TimetableHistoryStore& timetable_history;  // `timetable_history`
  const PreviewTokenSigner& preview_signer;  // the edit engine's key, drawn once per application
  SnapshotKeeper& snapshot_keeper;           // the editor's project snapshot between requests
  IssueGroupKeys& issue_group_keys;          // the conflict counts' group keys between requests
  std::filesystem::path static_dir;          // STATIC_DIR
  // Opens the per-request session (get_db: pinned to the selected school year).
  std::function<Session()> open_request_session;
  // The switches of AppOptions (application.h), fixed for the application's life.
  std::vector<DeferredRoutePrefix> deferred_prefixes;
  bool enable_kirstat_pdf_assistant = false;
  std::filesystem::path kirstat_pdf_dir;  // the KIR-STAT form registry and templates
  const PdfEngine* pdf_engine = nullptr;  // none: no PDF can be read
  // The static files' version (static_files.h), worked out at start-up; "": no address is versioned.
  std::string static_version;
  ListDisplayTexts* list_display_texts =
      nullptr;  // the person lists' texts between requests; none: none kept
};

class RequestContext {
 public:
  RequestContext(const AppResources& app, std::optional<std::string> session_token,
                 std::optional<SessionIdentity> login)
      : app_(app), session_token_(std::move(session_token)), login_(std::move(login)) {}
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  // The request's database session, opened on first use and pinned to the selected school year. What the
  // handler does not commit is rolled back when the request ends. Database errors of opening it pass
  // through.
  Session& db();

  // The cookie's token as sent (none without a cookie), and its login session (none for no, an unknown
  // or a discarded token).
  const std::optional<std::string>& session_token() const { return session_token_; }
  const std::optional<SessionIdentity>& login() const { return login_; }

  ProcessSessionStore& sessions() const { return app_.sessions; }
  TimetableHistoryStore& timetable_history() const { return app_.timetable_history; }
  const PreviewTokenSigner& preview_signer() const { return app_.preview_signer; }
  SnapshotKeeper& snapshot_keeper() const { return app_.snapshot_keeper; }
  IssueGroupKeys& issue_group_keys() const { return app_.issue_group_keys; }
  ListDisplayTexts* list_display_texts() const { return app_.list_display_texts; }
  Platform& platform() const { return app_.platform; }
  const Templates& templates() const { return app_.templates; }
  const std::filesystem::path& static_dir() const { return app_.static_dir; }
  const AppResources& resources() const { return app_; }

  // A full page: template `template_name` inside the shared layout, with the page context `_context` of
  // the request for menu key `active` and `title`, `extra` (an object or null) merged last. Throws what
  // the context's database reads or the renderer throw.
  Response page(const Request& request, std::string_view template_name, std::string_view active,
                std::string_view title, const nlohmann::json& extra);

 private:
  const AppResources& app_;
  std::optional<std::string> session_token_;
  std::optional<SessionIdentity> login_;
  std::optional<Session> db_;
};

}  // namespace dorvas
