// The shell's doors: the favicon and the start-up page, the first page the window opens.

#include <nlohmann/json.hpp>

#include "app/app/database_page_context.h"
#include "app/app/page_context.h"
#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/app/static_files.h"

namespace dorvas {
namespace {

inline constexpr std::string_view STARTUP_TITLE = "DORVAS indítása";
inline constexpr std::string_view STARTUP_SPLASH_MESSAGE = "Helyi adatbázis előkészítése…";

// `favicon`: img/logo.png of the static folder as image/png.
Response favicon(const Request&, RequestContext& context) {
  return file_response(context.static_dir() / "img" / "logo.png", "image/png");
}

// `startup`: a splash over the full page context, without the menu frame. By the time the window shows it
// the data store is up (the launcher waited for "/"), so the page goes on to "/" at once; "/" decides
// where the visitor belongs.
Response startup(const Request& request, RequestContext& context) {
  DatabasePageContextSources sources(context.db());
  const nlohmann::json extra = {{"splash_message", STARTUP_SPLASH_MESSAGE}, {"continue_to", "/"}};
  const nlohmann::json view = _context(request.page(), sources, "startup", STARTUP_TITLE, extra);
  return Response::html(context.templates().render("startup.html", view));
}

}  // namespace

void register_shell_routes(RouteTable& table) {
  table.add(Method::get, "/favicon.ico", favicon);
  table.add(Method::get, "/startup", startup);
}

}  // namespace dorvas
