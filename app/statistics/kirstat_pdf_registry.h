#pragma once
// The KIR-STAT form registry (ks25_registry.json in the assistant's folder): the form templates, the form
// cells the assistant fills and where each form table's rows and columns lie. The registry is read anew
// on every use and nothing is cached, so a corrected file takes effect with the next request.
//
// Failures are not caught here: a missing, unreadable or malformed registry, or one without templates,
// throws KirstatPdfRegistryError, which fails the request. Pure apart from reading the folder; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/errors.h"
#include "app/core/pdf_engine.h"

namespace dorvas {

class KirstatPdfRegistryError : public DorvasError {
 public:
  using DorvasError::DorvasError;
};

// Where the assistant's files lie and what reads its PDFs (none: no PDF can be read).
struct KirstatPdfSource {
  std::filesystem::path folder;
  const PdfEngine* engine = nullptr;
};

inline constexpr std::string_view KIRSTAT_PDF_REGISTRY_FILE = "ks25_registry.json";

// The key form of a text, with which genders, institution types and searches are compared: `canonical`
// (unicode_text.h) with its blanks written "_": "Nő" -> "no", "Általános iskola" -> "altalanos_iskola",
// " -- " -> "".
std::string kirstat_pdf_key(std::string_view text);

// The registry document in file order. Throws KirstatPdfRegistryError.
nlohmann::ordered_json read_kirstat_pdf_registry(const KirstatPdfSource& source);

// `kirstat_pdf_templates`: the registry's template list (empty when the member is missing).
nlohmann::ordered_json kirstat_pdf_templates(const KirstatPdfSource& source);

// The template with the id `template_id`, else (no id given) the one with the registry's
// `active_template_id`; when none matches, the first. Throws KirstatPdfRegistryError when the registry
// has no template.
nlohmann::ordered_json choose_kirstat_pdf_template(const nlohmann::ordered_json& registry,
                                                   std::string_view template_id);

// The template's PDF: the folder joined with its `pdf_filename`; none when it names no file.
std::optional<std::filesystem::path> kirstat_pdf_template_path(const KirstatPdfSource& source,
                                                               const nlohmann::ordered_json& form_template);

// Whether the template's PDF file exists.
bool kirstat_pdf_available(const KirstatPdfSource& source, const nlohmann::ordered_json& form_template);

// The page count: the PDF's own when the file exists (read by the engine; PdfError passes through, and a
// file without an engine to read it counts as missing), else the template's `page_count` (0 when missing).
int kirstat_pdf_page_count(const KirstatPdfSource& source, const nlohmann::ordered_json& form_template);

// `search_kirstat_pdf`: the mapped pages and then the field mappings whose texts contain the query's key
// form, as results {template_id, page_number, form_code, table_code, title, href}; an empty key form
// gives none. A later result with the same template, page and title replaces the earlier one at the
// earlier one's place. `href` is /kirstat/pdf?template_id=…&page=…&q=… with the query as given, encoded.
nlohmann::ordered_json search_kirstat_pdf(const KirstatPdfSource& source, std::string_view query,
                                          std::string_view template_id);

// The label of a field mapping: FIELD_LABELS (kirstat_pdf_fields.h) by its id, else its `label`, else its
// id.
std::string kirstat_pdf_field_label(const nlohmann::ordered_json& mapping);

}  // namespace dorvas
