/*
 * Gathers what the PDF form page shows, renders one template page, and writes a filled copy. Each
 * of these entry points first chooses the template from the registry and works from that record.
 * kirstat_pdf_context only reports as a flag whether the PDF is available, whereas rendering and
 * exporting go through template_file_or_fail and throw. An export finishes its file before the log
 * row is written.
 */
#include "app/statistics/kirstat_pdf_assistant.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/core/on_failure.h"
#include "app/core/pdf_stamp_layout.h"
#include "app/core/time.h"
#include "app/services/exports/export_folder.h"
#include "app/services/exports/export_log.h"
#include "app/services/exports/list_workbook.h"
#include "app/statistics/kirstat_pdf_fields.h"

namespace dorvas {
namespace {

using json = nlohmann::ordered_json;

constexpr int kDefaultPage = 3;

// A member that is absent or not a string gives an empty text, so a registry entry with another
// type does not throw here.
std::string string_member(const json& record, std::string_view member) {
  const auto it = record.find(member);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The engine is checked first so that its absence gets its own message. The path is dereferenced
// without a further test, which relies on kirstat_pdf_available having just accepted the template.
std::filesystem::path template_file_or_fail(const KirstatPdfSource& source, const json& form_template) {
  if (!source.engine) throw PdfError("A PDF-kezelő nem érhető el.");
  if (!kirstat_pdf_available(source, form_template)) {
    throw PdfError("A KIR-STAT PDF-sablon nem található: " + string_member(form_template, "pdf_filename"));
  }
  return *kirstat_pdf_template_path(source, form_template);
}

}  // namespace

json kirstat_pdf_context(Session& db, const KirstatPdfSource& source, std::string_view template_id,
                         std::optional<int> page_number, std::string_view query) {
  const json form_template = choose_kirstat_pdf_template(read_kirstat_pdf_registry(source), template_id);
  const std::string id = string_member(form_template, "id");
  const int page_count = kirstat_pdf_page_count(source, form_template);
  const json search_results = query.empty() ? json::array() : search_kirstat_pdf(source, query, id);

  int page = kDefaultPage;
  if (page_number && *page_number != 0) {
    page = *page_number;
  } else if (!search_results.empty()) {
    page = search_results.front().value("page_number", kDefaultPage);
  }
  // The inner max keeps the upper bound at 1 or more, as std::clamp is undefined when the upper
  // bound is below the lower. With 12 pages a request for 40 gives 12; a page count of 0 gives
  // page 1.
  page = std::clamp(page, 1, std::max(page_count, 1));

  const json all_fields = resolved_kirstat_pdf_fields(db, source, id);
  json page_fields = json::array();
  for (const json& field : all_fields) {
    if (field.value("page_number", 0) == page) page_fields.push_back(field);
  }
  // Counts the shown page's fields only, not the whole form. Each status in STATUS_ORDER gets an
  // entry, even when its count is 0; a status outside that list does not appear in the counts.
  json status_counts = json::object();
  json status_order = json::array();
  for (const std::string_view status : kirstat_pdf::STATUS_ORDER) {
    status_order.push_back(status);
    status_counts[std::string(status)] =
        std::count_if(page_fields.begin(), page_fields.end(),
                      [&](const json& f) { return f.value("calculation_status", "") == status; });
  }
  json mapped_page = nullptr;
  for (const json& mapped : form_template.value("mapped_pages", json::array())) {
    if (mapped.value("page_number", 0) == page) {
      mapped_page = mapped;
      break;
    }
  }
  return json{
      {"templates", kirstat_pdf_templates(source)},
      {"template", form_template},
      {"page_count", page_count},
      {"page_number", page},
      {"previous_page", page > 1 ? json(page - 1) : json(nullptr)},
      {"next_page", page < page_count ? json(page + 1) : json(nullptr)},
      {"query", query},
      {"search_results", search_results},
      {"page_fields", page_fields},
      {"all_fields", all_fields},
      {"status_counts", status_counts},
      {"status_order", status_order},
      {"mapped_page", mapped_page},
      {"page_image_url", "/kirstat/pdf/page-image?template_id=" + id + "&page=" + std::to_string(page)},
      {"export_url", "/exports/kirstat-pdf?template_id=" + id},
      {"pdf_available", kirstat_pdf_available(source, form_template)},
  };
}

std::string render_kirstat_pdf_page(const KirstatPdfSource& source, std::string_view template_id,
                                    int page_number, double zoom) {
  const json form_template = choose_kirstat_pdf_template(read_kirstat_pdf_registry(source), template_id);
  return source.engine->render_page_png(template_file_or_fail(source, form_template), page_number, zoom);
}

std::filesystem::path export_filled_kirstat_pdf(Session& db, const KirstatPdfSource& source,
                                                std::string_view template_id) {
  const json form_template = choose_kirstat_pdf_template(read_kirstat_pdf_registry(source), template_id);
  const json fields = resolved_kirstat_pdf_fields(db, source, string_member(form_template, "id"));
  const std::filesystem::path folder = export_dir(db);
  const std::filesystem::path template_file = template_file_or_fail(source, form_template);

  std::vector<PdfTextLine> lines;
  for (const json& field : fields) {
    // A record without the flag is skipped too, since the default is false.
    if (!field.value("can_stamp", false)) continue;
    const CellRect cell{field.value("x", 0.0), field.value("y", 0.0), field.value("width", 0.0),
                        field.value("height", 0.0)};
    // One cell can yield several lines; they all join one list, so the engine is called once for
    // the whole document.
    for (PdfTextLine& line :
         stamp_lines(field.value("page_number", 0), cell, string_member(field, "display_value"))) {
      lines.push_back(std::move(line));
    }
  }

  const std::filesystem::path path =
      unused_export_path(folder, local_file_stamp() + "_kirstat_pdf_kitoltott.pdf");
  // A half-written file never carries the export's name: the engine writes beside it, then it is renamed.
  const std::filesystem::path partial = path.parent_path() / ("." + path.filename().string() + ".partial");
  {
    // The partial file lies in the export's own folder, so the rename stays within one directory.
    // If writing or renaming throws, the leftover is removed; the error_code form of remove does
    // not throw, so a failed removal cannot hide the first error.
    OnFailure forget_partial([&] {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
    });
    source.engine->write_stamped(template_file, partial, lines);
    std::filesystem::rename(partial, path);
  }
  add_export_log(db, KIRSTAT_PDF_EXPORT_TYPE, path);
  db.commit();
  return path;
}

}  // namespace dorvas
