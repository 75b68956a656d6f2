/*
 * Finds a workbook's sheets through the package relationships and hands out their rows one call at
 * a time. The constructor resolves sheet names to part names; open_sheet loads the shared strings
 * and date formats once and builds a reader over the sheet part. A reader takes rows from the
 * direct scan until that ends or gives up, and in the latter case restarts the part under expat,
 * which is suspended after each row. The archive, the budget and the cell tables live in one
 * State, which the Workbook and its readers own together.
 */
#include "app/core/xlsx/workbook_reader.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/core/unicode_text.h"
#include "app/core/xlsx/archive.h"
#include "app/core/xlsx/part_xml.h"
#include "app/core/xlsx/shared_strings.h"
#include "app/core/xlsx/sheet_cells.h"
#include "app/core/xlsx/sheet_scan.h"
#include "app/core/xlsx/styles.h"

// The package parts (relationships, the workbook part, a sheet's layout) are read here; the shared
// strings, the styles and the cells each in a file of their own, over the archive (archive.h) and the
// expat parse they share (part_xml.h).

namespace dorvas::xlsx {
namespace detail {
namespace {

// Holds copies, because expat's attribute strings are valid only during the callback.
struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

struct RelsHandler : HandlerBase {
  std::uint64_t max_relationships = 0;
  std::vector<Relationship> rels;
  void start(std::string_view name, const XML_Char** atts) {
    if (name != "Relationship") return;
    if (rels.size() >= max_relationships) {
      detail::fail_read_limit(WorkbookLimit::structure, max_relationships,
                              "more relationships than the limit");
    }
    const char* mode = find_attr(atts, "TargetMode");
    // An external target lies outside the archive, so it is dropped; a sheet that refers to one
    // then fails in the constructor as having no relationship.
    if (mode != nullptr && std::strcmp(mode, "External") == 0) return;
    const char* id = find_attr(atts, "Id");
    const char* type = find_attr(atts, "Type");
    const char* target = find_attr(atts, "Target");
    if (id == nullptr || target == nullptr) return abort("relationship without Id or Target");
    // A missing Type becomes empty text: it matches none of the type suffixes looked for, yet a
    // sheet can still find the entry by its id.
    rels.push_back({id, type != nullptr ? type : "", target});
  }
  void end(std::string_view) {}
  void text(std::string_view) {}
};

struct WorkbookHandler : HandlerBase {
  struct Sheet {
    std::string name;
    std::string rel_id;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  bool in_sheets = false;
  std::uint64_t max_sheets = 0;
  std::uint32_t max_name_chars = 0;

  void start(std::string_view name, const XML_Char** atts) {
    if (name == "workbookPr") {
      // Counts only when it stands before the sheet list, because the parse finishes where that
      // list closes; the schema puts it there.
      date1904 = is_true_attr(find_attr(atts, "date1904"));
    } else if (name == "sheets") {
      in_sheets = true;
    } else if (in_sheets && name == "sheet") {
      const char* sheet_name = find_attr(atts, "name");
      // The relationship id is a namespaced attribute whose prefix the file chooses, commonly "r",
      // so it is not looked up under one fixed full name.
      const char* rel_id = find_prefixed_attr(atts, "id");
      if (sheet_name == nullptr || rel_id == nullptr) return abort("sheet without name or relationship id");
      if (sheets.size() >= max_sheets)
        detail::fail_read_limit(WorkbookLimit::structure, max_sheets, "more sheets than the limit");
      if (utf8_longer_than(sheet_name, max_name_chars)) {
        detail::fail_read_limit(WorkbookLimit::structure, max_name_chars,
                                "a sheet name longer than the limit");
      }
      sheets.push_back({sheet_name, rel_id});
    }
  }
  void end(std::string_view name) {
    if (name == "sheets") finish();  // nothing after the sheet list matters here
  }
  void text(std::string_view) {}
};

// The presentation elements of a sheet part; everything else, cells included, is passed over.
struct LayoutHandler : HandlerBase {
  SheetLayout layout;

  void start(std::string_view name, const XML_Char** atts) {
    if (name == "pane") {
      const char* state = find_attr(atts, "state");
      const char* top_left = find_attr(atts, "topLeftCell");
      // Comparing six characters accepts both "frozen" and "frozenSplit"; a pane that is merely
      // split leaves the layout without a frozen cell.
      if (state == nullptr || std::strncmp(state, "frozen", 6) != 0 || top_left == nullptr) return;
      const auto ref = parse_cell_ref(top_left);
      if (!ref) return abort(std::string("pane with a malformed top-left cell ") + top_left);
      layout.frozen_top_left = *ref;
    } else if (name == "autoFilter") {
      const char* ref = find_attr(atts, "ref");
      if (ref != nullptr) layout.auto_filter = ref;
    } else if (name == "col") {
      const auto first = parse_uint(attr_or_empty(atts, "min"));
      const auto last = parse_uint(attr_or_empty(atts, "max"));
      const char* width = find_attr(atts, "width");
      // Columns are 1-based and the range includes both ends: 2..4 covers B to D, while 0..3 and
      // 5..3 are refused.
      if (!first || !last || *first == 0 || *last < *first || *last > kMaxColumns)
        return abort("column range outside the sheet");
      ColumnWidth column{*first, *last, 0};
      if (width != nullptr) {
        const auto number = parse_number_text(width);
        if (!number) return abort(std::string("malformed column width ") + width);
        // The number arrives as an integer or a double depending on how it was written, so "12"
        // and "12.5" take different branches and both end as a double.
        column.width = std::holds_alternative<double>(*number)
                           ? std::get<double>(*number)
                           : static_cast<double>(std::get<std::int64_t>(*number));
      }
      layout.columns.push_back(column);
    }
  }
  // The parse is not cut short at the cells, since the auto-filter stands after them in a sheet
  // part.
  void end(std::string_view) {}
  void text(std::string_view) {}

  static std::string_view attr_or_empty(const XML_Char** atts, std::string_view name) {
    const char* value = find_attr(atts, name);
    return value != nullptr ? std::string_view(value) : std::string_view();
  }
};

}  // namespace
}  // namespace detail

// ---- Workbook -------------------------------------------------------------------------------------

struct Workbook::State {
  detail::ZipPtr zip;
  detail::Budget budget;
  XmlReading reading = XmlReading::direct_where_plain;
  std::vector<std::string> sheet_names;
  // Parallel to sheet_names: entry i is the part of sheet i, so both must grow together.
  std::vector<std::string> sheet_parts;
  bool date1904 = false;
  std::string shared_strings_part;  // empty when the workbook has none
  std::string styles_part;

  bool cell_tables_loaded = false;
  detail::SharedStrings shared;
  std::vector<DateFormat> date_formats;

  detail::PartStream open_part(const std::string& part) {
    const auto index = detail::locate_part(zip.get(), part);
    if (!index) detail::fail_read("missing part " + part);
    return detail::PartStream(zip.get(), *index, part, budget);
  }

  template <class H>
  void parse(const std::string& part, H& handler) {
    detail::PartStream stream = open_part(part);
    detail::parse_part(stream, handler, budget.limits.max_markup_bytes);
  }

  std::vector<detail::Relationship> relationships(const std::string& part) {
    detail::RelsHandler handler;
    handler.max_relationships = budget.limits.max_relationships;
    parse(part, handler);
    // The handler is local, so its list is moved out rather than copied.
    return std::move(handler.rels);
  }

  void load_cell_tables() {
    if (cell_tables_loaded) return;
    // An empty name means that the workbook declares no such part, which is no error: the table
    // stays empty. A declared part that is absent from the archive fails in open_part.
    if (!shared_strings_part.empty()) {
      detail::PartStream stream = open_part(shared_strings_part);
      detail::read_shared_strings(stream, shared, budget.limits, reading == XmlReading::expat_only);
    }
    if (!styles_part.empty()) {
      detail::PartStream stream = open_part(styles_part);
      date_formats = detail::read_cell_date_formats(stream, budget.limits);
    }
    // Set last, once both tables are complete. From then on they must not be rebuilt, because open
    // readers hold pointers to them.
    cell_tables_loaded = true;
  }
};

Workbook::Workbook(const std::filesystem::path& path, ReadLimits limits, XmlReading reading)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.budget.limits = limits;
  s.reading = reading;
  // Checked before zip_open, so that an archive over the limit is refused before libzip reads its
  // directory.
  if (detail::declared_entries(path) > limits.max_archive_entries) {
    detail::fail_read_limit(WorkbookLimit::structure, limits.max_archive_entries,
                            "the archive holds more entries than the limit");
  }
  int code = 0;
  s.zip.reset(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!s.zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // zip_open reports only a code. The text belongs to the error object, so it is copied before
    // zip_error_fini releases it.
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    detail::fail_read("cannot open " + path.string() + " as a zip archive: " + text);
  }

  // The package relationships name the workbook part; "xl/workbook.xml" is where every writer puts it.
  std::string workbook_part = "xl/workbook.xml";
  if (detail::locate_part(s.zip.get(), "_rels/.rels")) {
    for (const auto& rel : s.relationships("_rels/.rels")) {
      // Matched by its ending, because the transitional and strict forms of the standard begin
      // their type URIs differently. The first match wins.
      if (rel.type.ends_with("/officeDocument")) {
        workbook_part = detail::resolve_target("", rel.target);
        break;
      }
    }
  }
  if (!detail::locate_part(s.zip.get(), workbook_part))
    detail::fail_read("the archive holds no workbook part");

  detail::WorkbookHandler workbook;
  workbook.max_sheets = limits.max_sheets;
  workbook.max_name_chars = limits.max_sheet_name_chars;
  s.parse(workbook_part, workbook);
  s.date1904 = workbook.date1904;

  const std::vector<detail::Relationship> rels = s.relationships(detail::rels_part_of(workbook_part));
  // Keys and pointers refer into rels, which must therefore stay alive and unchanged while this
  // map is in use.
  std::unordered_map<std::string_view, const detail::Relationship*>
      by_id;  // of one id given twice, the later
  for (const auto& rel : rels) {
    if (rel.type.ends_with("/sharedStrings"))
      s.shared_strings_part = detail::resolve_target(workbook_part, rel.target);
    if (rel.type.ends_with("/styles")) s.styles_part = detail::resolve_target(workbook_part, rel.target);
    by_id[rel.id] = &rel;
  }
  for (const auto& sheet : workbook.sheets) {
    const auto found = by_id.find(sheet.rel_id);
    if (found == by_id.end()) detail::fail_read("sheet " + sheet.name + " has no relationship");
    s.sheet_names.push_back(sheet.name);
    // Only the name is settled here. A part absent from the archive goes unnoticed until
    // open_sheet or sheet_layout asks for it.
    s.sheet_parts.push_back(detail::resolve_target(workbook_part, found->second->target));
  }
}

Workbook::~Workbook() = default;
// A move passes on the pointer alone, so State keeps its address and open readers stay valid. The
// moved-from object has no state and may only be assigned to or destroyed.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

const std::vector<std::string>& Workbook::sheet_names() const { return state_->sheet_names; }
bool Workbook::uses_1904_dates() const { return state_->date1904; }

// ---- SheetReader ----------------------------------------------------------------------------------

struct SheetReader::Impl {
  // Declared first and so destroyed last, after the stream and the parser that work on its
  // archive.
  std::shared_ptr<const void> workbook;  // keeps the archive and the cell tables alive
  zip_t* zip = nullptr;
  zip_uint64_t entry = 0;
  detail::Budget* budget = nullptr;
  std::string part;
  std::optional<detail::PartStream> stream;
  detail::SheetHandler handler;
  std::optional<detail::SheetScan> scan;  // while the part is read straight from its bytes
  // Lets hand_to_expat tell the new handler how many rows the caller already has.
  std::uint64_t rows_given = 0;           // by the scan
  detail::ParserPtr parser;
  std::optional<detail::MarkupWatch> watch;
  bool suspended = false;
  bool final_fed = false;
  bool done = false;

  // The part read anew from its start by expat, with the rows the scan gave left out.
  void hand_to_expat() {
    scan.reset();
    stream->forget();
    stream.reset();
    stream.emplace(zip, entry, part, *budget);
    // A fresh handler carries over the tables and settings but none of the half-read row the scan
    // may have left behind.
    detail::SheetHandler fresh;
    fresh.shared = handler.shared;
    fresh.date_formats = handler.date_formats;
    fresh.date1904 = handler.date1904;
    fresh.limits = handler.limits;
    fresh.sheet_name = handler.sheet_name;
    // If the scan gave 120 rows before it stopped, this is 120 and the caller's next row is the
    // 121st, with no repeat or gap.
    fresh.rows_handed_out = rows_given;
    handler = std::move(fresh);
    // Comes after the assignment, which would otherwise overwrite anything make_parser sets in the
    // handler.
    start_expat();
  }

  void start_expat() {
    parser = detail::make_parser(handler);
    watch.emplace(budget->limits.max_markup_bytes);
  }

  // Both ways of reading fill handler.row, so the caller gets the same object on each call and
  // cannot tell which one produced it.
  Row* next() {
    if (done) return nullptr;
    try {
      // The breaks below leave only the switch. The loop itself ends when hand_to_expat resets the
      // scan, and control then falls through to the expat loop within the same call.
      while (scan) {
        switch (scan->step(part)) {
          case detail::SheetScan::Step::row:
            ++rows_given;
            return &handler.row;
          case detail::SheetScan::Step::more:
            scan->refill(*stream);
            break;
          case detail::SheetScan::Step::end:
            close();
            return nullptr;
          case detail::SheetScan::Step::fallback:
            hand_to_expat();
            break;
        }
      }
      for (;;) {
        XML_Status status;
        // A suspended parser still has unread bytes of its last chunk, which must be used up
        // before a new one is read. A chunk in which 300 rows end is thus read once and serves 300
        // calls.
        if (suspended) {
          suspended = false;
          status = XML_ResumeParser(parser.get());
        } else {
          void* buffer = XML_GetBuffer(parser.get(), detail::kChunkBytes);
          if (buffer == nullptr) throw std::bad_alloc();
          const std::size_t n = stream->read(buffer, detail::kChunkBytes);
          // A read of zero bytes marks the end. The empty buffer is still passed on as the final
          // one, so that expat reports a document cut off in the middle.
          final_fed = n == 0;
          status = XML_ParseBuffer(parser.get(), static_cast<int>(n), final_fed);
          // The watch hears only of chunks parsed to their end without a suspension or an error.
          if (status == XML_STATUS_OK && !final_fed) watch->fed(handler, n, stream->name());
        }
        if (status == XML_STATUS_SUSPENDED) {
          suspended = true;
          // Cleared before the parse resumes, so that the flag can announce the next row; the row
          // itself stays untouched until then.
          handler.row_ready = false;
          return &handler.row;
        }
        if (status == XML_STATUS_ERROR) {
          // A handler that stops the parse on purpose also surfaces as an error status, so
          // finished tells a regular end from malformed XML.
          if (handler.finished) break;
          detail::fail_parse(parser.get(), handler, stream->name());
        }
        if (final_fed) break;
      }
    } catch (...) {
      // Closing first makes later calls return nullptr instead of resuming a parser that has
      // failed.
      close();
      throw;
    }
    close();
    return nullptr;
  }

  void close() {
    // The handler is not reset, and the share in the State is held until the reader itself is
    // destroyed.
    done = true;
    scan.reset();
    parser.reset();
    stream.reset();
  }
};

SheetReader Workbook::open_sheet(std::size_t index) {
  State& s = *state_;
  if (index >= s.sheet_parts.size()) throw std::out_of_range("sheet index out of range");
  // Runs before the reader is built, which receives pointers to the filled tables; later calls
  // find them loaded.
  s.load_cell_tables();
  const std::string& part = s.sheet_parts[index];
  const auto entry = detail::locate_part(s.zip.get(), part);
  if (!entry) detail::fail_read("missing part " + part);

  auto impl = std::make_unique<SheetReader::Impl>();
  impl->workbook = state_;
  impl->stream.emplace(s.zip.get(), *entry, part, s.budget);
  // These pointers stay good even if the Workbook is moved or destroyed, since they lead into the
  // State that impl->workbook keeps alive.
  impl->handler.shared = &s.shared;
  impl->handler.date_formats = &s.date_formats;
  impl->handler.date1904 = s.date1904;
  impl->handler.limits = &s.budget.limits;
  impl->handler.sheet_name = s.sheet_names[index];
  impl->zip = s.zip.get();
  impl->entry = *entry;
  impl->budget = &s.budget;
  impl->part = part;
  if (s.reading == XmlReading::expat_only) {
    impl->start_expat();
  } else {
    impl->scan.emplace(impl->handler, s.budget.limits.max_markup_bytes);
  }
  return SheetReader(std::move(impl));
}

SheetLayout Workbook::sheet_layout(std::size_t index) {
  State& s = *state_;
  if (index >= s.sheet_parts.size()) throw std::out_of_range("sheet index out of range");
  detail::LayoutHandler handler;
  // Reads the part through a stream of its own and needs no cell tables, so shared strings and
  // styles are not loaded for it.
  s.parse(s.sheet_parts[index], handler);
  return std::move(handler.layout);
}

SheetReader::SheetReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can delete Impl only where its definition is visible.
SheetReader::~SheetReader() = default;
SheetReader::SheetReader(SheetReader&&) noexcept = default;
SheetReader& SheetReader::operator=(SheetReader&&) noexcept = default;

// A moved-from reader has no Impl and behaves like one that has reached its end.
Row* SheetReader::next() { return impl_ ? impl_->next() : nullptr; }

}  // namespace dorvas::xlsx
