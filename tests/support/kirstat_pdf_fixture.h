#pragma once
// The KIR-STAT form assistant's folder for tests and benchmarks: the shipped registry (app/static) with a
// form template drawn by cairo beside it, in a folder of the caller's.
//
// The template is A4, four pages by default, and on the page of each mapped table it draws that table's
// grid from the registry's geometry (every row × column cell as a rectangle), so stamps can be checked
// against the cells they belong in.

#include <filesystem>

#include <nlohmann/json.hpp>

namespace dorvas::testing {

// The shipped registry (app/static/kirstat_pdf/ks25_registry.json), parsed in file order.
nlohmann::ordered_json shipped_kirstat_registry();

// Draws the template at `pdf`: `pages` A4 pages, each with its page number written at the top, and the
// grid of every geometry of `registry` on the page of the first field mapping of that table.
void draw_form_template(const std::filesystem::path& pdf, const nlohmann::ordered_json& registry,
                        int pages = 4);

// Writes `registry` as folder/ks25_registry.json and, when `with_pdf`, draws the first template's PDF
// (its pdf_filename) beside it. Creates the folder.
void write_kirstat_pdf_folder(const std::filesystem::path& folder, const nlohmann::ordered_json& registry,
                              bool with_pdf = true, int pages = 4);

}  // namespace dorvas::testing
