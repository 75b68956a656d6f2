/*
 * Loads the form registry from the assistant's folder and answers questions about it: which
 * template applies, where its PDF lies, how many pages it has and what matches a search.
 * read_kirstat_pdf_registry is the one place that opens the file; the document it returns goes to
 * choose_kirstat_pdf_template, and the chosen template to the path, availability and page count
 * functions. The search runs read, choose, match and merge in a single call. The functions share
 * no state, and text members are read through kirstat_record_text, so an absent or null one
 * becomes empty text instead of an error.
 */
#include "app/statistics/kirstat_pdf_registry.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/bounded_json.h"
#include "app/core/unicode_text.h"
#include "app/statistics/kirstat_pdf_fields.h"

namespace dorvas {
namespace {

using json = nlohmann::ordered_json;

// Anything but an array gives the empty text, and items that are not strings appear in their JSON
// form. The separator is written only once there is text before it, so ["", "A"] gives "A".
std::string joined(const json& list, std::string_view separator) {
  std::string out;
  if (!list.is_array()) return out;
  for (const json& item : list) {
    if (!out.empty()) out += separator;
    out += item.is_string() ? item.get<std::string>() : item.dump();
  }
  return out;
}

// A query value as a form sends it: unreserved characters as they are, a blank as "+", every other byte
// as %XX.
std::string encoded_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // The byte must be unsigned before it is shifted: a negative char would index kHex out of
    // range. "ő" is the two UTF-8 bytes C5 91 and becomes "%C5%91".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// Both kinds of hit are built here, so they have the same members, which the comparison in
// search_kirstat_pdf relies on.
json search_result(const std::string& template_id, int page_number, std::string form_code,
                   std::string table_code, std::string title, std::string_view query) {
  return json{{"template_id", template_id},
              {"page_number", page_number},
              {"form_code", std::move(form_code)},
              {"table_code", std::move(table_code)},
              {"title", std::move(title)},
              {"href", "/kirstat/pdf?template_id=" + encoded_query_value(template_id) +
                           "&page=" + std::to_string(page_number) + "&q=" + encoded_query_value(query)}};
}

}  // namespace

// Query and searched text must both pass through this function, as the search compares them as
// plain substrings.
std::string kirstat_pdf_key(std::string_view text) {
  std::string key = canonical(text);
  std::replace(key.begin(), key.end(), ' ', '_');
  return key;
}

json read_kirstat_pdf_registry(const KirstatPdfSource& source) {
  const std::filesystem::path path = source.folder / KIRSTAT_PDF_REGISTRY_FILE;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw KirstatPdfRegistryError("A KIR-STAT űrlapjegyzék nem olvasható: " + path.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A syntax error comes back as a discarded value instead of a parser exception, so broken JSON
  // and a document that is not an object end in the same registry error below.
  json registry = parse_bounded_ordered_json(text, OnBadJson::discard);
  if (registry.is_discarded() || !registry.is_object()) {
    throw KirstatPdfRegistryError("A KIR-STAT űrlapjegyzék hibás: " + path.string());
  }
  return registry;
}

// A missing or malformed template list is no error here, unlike in choose_kirstat_pdf_template; a
// registry that cannot be read still throws.
json kirstat_pdf_templates(const KirstatPdfSource& source) {
  const json registry = read_kirstat_pdf_registry(source);
  const auto it = registry.find("templates");
  return it != registry.end() && it->is_array() ? *it : json::array();
}

json choose_kirstat_pdf_template(const json& registry, std::string_view template_id) {
  const auto it = registry.find("templates");
  if (it == registry.end() || !it->is_array() || it->empty()) {
    throw KirstatPdfRegistryError("A KIR-STAT űrlapjegyzékben nincs űrlapsablon.");
  }
  const std::string wanted =
      template_id.empty() ? kirstat_record_text(registry, "active_template_id") : std::string(template_id);
  for (const json& form_template : *it) {
    // With neither a requested nor an active id, `wanted` is empty; the check keeps it from
    // matching a template that has no id, so the first template is taken.
    if (!wanted.empty() && kirstat_record_text(form_template, "id") == wanted) return form_template;
  }
  return it->front();
}

std::optional<std::filesystem::path> kirstat_pdf_template_path(const KirstatPdfSource& source,
                                                               const json& form_template) {
  const std::string file = kirstat_record_text(form_template, "pdf_filename");
  if (file.empty()) return std::nullopt;
  // Going through u8string makes the path read the name as UTF-8 on every platform; a plain string
  // would be taken in the native narrow encoding, which on Windows can garble accented names.
  return source.folder / std::filesystem::path(std::u8string(file.begin(), file.end()));
}

bool kirstat_pdf_available(const KirstatPdfSource& source, const json& form_template) {
  const auto path = kirstat_pdf_template_path(source, form_template);
  std::error_code error;
  // The overload with an error code turns a file system failure into false instead of an
  // exception.
  return path && std::filesystem::is_regular_file(*path, error);
}

int kirstat_pdf_page_count(const KirstatPdfSource& source, const json& form_template) {
  // The engine is asked only once the file is known to exist, which also guarantees that the
  // optional path dereferenced below holds a value.
  if (source.engine && kirstat_pdf_available(source, form_template)) {
    return source.engine->page_count(*kirstat_pdf_template_path(source, form_template));
  }
  const auto it = form_template.find("page_count");
  return it != form_template.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::string kirstat_pdf_field_label(const json& mapping) {
  const std::string id = kirstat_record_text(mapping, "id");
  // The built-in label wins over the registry's own, so a `label` edited in the registry has no
  // effect for the ids in FIELD_LABELS.
  for (const auto& [field_id, label] : kirstat_pdf::FIELD_LABELS) {
    if (field_id == id) return std::string(label);
  }
  const std::string label = kirstat_record_text(mapping, "label");
  return label.empty() ? id : label;
}

json search_kirstat_pdf(const KirstatPdfSource& source, std::string_view query,
                        std::string_view template_id) {
  const std::string needle = kirstat_pdf_key(query);
  json results = json::array();
  // This comes before the registry is read, so an empty search succeeds even when the file is
  // missing.
  if (needle.empty()) return results;
  const json registry = read_kirstat_pdf_registry(source);
  const json form_template = choose_kirstat_pdf_template(registry, template_id);
  const std::string id = kirstat_record_text(form_template, "id");

  std::vector<json> found;
  // The template's search codes are added to the text of each page, so a query that matches one of
  // them returns all mapped pages.
  const std::string search_codes = joined(form_template.value("search_codes", json::array()), " ");
  for (const json& page : form_template.value("mapped_pages", json::array())) {
    const std::string text = kirstat_record_text(page, "form_code") + " " +
                             joined(page.value("table_codes", json::array()), " ") + " " +
                             kirstat_record_text(page, "title") + " " + search_codes;
    if (kirstat_pdf_key(text).find(needle) == std::string::npos) continue;
    found.push_back(search_result(id, page.value("page_number", 0), kirstat_record_text(page, "form_code"),
                                  joined(page.value("table_codes", json::array()), ", "),
                                  kirstat_record_text(page, "title"), query));
  }
  for (const json& mapping : registry.value("field_mappings", json::array())) {
    const std::string text =
        kirstat_record_text(mapping, "id") + " " + kirstat_record_text(mapping, "form_code") + " " +
        kirstat_record_text(mapping, "table_code") + " " + kirstat_record_text(mapping, "label") + " " +
        kirstat_record_text(mapping, "value_key");
    if (kirstat_pdf_key(text).find(needle) == std::string::npos) continue;
    found.push_back(
        search_result(id, mapping.value("page_number", 0), kirstat_record_text(mapping, "form_code"),
                      kirstat_record_text(mapping, "table_code"), kirstat_pdf_field_label(mapping), query));
  }

  // One result per template, page and title: the later one, at the place of the first.
  const auto same = [](const json& a, const json& b) {
    // On a const object operator[] does not insert missing members, so these three must exist;
    // search_result always sets them. The template id is the same throughout one call, so page and
    // title decide.
    return std::tie(a["template_id"], a["page_number"], a["title"]) ==
           std::tie(b["template_id"], b["page_number"], b["title"]);
  };
  // Pages come before field mappings in `found`, so a mapping on page 3 titled "X" takes the slot
  // of a page hit with the same number and title, and its form and table codes are the ones shown.
  for (json& result : found) {
    const auto earlier =
        std::find_if(results.begin(), results.end(), [&](const json& kept) { return same(kept, result); });
    if (earlier != results.end()) {
      *earlier = std::move(result);
    } else {
      results.push_back(std::move(result));
    }
  }
  return results;
}

}  // namespace dorvas
