/*
 * Checks how workbooks that go past a size limit are refused, and that reading them stays quick. A
 * WorkbookLimitError becomes an ImportValidationError, either with a Hungarian text saying where
 * the limit was passed or with the text for a damaged file, and read_workbook_guarded applies this
 * sorting to a whole read. Generated files then go through the table reader, the KIR reader and
 * the preview, with outcomes compared as a code and a message. The final test covers the opposite
 * risk, that long but permitted text is refused or cut.
 */
#include "app/importers/workbook_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "app/importers/generic_workbook.h"
#include "app/importers/kir_export_reader.h"
#include "app/importers/registry_recognition.h"
#include "app/importers/workbook_access.h"
#include "tests/support/process_cpu_time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::RawWorkbook;
using testing::row_xml;
using testing::TempDir;

// Columns count from 1, so the highest number of columns is also the number of the last one:
// 16384, or XFD.
constexpr std::uint32_t kLastColumn = xlsx::kMaxColumns;

// A refusal reduced to the two things the user's side sees, so one comparison checks both.
struct Refused {
  std::string code;
  std::string message;
  bool operator==(const Refused&) const = default;
};

// GoogleTest picks this operator up when a comparison fails and prints readable text instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Refused& r) { return out << r.code << ": " << r.message; }

// Turns the outcome of f into a value: the refusal's code and message, or {"none", ""} when f
// returns normally. Other exception types are not caught, so a limit error that was not converted
// fails the test and can't pass for a refusal.
Refused refused_by(const std::function<void()>& f) {
  try {
    f();
  } catch (const ImportValidationError& e) {
    return {e.code(), e.message()};
  }
  return {"none", ""};
}

// Processor time: a refusal's bound must hold on a machine busy with a build.
double limit_case_seconds(std::chrono::nanoseconds start) {
  // Converts whole nanoseconds to fractional seconds: 1,500,000,000 ns gives 1.5.
  return std::chrono::duration<double>(process_cpu_time() - start).count();
}

TEST(WorkbookLimitRefusal, EachLimitIsRefusedInHungarianSayingWhere) {
  using xlsx::WorkbookLimit;
  struct Case {
    WorkbookLimit limit;
    std::uint64_t value;
    std::string sheet;
    std::optional<xlsx::CellRef> cell;
    Refused expected;
  };
  const std::string too_large = "workbook_too_large";
  const Refused corrupted{"corrupted_workbook", "Az Excel-fájl nem olvasható vagy sérült."};
  // CellRef takes the column first: {28, 1204} is column 26 + 2, that is AB, in row 1204. The
  // message gives the cell as AB1204 and spells out row and column as well. Limits appear with
  // their digits grouped in threes, 32767 as 32 767.
  const Case cases[] = {
      {WorkbookLimit::cell_text,
       32767,
       "Tanulók",
       xlsx::CellRef{28, 1204},
       {"cell_text_too_long",
        "A(z) „Tanulók” munkalap AB1204 cellájában (1204. sor, AB oszlop) 32 767 karakternél hosszabb "
        "szöveg áll, ezért a fájl nem dolgozható fel."}},
      {WorkbookLimit::sheet_cells,
       2097152,
       "Oldal1",
       std::nullopt,
       {too_large,
        "A(z) „Oldal1” munkalap több mint 2 097 152 kitöltött cellát tartalmaz, ezért nem dolgozható fel."}},
      {WorkbookLimit::sheet_rows,
       1048576,
       "Oldal1",
       std::nullopt,
       {too_large, "A(z) „Oldal1” munkalap több mint 1 048 576 sort tartalmaz, ezért nem dolgozható fel."}},
      // What only a crafted archive holds is refused as a damaged file is.
      {WorkbookLimit::inflated_size, 250, "", std::nullopt, corrupted},
      {WorkbookLimit::shared_strings, 2097152, "", std::nullopt, corrupted},
      {WorkbookLimit::structure, 4096, "", std::nullopt, corrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.message);
    // The text "technical" appears in none of the expected messages: the refusal is worded from
    // the limit, value, sheet and cell, not from the error's own text.
    const xlsx::WorkbookLimitError error(c.limit, c.value, "technical", c.sheet, c.cell);
    const ImportValidationError refusal = workbook_limit_refusal(error);
    EXPECT_EQ((Refused{refusal.code(), refusal.message()}), c.expected);
    // The callers that report every other failure in words of their own add a text of its own.
    const std::optional<std::string> added =
        c.expected == corrupted ? std::nullopt : std::optional<std::string>(c.expected.message);
    // The raw limit error and the refusal made from it must give the same text, since a caller may
    // hold either one.
    EXPECT_EQ(workbook_limit_message(std::make_exception_ptr(error)), added);
    EXPECT_EQ(workbook_limit_message(std::make_exception_ptr(refusal)), added);
  }
  // From here on nothing is to be added: a damaged file, an unrelated exception and a null pointer
  // all give an empty optional, which leaves the caller with its own wording.
  EXPECT_EQ(workbook_limit_message(std::make_exception_ptr(ImportValidationError(
                std::string(CORRUPTED_WORKBOOK_MESSAGE), std::string(CORRUPTED_WORKBOOK_CODE)))),
            std::nullopt);
  EXPECT_EQ(workbook_limit_message(std::make_exception_ptr(xlsx::WorkbookReadError("damaged"))),
            std::nullopt);
  EXPECT_EQ(workbook_limit_message(std::make_exception_ptr(std::runtime_error("x"))), std::nullopt);
  EXPECT_EQ(workbook_limit_message(nullptr), std::nullopt);
}

// The readers' one sorting of a failed read: a refusal passes on as it is, a limit gets its own refusal,
// anything else is a damaged file; what the read gives passes through.
TEST(WorkbookLimitRefusal, AGuardedReadSortsEachFailure) {
  // No such file is created. The outcome depends on the callback, and the callbacks here open
  // nothing.
  const std::filesystem::path path = "munka.xlsx";
  EXPECT_EQ(read_workbook_guarded(path, [] { return 7; }), 7);
  // The constructor takes the message first and the code second, the reverse of Refused.
  const ImportValidationError own("A fájl nem a várt típusú.", "own_code");
  const xlsx::WorkbookLimitError limit(xlsx::WorkbookLimit::cell_text, 32767, "technical", "Oldal1",
                                       xlsx::CellRef{2, 2});
  const ImportValidationError limit_refusal = workbook_limit_refusal(limit);
  const Refused corrupted{std::string(CORRUPTED_WORKBOOK_CODE), std::string(CORRUPTED_WORKBOOK_MESSAGE)};
  struct Case {
    std::function<void()> failing_read;
    Refused expected;
  };
  // The first two rows guard the order of the sorting: if the general case came first, a refusal
  // with its own code or a limit would be reported as a damaged file.
  const std::vector<Case> cases = {
      {[&] { throw own; }, {own.code(), own.message()}},
      {[&] { throw limit; }, {limit_refusal.code(), limit_refusal.message()}},
      {[] { throw xlsx::WorkbookReadError("damaged"); }, corrupted},
      {[] { throw std::runtime_error("anything else"); }, corrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.code);
    EXPECT_EQ(refused_by([&] { read_workbook_guarded(path, c.failing_read); }), c.expected);
  }
}

TEST(WorkbookLimitRefusal, BuiltCellsRefuseTheSheetOncePastTheLimit) {
  BuiltCells built("Munka1");
  // Counts add up across calls: this one and the next reach exactly 2,097,152 cells, which is
  // still allowed, and the one after that is refused.
  built.add(xlsx::kMaxSheetCells - 1);
  EXPECT_NO_THROW(built.add(1));
  EXPECT_EQ(
      refused_by([&] { built.add(1); }),
      (Refused{"workbook_too_large",
               "A(z) „Munka1” munkalap táblázata túl nagy: az adatsorok a fejléc oszlopaival együtt több "
               "mint 2 097 152 cellát adnának, ezért nem dolgozható fel."}));
}

// A header of `named` headers, then "Oszlop N" in every column up to XFD (inline strings).
std::string header_to_xfd(const std::vector<std::string>& named) {
  std::vector<Value> header;
  // Columns are 1-based, hence named[column - 1]. With two named headers, column 3 becomes "Oszlop
  // 3" and the last one "Oszlop 16384", the header under which the extracted value is looked up
  // later.
  for (std::uint32_t column = 1; column <= kLastColumn; ++column)
    header.emplace_back(column <= named.size() ? named[column - 1] : "Oszlop " + std::to_string(column));
  return row_xml(1, header);
}

std::vector<Value> student_header_row() { return testing::kir_header_row(KirKind::student); }

const char* kLimitsKirFile = "ktan_031234_001_20250901_120000_tanulo_aktualis_teljes.xlsx";

TEST(WorkbookLimitRefusal, CraftedFilesAreRefusedOrReadThroughTheImportersWithinTwoSeconds) {
  // Small generated files that a crafted upload looks like, through the reading the importers do; each
  // is refused in Hungarian, or read to the cells it really holds, in under two seconds.
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const std::filesystem::path&)> write;
    // Tables, KIR rows and previews are different types, so each reader sums its result up in a
    // short text that one comparison can check.
    std::function<std::string(const std::filesystem::path&)> read;  // what was read, when not refused
    Refused expected;                                               // {"none", ""} when read
    std::string read_expected;
  };
  const auto one_sheet = [](std::string name, std::string data) {
    // The returned writer owns its copies of the name and the data, because the parameters of the
    // outer lambda are gone by the time it runs.
    return [name = std::move(name), data = std::move(data)](const std::filesystem::path& path) {
      RawWorkbook wb;
      wb.sheets.push_back({name, data, ""});
      testing::write_raw_xlsx(path, wb);
    };
  };
  const auto extracted = [](const std::filesystem::path& path) {
    const ExtractedRows out = _extract_rows(path);
    std::string text =
        std::to_string(out.headers.size()) + " headers, " + std::to_string(out.rows.size()) + " rows";
    if (!out.rows.empty()) {
      const SheetRow& last = out.rows.back();
      text += ", last row " + std::to_string(last.size()) + " cells";
      // Finding the value under the last header proves that the cell in column XFD arrived under
      // its own column, not just that the row has the right length.
      if (const Value* v = last.find("Oszlop 16384")) text += ", XFD " + testing::describe_value(*v);
    }
    return text;
  };
  const auto kir_extracted = [](const std::filesystem::path& path) {
    const KirExtraction out = extract_rows(path, KirKind::student);
    // The described fields are taken by position, and the second is expected to be "Viselt név".
    // Its number 4100 shows that the reading reached the last row.
    return std::to_string(out.rows.size()) + " rows, last " + testing::describe_row(out.rows.back()).at(1);
  };
  const auto none = Refused{"none", ""};
  const Refused corrupted{"corrupted_workbook", "Az Excel-fájl nem olvasható vagy sérült."};

  std::string kir_rows_to_xfd = row_xml(1, student_header_row());
  // Row 1 is the header, so record n sits in row n + 1. Each row ends with a lone cell in XFD that
  // has no header. Building rows out to that cell would take 4,100 × 16,384 = 67,174,400 cells,
  // far past the limit, yet the file is expected to be read in full.
  for (int n = 1; n <= 4100; ++n)
    kir_rows_to_xfd += row_xml(static_cast<std::uint32_t>(n + 1), testing::kir_data_row(KirKind::student, n),
                               {{kLastColumn, std::string("x")}});
  std::string wide_header_rows = header_to_xfd({"Oktatási azonosító", "Neve"});
  // Three data rows under 16,384 headers make 49,152 cells, well within the limit. The XFD cell
  // holds its row number, so the last row must report 4.
  for (std::uint32_t r = 2; r <= 4; ++r)
    wide_header_rows +=
        row_xml(r, {std::string("7100000000") + std::to_string(r), "Tanuló " + std::to_string(r)},
                {{kLastColumn, std::int64_t{r}}});
  // 16,384 headers over 129 rows of two cells: 2,113,536 cells to build, past the limit by 16,384.
  std::string too_wide_table = header_to_xfd({"Oktatási azonosító"});
  // By this count 128 data rows would come to exactly 2,097,152 cells, so the 129th, in row 130,
  // is the first to go past.
  for (std::uint32_t r = 2; r <= 130; ++r)
    too_wide_table += row_xml(r, {std::string("71")}, {{kLastColumn, std::int64_t{1}}});
  // One character more than a cell may hold, the shortest text that must be refused.
  const std::string long_name(xlsx::kMaxCellChars + 1, 'n');

  // The refused cells follow from where long_name is placed: third value of row 3 is C3, second
  // value of row 3 is B3. In the zip bomb case 24u << 20 gives 25,165,824 spaces of sheet data,
  // and the refusal is the one for a damaged file, without naming a limit.
  const Case cases[] = {
      {"a name longer than a cell may hold",
       "hosszu.xlsx",
       one_sheet("Munka1",
                 row_xml(1, {std::string("Oktatási azonosító"), std::string("Név"), std::string("Osztály")}) +
                     row_xml(2, {std::string("71"), std::string("Kiss Anna"), std::string("9.a")}) +
                     row_xml(3, {std::string("72"), std::string("Nagy Béla"), long_name})),
       extracted,
       {"cell_text_too_long",
        "A(z) „Munka1” munkalap C3 cellájában (3. sor, C oszlop) 32 767 karakternél hosszabb szöveg áll, "
        "ezért a fájl nem dolgozható fel."},
       ""},
      {"a header filled to XFD over rows ending in XFD", "szeles.xlsx",
       one_sheet("Tanulók", wide_header_rows), extracted, none,
       "16384 headers, 3 rows, last row 16384 cells, XFD int:4"},
      {"a header filled to XFD over more rows than a table may build",
       "tul_szeles.xlsx",
       one_sheet("Tanulók", too_wide_table),
       extracted,
       {"workbook_too_large",
        "A(z) „Tanulók” munkalap táblázata túl nagy: az adatsorok a fejléc oszlopaival együtt több mint "
        "2 097 152 cellát adnának, ezért nem dolgozható fel."},
       ""},
      {"a KIR export whose 4,100 rows end in XFD", kLimitsKirFile, one_sheet("Oldal1", kir_rows_to_xfd),
       kir_extracted, none, "4100 rows, last Viselt név=text:Minta Személy 4100"},
      {"a KIR export with a zip bomb for its sheet", kLimitsKirFile,
       one_sheet("Oldal1", std::string(24u << 20, ' ')), kir_extracted, corrupted, ""},
      {"a KIR export with a name longer than a cell may hold",
       kLimitsKirFile,
       one_sheet("Oldal1", row_xml(1, student_header_row()) +
                               row_xml(2, testing::kir_data_row(KirKind::student, 1)) +
                               row_xml(3, {std::string("71234567890"), long_name})),
       kir_extracted,
       {"cell_text_too_long",
        "A(z) „Oldal1” munkalap B3 cellájában (3. sor, B oszlop) 32 767 karakternél hosszabb szöveg áll, "
        "ezért a fájl nem dolgozható fel."},
       ""},
      {"the preview of a header filled to XFD", "elonezet.xlsx", one_sheet("Tanulók", wide_header_rows),
       [](const std::filesystem::path& path) {
         // The row count leaves out the header: the sheet has rows 1 to 4 and 3 is expected. Using
         // at(0) makes an empty preview throw instead of reading past the end.
         const ImportPreview preview = preview_import_file(path, std::nullopt);
         return std::to_string(preview.number_of_columns) + " columns, " +
                std::to_string(preview.number_of_rows) + " rows, " +
                std::to_string(preview.first_rows.at(0).size()) + " cells in the first";
       },
       none, "16384 columns, 3 rows, 16384 cells in the first"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable refers into the array, so the pointer difference is the case's index.
    // Separate folders are needed because the KIR cases share one file name.
    const auto folder = dir.path() / std::to_string(&c - cases);
    std::filesystem::create_directories(folder);
    const auto path = folder / c.file;
    // Written before the clock is read, so generating the file does not count towards the two
    // seconds.
    c.write(path);
    const auto start = process_cpu_time();
    std::string read;
    // When the read is refused, the assignment does not happen and the text stays empty, which is
    // what read_expected holds for those cases.
    EXPECT_EQ(refused_by([&] { read = c.read(path); }), c.expected);
    EXPECT_EQ(read, c.read_expected);
    EXPECT_LT(limit_case_seconds(start), 2.0);
  }
}

TEST(WorkbookLimitRefusal, ALongAddressOrRemarkIsReadWhole) {
  // Far longer than any name, far below what a cell may hold: what a registry writes into a remark or an
  // address column is stored as it is.
  TempDir dir;
  const auto path = dir.path() / kLimitsKirFile;
  std::vector<Value> row = testing::kir_data_row(KirKind::student, 1);
  std::vector<Value> header = student_header_row();
  // The remark column is added behind the usual KIR headers, and the remark is appended to the row
  // in the same place, so header and row keep matching by position.
  header.emplace_back(std::string("Megjegyzés"));
  const std::string remark = "Hosszú megjegyzés, " + std::string(4000, 'm');
  const std::string address = "1234 Város, " + std::string(1500, 'u');
  row.emplace_back(remark);
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The address column is found by its header text, so the test does not depend on the order of
    // the KIR columns.
    if (std::get<std::string>(header[i]) == "Ügyviteli hely címe") row[i] = address;
  }
  testing::write_xlsx(path, {{"Oldal1", {header, row}}});
  const KirExtraction out = extract_rows(path, KirKind::student);
  // ASSERT stops the test here, since the lines below index the first row; the null check further
  // down protects the dereference in the same way.
  ASSERT_EQ(out.rows.size(), 1u);
  const Value* stored = out.rows[0].find("Megjegyzés");
  ASSERT_NE(stored, nullptr);
  // std::get throws if the value was stored as anything but text, so this checks the type along
  // with the full length.
  EXPECT_EQ(std::get<std::string>(*stored), remark);
  EXPECT_EQ(std::get<std::string>(*out.rows[0].find("Ügyviteli hely címe")), address);
}

}  // namespace
}  // namespace dorvas
