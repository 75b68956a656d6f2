/*
 * Recognises an import by comparing canonical names with ordered rule tables, first the file name
 * and then, only if that yields nothing, the workbook's sheet names. Three small lookups over the
 * header's constant tables answer what a recognised kind implies: its label, its item type and
 * whether it belongs to a project. No state is kept between calls, and the returned views point at
 * constants, so they outlive the workbook.
 */
#include "app/importers/timetable_import_recognition.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/core/xlsx/workbook_reader.h"

namespace dorvas {
namespace {

namespace kinds = timetable_import_kinds;

// A piece must be spelled exactly as canonical returns text, because the search compares bytes; a
// capital or accented spelling from the original export name would not match.
struct NameRule {
  std::string_view piece;
  std::string_view kind;
};

// Rule 1 after its first two tests, in order.
constexpr std::array<NameRule, 6> kFileNameRules = {{
    {"alkalmazottak szemelyi adatai", kinds::KRETA_TEACHERS},
    {"alkalmazottak munkaugyi adatai", kinds::KRETA_EMPLOYEES},
    {"osztalyok minden adata", kinds::KRETA_CLASSES},
    {"csoportok minden adata", kinds::KRETA_GROUPS},
    {"tantargyak export", kinds::KRETA_SUBJECTS},
    {"termek export", kinds::KRETA_ROOMS},
}};

// Rule 3, in order.
constexpr std::array<NameRule, 5> kFirstSheetRules = {{
    {"alkalmazottak munkaugyi adatai", kinds::KRETA_EMPLOYEES},
    {"osztalyok minden adata", kinds::KRETA_CLASSES},
    {"csoportok minden adata", kinds::KRETA_GROUPS},
    {"tantargyak", kinds::KRETA_SUBJECTS},
    {"termek", kinds::KRETA_ROOMS},
}};

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

// The array order is the priority: when several pieces occur in the text, the earliest rule wins.
template <std::size_t N>
std::optional<std::string_view> first_match(const std::array<NameRule, N>& rules, std::string_view text) {
  for (const NameRule& rule : rules) {
    if (contains(text, rule.piece)) return rule.kind;
  }
  return std::nullopt;
}

std::optional<std::string_view> kind_by_file_name(std::string_view file_name) {
  const std::string name = canonical(file_name);
  // Tested first, so a name holding this piece is a TTF even if it also contains the timetable
  // pieces below.
  if (contains(name, "tantargyfelosztas")) return kinds::TTF;
  if (contains(name, "orarendexportervenyessegiidovel") ||
      (contains(name, "orarend") && contains(name, "ervenyessegi"))) {
    return kinds::EXISTING_TIMETABLE;
  }
  return first_match(kFileNameRules, name);
}

std::optional<std::string_view> kind_by_sheet_names(const std::vector<std::string>& sheet_names) {
  std::vector<std::string> names;
  names.reserve(sheet_names.size());
  for (const std::string& name : sheet_names) names.push_back(canonical(name));
  // Compares whole names at any position in the workbook, whereas kFirstSheetRules accepts a part
  // of the name but looks at the first sheet alone.
  const auto has_sheet = [&](std::string_view wanted) {
    return std::find(names.begin(), names.end(), wanted) != names.end();
  };
  if (has_sheet("orarend ervenyessegi idovel")) return kinds::EXISTING_TIMETABLE;
  if (has_sheet("kreta net export")) return kinds::TTF;
  // front() on an empty vector is undefined, so this test must stay ahead of the last rule.
  if (names.empty()) return std::nullopt;
  return first_match(kFirstSheetRules, names.front());
}

}  // namespace

// A recognised kind can still have no label: kreta_teachers gives std::nullopt, which callers must
// handle.
std::optional<std::string_view> timetable_import_label(std::string_view kind) {
  for (const auto& [key, label] : TIMETABLE_IMPORT_TYPES) {
    if (key == kind) return label;
  }
  return std::nullopt;
}

bool is_project_import_kind(std::string_view kind) {
  return std::find(TIMETABLE_PROJECT_IMPORT_TYPES.begin(), TIMETABLE_PROJECT_IMPORT_TYPES.end(), kind) !=
         TIMETABLE_PROJECT_IMPORT_TYPES.end();
}

// TTF and EXISTING_TIMETABLE have no entry in the table, so they give std::nullopt.
std::optional<std::string_view> master_type_for_import(std::string_view kind) {
  for (const auto& [key, item_type] : MASTER_TYPE_FOR_IMPORT) {
    if (key == kind) return item_type;
  }
  return std::nullopt;
}

std::optional<std::string_view> recognize_timetable_import(const std::filesystem::path& path,
                                                           std::optional<std::string_view> original_name) {
  // Kept in a local because kind_by_file_name receives only a view of it.
  const std::string stored_name = path.filename().string();
  // A given original_name replaces the stored name entirely; if it decides nothing, the sheets are
  // read next and the stored name is not tried.
  if (const auto kind = kind_by_file_name(original_name ? *original_name : stored_name)) return kind;
  // Opening reads only the workbook part: the sheet names, no sheet.
  const xlsx::Workbook workbook(path);
  return kind_by_sheet_names(workbook.sheet_names());
}

}  // namespace dorvas
