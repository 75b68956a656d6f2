// Reading a KIR student export of 10,000 rows x 31 columns.
//
//   xlsx_reader_bench                 the timings (Google Benchmark flags apply)
//   xlsx_reader_bench --memory        peak resident-memory growth of one read, in this process
//   xlsx_reader_bench --fixture-path  prints the fixture's path (to time another reader on the same file)
//   xlsx_reader_bench --ratio [rounds]
//                                     the reader against its floor (libzip inflating the sheet and expat
//                                     counting its cells, nothing decoded), the two interleaved round by
//                                     round so that the load of a shared machine falls on both alike:
//                                     cold (each read in a fresh child process) and warm (in this process,
//                                     after a first read), medians and their ratio; 15 rounds unless given
//   xlsx_reader_bench --read floor|reader
//                                     one read and nothing else, for valgrind --tool=callgrind to count
//   xlsx_reader_bench --crafted [name...]
//                                     crafted workbooks (a used range of 16,384 columns, a 100 MB name, a
//                                     huge string table, a zip bomb, ...) through the import that reads
//                                     them: each case's outcome, time and peak resident-memory growth, in a
//                                     child process of its own (at most 120 s and 6 GiB); the names
//                                     choose cases
//
// The fixture is written once by libxlsxwriter into the temporary folder, in a child process so that
// the writer's own memory never counts in the measurements; the crafted files likewise, into
// "<temp>/dorvas_bench_crafted_workbooks" (about 400 MB, kept for the next run).
//
// A yardstick on the same file (openpyxl from Debian's python3-openpyxl, read-only mode; not a project
// dependency):
//   /usr/bin/python3 -c 'import sys,time,openpyxl; t=time.perf_counter();
//     wb=openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True);
//     n=sum(len(r) for r in wb.worksheets[0].iter_rows(values_only=True));
//     print(n, (time.perf_counter()-t)*1000, "ms")' "$(xlsx_reader_bench --fixture-path)"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/xlsx/cell_format.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/db/engine.h"
#include "app/db/session.h"
#include "app/importers/kir_export_reader.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"
#include "app/models/row_mapping.h"
#include "app/models/schema.h"
#include "app/services/import_registry/kir_import.h"
#include "app/services/import_registry/source_import.h"
#include "app/services/timetable/imports/existing_timetable_source.h"
#include "app/services/timetable/imports/kreta_master_import.h"
#include "app/services/timetable/imports/ttf_import.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "bench/support/bench_app.h"
#include "bench/support/child_process.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

// Measures the project's spreadsheet reading in three ways: registered timings over one generated
// student workbook, one-shot memory and ratio runs, and imports of deliberately extreme workbooks.
// main first makes sure that the student workbook exists; then the first argument picks a special
// mode or leaves the run to Google Benchmark. The student workbook is found through fixture_path
// alone, so writer and readers agree on one file. The crafted cases form a table of write and
// prepare functions: the chosen files are written first, then each case runs in a child process
// under its own memory and time limits.
constexpr int kRows = 10000;

// The row count is part of the name, so another kRows leads to a new file instead of the old one
// being reused. The "x31" is fixed text, not taken from STUDENT_COLUMN_MAP, and a change in
// write_cell does not alter the name either: after such a change the old file has to be deleted by
// hand.
std::filesystem::path fixture_path() {
  return std::filesystem::temp_directory_path() /
         ("dorvas_bench_kir_students_" + std::to_string(kRows) + "x31.xlsx");
}

// The lengths 25 and 20 of these two tables are repeated as divisors in write_cell's name lambda,
// so a table and its divisor have to change together.
constexpr std::array<const char*, 25> kWorkbookFamilyNames = {
    "Nagy",   "Kovács", "Tóth",     "Szabó",  "Horváth", "Varga",   "Kiss",     "Molnár", "Németh",
    "Farkas", "Balogh", "Papp",     "Takács", "Juhász",  "Lakatos", "Mészáros", "Oláh",   "Simon",
    "Rácz",   "Fekete", "Szilágyi", "Török",  "Fehér",   "Balázs",  "Gál"};
constexpr std::array<const char*, 20> kWorkbookGivenNames = {
    "Bence", "Máté",    "Levente", "Dominik", "Ádám", "Anna",  "Hanna", "Zsófia",   "Lili",   "Luca",
    "Dávid", "Marcell", "Botond",  "Noémi",   "Réka", "Gergő", "Kata",  "Boglárka", "Olivér", "Emma"};

// One cell of person n: the kinds of values a real export holds, with the empty cells it leaves.
void write_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const KirColumn& c, int n,
                lxw_format* date) {
  const std::string_view f = c.field;
  auto text = [&](const std::string& s) { worksheet_write_string(ws, row, col, s.c_str(), nullptr); };
  // A date goes in as a serial number, and only the `date` format marks it as a date for a reader.
  // The zeroed lxw_datetime leaves the time of day at midnight.
  auto day = [&](int year, int month, int d) {
    lxw_datetime dt{};
    dt.year = year;
    dt.month = month;
    dt.day = d;
    worksheet_write_datetime(ws, row, col, &dt, date);
  };
  // Identifiers, dates and yes/no values are finished inside the switch, even when no cell is
  // written. The other three kinds leave it and are told apart by field name below.
  switch (c.kind) {
    case ValueKind::identifier:
      if (f == "education_id") {
        char buf[16];
        // Gives each person a different number of 11 digits: n = 1 makes 1234567 + 37 = 1234604,
        // padded to ten digits after the 7, so "70001234604". With the closing zero this fits the
        // 16 bytes.
        std::snprintf(buf, sizeof buf, "7%010d", 1234567 + n * 37);
        text(buf);
      } else if (f == "om_id") {
        text("031234");
      } else {
        text(n % 5 == 0 ? "002" : "001");
      }
      return;
    case ValueKind::date:
      // The day stays within 1 to 28, so every combination is a real date: n = 13 gives
      // 2007-02-14.
      if (f == "birth_date") return day(2006 + n % 12, 1 + n % 12, 1 + n % 28);
      if (f == "relationship_start_date" || f == "kir_reported_at") return day(2018 + n % 6, 9, 1);
      if (n % 10 == 0) return day(2024, 6, 15);  // most end and pause dates are empty
      return;
    case ValueKind::yes_no:
      return text(n % 17 == 0 ? "Igen" : "Nem");
    case ValueKind::number:
    case ValueKind::open_ended_label:
    case ValueKind::text:
      break;
  }
  // Counts through the name tables like the digits of a number: the family name changes with every
  // n, the first given name every 25, the second every 500. That makes 25 * 20 * 20 = 10,000
  // combinations, so the 10,000 people all have different names. The salt shifts the three
  // indexes: person 1 is "Kovács Bence Bence" with salt 0 and "Németh Zsófia Zsófia" with salt 7.
  const auto name = [&](int salt) {
    return std::string(kWorkbookFamilyNames[static_cast<std::size_t>((n + salt) % 25)]) + " " +
           kWorkbookGivenNames[static_cast<std::size_t>((n / 25 + salt) % 20)] + " " +
           kWorkbookGivenNames[static_cast<std::size_t>((n / 500 + salt) % 20)];
  };
  if (f == "full_name") return text(name(0));
  if (f == "mother_name") return text(name(7));
  if (f == "gender") return text(n % 2 == 0 ? "Fiú" : "Lány");
  if (f == "relationship_status") return text(n % 23 == 0 ? "Szünetel" : "Aktív");
  if (f == "relationship_type") return text("Tanulói jogviszony");
  if (f == "service_type") return text("Nappali rendszerű iskolai oktatás");
  if (f == "administrative_site_address" || f == "service_site_address")
    return text("1234 Város, Fő utca 1.");
  if (f == "service_site_name") return text("Minta Általános Iskola");
  if (f == "acquired_qualification_level") return text(n % 3 == 0 ? "Alapfokú" : "Nincs");
  // Columns not named above hold a text for every tenth person. For the others no cell is written
  // at all, so the rows have gaps that a reader must place by cell reference.
  if (n % 10 == 0) text("Tanköteles kor vége");
}

// Runs in a child process, started by ensure_fixture. libxlsxwriter counts rows from 0, so the
// header takes row 0 and person n lands on row n without an offset.
void write_fixture(const std::filesystem::path& path) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy.mm.dd");
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Oldal1");
  for (std::size_t col = 0; col < STUDENT_COLUMN_MAP.size(); ++col) {
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(col),
                           std::string(STUDENT_COLUMN_MAP[col].header).c_str(), nullptr);
  }
  for (int n = 1; n <= kRows; ++n) {
    for (std::size_t col = 0; col < STUDENT_COLUMN_MAP.size(); ++col) {
      write_cell(ws, static_cast<lxw_row_t>(n), static_cast<lxw_col_t>(col), STUDENT_COLUMN_MAP[col], n,
                 date);
    }
  }
  // The file is put together and written only here, so this result is what tells whether the
  // writing worked. The exit ends the child; ensure_fixture reports the failure in the parent.
  if (workbook_close(wb) != LXW_NO_ERROR) std::exit(1);
}

// An existing file is taken as it is, by its name alone and without a look at its contents. Only a
// missing one is written.
void ensure_fixture() {
  const auto path = fixture_path();
  if (std::filesystem::exists(path)) return;
  if (!bench::run_in_child([&] { write_fixture(path); }) || !std::filesystem::exists(path)) {
    std::fprintf(stderr, "cannot write the fixture %s\n", path.c_str());
    std::exit(1);
  }
}

// Reads every row to typed cells; returns a checksum so that nothing is optimised away.
std::size_t read_typed_rows(const std::filesystem::path& path) {
  xlsx::Workbook workbook(path);
  xlsx::SheetReader reader = workbook.open_sheet(0);
  std::size_t sum = 0;
  // The reader hands out one row at a time and null after the last, so the loop never holds the
  // whole sheet itself.
  while (const xlsx::Row* row = reader.next()) {
    // Adds up which type each cell was given, not its value. This touches every cell at almost no
    // cost, and the sum changes when a cell comes out with another type.
    for (const xlsx::Cell& cell : row->cells) sum += cell.value.index();
  }
  return sum;
}

void BM_ReadTypedRows(benchmark::State& state) {
  const auto path = fixture_path();
  // Each round opens the workbook anew, so opening the archive and whatever the reader loads
  // before the first row are part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(read_typed_rows(path));
  state.counters["rows"] = kRows;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadTypedRows)->Unit(benchmark::kMillisecond);

// What any reader of this file pays at least: libzip inflates the sheet part in the reader's 64 KiB pieces
// and expat tokenises it, with one callback that counts the cells. No shared strings, styles, types or
// values are read.
std::size_t count_cells_floor(const std::filesystem::path& path) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (zip == nullptr) std::abort();
  // The part name is fixed, so this works on workbooks that keep their first sheet there, as
  // libxlsxwriter does; it is not looked up through the workbook part.
  const zip_int64_t index = zip_name_locate(zip, "xl/worksheets/sheet1.xml", 0);
  // A name that is not found gives a negative index, which has to be caught before the cast to an
  // unsigned number.
  zip_file_t* part = index < 0 ? nullptr : zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (part == nullptr) std::abort();
  XML_Parser parser = XML_ParserCreate("UTF-8");
  std::size_t cells = 0;
  XML_SetUserData(parser, &cells);
  // Expat takes a plain function pointer, so the lambda may capture nothing and reaches the
  // counter through the user data set above.
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
    // Compares the whole name with "c" by hand: the second character must be the end, so that
    // "col" or "cols" does not count as a cell.
    if (name[0] == 'c' && name[1] == '\0') ++*static_cast<std::size_t*>(data);
  });
  for (;;) {
    // Expat lends its own buffer and libzip inflates straight into it, which saves a copy that
    // would otherwise count towards the floor.
    void* buffer = XML_GetBuffer(parser, 64 * 1024);
    const zip_int64_t n = zip_fread(part, buffer, 64 * 1024);
    // The empty read at the end is also passed to expat, with the final flag set, so that XML cut
    // off in the middle is noticed. For this reason the loop is left only after this call. A
    // failure aborts, since a partial count would make the floor look too cheap.
    if (n < 0 || XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) std::abort();
    if (n == 0) break;
  }
  XML_ParserFree(parser);
  // The part is closed before its archive. zip_discard closes the archive without trying to write
  // changes back.
  zip_fclose(part);
  zip_discard(zip);
  return cells;
}

void BM_CellCountFloor(benchmark::State& state) {
  const auto path = fixture_path();
  for (auto _ : state) benchmark::DoNotOptimize(count_cells_floor(path));
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_CellCountFloor)->Unit(benchmark::kMillisecond);

// Recognition alone: the header search over the first rows and the identifier scan.
void BM_RecognizeExport(benchmark::State& state) {
  const auto path = fixture_path();
  for (auto _ : state) benchmark::DoNotOptimize(recognize_export(path, KirKind::student));
}
BENCHMARK(BM_RecognizeExport)->Unit(benchmark::kMillisecond);

// The importer's whole road: recognition (header search, identifiers) and the keyed data rows.
void BM_ExtractKirRows(benchmark::State& state) {
  const auto path = fixture_path();
  for (auto _ : state) {
    KirExtraction x = extract_rows(path, KirKind::student);
    // The header is not among the keyed rows, so exactly kRows are expected. A wrong count marks
    // the benchmark as failed, so that the time of an incomplete extraction is not taken for a
    // result. The rows are freed at the end of each round, and that is timed as well.
    if (x.rows.size() != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ExtractKirRows)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is in KiB and is the highest value so far, which never falls. The difference
// of two calls is therefore the growth of the peak, and it is 0 when the work between them fits
// into memory that was already used earlier.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// One cold read of each kind in a fresh process: the peak growth of resident memory and the time.
int measure_memory() {
  const auto path = fixture_path();
  const long before = max_rss_kib();
  auto start = std::chrono::steady_clock::now();
  const std::size_t sum = read_typed_rows(path);
  const double read_ms = elapsed_ms(start);
  // This value ends the first measurement and is the start of the second. As the peak does not
  // fall, extract_rows is charged only for what it needs beyond the first read, hence "MiB more"
  // in its line; swapping the two reads would change both figures.
  const long after_read = max_rss_kib();
  std::printf("typed rows:   %.1f ms, peak RSS %ld KiB -> %ld KiB, growth %.1f MiB (checksum %zu)\n", read_ms,
              before, after_read, static_cast<double>(after_read - before) / 1024.0, sum);
  start = std::chrono::steady_clock::now();
  const KirExtraction x = extract_rows(path, KirKind::student);
  const double extract_ms = elapsed_ms(start);
  const long after_extract = max_rss_kib();
  std::printf("extract_rows: %.1f ms, peak RSS %ld KiB -> %ld KiB, growth %.1f MiB more (%zu rows held)\n",
              extract_ms, after_read, after_extract, static_cast<double>(after_extract - after_read) / 1024.0,
              x.rows.size());
  return 0;
}

// ---- The reader against its floor ------------------------------------------------------------------

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds of one call of `read`, in a child forked from this process before it has read anything, so
// that the read meets a fresh heap and untouched caches of its own.
double cold_ms(const std::function<std::size_t()>& read) {
  // The limits are 4 GiB of memory and 120 seconds, so that a read that hangs or grows without end
  // cannot hold up the whole run.
  const bench::BoundedChildResult result = bench::run_bounded_child({rlim_t{4} << 30, 120}, [&] {
    // The clock runs inside the child, so neither the fork nor the child's start and end are part
    // of the time.
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read());
    return std::to_string(elapsed_ms(start));
  });
  // An empty report means that the child did not finish. The whole program ends then, because a
  // missing round would leave the floor and reader lists with different lengths.
  if (result.report.empty()) {
    std::fprintf(stderr, "a cold read failed\n");
    std::exit(1);
  }
  return std::stod(result.report);
}

// Entry i of both lists comes from the same round, so the lists must be equally long. The main
// ratio divides the two medians: a floor of 100 ms and a reader of 250 ms give 2.500. The range at
// the end of the line comes from the ratios of the single rounds and shows how much they scatter.
void print_ratio(const char* kind, const std::vector<double>& floor, const std::vector<double>& reader) {
  double low = 1e9;
  double high = 0;
  for (std::size_t i = 0; i < floor.size(); ++i) {
    low = std::min(low, reader[i] / floor[i]);
    high = std::max(high, reader[i] / floor[i]);
  }
  const double f = median(floor);
  const double r = median(reader);
  std::printf(
      "%-5s floor %7.2f ms  reader %7.2f ms  ratio %.3f  (medians of %zu rounds; rounds %.3f .. %.3f)\n",
      kind, f, r, r / f, floor.size(), low, high);
}

int measure_ratio(int rounds) {
  const auto path = fixture_path();
  // Both lambdas take the path by reference. They are used only within this function, in the
  // forked children too, which hold a copy of its memory.
  const auto floor = [&] { return count_cells_floor(path); };
  const auto reader = [&] { return read_typed_rows(path); };
  std::vector<double> cold_floor, cold_reader, warm_floor, warm_reader;
  // Cold first: the children are forked before this process has read anything.
  for (int i = 0; i < rounds; ++i) {
    // Which goes first alternates, so that neither always follows the other's traffic.
    if (i % 2 == 0) {
      cold_floor.push_back(cold_ms(floor));
      cold_reader.push_back(cold_ms(reader));
    } else {
      cold_reader.push_back(cold_ms(reader));
      cold_floor.push_back(cold_ms(floor));
    }
  }
  print_ratio("cold", cold_floor, cold_reader);
  // Shows the cold result before the warm rounds start, also when the output goes to a pipe or a
  // file.
  std::fflush(stdout);
  // One unmeasured read of each kind, so that the first warm round already finds the file cached
  // and the heap grown.
  benchmark::DoNotOptimize(floor());
  benchmark::DoNotOptimize(reader());
  const auto timed = [](const std::function<std::size_t()>& read) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read());
    return elapsed_ms(start);
  };
  // Uses the same alternation as the cold rounds, but both reads now share this process and its
  // heap.
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      warm_floor.push_back(timed(floor));
      warm_reader.push_back(timed(reader));
    } else {
      warm_reader.push_back(timed(reader));
      warm_floor.push_back(timed(floor));
    }
  }
  print_ratio("warm", warm_floor, warm_reader);
  return 0;
}

// ---- Crafted workbooks ------------------------------------------------------------------------------

namespace fs = std::filesystem;

// Applies to one case, not to the whole run: when it passes, that case is reported as killed and
// the next one starts.
constexpr int kCraftedTimeoutSeconds = 120;
constexpr rlim_t kCraftedAddressSpace = rlim_t{6} << 30;  // above where the child starts

fs::path crafted_folder() { return fs::temp_directory_path() / "dorvas_bench_crafted_workbooks"; }

// Goes character by character, so an ampersand it has added is never escaped again: "a<b" becomes
// "a&lt;b". Only these four characters are replaced; control characters that XML forbids go
// through unchanged, so the texts must not contain any.
std::string crafted_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

// One cell's XML: texts inline, dates as ISO date cells, nothing for a missing value.
void append_crafted_cell(std::string& out, std::uint32_t column, std::uint32_t row, const Value& value) {
  const std::string ref = xlsx::cell_ref_text({column, row});
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + crafted_escape(*text) + "</t></is></c>";
  } else if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    out += "<c r=\"" + ref + "\"><v>" + std::to_string(*whole) + "</v></c>";
  } else if (const auto* number = std::get_if<double>(&value)) {
    // std::to_string always writes six decimals, so 2.5 becomes "2.500000" and smaller fractions
    // are lost.
    out += "<c r=\"" + ref + "\"><v>" + std::to_string(*number) + "</v></c>";
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    out += "<c r=\"" + ref + "\" t=\"b\"><v>" + (*flag ? "1" : "0") + "</v></c>";
  } else if (const auto* day = std::get_if<Date>(&value)) {
    char iso[16];
    // Zero padding gives the fixed ISO form, such as 2026-09-01: ten characters, well within the
    // buffer.
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", day->year, day->month, day->day);
    out += "<c r=\"" + ref + "\" t=\"d\"><v>" + iso + "</v></c>";
  }
}

// A row of the given cells (1-based columns), and a cell far to the right when `last_column` is given.
void append_crafted_row(std::string& out, std::uint32_t row, const std::vector<Value>& cells,
                        std::uint32_t last_column = 0, const Value& last = Value{std::int64_t{1}}) {
  out += "<row r=\"" + std::to_string(row) + "\">";
  for (std::size_t i = 0; i < cells.size(); ++i)
    append_crafted_cell(out, static_cast<std::uint32_t>(i + 1), row, cells[i]);
  if (last_column != 0) append_crafted_cell(out, last_column, row, last);
  out += "</row>";
}

// A header row of `named` headers followed by "Oszlop N" in every column up to XFD, as shared strings
// (index = column - 1), the way a writer stores a header; returns the table.
std::vector<std::string> crafted_full_header(std::string& sheet, const std::vector<std::string>& named) {
  std::vector<std::string> strings;
  sheet += "<row r=\"1\">";
  for (std::uint32_t column = 1; column <= xlsx::kMaxColumns; ++column) {
    strings.push_back(column <= named.size() ? named[column - 1] : "Oszlop " + std::to_string(column));
    sheet += "<c r=\"" + xlsx::cell_ref_text({column, 1}) + "\" t=\"s\"><v>" + std::to_string(column - 1) +
             "</v></c>";
  }
  sheet += "</row>";
  return strings;
}

std::vector<Value> crafted_texts(std::initializer_list<const char*> items) {
  // The explicit std::string below makes each item the text alternative of Value.
  std::vector<Value> out;
  for (const char* item : items) out.emplace_back(std::string(item));
  return out;
}

// Letters that deflate about 2 : 1, as a text that no compression ratio limit catches.
std::string crafted_letters(std::size_t size) {
  std::string out(size, 'a');
  // The fixed start value gives the same text on every run, so times and file sizes can be
  // compared. It must not be 0: shifting and combining 0 only gives 0 again, and the text would be
  // one repeated letter.
  std::uint64_t state = 88172645463325252ull;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Uses the lowest four bits, so one of 16 letters from a to p. Four bits of content in an
    // eight-bit character is what limits the compression to about a half. It also means that the
    // text never needs XML escaping.
    c = static_cast<char>('a' + (state & 15));
  }
  return out;
}

// `data` is ready-made XML of the rows and goes in without escaping. The parameters are taken by
// value and moved on, because some cases pass hundreds of megabytes that should not be copied
// again.
void write_crafted_sheet(const fs::path& path, std::string sheet_name, std::string data,
                         std::vector<std::string> shared = {}) {
  testing::RawWorkbook workbook;
  workbook.sheets.push_back({std::move(sheet_name), std::move(data), ""});
  workbook.shared_strings = std::move(shared);
  testing::write_raw_xlsx(path, workbook);
}

std::vector<std::string> crafted_kir_headers() {
  std::vector<std::string> out;
  for (const KirColumn& column : STUDENT_COLUMN_MAP) out.emplace_back(column.header);
  return out;
}

std::vector<Value> crafted_kir_values(int n) { return testing::kir_data_row(KirKind::student, n); }

// Both KIR cases use this one file name, so they cannot share a folder; crafted_path gives each
// its own.
const char* kCraftedKirFileName = "ktan_031234_001_20250901_120000_tanulo_aktualis_teljes.xlsx";

// A database with the schema, school year 1 and one empty timetable project; the session works in it.
struct CraftedYear {
  std::shared_ptr<Engine> engine;
  std::optional<Session> session;
  std::int64_t project = 0;

  explicit CraftedYear(const fs::path& folder) {
    const fs::path db = folder / "app.db";
    // Removes the database of an earlier case or run in the same folder, so that every import
    // starts from the same empty state. A missing file is no error here.
    fs::remove(db);
    bench::create_year_database(db);
    engine = create_sqlite_engine(db);
    session.emplace(bench::year_session(engine));
    TimetableWorkspace workspace;
    workspace.school_year_workspace_id = bench::kYear;
    workspace.name = "Próba";
    workspace.school_year = "2026/2027";
    workspace.creation_mode = "kreta_imports";
    project = session->insert(require_table("timetable_workspaces"), to_insert_values(workspace));
    // Commits the project before the measured import starts, so that this write is not part of its
    // transaction.
    session->commit();
  }
};

using CraftedRun = std::function<std::string()>;

// One row of the table. `name` is what the command line selects and the result line prints. A
// `file` without a dot is the name of a folder, see crafted_path. `write` receives a temporary
// path, not the final one, so it must not draw anything from the file name.
struct CraftedCase {
  const char* name;
  const char* file;
  std::function<void(const fs::path&)> write;
  // Prepares what the import needs (not measured) and returns the measured import.
  std::function<CraftedRun(const fs::path& file, std::shared_ptr<CraftedYear> year)> prepare;
};

// Goes through every sheet to its end and only counts rows, so the time is that of the reader
// alone, without an import or a database. Any exception passes to run_crafted_case, which reports
// it as a refusal.
std::string crafted_rows_read(const fs::path& path) {
  xlsx::Workbook workbook(path);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < workbook.sheet_names().size(); ++i) {
    xlsx::SheetReader reader = workbook.open_sheet(i);
    while (reader.next() != nullptr) ++rows;
  }
  return "read " + std::to_string(rows) + " rows";
}

CraftedRun crafted_master_import(const fs::path& file, std::shared_ptr<CraftedYear> year, const char* kind) {
  // Everything is captured by value, because the closure outlives this call. The shared pointer
  // keeps the database and its session open until the import has run. `kind` stays a bare pointer,
  // so it must point to a literal.
  return [file, year, kind] {
    const TimetableImportResult result =
        import_kreta_master_data(*year->session, file, kind, year->project, "replace");
    return "imported " + std::to_string(result.batch.imported_count) + " rows";
  };
}

// The order here is the order in which the cases are written and run. The lambdas capture nothing
// from this function, so the table can be returned freely; the memory for a file is used only when
// its write function is called.
std::vector<CraftedCase> crafted_cases() {
  std::vector<CraftedCase> cases;
  cases.push_back(
      {"classes-header-to-XFD", "Osztalyok_minden_adata_fejlec_XFD.xlsx",
       [](const fs::path& path) {
         std::string sheet;
         // Only the header is wide: four real names and 16,380 filler columns above 30 narrow
         // rows. This shows what the width of the header alone costs.
         auto strings = crafted_full_header(sheet, {"Osztály neve", "Naplószám", "Tanév", "Évfolyam neve"});
         for (int n = 1; n <= 30; ++n) {
           const std::string name = std::to_string(n) + ".a";
           append_crafted_row(sheet, static_cast<std::uint32_t>(n + 1),
                              {name, std::string("N") + std::to_string(n), std::string("2026/2027"),
                               std::to_string(n % 12 + 1) + ". évfolyam"});
         }
         write_crafted_sheet(path, "Osztályok minden adata", std::move(sheet), std::move(strings));
       },
       [](const fs::path& file, std::shared_ptr<CraftedYear> year) {
         return crafted_master_import(file, year, "kreta_classes");
       }});
  cases.push_back({"classes-4000-rows-to-XFD", "Osztalyok_minden_adata_sorok_XFD.xlsx",
                   [](const fs::path& path) {
                     std::string sheet;
                     append_crafted_row(sheet, 1, crafted_texts({"Osztály neve", "Naplószám", "Tanév"}));
                     // The reverse of the case before: a header of three columns, but a cell in
                     // the last column of each row. The file holds four cells per row, while
                     // filling the rows up to their full width would make 4,000 * 16,384, about 65
                     // million cells.
                     for (int n = 1; n <= 4000; ++n) {
                       append_crafted_row(sheet, static_cast<std::uint32_t>(n + 1),
                                          {std::to_string(n) + ".a", std::string("N") + std::to_string(n),
                                           std::string("2026/2027")},
                                          xlsx::kMaxColumns);
                     }
                     write_crafted_sheet(path, "Osztályok minden adata", std::move(sheet));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear> year) {
                     return crafted_master_import(file, year, "kreta_classes");
                   }});
  cases.push_back({"subject-distribution-4000-rows-to-XFD", "Tantargyfelosztas_XFD.xlsx",
                   [](const fs::path& path) {
                     std::string sheet;
                     append_crafted_row(sheet, 1, crafted_texts({"", "", "", "9.a", "9.b"}));
                     append_crafted_row(sheet, 2, crafted_texts({"", "", "", "", "angol"}));
                     for (int n = 1; n <= 4000; ++n) {
                       // The data starts on row 4, so row 3 does not exist in the file. n % 60 and
                       // n / 60 together give each row its own pair of teacher and subject: n = 60
                       // is "Tanár 0" with "Tárgy 1". The missing third value leaves a gap, so the
                       // 2 stands in column D, under "9.a".
                       append_crafted_row(sheet, static_cast<std::uint32_t>(n + 3),
                                          {"Tanár " + std::to_string(n % 60),
                                           "Tárgy " + std::to_string(n / 60), Value{}, std::int64_t{2}},
                                          xlsx::kMaxColumns);
                     }
                     write_crafted_sheet(path, "KRÉTA NET export", std::move(sheet));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear> year) -> CraftedRun {
                     return [file, year] {
                       const ImportBatch batch = import_tantargyfelosztas(*year->session, file, year->project,
                                                                          std::nullopt, "replace");
                       return "imported " + std::to_string(batch.imported_count) + " cells";
                     };
                   }});
  cases.push_back({"teacher-name-100MB", "Alkalmazottak_munkaugyi_adatai_nev_100MB.xlsx",
                   [](const fs::path& path) {
                     std::string sheet;
                     append_crafted_row(sheet, 1, crafted_texts({"Név", "Oktatási azonosító"}));
                     // 100u << 20 is 104,857,600 characters in a single inline cell. The row after
                     // it is an ordinary one.
                     append_crafted_row(sheet, 2, {crafted_letters(100u << 20), std::string("7123")});
                     append_crafted_row(sheet, 3, crafted_texts({"Kovács Anna", "7124"}));
                     write_crafted_sheet(path, "Alkalmazottak munkaügyi adatai", std::move(sheet));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear> year) {
                     return crafted_master_import(file, year, "kreta_employees");
                   }});
  // `file` has no dot, so it names a folder, and the workbook in it gets the common KIR file name.
  // Rows and header are as wide as the student export; only the extra cell at the far right
  // stretches the range.
  cases.push_back({"kir-5000-rows-to-XFD", "kir_sorok_XFD",
                   [](const fs::path& path) {
                     std::string sheet;
                     std::vector<Value> header;
                     for (const std::string& h : crafted_kir_headers()) header.emplace_back(h);
                     append_crafted_row(sheet, 1, header);
                     for (int n = 1; n <= 5000; ++n)
                       append_crafted_row(sheet, static_cast<std::uint32_t>(n + 1), crafted_kir_values(n),
                                          xlsx::kMaxColumns);
                     write_crafted_sheet(path, "Oldal1", std::move(sheet));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear> year) -> CraftedRun {
                     return [file, year] {
                       const KirImportResult result =
                           import_kir_export(*year->session, file, KirKind::student);
                       return "imported " + std::to_string(result.dorvas_import_summary.new_count) + " new";
                     };
                   }});
  cases.push_back({"kir-header-to-XFD", "kir_fejlec_XFD",
                   [](const fs::path& path) {
                     std::string sheet;
                     // The real headers come first and the filler follows, while the 5,000 data
                     // rows stay narrow. Compared with the case above, the width is in one row
                     // instead of in all.
                     auto strings = crafted_full_header(sheet, crafted_kir_headers());
                     for (int n = 1; n <= 5000; ++n)
                       append_crafted_row(sheet, static_cast<std::uint32_t>(n + 1), crafted_kir_values(n));
                     write_crafted_sheet(path, "Oldal1", std::move(sheet), std::move(strings));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear> year) -> CraftedRun {
                     return [file, year] {
                       const KirImportResult result =
                           import_kir_export(*year->session, file, KirKind::student);
                       return "imported " + std::to_string(result.dorvas_import_summary.new_count) + " new";
                     };
                   }});
  cases.push_back(
      {"source-header-to-XFD", "Tanulok_tanugyi_adatai_fejlec_XFD.xlsx",
       [](const fs::path& path) {
         std::string sheet;
         auto strings =
             crafted_full_header(sheet, {"Oktatási azonosító", "Neve", "Osztály", "Tankötelezett"});
         for (int n = 1; n <= 1000; ++n) {
           // The identifiers are 11 digits long and all different: n = 1 gives "71000000001".
           append_crafted_row(sheet, static_cast<std::uint32_t>(n + 1),
                              {std::string("7") + std::to_string(1000000000 + n),
                               "Tanuló " + std::to_string(n), std::string("9.a"), std::string("Igen")});
         }
         write_crafted_sheet(path, "Tanulók", std::move(sheet), std::move(strings));
       },
       [](const fs::path& file, std::shared_ptr<CraftedYear> year) -> CraftedRun {
         return [file, year] {
           const SourceImportResult result = import_generic_source(*year->session, file, "kreta_students");
           return "imported " + std::to_string(result.batch.row_count) + " rows";
         };
       }});
  cases.push_back({"existing-timetable-4000-rows-to-XFD", "Orarend_ervenyessegi_idovel_XFD.xlsx",
                   [](const fs::path& path) {
                     std::string sheet;
                     std::vector<Value> header;
                     for (const std::string_view h : TIMETABLE_EXPORT_HEADERS)
                       header.emplace_back(std::string(h));
                     append_crafted_row(sheet, 1, header);
                     for (int n = 1; n <= 4000; ++n) {
                       // The values follow the order of TIMETABLE_EXPORT_HEADERS, and the missing
                       // one keeps the later values in their columns. The period runs from 1 to 8:
                       // n = 7 gives 8 and n = 8 gives 1 again.
                       append_crafted_row(
                           sheet, static_cast<std::uint32_t>(n + 1),
                           {std::string("2026.09.01"), std::string("2027.06.15"), std::string("Minden héten"),
                            std::string("Hétfő"), std::int64_t{n % 8 + 1}, std::string("9.a"), Value{},
                            "Tárgy " + std::to_string(n), std::string("Kovács Anna"), std::string("101")},
                           xlsx::kMaxColumns);
                     }
                     write_crafted_sheet(path, std::string(TIMETABLE_EXPORT_SHEET), std::move(sheet));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     // Only parses the file. The year is prepared for this case as for the others,
                     // but it is not used, so no database work is in the time.
                     return [file] {
                       const ExistingTimetableSource source = _parse_existing_timetable_source(file);
                       return "read " + std::to_string(source.rows.size()) + " lessons";
                     };
                   }});
  cases.push_back({"declared-dimension-A1:XFD1048576", "dimenzio.xlsx",
                   [](const fs::path& path) {
                     testing::RawWorkbook workbook;
                     // The sheet holds one cell but declares the full range, 16,384 * 1,048,576 or
                     // about 17 billion cells. Memory reserved from the declared size instead of
                     // the cells found would show here at once.
                     workbook.sheets.push_back({"Munka1", R"(<row r="1"><c r="A1"><v>1</v></c></row>)",
                                                R"(<dimension ref="A1:XFD1048576"/>)"});
                     testing::write_raw_xlsx(path, workbook);
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     return [file] { return crafted_rows_read(file); };
                   }});
  cases.push_back({"shared-strings-6-million", "sok_szoveg.xlsx",
                   [](const fs::path& path) {
                     std::vector<std::string> strings;
                     strings.reserve(6'000'000);
                     // All six million strings are different, so keeping equal ones only once
                     // would save nothing. The sheet refers to just the first of them, so nearly
                     // all of the cost is the table itself.
                     for (int n = 0; n < 6'000'000; ++n) strings.push_back(std::to_string(n));
                     write_crafted_sheet(path, "Munka1", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                                         std::move(strings));
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     return [file] { return crafted_rows_read(file); };
                   }});
  cases.push_back({"shared-string-200MB", "hosszu_szoveg.xlsx",
                   [](const fs::path& path) {
                     // A single shared string of 200 MiB, used by one cell: the size lies in one
                     // entry rather than in the number of entries.
                     write_crafted_sheet(path, "Munka1", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                                         {crafted_letters(200u << 20)});
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     return [file] { return crafted_rows_read(file); };
                   }});
  cases.push_back({"attribute-100MB", "hosszu_attributum.xlsx",
                   [](const fs::path& path) {
                     // Puts the long text into an attribute of the cell instead of its content. An
                     // XML parser has to hold a whole start tag with its attributes before it can
                     // report the element, so this cannot be handed on in pieces.
                     write_crafted_sheet(path, "Munka1",
                                         "<row r=\"1\"><c r=\"A1\" x=\"" + crafted_letters(100u << 20) +
                                             "\"><v>1</v></c></row>");
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     return [file] { return crafted_rows_read(file); };
                   }});
  cases.push_back(
      {"zip-bomb-1GB-of-blanks", "zip_bomba.xlsx",
       [](const fs::path& path) { write_crafted_sheet(path, "Munka1", std::string(1u << 30, ' ')); },
       [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
         return [file] { return crafted_rows_read(file); };
       }});
  cases.push_back(
      {"styles-1-million-formats", "stilusok.xlsx",
       [](const fs::path& path) {
         std::vector<unsigned> xfs;
         std::vector<std::pair<unsigned, std::string>> formats;
         for (unsigned n = 0; n < 1'000'000; ++n) {
           // Each cell format refers to a number format of its own, so no two share an id. The
           // format codes themselves repeat, from "0.0" to "0.00000": n = 7 has id 171 and three
           // decimals.
           xfs.push_back(164 + n);
           formats.emplace_back(164 + n, "0." + std::string(1 + n % 5, '0'));
         }
         testing::RawWorkbook workbook;
         workbook.sheets.push_back({"Munka1", R"(<row r="1"><c r="A1" s="5"><v>1</v></c></row>)", ""});
         workbook.styles_xml = testing::styles_xml(xfs, formats);
         testing::write_raw_xlsx(path, workbook);
       },
       [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
         return [file] { return crafted_rows_read(file); };
       }});
  cases.push_back({"archive-of-500000-entries", "sok_bejegyzes.xlsx",
                   [](const fs::path& path) {
                     std::vector<testing::ZipPart> parts = testing::raw_workbook_parts(
                         {{{"Munka1", R"(<row r="1"><c r="A1"><v>1</v></c></row>)", ""}}});
                     // The extra entries are empty and belong to no sheet, so the size lies in the
                     // archive's directory. They are stored uncompressed, as there is nothing to
                     // compress.
                     for (int n = 0; n < 500000; ++n) parts.push_back({"xl/media/k" + std::to_string(n), ""});
                     testing::write_zip(path, parts, testing::ZipCompression::store);
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     return [file] { return crafted_rows_read(file); };
                   }});
  cases.push_back({"workbook-200000-sheets", "munkalapok.xlsx",
                   [](const fs::path& path) {
                     testing::RawWorkbook workbook;
                     for (int n = 1; n <= 200000; ++n)
                       workbook.sheets.push_back({"Lap " + std::to_string(n), "", ""});
                     std::vector<testing::ZipPart> parts = testing::raw_workbook_parts(workbook);
                     // The sheet parts themselves are not needed to open the workbook.
                     std::erase_if(parts, [](const testing::ZipPart& part) {
                       return part.name.starts_with("xl/worksheets/") &&
                              part.name != "xl/worksheets/sheet1.xml";
                     });
                     testing::write_zip(path, parts);
                   },
                   [](const fs::path& file, std::shared_ptr<CraftedYear>) -> CraftedRun {
                     return [file] {
                       // Only opens the workbook and counts the names. crafted_rows_read cannot be
                       // used here, since it would open every sheet and most of their parts are
                       // left out.
                       const xlsx::Workbook workbook(file);
                       return "opened " + std::to_string(workbook.sheet_names().size()) + " sheets";
                     };
                   }});
  return cases;
}

// "dimenzio.xlsx" lies directly in the crafted folder, while "kir_sorok_XFD" becomes a folder with
// a file named kCraftedKirFileName in it. The call also creates that folder, so it exists before
// anything is written. run_crafted_case puts the database next to the workbook, so these cases get
// a database folder of their own too.
fs::path crafted_path(const CraftedCase& c) {
  std::string name = c.file;
  if (name.find('.') == std::string::npos) {
    fs::create_directories(crafted_folder() / name);
    return crafted_folder() / name / kCraftedKirFileName;
  }
  return crafted_folder() / name;
}

// Writes in a child process, so that the memory for building huge texts does not raise this
// process's peak. One child writes all chosen files, and the first failure ends the work for all
// of them.
void write_crafted_files(const std::vector<const CraftedCase*>& chosen) {
  fs::create_directories(crafted_folder());
  const bool written = bench::run_in_child([&] {
    for (const CraftedCase* c : chosen) {
      const fs::path path = crafted_path(*c);
      // Files of earlier runs are kept and not compared with the current code. After a change to a
      // case's write function its old file must be deleted, or the old content is measured.
      if (fs::exists(path)) continue;
      // Writes under another name first and renames when done. An interrupted run thus leaves at
      // most a ".part" file and never half a workbook under the final name, which the check above
      // would accept next time.
      const fs::path partial = path.string() + ".part";
      c->write(partial);
      fs::rename(partial, path);
    }
  });
  if (!written) {
    std::fprintf(stderr, "cannot write the crafted workbooks into %s\n", crafted_folder().c_str());
    std::exit(1);
  }
}

// The case in a bounded child, which reports "milliseconds growth-KiB outcome".
void run_crafted_case(const CraftedCase& c) {
  const fs::path file = crafted_path(c);
  const bench::BoundedChildResult result =
      bench::run_bounded_child({kCraftedAddressSpace, kCraftedTimeoutSeconds}, [&]() -> std::string {
        try {
          // The database is created before the memory and the clock are read, so its cost is not
          // charged to the import. Memory that the setup has already used hides an equal amount of
          // later growth, as the peak does not fall.
          auto year = std::make_shared<CraftedYear>(file.parent_path());
          const CraftedRun run = c.prepare(file, year);
          const long before = max_rss_kib();
          const auto start = std::chrono::steady_clock::now();
          std::string outcome;
          // The inner try treats a refused file as a result with its own time and memory, while
          // the outer one reports a failed setup. std::bad_alloc is caught first because it is
          // also a std::exception and would otherwise be shown as a refusal.
          try {
            outcome = run();
          } catch (const std::bad_alloc&) {
            outcome = "out of memory (6 GiB cap)";
          } catch (const std::exception& e) {
            outcome = std::string("refused: ") + e.what();
          }
          const double ms = elapsed_ms(start);
          // Keeps the table readable when an error message quotes a large part of the file.
          if (outcome.size() > 220) outcome = outcome.substr(0, 220) + "...";
          // The two numbers come first, so that the free text can take up the rest and contain
          // spaces. The peak is read here, after the import has ended or failed.
          return std::to_string(ms) + " " + std::to_string(max_rss_kib() - before) + " " + outcome;
        } catch (const std::exception& e) {
          // Begins with two zeros, so that the parent can read this report in the same way as a
          // normal one.
          return std::string("0 0 setup failed: ") + e.what();
        }
      });
  const double file_kib = static_cast<double>(fs::file_size(file)) / 1024.0;
  // A child that was stopped leaves no usable report, so only what the parent knows is printed:
  // the signal and the peak memory. Unlike cold_ms, this goes on with the next case.
  if (result.signal != 0 || result.report.empty()) {
    std::printf("%-40s %9.0f KiB  killed (signal %d; > %d s or out of memory), peak RSS %.0f MiB\n", c.name,
                file_kib, result.signal, kCraftedTimeoutSeconds,
                static_cast<double>(result.peak_rss_kib) / 1024.0);
    return;
  }
  double ms = 0;
  long growth = 0;
  int consumed = 0;
  // %n stores how many characters have been read so far, and the blank before it skips the space,
  // so `consumed` is where the outcome starts. "812.500000 204800 imported 30 rows" gives 812.5
  // ms, 204800 KiB (printed as 200.0 MiB) and the offset 18.
  std::sscanf(result.report.c_str(), "%lf %ld %n", &ms, &growth, &consumed);
  std::printf("%-40s %9.0f KiB %10.1f ms %8.1f MiB  %s\n", c.name, file_kib, ms,
              static_cast<double>(growth) / 1024.0, result.report.c_str() + consumed);
  // Shows the line as soon as the case is done, which matters when the next one may take two
  // minutes. It also leaves no buffered text to be copied into the next fork.
  std::fflush(stdout);
}

// Takes only the arguments after the mode, and none of them means all cases. Names must match
// exactly, and one that matches no case is passed over without a message. The cases run in the
// order of the table, whatever the order of the names.
int measure_crafted(int argc, char** argv) {
  const std::vector<CraftedCase> cases = crafted_cases();
  // Holds pointers into `cases`, which therefore must stay alive and unchanged until the last case
  // has run.
  std::vector<const CraftedCase*> chosen;
  for (const CraftedCase& c : cases) {
    bool wanted = argc == 0;
    for (int i = 0; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
    if (wanted) chosen.push_back(&c);
  }
  write_crafted_files(chosen);
  std::printf("%-40s %13s %13s %12s  %s\n", "case", "file", "time", "RSS growth", "outcome");
  std::fflush(stdout);
  for (const CraftedCase* c : chosen) run_crafted_case(*c);
  return 0;
}

}  // namespace
}  // namespace dorvas

int main(int argc, char** argv) {
  // Done for every mode, so that the readers below can rely on the file and --fixture-path never
  // prints a path without a file behind it.
  dorvas::ensure_fixture();
  if (argc > 1 && std::strcmp(argv[1], "--fixture-path") == 0) {
    std::printf("%s\n", dorvas::fixture_path().c_str());
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return dorvas::measure_memory();
  // Needs its second argument: a bare --read falls through to Google Benchmark, which rejects it
  // as unknown. Any word other than "floor" selects the reader. The result is printed so that the
  // read cannot be left out as unused.
  if (argc > 2 && std::strcmp(argv[1], "--read") == 0) {
    const bool floor = std::strcmp(argv[2], "floor") == 0;
    const std::size_t sum = floor ? dorvas::count_cells_floor(dorvas::fixture_path())
                                  : dorvas::read_typed_rows(dorvas::fixture_path());
    std::printf("%zu\n", sum);
    return 0;
  }
  // std::atoi gives 0 for a text that is not a number, and std::max turns this into one round, so
  // the medians always have a value to work on.
  if (argc > 1 && std::strcmp(argv[1], "--ratio") == 0)
    return dorvas::measure_ratio(argc > 2 ? std::max(1, std::atoi(argv[2])) : 15);
  if (argc > 1 && std::strcmp(argv[1], "--crafted") == 0) return dorvas::measure_crafted(argc - 2, argv + 2);
  // Initialize takes the flags it knows out of argv, so whatever is left is a mistake and ends the
  // program with 1 before anything is measured.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
