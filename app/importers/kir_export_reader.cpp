#include "app/importers/kir_export_reader.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <regex>
#include <unordered_map>
#include <utility>

#include "app/core/logging.h"
#include "app/core/normalize.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/importers/import_validation_error.h"
#include "app/importers/upload_storage.h"
#include "app/importers/workbook_access.h"
#include "app/importers/workbook_limits.h"

namespace dorvas {
namespace {

// The header row is looked for in the first rows of a sheet only.
constexpr std::uint32_t kHeaderSearchRows = 20;

// ---- Text helpers ---------------------------------------------------------------------------------

// Code points of UTF-8 text; a byte that is not valid UTF-8 is passed on as U+FFFD.
std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    p += n;
    left -= n;
  }
  return out;
}

bool is_empty_cell(const Value& v) {
  if (is_null(v)) return true;
  const auto* text = std::get_if<std::string>(&v);
  return text != nullptr && text->empty();
}

bool is_empty_row(std::span<const xlsx::Cell> cells) {
  return std::all_of(cells.begin(), cells.end(),
                     [](const xlsx::Cell& cell) { return is_empty_cell(cell.value); });
}

// ---- Header tables ---------------------------------------------------------------------------------

struct HeaderForm {
  std::string form;
  const KirColumn* column;
};

// The comparison forms of a kind's headers, computed once.
const std::vector<HeaderForm>& header_forms(KirKind kind) {
  static const auto make = [](KirKind k) {
    std::vector<HeaderForm> forms;
    for (const KirColumn& c : column_map(k)) forms.push_back({normalize_header(c.header), &c});
    return forms;
  };
  static const std::vector<HeaderForm> student = make(KirKind::student);
  static const std::vector<HeaderForm> employee = make(KirKind::employee);
  return kind == KirKind::student ? student : employee;
}

struct MappedHeaders {
  HeaderMap map;
  std::map<std::string, std::size_t, std::less<>> column_of;  // field -> 0-based column
};

// Enters the header cell in `column` when its text is one of the kind's headers.
void map_header_cell(MappedHeaders& out, std::size_t column, const Value& cell, KirKind kind) {
  if (is_empty_cell(cell)) return;
  const std::string form = normalize_header(cell);
  for (const HeaderForm& h : header_forms(kind)) {
    if (h.form == form) {
      out.map[std::string(h.column->field)] = value_text(cell);
      out.column_of[std::string(h.column->field)] = column;
      return;
    }
  }
}

MappedHeaders map_header_cells(std::span<const xlsx::Cell> cells, KirKind kind) {
  MappedHeaders out;
  for (const xlsx::Cell& cell : cells) map_header_cell(out, cell.column, cell.value, kind);
  return out;
}

int count_required(const HeaderMap& map, KirKind kind) {
  int n = 0;
  for (const std::string_view field : required_fields(kind)) n += map.contains(field) ? 1 : 0;
  return n;
}

bool has_discriminator(const HeaderMap& map, KirKind kind) {
  const auto fields = type_discriminator_fields(kind);
  return std::any_of(fields.begin(), fields.end(), [&](std::string_view f) { return map.contains(f); });
}

// ---- Workbook access -------------------------------------------------------------------------------

// A failed read of the workbook, sorted as every reader of this folder sorts it, logged as this reader's.
template <class F>
auto guarded_read(const std::filesystem::path& path, F&& read) {
  return read_workbook_guarded(path, std::forward<F>(read), "kir_export_reader");
}

std::size_t sheet_index(const xlsx::Workbook& workbook, const std::string& name) {
  const auto& names = workbook.sheet_names();
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? 0 : static_cast<std::size_t>(it - names.begin());
}

// ---- Recognition -----------------------------------------------------------------------------------

struct Candidate {
  std::size_t sheet = 0;
  KirKind kind = KirKind::student;
  std::uint32_t header_row = 0;
  MappedHeaders headers;
  int required_matched = 0;
  int columns_matched = 0;
  int sheet_bonus = 0;
  int hint_bonus = 0;
};

// The best header row of the first rows of a sheet for one kind: the greatest (required fields,
// columns) pair, the earliest of equals; a row with fewer than two filled cells never counts.
std::optional<Candidate> search_header_row(std::span<const xlsx::Row* const> rows, KirKind kind) {
  std::optional<Candidate> best;
  std::pair<int, int> best_score{0, 0};
  for (const xlsx::Row* first : rows) {
    const xlsx::Row& row = *first;
    const auto filled = std::count_if(row.cells.begin(), row.cells.end(),
                                      [](const xlsx::Cell& cell) { return !is_empty_cell(cell.value); });
    if (filled < 2) continue;
    MappedHeaders headers = map_header_cells(row.cells, kind);
    const std::pair<int, int> score{count_required(headers.map, kind), static_cast<int>(headers.map.size())};
    if (score > best_score) {
      best_score = score;
      best = Candidate{};
      best->kind = kind;
      best->header_row = row.number;
      best->headers = std::move(headers);
      best->required_matched = score.first;
      best->columns_matched = score.second;
    }
  }
  return best;
}

bool identifiable(const Candidate& c) {
  const int required = static_cast<int>(required_fields(c.kind).size());
  const int needed = std::max(5, (6 * required + 9) / 10);  // ceil(0.6 x required)
  return c.required_matched >= needed && has_discriminator(c.headers.map, c.kind);
}

// Whether `a` ranks strictly above `b`: required fraction, columns, sheet name, file-name hint.
bool ranks_above(const Candidate& a, const Candidate& b) {
  const long fa = static_cast<long>(a.required_matched) * static_cast<long>(required_fields(b.kind).size());
  const long fb = static_cast<long>(b.required_matched) * static_cast<long>(required_fields(a.kind).size());
  if (fa != fb) return fa > fb;
  if (a.columns_matched != b.columns_matched) return a.columns_matched > b.columns_matched;
  if (a.sheet_bonus != b.sheet_bonus) return a.sheet_bonus > b.sheet_bonus;
  return a.hint_bonus > b.hint_bonus;
}

std::optional<std::string> identifier_of(const Value& v, std::size_t width) {
  auto id = normalize_identifier(v, width);
  if (id && id->size() != width) return std::nullopt;
  return id;
}

// ---- Rows ------------------------------------------------------------------------------------------

// Turns sheet rows into keyed rows under one header row. A row is built from the header's filled columns
// and the row's own cells, so one that claims 16384 columns with a few cells costs a few entries.
class RowBuilder {
 public:
  RowBuilder() = default;
  explicit RowBuilder(const xlsx::Row& header_row) : headers_(header_row.width()) {
    for (const xlsx::Cell& cell : header_row.cells) headers_[cell.column] = value_text(cell.value);
    auto keys = std::make_shared<KirRow::KeyTable>();
    keys->reserve(headers_.size());
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      keys->push_back(headers_[i].empty() ? "Oszlop " + std::to_string(i + 1) : headers_[i]);
      if (!headers_[i].empty()) headed_.push_back(static_cast<std::uint32_t>(i));
    }
    // Each column points at the first column with its key: a later column with the same key writes
    // into that one's place.
    std::unordered_map<std::string_view, std::uint32_t> first_column;
    for (std::size_t i = 0; i < keys->size(); ++i) {
      key_of_column_.push_back(
          first_column.try_emplace((*keys)[i], static_cast<std::uint32_t>(i)).first->second);
    }
    keys_ = std::move(keys);
  }

  const std::vector<std::string>& header_texts() const { return headers_; }

  // Whether the row holds a filled cell under the header row's width.
  bool is_data(std::span<const xlsx::Cell> cells) const {
    return std::any_of(cells.begin(), cells.end(), [&](const xlsx::Cell& cell) {
      return cell.column < headers_.size() && !is_empty_cell(cell.value);
    });
  }

  // Every column up to the shorter of the header row and the row that has a header or a filled cell, in
  // column order.
  KirRow build(xlsx::Row& row) const {
    const std::size_t width = std::min(row.width(), headers_.size());
    std::vector<std::pair<std::uint32_t, Value>> entries;
    entries.reserve(std::min(width, headed_.size() + row.cells.size()));
    auto header = headed_.begin();
    auto cell = row.cells.begin();
    for (;;) {
      const std::uint32_t next_header = header != headed_.end() ? *header : kNone;
      const std::uint32_t next_cell = cell != row.cells.end() ? cell->column : kNone;
      const std::uint32_t column = std::min(next_header, next_cell);
      if (column >= width) break;
      Value* value = column == next_cell ? &(cell++)->value : nullptr;
      if (column == next_header) {
        ++header;
      } else if (is_empty_cell(*value)) {
        continue;  // a column without a header counts only with a filled cell
      }
      put(entries, column, value != nullptr ? std::move(*value) : Value{});
    }
    return KirRow(keys_, std::move(entries));
  }

 private:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  void put(std::vector<std::pair<std::uint32_t, Value>>& entries, std::uint32_t column, Value&& value) const {
    const std::uint32_t key = key_of_column_[column];
    if (key != column) {
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
      if (it != entries.end()) {
        it->second = std::move(value);
        return;
      }
    }
    entries.emplace_back(key, std::move(value));
  }

  std::vector<std::string> headers_;
  std::vector<std::uint32_t> headed_;  // the columns with a header text, in column order
  std::shared_ptr<const KirRow::KeyTable> keys_;
  std::vector<std::uint32_t> key_of_column_;
};

}  // namespace

// ---- One reading -----------------------------------------------------------------------------------

// The open workbook of one reading, its recognition, and the sheets a later pass may read: the first one
// and the recognised one, each where the recognition left it.
struct KirExportReading::State {
  class Stream;

  explicit State(std::filesystem::path file);
  ~State();

  // Recognises the workbook into `recognition`. With keep_rows the rows it reads stay for pass().
  void recognize(std::optional<KirKind> requested, bool keep_rows);
  // The one pass over the preview's sheet (see KirExportReading::contents).
  KirExportContents pass(std::optional<KirKind> kind, const KirRowSink* each_row);

  std::filesystem::path path;
  xlsx::Workbook workbook;
  KirRecognition recognition;
  std::map<std::size_t, std::unique_ptr<Stream>> streams;  // by sheet index
};

// One sheet's rows for one pass: the rows read ahead for the recognition, kept in order, then the rest
// from the reader. Reading ahead consumes nothing, so the pass that follows meets every row once, from the
// top, as a reader opened anew would.
class KirExportReading::State::Stream {
 public:
  explicit Stream(xlsx::SheetReader reader) : reader_(std::move(reader)) {}

  // Row `i` (0-based, in sheet order) read ahead as far as needed; nullptr past the last row. Only before
  // the first next().
  const xlsx::Row* ahead(std::size_t i) {
    while (ahead_.size() <= i && !ended_) {
      xlsx::Row* row = reader_.next();
      if (row == nullptr) {
        ended_ = true;
        break;
      }
      ahead_.push_back(std::move(*row));
    }
    return i < ahead_.size() ? &ahead_[i] : nullptr;
  }

  // The next row of the pass, the rows read ahead first; the caller may move its cells out.
  xlsx::Row* next() {
    if (!ahead_.empty()) {
      current_ = std::move(ahead_.front());
      ahead_.pop_front();
      return &current_;
    }
    return ended_ ? nullptr : reader_.next();
  }

 private:
  xlsx::SheetReader reader_;
  std::deque<xlsx::Row> ahead_;  // a deque: the recognition holds pointers to rows while more are added
  xlsx::Row current_;
  bool ended_ = false;
};

KirExportReading::State::State(std::filesystem::path file) : path(std::move(file)), workbook(path) {}

KirExportReading::State::~State() = default;

namespace {

void detect_identifiers(KirExportReading::State::Stream& stream, const Candidate& winner, bool keep_rows,
                        KirRecognition& recognition) {
  const auto column = [&](std::string_view field) -> std::optional<std::size_t> {
    const auto it = winner.headers.column_of.find(field);
    if (it == winner.headers.column_of.end()) return std::nullopt;
    return it->second;
  };
  const auto om_column = column("om_id");
  const auto site_column =
      column(winner.kind == KirKind::student ? "administrative_site_id" : "main_site_id");
  if (!om_column && !site_column) return;

  // Rows are read ahead only for a pass that follows; the recognition alone lets them go.
  std::size_t index = 0;
  const auto next_row = [&]() -> const xlsx::Row* {
    return keep_rows ? stream.ahead(index++) : stream.next();
  };
  while (const xlsx::Row* row = next_row()) {
    if (row->number <= winner.header_row || is_empty_row(row->cells)) continue;
    if (om_column && !recognition.detected_om_identifier)
      recognition.detected_om_identifier = identifier_of(row->at(*om_column), 6);
    if (site_column && !recognition.detected_site_identifier) {
      recognition.detected_site_identifier = identifier_of(row->at(*site_column), 3);
    }
    if ((!om_column || recognition.detected_om_identifier) &&
        (!site_column || recognition.detected_site_identifier))
      break;
  }
}

}  // namespace

void KirExportReading::State::recognize(std::optional<KirKind> requested, bool keep_rows) {
  const KirFilenameInfo name_info = parse_kir_filename(path.filename().string());
  KirRecognition& out = recognition;
  out.filename_hint = name_info.import_type;

  std::optional<Candidate> winner;
  const auto& names = workbook.sheet_names();
  for (std::size_t sheet = 0; sheet < names.size(); ++sheet) {
    auto stream = std::make_unique<Stream>(workbook.open_sheet(sheet));
    std::vector<const xlsx::Row*> first_rows;
    // Rows come in ascending order in any sane file; the count cap also bounds one that repeats numbers.
    for (std::size_t i = 0; const xlsx::Row* row = stream->ahead(i); ++i) {
      if (row->number > kHeaderSearchRows || first_rows.size() == kHeaderSearchRows) break;
      first_rows.push_back(row);
    }
    const std::string sheet_form = normalize_header(names[sheet]);
    const int sheet_bonus = sheet_form == "oldal1" || sheet_form == "aktuális teljes export" ? 1 : 0;
    bool won = false;
    for (const KirKind kind : KIR_KINDS) {
      std::optional<Candidate> candidate = search_header_row(first_rows, kind);
      if (!candidate || !identifiable(*candidate)) continue;
      candidate->sheet = sheet;
      candidate->sheet_bonus = sheet_bonus;
      candidate->hint_bonus = name_info.import_type == kind ? 1 : 0;
      if (!winner || ranks_above(*candidate, *winner)) {
        if (winner && winner->sheet != 0 && winner->sheet != sheet) streams.erase(winner->sheet);
        winner = std::move(candidate);
        won = true;
      }
    }
    // The pass reads the winning sheet, or the first one when none wins: only these stay open.
    if (won || sheet == 0) streams.emplace(sheet, std::move(stream));
  }

  if (winner) {
    out.recognized_type = winner->kind;
    out.recognized_label = std::string(kind_label(winner->kind));
    out.matched_columns = winner->columns_matched;
    for (const std::string_view field : required_fields(winner->kind)) {
      auto& list =
          winner->headers.map.contains(field) ? out.matched_required_headers : out.missing_required_headers;
      list.emplace_back(field_label(winner->kind, field));
    }
    out.sheet_name = names[winner->sheet];
    out.header_row = static_cast<int>(winner->header_row);
    out.header_map = winner->headers.map;
    detect_identifiers(*streams.at(winner->sheet), *winner, keep_rows, out);
    out.status = std::string((requested && requested != winner->kind) || !out.missing_required_headers.empty()
                                 ? STATUS_WARNING
                                 : STATUS_IMPORTABLE);
  }
  // The identifiers are only shown, so the file name may fill what the cells do not give.
  if (!out.detected_om_identifier) out.detected_om_identifier = name_info.om_identifier;
  if (!out.detected_site_identifier) out.detected_site_identifier = name_info.site_identifier;
}

KirExportContents KirExportReading::State::pass(std::optional<KirKind> kind, const KirRowSink* each_row) {
  const auto& names = workbook.sheet_names();
  if (names.empty()) {
    throw ImportValidationError(std::string(UNKNOWN_IMPORT_TYPE_MESSAGE),
                                std::string(UNKNOWN_IMPORT_TYPE_CODE));
  }
  KirExportContents out;
  KirPreview& preview = out.preview;
  preview.sheet_name = recognition.sheet_name.value_or(names.front());
  preview.header_row = recognition.header_row.value_or(1);
  const auto header_row = static_cast<std::uint32_t>(preview.header_row);

  // The sheet the preview names: the recognised one (the first of its name) or the first one, whose
  // stream the recognition kept; any other is opened here.
  const std::size_t index = sheet_index(workbook, preview.sheet_name);
  auto kept = streams.find(index);
  if (kept == streams.end())
    kept = streams.emplace(index, std::make_unique<Stream>(workbook.open_sheet(index))).first;
  Stream& stream = *kept->second;

  // The data rows are built only for a recognition the kind's validation accepts; a file it refuses is
  // still read to its end, so a damaged sheet is refused as such first, as reading the preview first
  // would.
  bool building = kind && recognition.recognized_type == kind && recognition.missing_required_headers.empty();
  std::exception_ptr too_many_cells;
  BuiltCells built(preview.sheet_name);
  std::optional<RowBuilder> builder;
  while (xlsx::Row* row = stream.next()) {
    if (row->number < header_row) continue;
    if (row->number == header_row) {
      builder.emplace(*row);
      continue;
    }
    if (!builder) builder.emplace();  // no header row in the sheet: nothing below it is a data row
    if (!builder->is_data(row->cells)) continue;
    ++preview.number_of_rows;
    const bool previewed = preview.first_rows.size() < kPreviewRows;
    if (!building && !previewed) continue;
    KirRow built_row = builder->build(*row);
    if (previewed) preview.first_rows.push_back(built_row);
    if (!building) continue;
    try {
      built.add(built_row.size());
    } catch (const ImportValidationError&) {
      // Refused once the sheet has been read whole: a damaged part further down is said first.
      too_many_cells = std::current_exception();
      building = false;
      std::vector<KirRow>().swap(out.rows);
      continue;
    }
    if (each_row != nullptr) {
      (*each_row)(std::move(built_row));
    } else {
      out.rows.push_back(std::move(built_row));
    }
  }
  if (builder) {
    for (const std::string& text : builder->header_texts()) {
      if (!text.empty()) preview.columns.push_back(text);
    }
  }

  preview.filename = path.filename().string();
  preview.stored_path = path.string();
  preview.recognized_export_type = recognition.recognized_label;
  preview.recognized_type = recognition.recognized_type;
  preview.number_of_sheets = static_cast<int>(names.size());
  preview.sheet_names = names;
  preview.number_of_columns = static_cast<int>(preview.columns.size());
  preview.import_status = recognition.status;
  preview.matched_columns = recognition.matched_columns;
  preview.matched_required_headers = recognition.matched_required_headers;
  preview.missing_required_headers = recognition.missing_required_headers;
  preview.filename_hint = recognition.filename_hint;
  preview.detected_om_identifier = recognition.detected_om_identifier;
  preview.detected_site_identifier = recognition.detected_site_identifier;

  if (kind) {
    validate_recognition(recognition, *kind);
    if (too_many_cells) std::rethrow_exception(too_many_cells);
  }
  streams.clear();
  return out;
}

// ---- Public functions ------------------------------------------------------------------------------

KirFilenameInfo parse_kir_filename(std::string_view filename) {
  static const std::regex kKirFilenameRe(
      R"((ktan|kped)_(\d{6})_(\d{3})_(\d{8})_(\d{6})_(tanulo|alkalmazott)_aktualis_teljes\.xlsx$)");
  const std::string name = lower_case(std::filesystem::path(std::string(filename)).filename().string());
  KirFilenameInfo info;
  std::smatch m;
  if (std::regex_search(name, m, kKirFilenameRe)) {
    info.import_type = m[1] == "ktan" ? KirKind::student : KirKind::employee;
    info.om_identifier = m[2];
    info.site_identifier = m[3];
    info.export_date = m[4];
    info.export_time = m[5];
    return info;
  }
  const auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
  const bool student = has("ktan") || has("tanulo") || has("tanuló");
  const bool employee = has("kped") || has("alkalmazott") || has("pedagog") || has("pedagóg");
  if (student != employee) info.import_type = student ? KirKind::student : KirKind::employee;
  return info;
}

std::string normalize_header(const Value& value) { return normalize_header(value_text(value)); }

std::string normalize_header(std::string_view text) {
  std::vector<utf8proc_int32_t> cps = code_points(nfkc(text));
  std::size_t begin = 0;
  if (!cps.empty() && cps.front() == 0xFEFF) begin = 1;
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = begin; i < cps.size(); ++i) {
    if (is_space_or_separator(static_cast<char32_t>(cps[i]))) {  // no-break spaces included
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cps[i])));
  }
  return out;
}

HeaderMap map_headers(std::span<const Value> header_cells, KirKind kind) {
  MappedHeaders out;
  for (std::size_t i = 0; i < header_cells.size(); ++i) map_header_cell(out, i, header_cells[i], kind);
  return out.map;
}

KirRow::KirRow(std::vector<std::pair<std::string, Value>> cells) {
  auto keys = std::make_shared<KeyTable>();
  keys->reserve(cells.size());  // no reallocation: the index below points into the table's strings
  std::unordered_map<std::string_view, std::uint32_t> index_of;
  for (auto& [key, value] : cells) {
    const auto found = index_of.find(key);
    if (found != index_of.end()) {  // a repeated key keeps its first place and takes the later value
      cells_[found->second].second = std::move(value);
      continue;
    }
    const auto index = static_cast<std::uint32_t>(keys->size());
    keys->push_back(std::move(key));
    index_of.emplace(keys->back(), index);
    cells_.emplace_back(index, std::move(value));
  }
  keys_ = std::move(keys);
}

const Value* KirRow::find(std::string_view key) const {
  for (const auto& [index, value] : cells_) {
    if ((*keys_)[index] == key) return &value;
  }
  return nullptr;
}

KirRecognition recognize_export(const std::filesystem::path& path, std::optional<KirKind> requested) {
  validate_xlsx_extension(path.filename().string());
  return guarded_read(path, [&] {
    KirExportReading::State state(path);
    state.recognize(requested, false);
    return std::move(state.recognition);
  });
}

KirExportReading::KirExportReading(const std::filesystem::path& path, std::optional<KirKind> requested) {
  validate_xlsx_extension(path.filename().string());
  state_ = guarded_read(path, [&] {
    auto state = std::make_unique<State>(path);
    state->recognize(requested, true);
    return state;
  });
}

KirExportReading::~KirExportReading() = default;
KirExportReading::KirExportReading(KirExportReading&&) noexcept = default;
KirExportReading& KirExportReading::operator=(KirExportReading&&) noexcept = default;

const std::filesystem::path& KirExportReading::path() const { return state_->path; }

const KirRecognition& KirExportReading::recognition() const { return state_->recognition; }

KirPreview KirExportReading::preview() && {
  const auto state = std::move(state_);
  return guarded_read(state->path, [&] { return state->pass(std::nullopt, nullptr).preview; });
}

KirExportContents KirExportReading::contents(KirKind kind) && {
  const auto state = std::move(state_);
  KirExportContents out = guarded_read(state->path, [&] { return state->pass(kind, nullptr); });
  out.recognition = std::move(state->recognition);
  return out;
}

KirExportContents KirExportReading::contents(KirKind kind, const KirRowSink& each_row) && {
  const auto state = std::move(state_);
  KirExportContents out = guarded_read(state->path, [&] { return state->pass(kind, &each_row); });
  out.recognition = std::move(state->recognition);
  return out;
}

void validate_recognition(const KirRecognition& recognition, KirKind requested) {
  if (!recognition.recognized_type) {
    throw ImportValidationError(std::string(UNKNOWN_IMPORT_TYPE_MESSAGE),
                                std::string(UNKNOWN_IMPORT_TYPE_CODE));
  }
  if (*recognition.recognized_type != requested) {
    throw ImportValidationError(std::string(wrong_type_message(requested)),
                                std::string(WRONG_IMPORT_TYPE_CODE));
  }
  if (!recognition.missing_required_headers.empty()) {
    throw ImportValidationError(std::string(MISSING_COLUMNS_MESSAGE), std::string(MISSING_COLUMNS_CODE),
                                {{"missing_columns", recognition.missing_required_headers}});
  }
}

KirPreview preview_excel(const std::filesystem::path& path, std::optional<KirKind> requested) {
  return KirExportReading(path, requested).preview();
}

KirExtraction extract_rows(const std::filesystem::path& path, KirKind kind) {
  KirExtraction out;
  out.recognition = recognize_export(path, kind);
  validate_recognition(out.recognition, kind);
  out.rows = guarded_read(path, [&] {
    xlsx::Workbook workbook(path);
    const auto header_row = static_cast<std::uint32_t>(*out.recognition.header_row);
    xlsx::SheetReader reader = workbook.open_sheet(sheet_index(workbook, *out.recognition.sheet_name));
    std::vector<KirRow> rows;
    std::optional<RowBuilder> builder;
    BuiltCells built(*out.recognition.sheet_name);
    while (xlsx::Row* row = reader.next()) {
      if (row->number < header_row) continue;
      if (row->number == header_row) {
        builder.emplace(*row);
        continue;
      }
      if (!builder || !builder->is_data(row->cells)) continue;
      rows.push_back(builder->build(*row));
      built.add(rows.back().size());
    }
    return rows;
  });
  return out;
}

}  // namespace dorvas
