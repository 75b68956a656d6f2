#pragma once
// Product constants shared by pages and services. Fixed at build time; safe to read from any thread.
// Re-exports APP_VERSION and PRODUCT_NAME from the product metadata.

#include <array>
#include <string_view>

#include "app/core/product_metadata.h"

namespace dorvas {

// Page frames and login pages (page-context keys product_subtitle, product_short_subtitle, slogan).
inline constexpr std::string_view PRODUCT_SUBTITLE =
    "Helyi nyilvántartás, adatminőség-ellenőrzés és órarendkészítés köznevelési intézményeknek";
inline constexpr std::string_view PRODUCT_SHORT_SUBTITLE = "Köznevelési adminisztráció";
inline constexpr std::string_view SLOGAN = "Minden intézményi adat egy helyen. Helyben.";

// Switch of the KIR-STAT PDF form assistant; passed to every page as enable_kirstat_pdf_assistant.
inline constexpr bool ENABLE_KIRSTAT_PDF_ASSISTANT = false;

// One row of the navigation menu.
struct MenuItem {
  std::string_view key;
  std::string_view label;
  std::string_view path;
};

// The navigation menu in display order (page context menu_items).
inline constexpr std::array<MenuItem, 9> MENU_ITEMS = {{
    {"dashboard", "Kezdőlap", "/dashboard"},
    {"imports", "Importközpont", "/imports"},
    {"students", "Tanulók", "/students"},
    {"employees", "Alkalmazottak", "/employees"},
    {"timetable", "Órarend", "/timetable"},
    {"kirstat", "KIR-STAT", "/kirstat"},
    {"checks", "Ellenőrzések", "/checks"},
    {"reports", "Riportok", "/reports"},
    {"settings", "Beállítások", "/settings"},
}};

// Institution-type choices of the setup wizard and the settings page, in display order.
inline constexpr std::array<std::string_view, 6> INSTITUTION_TYPES = {
    "Általános Iskola", "Gimnázium", "Technikum", "Szakképző Iskola", "Óvoda", "Többcélú Intézmény",
};

// School years the setup wizard offers after the configured one.
inline constexpr std::array<std::string_view, 1> DEFAULT_SCHOOL_YEARS = {"2026/2027"};

// The two KIR export kinds: source key and label.
struct ExportType {
  std::string_view key;
  std::string_view label;
};
inline constexpr std::array<ExportType, 2> EXPORT_TYPES = {{
    {"student", "KIR tanuló export"},
    {"employee", "KIR alkalmazott/pedagógus export"},
}};

// The severity vocabulary of findings and conflicts. (Their ranking order is the findings model's.)
inline constexpr std::array<std::string_view, 4> SEVERITIES = {
    "Kritikus",
    "Figyelmeztetés",
    "Információ",
    "Gyanús adat",
};

}  // namespace dorvas
