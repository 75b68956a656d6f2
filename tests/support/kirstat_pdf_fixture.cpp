/*
 * Turns a registry in JSON into the files a form test needs: the shipped registry is read, then
 * written again into the caller's folder with a PDF drawn from it. The table geometries give the
 * cells and the field mappings give the page, so both must use the same table codes. A registry
 * that cannot be opened and a PDF that cairo could not write both throw std::runtime_error.
 */
#include "tests/support/kirstat_pdf_fixture.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "app/core/app_dirs.h"

namespace dorvas::testing {
namespace {

// A4 in PDF points of 1/72 inch: 210 mm is about 595 points and 297 mm about 842.
constexpr double kA4Width = 595.0;
constexpr double kA4Height = 842.0;

// The first mapping with the code decides. A table without a mapping gives 0, and since pages
// count from 1 its grid is then drawn nowhere.
int grid_page_of(const nlohmann::ordered_json& registry, const std::string& table_code) {
  for (const auto& mapping : registry.value("field_mappings", nlohmann::ordered_json::array())) {
    if (mapping.value("table_code", "") == table_code) return mapping.value("page_number", 0);
  }
  return 0;
}

void draw_grid(cairo_t* cr, const nlohmann::ordered_json& geometry) {
  cairo_set_line_width(cr, 0.5);
  for (const auto& [row_id, row] : geometry["rows"].items()) {
    for (const auto& [column_id, column] : geometry["columns"].items()) {
      cairo_rectangle(cr, column["x"].get<double>(), row["y"].get<double>(), column["width"].get<double>(),
                      row["height"].get<double>());
    }
  }
  cairo_stroke(cr);
}

}  // namespace

nlohmann::ordered_json shipped_kirstat_registry() {
  const std::filesystem::path path = static_dir() / "kirstat_pdf" / "ks25_registry.json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return nlohmann::ordered_json::parse(in);
}

void draw_form_template(const std::filesystem::path& pdf, const nlohmann::ordered_json& registry, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), kA4Width, kA4Height);
  cairo_t* cr = cairo_create(surface);
  const auto geometries = registry.value("table_geometries", nlohmann::ordered_json::object());
  for (int page = 1; page <= pages; ++page) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    cairo_move_to(cr, 40, 40);
    cairo_show_text(cr, ("Sablon " + std::to_string(page)).c_str());
    for (const auto& [table_code, geometry] : geometries.items()) {
      if (grid_page_of(registry, table_code) == page) draw_grid(cr, geometry);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // The surface keeps its error state, so one check after the finish, which writes the file out,
  // is enough. It has to come before the destroy, which gives up the surface.
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo could not write " + pdf.string());
}

void write_kirstat_pdf_folder(const std::filesystem::path& folder, const nlohmann::ordered_json& registry,
                              bool with_pdf, int pages) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "ks25_registry.json") << registry.dump(2);
  if (with_pdf) {
    draw_form_template(folder / registry["templates"][0]["pdf_filename"].get<std::string>(), registry, pages);
  }
}

}  // namespace dorvas::testing
