/*
 * Opens the request's database session on first need and keeps it in db_, so that page() builds
 * its context from the same session the handler used, or opens one if the handler used none.
 */
#include "app/app/request_context.h"

#include <nlohmann/json.hpp>

#include "app/app/database_page_context.h"
#include "app/app/page_context.h"

namespace dorvas {

Session& RequestContext::db() {
  if (!db_) db_.emplace(app_.open_request_session());
  return *db_;
}

Response RequestContext::page(const Request& request, std::string_view template_name, std::string_view active,
                              std::string_view title, const nlohmann::json& extra) {
  DatabasePageContextSources sources(db());
  const nlohmann::json context =
      _context(request.page(), sources, active, title, extra, app_.enable_kirstat_pdf_assistant);
  return Response::html(app_.templates.render_page(template_name, context));
}

}  // namespace dorvas
