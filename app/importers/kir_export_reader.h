#pragma once
// Recognising and reading the KIR registry exports: which of the two exports a workbook is, where its
// header row lies, a preview for the import pages, and its data rows for the person import. Nothing here
// touches the database.
//
// Every call opens the workbook anew, read-only, streams the sheets it needs and closes the file before
// it returns, also on failure. Calls are synchronous and independent; any thread may make them. A caller
// that needs the recognition and then the preview or the rows reads the file once through a
// KirExportReading instead: one opening, one pass over the sheet.
//
// Failures: a path whose extension is not ".xlsx" is refused before it is opened (ImportValidationError
// `unsupported_extension`); a workbook that cannot be opened or read, and any unexpected failure while
// reading, becomes ImportValidationError `corrupted_workbook` (the technical cause is logged); a file past
// one of the reader's limits, and data rows that together would be built into more cells than a sheet
// may hold, get the refusals of workbook_limits.h; an ImportValidationError raised inside passes through
// unchanged. Recognition never refuses a readable workbook: an unrecognised file gives a result with
// status "Nem felismerhető".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/value.h"
#include "app/models/kir_columns.h"

namespace dorvas {

inline constexpr std::string_view STATUS_IMPORTABLE = "Importálható";
inline constexpr std::string_view STATUS_WARNING = "Figyelmeztetés";
inline constexpr std::string_view STATUS_UNRECOGNIZED = "Nem felismerhető";

// What the registry's own file name tells: on a match of its naming pattern
// ("ktan"|"kped" _ OM(6) _ site(3) _ date(8) _ time(6) _ "tanulo"|"alkalmazott" "_aktualis_teljes.xlsx",
// anywhere in the lower-cased base name but ending at its end) the kind and the four digit groups;
// otherwise only a kind hint from the words in the name, and the rest std::nullopt.
struct KirFilenameInfo {
  std::optional<KirKind> import_type;
  std::optional<std::string> om_identifier;
  std::optional<std::string> site_identifier;
  std::optional<std::string> export_date;
  std::optional<std::string> export_time;
};

KirFilenameInfo parse_kir_filename(std::string_view filename);

// The comparison form of a header cell: its text form (empty for a missing value), NFKC, one leading
// byte-order mark removed, no-break spaces as blanks, trimmed, lower case, every run of white space one
// blank.
std::string normalize_header(const Value& value);
std::string normalize_header(std::string_view text);
inline std::string normalize_header(const std::string& text) {
  return normalize_header(std::string_view(text));
}
inline std::string normalize_header(const char* text) { return normalize_header(std::string_view(text)); }

// Field -> the header cell's text as written in the file.
using HeaderMap = std::map<std::string, std::string, std::less<>>;

// For each header cell whose comparison form equals that of a header of the kind's map: the field and
// the cell's text. A later cell with the same form replaces an earlier one.
HeaderMap map_headers(std::span<const Value> header_cells, KirKind kind);

struct KirRecognition {
  std::optional<KirKind> recognized_type;
  std::string recognized_label{UNRECOGNIZED_LABEL};  // the kind's label, or "Nem felismerhető"
  std::string status{STATUS_UNRECOGNIZED};  // STATUS_IMPORTABLE, STATUS_WARNING or STATUS_UNRECOGNIZED
  int matched_columns = 0;                  // the kind's columns found in the header row
  // Registry headers (field_label) of the required fields found and not found, in map order.
  std::vector<std::string> matched_required_headers;
  std::vector<std::string> missing_required_headers;
  std::optional<std::string> sheet_name;  // the sheet chosen
  std::optional<int> header_row;          // its 1-based header row
  HeaderMap header_map;
  std::optional<KirKind> filename_hint;                 // the kind the file name suggests
  std::optional<std::string> detected_om_identifier;    // 6 digits
  std::optional<std::string> detected_site_identifier;  // 3 digits
};

// Recognises the workbook at `path`. With a requested kind, a file of the other kind is recognised as
// what it is, with status "Figyelmeztetés". Throws ImportValidationError (see above).
KirRecognition recognize_export(const std::filesystem::path& path,
                                std::optional<KirKind> requested = std::nullopt);

// The refusal of a file of the other kind, by the kind that was expected.
inline std::string_view wrong_type_message(KirKind expected) {
  if (expected == KirKind::student) {
    return "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl alkalmazotti exportnak "
           "tűnik.";
  }
  return "Ezen a lépésen KIR alkalmazotti (KPED) export szükséges. A kiválasztott fájl tanulói exportnak "
         "tűnik.";
}

// Throws ImportValidationError, in this order: `unknown_import_type` when nothing was recognised;
// `wrong_import_type` (wrong_type_message(requested)) when the other kind was; `missing_columns` with the
// missing headers under details["missing_columns"] when required headers are missing. Otherwise returns.
void validate_recognition(const KirRecognition& recognition, KirKind requested);

// One data row: column key -> the cell's stored value, in column order, each key once. The key is the
// header cell's text, or "Oszlop <n>" (1-based column) under an empty header cell. A cell is included when
// its column has a header or the cell is not empty; cells right of the header row's last cell are left
// out; of two columns with the same header, the later one's value stands at the earlier one's place.
//
// The rows of one read share one table of keys, so a row costs its values only.
class KirRow {
 public:
  using KeyTable = std::vector<std::string>;

  KirRow() = default;
  // Entries are (index into *keys, value); every index must lie within the table.
  KirRow(std::shared_ptr<const KeyTable> keys, std::vector<std::pair<std::uint32_t, Value>> cells)
      : keys_(std::move(keys)), cells_(std::move(cells)) {}
  // A row with a key table of its own; a repeated key keeps its first place and takes the later value.
  explicit KirRow(std::vector<std::pair<std::string, Value>> cells);

  std::size_t size() const { return cells_.size(); }
  const std::string& key(std::size_t i) const { return (*keys_)[cells_[i].first]; }
  const Value& value(std::size_t i) const { return cells_[i].second; }
  Value& value(std::size_t i) { return cells_[i].second; }

  // The value under `key`, or nullptr when the row has no such key.
  const Value* find(std::string_view key) const;

 private:
  std::shared_ptr<const KeyTable> keys_;
  std::vector<std::pair<std::uint32_t, Value>> cells_;
};

// How many data rows a preview shows, this one and the registry recognition's (ImportPreview) alike.
inline constexpr std::size_t kPreviewRows = 5;

struct KirPreview {
  std::string filename;     // base name of the stored file
  std::string stored_path;  // the path as given
  std::string recognized_export_type;
  std::optional<KirKind> recognized_type;
  int number_of_sheets = 0;
  std::vector<std::string> sheet_names;  // workbook order
  int number_of_columns = 0;
  std::vector<std::string> columns;  // the non-empty header texts, in column order
  int number_of_rows = 0;            // non-empty data rows below the header row
  std::vector<KirRow> first_rows;    // the first five of them
  std::string import_status;
  int matched_columns = 0;
  std::vector<std::string> matched_required_headers;
  std::vector<std::string> missing_required_headers;
  int header_row = 1;      // the recognised header row, or 1
  std::string sheet_name;  // the recognised sheet, or the first one
  std::optional<KirKind> filename_hint;
  std::optional<std::string> detected_om_identifier;
  std::optional<std::string> detected_site_identifier;
};

// Recognises the workbook, then previews the recognised sheet below its header row (the first sheet and
// row 1 when nothing was recognised). A workbook without any sheet throws `unknown_import_type`; other
// failures as above.
KirPreview preview_excel(const std::filesystem::path& path, std::optional<KirKind> requested = std::nullopt);

struct KirExtraction {
  std::vector<KirRow> rows;  // the non-empty data rows below the header row, in sheet order
  KirRecognition recognition;
};

// Recognises the workbook for `kind`, validates the recognition (validate_recognition) and reads the
// recognised sheet's data rows.
KirExtraction extract_rows(const std::filesystem::path& path, KirKind kind);

// What one reading gives an import: the preview, the data rows (as extract_rows reads them) and the
// recognition.
struct KirExportContents {
  KirPreview preview;
  std::vector<KirRow> rows;
  KirRecognition recognition;
};

using KirRowSink = std::function<void(KirRow&&)>;

// One reading of a KIR export: the workbook is opened and recognised once, and the sheet the preview
// shows is then read once, from the rows the recognition already took on to its end. The shared strings
// and the sheet are inflated and parsed once, where recognize_export, preview_excel and extract_rows one
// after the other read them three times over.
//
// The file stays open from construction until the pass (preview or contents) or destruction. One thread
// uses a reading at a time.
class KirExportReading {
 public:
  // Opens and recognises the workbook as recognize_export does, with its refusals.
  explicit KirExportReading(const std::filesystem::path& path,
                            std::optional<KirKind> requested = std::nullopt);
  ~KirExportReading();
  KirExportReading(KirExportReading&&) noexcept;
  KirExportReading& operator=(KirExportReading&&) noexcept;

  // Both only before the pass.
  const std::filesystem::path& path() const;
  const KirRecognition& recognition() const;

  // The pass, at most one per reading. preview(): preview_excel's result with its refusals.
  // contents(kind): the preview, and the data rows when validate_recognition(kind) accepts the
  // recognition; refuses as preview_excel, then validate_recognition and then extract_rows would, in that
  // order: a sheet damaged anywhere is said before a recognition the kind refuses, which is said before
  // rows that would build too many cells.
  KirPreview preview() &&;
  KirExportContents contents(KirKind kind) &&;
  // The same pass, handing each data row to `each_row` as it is read instead of keeping it (the result's
  // rows stay empty), so a caller that turns rows into something else never holds the whole sheet. The
  // refusals are the same, but rows may have been handed out before one: a caller keeps nothing of a
  // pass that throws.
  KirExportContents contents(KirKind kind, const KirRowSink& each_row) &&;

  // The open workbook and the sheets its pass may read; defined with the reader.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace dorvas
