#pragma once
// The page renderer: logic-less mustache templates from the templates folder, filled from a view model.
//
// Every inserted value is HTML-escaped ({{name}}); only a field that a builder marks as trusted markup may
// be inserted raw ({{{name}}}), and no filter produces markup. In the view model an empty text and null
// count as false, so {{#name}}...{{/name}} shows only for a non-empty value; numbers are shown as
// decimal text.
//
// Templates are named by their path under the folder with "/" separators ("auth.html",
// "setup/wizard.html"); a partial is included as {{> partials/toast}} (".html" may be left out). Full
// pages render inside the one shared layout "layout.html", which includes the page's own template at its
// {{> page_content}} tag.
//
// Every render sees one value of its own besides the view: {{static_root}}, the root that static addresses
// are written under ("{{static_root}}/css/base.css"; static_files.h), unless the view names one itself. So
// a page's own module scripts (`page_scripts`: [{"src": "js/people.js"}]) are named below that root. A full
// page also sees {{#page_modules}}{{src}}{{/page_modules}}: the modules its page scripts load, from the
// module imports handed to the renderer (static_module_imports), unless the view names them itself.
//
// Created once when the web application is loaded; afterwards only read, so any thread may render.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app/static_files.h"

namespace dorvas {

// The layout that wraps every full page, and the partial name under which it includes the page.
inline constexpr std::string_view LAYOUT_TEMPLATE = "layout.html";
inline constexpr std::string_view PAGE_CONTENT_PARTIAL = "page_content";

class Templates {
 public:
  // A renderer without templates: every render throws (see render).
  Templates() = default;

  // Reads every *.html file under `folder` (recursively). Throws std::runtime_error when the folder does
  // not exist or a file cannot be read. `static_root` is {{static_root}}: "/static", or a versioned root
  // (versioned_static_root); `modules` what each static script loads (static_module_imports).
  explicit Templates(const std::filesystem::path& folder, std::string static_root = "/static",
                     StaticModuleImports modules = {});

  const std::string& static_root() const { return static_root_; }

  // Whether a template of that name was loaded.
  bool contains(std::string_view name) const;

  // Renders template `name` on its own (auth.html, fragments). Throws std::runtime_error for an unknown
  // template or a template that does not parse.
  std::string render(std::string_view name, const nlohmann::json& view) const;

  // Renders the layout with template `name` as its page content: a full page. Same errors as render.
  std::string render_page(std::string_view name, const nlohmann::json& view) const;

 private:
  const std::string& text_of(std::string_view name) const;
  std::string render_text(const std::string& text, std::string_view name, const nlohmann::json& view,
                          const std::string* page_content) const;

  std::map<std::string, std::string, std::less<>> texts_;  // name -> template text; fixed after construction
  std::string static_root_ = "/static";
  StaticModuleImports modules_;
};

}  // namespace dorvas
