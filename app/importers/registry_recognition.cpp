/*
 * Decides which kind of registry import a workbook is and builds the preview shown for it. The
 * first sheet's headers and the sheet names are tried first, then the timetable recogniser, then
 * the KIR reader, and the first answer wins. The preview goes straight to the KIR reader when a
 * KIR kind was requested; otherwise it runs that recognition and then opens the workbook again to
 * stream the chosen sheet. Nothing is kept between calls except one constant search text.
 */
#include "app/importers/registry_recognition.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/importers/generic_workbook.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/timetable_import_recognition.h"
#include "app/importers/workbook_access.h"
#include "app/models/import_catalogue.h"
#include "app/models/kir_columns.h"

namespace dorvas {
namespace {

// A KIR recognition counts only with at least this many matched columns.
constexpr int kMinimumKirColumns = 4;

using Words = std::initializer_list<std::string_view>;

// The headers in canonical() form, repeated ones collapsed into one. Lookups compare the text as
// given, so a form asked for must already be written the way canonical() yields it.
class HeaderSet {
 public:
  explicit HeaderSet(const std::vector<std::string>& headers) {
    for (const std::string& header : headers) forms_.insert(canonical(header));
  }
  bool has(std::string_view form) const { return forms_.contains(form); }
  bool has_all(Words forms) const {
    return std::all_of(forms.begin(), forms.end(), [&](std::string_view f) { return has(f); });
  }
  bool has_any(Words forms) const {
    return std::any_of(forms.begin(), forms.end(), [&](std::string_view f) { return has(f); });
  }

 private:
  std::set<std::string, std::less<>> forms_;
};

// The blank after each name keeps the last word of one sheet from running into the first word of
// the next.
std::string sheet_text(const FirstSheetHeaders& first) {
  std::string text;
  for (const std::string& name : first.sheet_names) text += canonical(name) + " ";
  return text + canonical(first.first_sheet_title);
}

// The rules run from top to bottom and the first that holds decides, so moving one changes the
// answer for a file that satisfies two. The views returned point at string literals and stay valid
// after the call.
std::optional<std::string_view> recognize_generic(const FirstSheetHeaders& first) {
  const HeaderSet headers(first.headers);
  // Every rule based on headers needs one of these columns; a file without them can be told only
  // by its sheet names.
  const bool education_id =
      headers.has_any({"oktatasi azonosito", "oktatasi azonositoja", "pedagogus oktatasi azonosito",
                       "pedagogus oktatasi azonositoja"});
  if (education_id) {
    if (headers.has_all({"evfolyam neve", "feladatellatasi hely", "sajatos nevelesi igenyu"})) {
      return "kirstat_full";
    }
    if (headers.has("osztaly") && headers.has_any({"tankotelezett", "tankotelezettseget teljesito"})) {
      return "kreta_students";
    }
    if (headers.has_any({"nev", "neve", "alkalmazott neve", "alkalmazott teljes neve"}) &&
        headers.has_any(
            {"oraszam", "munkakor", "jogviszony", "pedagogus heti oraszama", "foglalkoztatasi jogviszony"})) {
      return "kreta_employees";
    }
    if (headers.has_all({"vezetekneve", "utoneve"}) &&
        headers.has_any({"magan e mail cim", "mobil telefonszam", "hivatalos e mail cim",
                         "munkahelyi telefonszam", "allando lakcim iranyitoszam"})) {
      return "employee_contacts";
    }
    if (headers.has("szulo torvenyes kepviselo neve") &&
        headers.has_any({"ertesitesi telefonszam", "ertesitesi e mail cim"})) {
      return "guardian_contacts";
    }
  }
  const std::string sheets = sheet_text(first);
  const auto sheets_contain = [&](std::string_view piece) { return sheets.find(piece) != std::string::npos; };
  // This sheet name counts only together with an education identifier column, while the three
  // below decide on the sheet name alone.
  if (education_id && sheets_contain("szulok torvenyes kepviselok")) return "guardian_contacts";
  if (sheets_contain("tanulok mulasztasai")) return "kreta_absences";
  if (sheets_contain("helyettesitesek listaja")) return "kreta_substitutions";
  static const std::string kFreeTime = canonical("Neveléssel-oktatással le nem kötött");
  if (sheets_contain(kFreeTime)) return "kreta_free_time";
  return std::nullopt;
}

// Counts positions, not distinct texts: a header that occurs twice counts twice, and one that
// clean_text reduces to nothing does not count.
int filled_header_count(const std::vector<std::string>& headers) {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [](const std::string& h) { return clean_text(h).has_value(); }));
}

std::optional<std::string_view> kir_key(const std::optional<KirKind>& kind) {
  if (!kind) return std::nullopt;
  return kind_key(*kind);
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

ImportPreview from_kir_preview(KirPreview kir) {
  ImportPreview out;
  out.filename = std::move(kir.filename);
  out.stored_path = std::move(kir.stored_path);
  out.recognized_export_type = std::move(kir.recognized_export_type);
  out.recognized_type = owned(kir_key(kir.recognized_type));
  out.number_of_sheets = kir.number_of_sheets;
  out.sheet_names = std::move(kir.sheet_names);
  out.number_of_columns = kir.number_of_columns;
  out.number_of_rows = kir.number_of_rows;
  out.first_rows = std::move(kir.first_rows);
  out.import_status = std::move(kir.import_status);
  out.matched_columns = kir.matched_columns;
  out.header_row = kir.header_row;
  out.sheet_name = std::move(kir.sheet_name);
  out.columns = std::move(kir.columns);
  out.kir = KirPreviewDetails{std::move(kir.matched_required_headers),
                              std::move(kir.missing_required_headers), owned(kir_key(kir.filename_hint)),
                              std::move(kir.detected_om_identifier), std::move(kir.detected_site_identifier)};
  return out;
}

// A preview row: every position up to the shorter of header row and row whose header or cell is filled.
SheetRow preview_row(const std::vector<std::string>& headers, xlsx::Row& row) {
  std::vector<std::pair<std::string, Value>> entries;
  // Cells beyond the last header have no column to belong to and are dropped. With headers "Név",
  // "", "Kor" and a row of width 2 whose cells are both filled, the entries are "Név" and "Oszlop
  // 2"; "Kor" is left out.
  const std::size_t width = std::min(headers.size(), row.width());
  auto cell = row.cells.begin();
  for (std::size_t i = 0; i < width; ++i) {
    Value value;
    // Cells are stored sparsely, so the iterator advances only when its column is reached, which
    // relies on ascending columns. A gap leaves the value empty. The value is moved out, so the
    // row must not be read again afterwards.
    if (cell != row.cells.end() && cell->column == i) value = std::move((cell++)->value);
    if (headers[i].empty() && !is_filled_cell(value)) continue;
    entries.emplace_back(headers[i].empty() ? "Oszlop " + std::to_string(i + 1) : headers[i],
                         std::move(value));
  }
  return SheetRow(std::move(entries));
}

}  // namespace

// Answers from headers and sheet names alone, without the timetable or KIR steps.
std::optional<std::string_view> _recognize_generic_source(const std::filesystem::path& path) {
  return recognize_generic(_first_sheet_headers(path));
}

RegistryRecognition recognize_registry_import(const std::filesystem::path& path,
                                              std::optional<std::string_view> requested,
                                              std::optional<std::string_view> original_name) {
  const FirstSheetHeaders first = _first_sheet_headers(path);
  RegistryRecognition out;
  std::optional<std::string_view> kind = recognize_generic(first);
  if (original_name && original_name->empty()) original_name.reset();
  if (!kind)
    kind = read_workbook_guarded(path, [&] { return recognize_timetable_import(path, original_name); });
  if (kind) {
    // For these kinds the figure is the number of filled headers on the first sheet, not of
    // columns checked against the kind.
    out.matched_columns = filled_header_count(first.headers);
    out.sheet_name = first.first_sheet_title;
    out.header_row = 1;
  } else {
    // No requested kind is passed on; the comparison with the request is made below, alike for all
    // kinds.
    const KirRecognition kir = recognize_export(path);
    // A KIR recognition with 3 matched columns is dropped and the file stays unrecognised; with 4
    // it counts.
    if (kir.recognized_type && kir.matched_columns >= kMinimumKirColumns) {
      kind = kind_key(*kir.recognized_type);
      out.matched_columns = kir.matched_columns;
      out.sheet_name = kir.sheet_name;
      out.header_row = kir.header_row.value_or(1);
    }
  }
  if (!kind) return out;

  out.recognized_type = std::string(*kind);
  // A missing or empty request never gives a warning. A request for "kreta_employees" on a file
  // recognised as "kreta_students" does, and the file keeps the kind it was recognised as.
  const bool other_requested = requested && !requested->empty() && *requested != *kind;
  out.status = std::string(other_requested ? RECOGNITION_WARNING : RECOGNITION_IMPORTABLE);
  if (const ImportCard* card = import_card(*kind)) out.recognized_label = std::string(card->name);
  return out;
}

ImportPreview preview_import_file(const std::filesystem::path& path,
                                  std::optional<std::string_view> requested,
                                  std::optional<std::string_view> original_name) {
  if (original_name && original_name->empty()) original_name.reset();
  if (requested) {
    if (const std::optional<KirKind> kind = parse_kind_key(*requested)) {
      return from_kir_preview(preview_excel(path, kind));
    }
  }
  RegistryRecognition recognition = recognize_registry_import(path, requested, original_name);
  return read_workbook_guarded(path, [&] {
    xlsx::Workbook workbook(path);
    ImportPreview out;
    out.sheet_names = workbook.sheet_names();
    // Must come before the sheet is chosen, since front() needs at least one name.
    if (out.sheet_names.empty()) throw_no_sheet();
    out.sheet_name = recognition.sheet_name.value_or(out.sheet_names.front());
    out.header_row = recognition.header_row;

    std::vector<std::string> headers;
    // Raising the number to at least 1 keeps a negative one from turning into a huge unsigned
    // value that would skip every row.
    const auto header_number = static_cast<std::uint32_t>(std::max(out.header_row, 1));
    xlsx::SheetReader reader = workbook.open_sheet(sheet_index_or_first(out.sheet_names, out.sheet_name));
    while (xlsx::Row* row = reader.next()) {
      if (row->number < header_number) continue;
      // If the sheet has no row with this number, headers stays empty: later rows are still
      // counted, but their preview entries are empty too.
      if (row->number == header_number) {
        headers = row_texts(*row);
        continue;
      }
      // Blank rows are neither counted nor shown. With the header in row 1, data in rows 2 to 8
      // and row 4 blank, the count is 6 and the preview shows rows 2, 3, 5, 6 and 7.
      if (std::none_of(row->cells.begin(), row->cells.end(),
                       [](const xlsx::Cell& cell) { return is_filled_cell(cell.value); }))
        continue;
      ++out.number_of_rows;
      if (out.first_rows.size() < kPreviewRows) out.first_rows.push_back(preview_row(headers, *row));
    }
    // Empty headers are dropped only here, because preview_row matches headers to cells by
    // position.
    for (const std::string& header : headers) {
      if (clean_text(header)) out.columns.push_back(header);
    }

    out.filename = original_name ? std::string(*original_name) : path.filename().string();
    out.stored_path = path.string();
    out.recognized_export_type = std::move(recognition.recognized_label);
    out.recognized_type = std::move(recognition.recognized_type);
    out.number_of_sheets = static_cast<int>(out.sheet_names.size());
    out.number_of_columns = static_cast<int>(out.columns.size());
    out.import_status = std::move(recognition.status);
    out.matched_columns = recognition.matched_columns;
    return out;
  });
}

}  // namespace dorvas
