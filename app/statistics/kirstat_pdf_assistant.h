#pragma once
// The KIR-STAT PDF form assistant: what its page shows, the page images and the filled copy of a form
// template. Built over the registry (kirstat_pdf_registry.h) and the resolved fields
// (kirstat_pdf_fields.h); the PDF work is the engine's of the source.
//
// Runs on the session's thread. DatabaseError, KirstatPdfRegistryError and PdfError pass through.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/db/session.h"
#include "app/statistics/kirstat_pdf_registry.h"

namespace dorvas {

inline constexpr std::string_view KIRSTAT_PDF_EXPORT_TYPE = "kirstat_pdf";

// `kirstat_pdf_context`: everything the assistant page shows for the template, the asked page (none or
// 0: the first search hit's page, else page 3; then clamped to 1 … the page count) and the query (searched
// when not empty): templates, template, page_count, page_number, previous_page, next_page (null at either
// end), query, search_results, page_fields, all_fields, status_counts, status_order, mapped_page (null when
// the page has none), page_image_url, export_url, pdf_available.
nlohmann::ordered_json kirstat_pdf_context(Session& db, const KirstatPdfSource& source,
                                           std::string_view template_id, std::optional<int> page_number,
                                           std::string_view query);

// `render_kirstat_pdf_page`: the template's page as PNG bytes at `zoom`, the page clamped to the
// document. Throws PdfError when there is no template file or no engine.
std::string render_kirstat_pdf_page(const KirstatPdfSource& source, std::string_view template_id,
                                    int page_number, double zoom = 2.0);

// `export_filled_kirstat_pdf`: stamps every field that can be stamped into a copy of the template and
// returns its path, "{YYYYmmdd_HHMMSS}_kirstat_pdf_kitoltott.pdf" in the export folder (with a counter when
// taken). The copy is written under a temporary name and renamed; then the export log row ("kirstat_pdf")
// is added and committed. A field on a page beyond the template fails before anything is written, and no
// log row is added for a file that was not saved.
std::filesystem::path export_filled_kirstat_pdf(Session& db, const KirstatPdfSource& source,
                                                std::string_view template_id);

}  // namespace dorvas
