/*
 * Loads the .html files of a folder into a map once and renders them against a JSON view. A render
 * converts the view to the mustache library's own data tree, adds the values the view did not name
 * itself, and resolves partials through a context that reads the same map. A fragment is parsed as
 * the outer template; for a full page the layout is the outer template and the page's text is
 * handed along as a partial. What a render builds lives in its own locals, so renders share only
 * the members fixed at construction.
 */
#include "app/app/templates.h"

#include <algorithm>
#include <fstream>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "app/core/text_form.h"

namespace dorvas {
namespace {

namespace mustache = kainjow::mustache;

// Walks the JSON recursively. Numbers become text because the library has no number type, so a 0
// arrives as "0" and still opens its section.
mustache::data to_data(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      mustache::data object{mustache::data::type::object};
      for (const auto& [key, member] : value.items()) object[key] = to_data(member);
      return object;
    }
    case nlohmann::json::value_t::array: {
      mustache::data list{mustache::data::type::list};
      for (const auto& item : value) list.push_back(to_data(item));
      return list;
    }
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // The library opens a section for an empty string, so the value has to become false here;
      // inserted as a variable it prints nothing.
      if (text.empty()) return mustache::data{false};
      return mustache::data{text};
    }
    case nlohmann::json::value_t::boolean:
      return mustache::data{value.get<bool>()};
    case nlohmann::json::value_t::number_integer:
      return mustache::data{std::to_string(value.get<std::int64_t>())};
    case nlohmann::json::value_t::number_unsigned:
      return mustache::data{std::to_string(value.get<std::uint64_t>())};
    case nlohmann::json::value_t::number_float:
      return mustache::data{python_float_text(value.get<double>())};
    default:
      return mustache::data{false};  // null, binary, discarded
  }
}

// Resolves {{> name}} from the loaded templates; `page_content` answers the layout's page partial.
class TemplateContext : public mustache::context<std::string> {
 public:
  // Holds pointers and references only, so the root, the texts and the page content must outlive
  // the context.
  TemplateContext(const mustache::data* root, const std::map<std::string, std::string, std::less<>>& texts,
                  const std::string* page_content)
      : mustache::context<std::string>(root), texts_(texts), page_content_(page_content) {}

  // The page content wins over a loaded template of the same name. Otherwise the exact name is
  // tried first, then the name with ".html": "partials/toast" misses and "partials/toast.html"
  // hits. For null the library inserts nothing.
  const mustache::data* get_partial(const std::string& name) const override {
    if (page_content_ && name == PAGE_CONTENT_PARTIAL) return cache(name, *page_content_);
    auto found = texts_.find(name);
    if (found == texts_.end()) found = texts_.find(name + ".html");
    if (found == texts_.end()) return nullptr;
    return cache(name, found->second);
  }

 private:
  // The library takes a pointer, so the text has to be stored as data that outlives this call.
  // Nodes of a std::map do not move, so pointers handed out earlier stay valid while nested
  // partials add more.
  const mustache::data* cache(const std::string& name, const std::string& text) const {
    return &partials_.try_emplace(name, text).first->second;
  }

  const std::map<std::string, std::string, std::less<>>& texts_;
  const std::string* page_content_;
  mutable std::map<std::string, mustache::data> partials_;  // one render only
};

}  // namespace

Templates::Templates(const std::filesystem::path& folder, std::string static_root,
                     StaticModuleImports modules)
    : static_root_(std::move(static_root)), modules_(std::move(modules)) {
  if (!std::filesystem::is_directory(folder)) {
    throw std::runtime_error("templates folder not found: " + folder.string());
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The extension is compared exactly, so "page.HTML" is skipped.
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened has the fail bit without the end-of-file bit and is refused
    // here. An empty file sets the fail bit on `text`, not on `in`, and loads as an empty
    // template.
    if (!in && !in.eof()) throw std::runtime_error("cannot read template " + entry.path().string());
    // generic_string gives "/" on every platform, so the keys match the names written in templates
    // and callers.
    texts_.emplace(entry.path().lexically_relative(folder).generic_string(), text.str());
  }
}

bool Templates::contains(std::string_view name) const { return texts_.find(name) != texts_.end(); }

// The reference points into the map and stays valid as long as the renderer; render_page passes
// its address on.
const std::string& Templates::text_of(std::string_view name) const {
  const auto found = texts_.find(name);
  if (found == texts_.end()) throw std::runtime_error("unknown template " + std::string(name));
  return found->second;
}

// `name` serves the error messages only: for a full page they name the page, even when the text
// being parsed is the layout.
std::string Templates::render_text(const std::string& text, std::string_view name, const nlohmann::json& view,
                                   const std::string* page_content) const {
  mustache::mustache engine{text};
  if (!engine.is_valid()) {
    throw std::runtime_error("template " + std::string(name) + ": " + engine.error_message());
  }
  mustache::data root = to_data(view);
  // A null in the view has become false data, which is still a member, so it too keeps the default
  // out.
  if (root.is_object() && root.get("static_root") == nullptr)
    root.set("static_root", mustache::data{static_root_});
  if (page_content && root.is_object() && root.get("page_modules") == nullptr) {
    const auto scripts = view.find("page_scripts");
    mustache::data modules{mustache::data::type::list};
    // Modules already listed, in the order first met: if two scripts both load the same module, it
    // appears once, at its first place. The views point into modules_, which does not change
    // during a render.
    std::vector<std::string_view> named;
    if (scripts != view.end() && scripts->is_array()) {
      for (const nlohmann::json& script : *scripts) {
        const auto src = script.find("src");
        if (src == script.end() || !src->is_string()) continue;
        const auto loads = modules_.find(src->get_ref<const std::string&>());
        if (loads == modules_.end()) continue;
        for (const std::string& module : loads->second) {
          if (std::find(named.begin(), named.end(), module) != named.end()) continue;
          named.push_back(module);
          mustache::data item{mustache::data::type::object};
          item.set("src", mustache::data{module});
          modules.push_back(item);
        }
      }
    }
    if (!named.empty()) root.set("page_modules", modules);
  }
  TemplateContext context(&root, texts_, page_content);
  std::string out = engine.render(context);
  // Partials are parsed while rendering, so an error inside one shows only now and needs this
  // second check.
  if (!engine.is_valid()) {
    throw std::runtime_error("template " + std::string(name) + ": " + engine.error_message());
  }
  return out;
}

std::string Templates::render(std::string_view name, const nlohmann::json& view) const {
  return render_text(text_of(name), name, view, nullptr);
}

// Both names are looked up before rendering starts, so an unknown page throws before the layout is
// parsed.
std::string Templates::render_page(std::string_view name, const nlohmann::json& view) const {
  return render_text(text_of(LAYOUT_TEMPLATE), name, view, &text_of(name));
}

}  // namespace dorvas
