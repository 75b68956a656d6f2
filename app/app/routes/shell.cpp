// The shell's doors: the favicon, the start page and the start-up page.

#include "app/app/request_context.h"
#include "app/app/routes/routes.h"
#include "app/app/static_files.h"

namespace dorvas {
namespace {

// `favicon`: img/logo.png of the static folder as image/png.
Response favicon(const Request&, RequestContext& context) {
  return file_response(context.static_dir() / "img" / "logo.png", "image/png");
}

// `root`. Until the login pages exist, the start page leads to the start-up page, which every visitor
// may open; the routing by password, session and setup state replaces this with them.
Response root(const Request&, RequestContext&) { return Response::redirect("/startup"); }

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

// `startup`: the first page the window opens.
Response startup(const Request&, RequestContext&) { return Response::html(kStartupPage); }

}  // namespace

void register_shell_routes(RouteTable& table) {
  table.add(Method::get, "/favicon.ico", favicon);
  table.add(Method::get, "/", root);
  table.add(Method::get, "/startup", startup);
}

}  // namespace dorvas
