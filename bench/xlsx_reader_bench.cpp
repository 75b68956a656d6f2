// Reading a KIR student export of 10,000 rows x 31 columns.
//
//   xlsx_reader_bench                 the timings (Google Benchmark flags apply)
//   xlsx_reader_bench --memory        peak resident-memory growth of one read, in this process
//   xlsx_reader_bench --fixture-path  prints the fixture's path (to time another reader on the same file)
//
// The fixture is written once by libxlsxwriter into the temporary folder, in a child process so that
// the writer's own memory never counts in the measurements.
//
// A yardstick on the same file (openpyxl from Debian's python3-openpyxl, read-only mode; not a project
// dependency):
//   /usr/bin/python3 -c 'import sys,time,openpyxl; t=time.perf_counter();
//     wb=openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True);
//     n=sum(len(r) for r in wb.worksheets[0].iter_rows(values_only=True));
//     print(n, (time.perf_counter()-t)*1000, "ms")' "$(xlsx_reader_bench --fixture-path)"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/core/xlsx/workbook_reader.h"
#include "app/importers/kir_export_reader.h"
#include "app/models/kir_columns.h"

namespace dorvas {
namespace {

constexpr int kRows = 10000;

std::filesystem::path fixture_path() {
  return std::filesystem::temp_directory_path() /
         ("dorvas_bench_kir_students_" + std::to_string(kRows) + "x31.xlsx");
}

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
  auto day = [&](int year, int month, int d) {
    lxw_datetime dt{};
    dt.year = year;
    dt.month = month;
    dt.day = d;
    worksheet_write_datetime(ws, row, col, &dt, date);
  };
  switch (c.kind) {
    case ValueKind::identifier:
      if (f == "education_id") {
        char buf[16];
        std::snprintf(buf, sizeof buf, "7%010d", 1234567 + n * 37);
        text(buf);
      } else if (f == "om_id") {
        text("031234");
      } else {
        text(n % 5 == 0 ? "002" : "001");
      }
      return;
    case ValueKind::date:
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
  if (n % 10 == 0) text("Tanköteles kor vége");
}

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
  if (workbook_close(wb) != LXW_NO_ERROR) std::exit(1);
}

void ensure_fixture() {
  const auto path = fixture_path();
  if (std::filesystem::exists(path)) return;
  const pid_t child = fork();
  if (child == 0) {
    write_fixture(path);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !std::filesystem::exists(path)) {
    std::fprintf(stderr, "cannot write the fixture %s\n", path.c_str());
    std::exit(1);
  }
}

// Reads every row to typed cells; returns a checksum so that nothing is optimised away.
std::size_t read_typed_rows(const std::filesystem::path& path) {
  xlsx::Workbook workbook(path);
  xlsx::SheetReader reader = workbook.open_sheet(0);
  std::size_t sum = 0;
  while (const xlsx::Row* row = reader.next()) {
    for (const Value& cell : row->cells) sum += cell.index();
  }
  return sum;
}

void BM_ReadTypedRows(benchmark::State& state) {
  const auto path = fixture_path();
  for (auto _ : state) benchmark::DoNotOptimize(read_typed_rows(path));
  state.counters["rows"] = kRows;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_ReadTypedRows)->Unit(benchmark::kMillisecond);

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
    if (x.rows.size() != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ExtractKirRows)->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace dorvas

int main(int argc, char** argv) {
  dorvas::ensure_fixture();
  if (argc > 1 && std::strcmp(argv[1], "--fixture-path") == 0) {
    std::printf("%s\n", dorvas::fixture_path().c_str());
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) return dorvas::measure_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
