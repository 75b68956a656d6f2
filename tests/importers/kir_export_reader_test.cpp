/*
 * Exercises the reading of KIR export workbooks, from header text and file names to recognition,
 * preview, row extraction and refusals. Most tests build a matrix of cells with export_rows, save
 * it through write_book and hand the path to recognize_export, preview_excel, extract_rows or
 * KirExportReading. Recognition picks the sheet, header row and kind; validate_recognition then
 * turns an unsuitable result into an ImportValidationError. error_of and the describe helpers
 * reduce errors and results to strings, which lets the last tests compare one reading of a file
 * with separate calls on it.
 */
#include "app/importers/kir_export_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/importers/import_validation_error.h"
#include "app/importers/kir_row_json.h"
#include "app/importers/source_linking.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::describe_row;
using testing::describe_value;
using testing::FixtureSheet;
using testing::kir_data_row;
using testing::kir_header_row;
using testing::TempDir;
using Rows = std::vector<std::vector<Value>>;

// A sheet with a title in row 1, the header in row `header_row` and `data` rows below it.
Rows export_rows(KirKind kind, int header_row, int data, const std::vector<std::string_view>& fields = {}) {
  // Rows above the header start out empty: header_row 3 gives two of them, and the first takes the
  // title. The value must be at least 1, as 0 would turn into a huge size here.
  Rows rows(static_cast<std::size_t>(header_row - 1));
  if (header_row > 1) rows[0] = {std::string("KIR aktuális teljes export")};
  // An empty field list stands for all columns of the kind. Header and data must be built from the
  // same list, or values would stand under the wrong headers.
  rows.push_back(fields.empty() ? kir_header_row(kind) : kir_header_row(kind, fields));
  for (int n = 1; n <= data; ++n)
    rows.push_back(fields.empty() ? kir_data_row(kind, n) : kir_data_row(kind, fields, n));
  return rows;
}

// The name is part of the test data and not just a place on disk, because recognition takes a hint
// and identifiers from it.
std::filesystem::path write_book(const TempDir& dir, const std::string& name,
                                 const std::vector<FixtureSheet>& sheets,
                                 const testing::FixtureOptions& options = {}) {
  const auto path = dir.path() / name;
  testing::write_xlsx(path, sheets, options);
  return path;
}

// Walks the column map and not the dropped list, so the remaining fields keep the order of the
// map. A dropped name that the map does not have is ignored.
std::vector<std::string_view> fields_without(KirKind kind, const std::vector<std::string_view>& dropped) {
  std::vector<std::string_view> fields;
  for (const KirColumn& c : column_map(kind)) {
    if (std::find(dropped.begin(), dropped.end(), c.field) == dropped.end()) fields.push_back(c.field);
  }
  return fields;
}

struct ExpectedError {
  std::string code;
  std::string message;
};

// Gives the code and message of the ImportValidationError that f throws, or "none" when f returns
// normally. An exception of another type is not caught here and fails the test.
ExpectedError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ImportValidationError& e) {
    return {e.code(), e.message()};
  }
  return {"none", ""};
}

TEST(NormalizeHeader, ComparesHeadersByTheirComparisonForm) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The literal with the no-break space is split because a hex escape takes in all hex digits that
  // follow it: the a of "azonosító" would become part of \xA0.
  const Case cases[] = {
      {"Oktatási azonosító", "oktatási azonosító"},
      {"  OKTATÁSI   AZONOSÍTÓ ", "oktatási azonosító"},
      {"Oktatási\xC2\xA0"
       "azonosító",
       "oktatási azonosító"},  // no-break space
      {"\xEF\xBB\xBF"
       "Oktatási azonosító",
       "oktatási azonosító"},  // byte-order mark
      {"Oktatási\tazonosító\n", "oktatási azonosító"},
      {"\xEF\xBC\xAF\xEF\xBD\x8D", "om"},  // fullwidth letters fold under NFKC
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_header(c.text), c.expected);
  }
  // Header cells need not hold text: an empty cell compares as the empty string and the number 12
  // as "12".
  EXPECT_EQ(normalize_header(Value{}), "");
  EXPECT_EQ(normalize_header(Value{std::int64_t{12}}), "12");
}

TEST(MapHeaders, MapsFieldsToTheTextAsWrittenAndTheLaterDuplicateWins) {
  const std::vector<Value> cells = {std::string(" oktatási AZONOSÍTÓ"), Value{}, std::string("Viselt név"),
                                    std::string("Ismeretlen"), std::string("VISELT NÉV")};
  const HeaderMap map = map_headers(cells, KirKind::student);
  // The empty cell and the unknown header leave no entry. "Viselt név" and "VISELT NÉV" have the
  // same comparison form and so share the key full_name, where the later spelling replaces the
  // earlier one.
  EXPECT_EQ(map, (HeaderMap{{"education_id", " oktatási AZONOSÍTÓ"}, {"full_name", "VISELT NÉV"}}));
}

TEST(ParseKirFilename, ReadsTheRegistryNamingPatternAnywhereUpToTheEnd) {
  const auto info =
      parse_kir_filename("20250131_142501_KTAN_031234_001_20250130_101500_tanulo_aktualis_teljes.xlsx");
  EXPECT_EQ(info.import_type, KirKind::student);
  EXPECT_EQ(info.om_identifier, "031234");
  EXPECT_EQ(info.site_identifier, "001");
  // The name holds two dates with times. The export date and time are the pair after the site
  // identifier, 20250130 and 101500, not the 20250131_142501 in front.
  EXPECT_EQ(info.export_date, "20250130");
  EXPECT_EQ(info.export_time, "101500");

  // The word after the time is not compared with the kind.
  const auto crossed =
      parse_kir_filename("/uploads/kped_031234_002_20250130_101500_tanulo_aktualis_teljes.XLSX");
  // The kind follows from kped even though the name goes on with "tanulo". Neither the directory
  // in front nor the letter case of kped and .XLSX gets in the way.
  EXPECT_EQ(crossed.import_type, KirKind::employee);
  EXPECT_EQ(crossed.site_identifier, "002");

  struct Case {
    const char* name;
    std::optional<KirKind> hint;
  };
  // Names outside the full pattern can still give a kind through a word in them. A name with words
  // for both kinds gives no hint, just like one with neither.
  const Case hints[] = {
      {"ktan_031234_001_20250130_101500_tanulo_aktualis_teljes (1).xlsx",
       KirKind::student},  // pattern broken
      {"tanulók.xlsx", KirKind::student},
      {"TANULÓK.xlsx", KirKind::student},
      {"Pedagógusok.xlsx", KirKind::employee},
      {"alkalmazottak.xlsx", KirKind::employee},
      {"tanulok_es_alkalmazottak.xlsx", std::nullopt},
      {"export.xlsx", std::nullopt},
  };
  for (const Case& c : hints) {
    SCOPED_TRACE(c.name);
    const auto hinted = parse_kir_filename(c.name);
    EXPECT_EQ(hinted.import_type, c.hint);
    // A hint brings the kind alone. The first name does contain 031234 and a date, but with " (1)"
    // before the extension none of it is taken.
    EXPECT_EQ(hinted.om_identifier, std::nullopt);
    EXPECT_EQ(hinted.export_date, std::nullopt);
  }
}

TEST(RecognizeExport, FindsTheHeaderRowWithinTheFirstTwentyRows) {
  TempDir dir;
  struct Case {
    int header_row;
    std::optional<int> found;
  };
  // Both sides of the limit are covered: a header in row 20 is still found, one in row 21 is not.
  for (const Case c : {Case{1, 1}, Case{3, 3}, Case{20, 20}, Case{21, std::nullopt}}) {
    SCOPED_TRACE(c.header_row);
    const auto path =
        write_book(dir, "export.xlsx", {{"Munka1", export_rows(KirKind::student, c.header_row, 2)}});
    const KirRecognition r = recognize_export(path);
    EXPECT_EQ(r.header_row, c.found);
    if (c.found) {
      EXPECT_EQ(r.recognized_type, KirKind::student);
      EXPECT_EQ(r.recognized_label, "KIR tanuló export");
      EXPECT_EQ(r.status, "Importálható");
      // export_rows got no field list, so these are the full student numbers: 31 known columns, 9
      // of them required.
      EXPECT_EQ(r.matched_columns, 31);
      EXPECT_EQ(r.matched_required_headers.size(), 9u);
      EXPECT_TRUE(r.missing_required_headers.empty());
      EXPECT_EQ(r.sheet_name, "Munka1");
      EXPECT_EQ(r.header_map.at("education_id"), "Oktatási azonosító");
    } else {
      EXPECT_EQ(r.recognized_type, std::nullopt);
      EXPECT_EQ(r.recognized_label, "Nem felismerhető");
      EXPECT_EQ(r.status, "Nem felismerhető");
      EXPECT_EQ(r.matched_columns, 0);
      EXPECT_TRUE(r.matched_required_headers.empty());
      // Empty although nothing matched. An empty list of missing headers therefore does not mean a
      // complete export unless recognized_type is set as well.
      EXPECT_TRUE(r.missing_required_headers.empty());
      EXPECT_EQ(r.sheet_name, std::nullopt);
      EXPECT_TRUE(r.header_map.empty());
    }
  }
}

TEST(RecognizeExport, MatchesHeaderVariantsAndKeepsTheTextAsWritten) {
  TempDir dir;
  // Each function runs over all header cells of the sheet. The upper and lower case variants
  // change a single header and give the others back as they are.
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> variants = {
      {"upper case", [](const std::string& h) { return h == "Nem" ? std::string("NEM") : h; }},
      {"blanks around", [](const std::string& h) { return "  " + h + " "; }},
      {"no-break spaces",
       [](const std::string& h) {
         std::string out;
         // Going byte by byte does not harm the accented letters, since no byte of a multi-byte
         // UTF-8 character equals a space.
         for (char ch : h) out += ch == ' ' ? std::string("\xC2\xA0") : std::string(1, ch);
         return out;
       }},
      {"repeated blanks",
       [](const std::string& h) {
         std::string out;
         for (char ch : h) out += ch == ' ' ? std::string("   ") : std::string(1, ch);
         return out;
       }},
      {"byte-order mark", [](const std::string& h) { return "\xEF\xBB\xBF" + h; }},
      {"lower case",
       [](const std::string& h) {
         return h == "Oktatási azonosító" ? std::string("oktatási AZONOSÍTÓ") : h;
       }},
  };
  for (const auto& [name, change] : variants) {
    SCOPED_TRACE(name);
    // Built anew for each variant, because the loop below rewrites the header cells in place.
    Rows rows = export_rows(KirKind::student, 1, 1);
    std::string written_education_header;
    for (Value& cell : rows[0]) {
      cell = change(std::get<std::string>(cell));
      // Set by the first cell alone, as its changed text is not empty. The education_id column is
      // the first of the student map, so this is the spelling that header_map has to give back.
      if (written_education_header.empty()) written_education_header = std::get<std::string>(cell);
    }
    const auto path = write_book(dir, "variant.xlsx", {{"Munka1", rows}});
    const KirRecognition r = recognize_export(path);
    EXPECT_EQ(r.recognized_type, KirKind::student);
    EXPECT_EQ(r.matched_columns, 31);
    EXPECT_EQ(r.header_map.at("education_id"), written_education_header);
  }
}

TEST(RecognizeExport, NeedsSixRequiredColumnsAndADiscriminator) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string_view> dropped;
    bool recognized;
  };
  // All dropped fields are required ones, so three dropped leave 6 of 9 and four leave 5. The
  // discriminators is_sni and administrative_site_id count among the nine themselves: the last
  // case still has six required columns but neither discriminator, and is not recognised.
  const Case cases[] = {
      {"6 of 9 with both discriminators", {"mother_name", "birth_date", "gender"}, true},
      {"6 of 9 with \"Sajátos nevelési igényű\" only",
       {"mother_name", "birth_date", "administrative_site_id"},
       true},
      {"6 of 9 with \"Ügyviteli hely azonosítója\" only", {"mother_name", "birth_date", "is_sni"}, true},
      {"5 of 9", {"mother_name", "birth_date", "gender", "relationship_status"}, false},
      {"6 of 9 without a discriminator", {"mother_name", "is_sni", "administrative_site_id"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fields = fields_without(KirKind::student, c.dropped);
    const auto path =
        write_book(dir, "partial.xlsx", {{"Munka1", export_rows(KirKind::student, 1, 1, fields)}});
    const KirRecognition r = recognize_export(path, KirKind::student);
    if (!c.recognized) {
      EXPECT_EQ(r.status, "Nem felismerhető");
      EXPECT_EQ(error_of([&] { validate_recognition(r, KirKind::student); }).code, "unknown_import_type");
      continue;
    }
    EXPECT_EQ(r.recognized_type, KirKind::student);
    // The kind is the one asked for, so the warning comes from the missing columns alone.
    EXPECT_EQ(r.status, "Figyelmeztetés");
    std::vector<std::string> missing;
    // The vectors are compared in order, so the dropped fields of a case have to be listed in the
    // order in which recognition reports them.
    for (const auto field : c.dropped) missing.emplace_back(field_label(KirKind::student, field));
    EXPECT_EQ(r.missing_required_headers, missing);
    // error_of keeps only the code and the message; the details are checked here too, so the
    // exception is caught directly.
    try {
      validate_recognition(r, KirKind::student);
      ADD_FAILURE() << "validation passed";
    } catch (const ImportValidationError& e) {
      EXPECT_EQ(e.code(), "missing_columns");
      EXPECT_EQ(e.message(), "A fájlból hiányoznak a szükséges oszlopok.");
      ASSERT_EQ(e.details().size(), 1u);
      EXPECT_EQ(std::get<std::vector<std::string>>(e.details().at("missing_columns")), missing);
    }
  }
}

TEST(RecognizeExport, AnEmployeeFileOnTheStudentRouteIsTheWrongType) {
  TempDir dir;
  const auto path = write_book(dir, "alkalmazottak.xlsx", {{"Munka1", export_rows(KirKind::employee, 2, 3)}});
  // Asking for students does not make the sheet a student export. Recognition still reports what
  // it found and shows the mismatch in the status; the error comes from validate_recognition.
  const KirRecognition r = recognize_export(path, KirKind::student);
  EXPECT_EQ(r.recognized_type, KirKind::employee);
  EXPECT_EQ(r.recognized_label, "KIR alkalmazott/pedagógus export");
  EXPECT_EQ(r.status, "Figyelmeztetés");
  EXPECT_EQ(r.matched_columns, 33);
  const ExpectedError error = error_of([&] { validate_recognition(r, KirKind::student); });
  EXPECT_EQ(error.code, "wrong_import_type");
  EXPECT_EQ(error.message,
            "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl alkalmazotti exportnak "
            "tűnik.");
  // The same file is importable when asked for as employees or with no kind given, which shows
  // that the warning above is due to the mismatch and not to its columns.
  EXPECT_EQ(recognize_export(path, KirKind::employee).status, "Importálható");
  EXPECT_EQ(recognize_export(path).status, "Importálható");

  const auto students = write_book(dir, "tanulok.xlsx", {{"Munka1", export_rows(KirKind::student, 1, 1)}});
  EXPECT_EQ(error_of([&] { validate_recognition(recognize_export(students), KirKind::employee); }).message,
            "Ezen a lépésen KIR alkalmazotti (KPED) export szükséges. A kiválasztott fájl tanulói exportnak "
            "tűnik.");
}

TEST(RecognizeExport, OfEqualSheetsTheOneNamedOldal1WinsThenTheEarlierOne) {
  TempDir dir;
  // The same rows on both sheets make the matches equal, so the sheet name and the position have
  // to decide.
  const Rows rows = export_rows(KirKind::student, 1, 1);
  EXPECT_EQ(recognize_export(write_book(dir, "a.xlsx", {{"Munka1", rows}, {"Oldal1", rows}})).sheet_name,
            "Oldal1");
  EXPECT_EQ(recognize_export(write_book(dir, "b.xlsx", {{"Munka1", rows}, {"Munka2", rows}})).sheet_name,
            "Munka1");
  EXPECT_EQ(recognize_export(write_book(dir, "c.xlsx", {{"Oldal1", rows}, {"OLDAL1 ", rows}})).sheet_name,
            "Oldal1");
  // This sheet name is preferred to an ordinary one too, even from the second place.
  EXPECT_EQ(recognize_export(write_book(dir, "d.xlsx", {{"Munka1", rows}, {"Aktuális teljes export", rows}}))
                .sheet_name,
            "Aktuális teljes export");
  // A better match wins over the sheet name.
  const Rows fewer = export_rows(KirKind::student, 1, 1, fields_without(KirKind::student, {"is_btmn"}));
  EXPECT_EQ(recognize_export(write_book(dir, "e.xlsx", {{"Oldal1", fewer}, {"Munka2", rows}})).sheet_name,
            "Munka2");
}

TEST(RecognizeExport, AFileNameHintDecidesOnlyAfterTheSheetNames) {
  TempDir dir;
  // Both candidates match all their required fields and 11 columns.
  auto student_fields =
      std::vector<std::string_view>(STUDENT_REQUIRED_FIELDS.begin(), STUDENT_REQUIRED_FIELDS.end());
  // Students have 9 required fields and employees 11, so two optional columns bring the student
  // sheet level. Otherwise the number of matched columns could settle the choice before the hint
  // is looked at.
  student_fields.push_back("is_btmn");
  student_fields.push_back("relationship_type");
  const Rows students = export_rows(KirKind::student, 1, 1, student_fields);
  const Rows employees = export_rows(
      KirKind::employee, 1, 1,
      std::vector<std::string_view>(EMPLOYEE_REQUIRED_FIELDS.begin(), EMPLOYEE_REQUIRED_FIELDS.end()));
  // The file name speaks for employees, but the preferred sheet name Oldal1 is weighed first and
  // students win. This workbook has to be read before the next one is written, as both use the
  // same path.
  const auto named = write_book(dir, "pedagogusok.xlsx", {{"Oldal1", students}, {"Munka2", employees}});
  EXPECT_EQ(recognize_export(named).recognized_type, KirKind::student);
  // With two ordinary sheet names the hint decides, and the employees win although their sheet is
  // the later one.
  const auto plain = write_book(dir, "pedagogusok.xlsx", {{"Munka1", students}, {"Munka2", employees}});
  const KirRecognition r = recognize_export(plain);
  EXPECT_EQ(r.filename_hint, KirKind::employee);
  EXPECT_EQ(r.recognized_type, KirKind::employee);
  EXPECT_EQ(r.sheet_name, "Munka2");
  // Without a hint in the file name only the order is left, so the earlier sheet wins.
  EXPECT_EQ(recognize_export(write_book(dir, "export.xlsx", {{"Munka1", students}, {"Munka2", employees}}))
                .recognized_type,
            KirKind::student);
}

TEST(RecognizeExport, DetectsIdentifiersFromTheFirstRowsThatGiveThem) {
  TempDir dir;
  Rows rows = export_rows(KirKind::student, 1, 3);
  // The place of a field in the column map is also its column in the sheet, because all fields are
  // written in the order of the map.
  const auto column = [](std::string_view field) {
    const auto fields = column_map(KirKind::student);
    return static_cast<std::size_t>(
        std::find_if(fields.begin(), fields.end(), [&](const KirColumn& c) { return c.field == field; }) -
        fields.begin());
  };
  rows[1][column("om_id")] = std::string("nincs");  // not an identifier: the next row gives it
  rows[2][column("om_id")] = std::int64_t{31234};   // leading zero lost as a number
  // Comes back as "002": a site identifier stored as a number is filled up to three digits, as the
  // OM identifier is to six.
  rows[1][column("administrative_site_id")] = std::int64_t{2};
  // Inserted last, since it moves the data rows down by one and the indexes used above would no
  // longer fit.
  rows.insert(rows.begin() + 1, std::vector<Value>{});  // a blank row under the header
  const KirRecognition r = recognize_export(write_book(dir, "a.xlsx", {{"Munka1", rows}}));
  // The two identifiers are looked for separately: the first data row gives the site but not the
  // OM identifier, which comes from the row after it.
  EXPECT_EQ(r.detected_om_identifier, "031234");
  EXPECT_EQ(r.detected_site_identifier, "002");
}

TEST(RecognizeExport, TheStoredFileNameFillsIdentifiersTheCellsDoNotGive) {
  TempDir dir;
  Rows rows = export_rows(KirKind::student, 1, 2);
  // Starts at 1 to keep the header. Both identifier columns are still recognised, and only their
  // cells are empty.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string_view field = STUDENT_COLUMN_MAP[c].field;
      if (field == "om_id" || field == "administrative_site_id") rows[r][c] = Value{};
    }
  }
  const auto path = write_book(
      dir, "20250131_142501_ktan_039876_004_20250130_101500_tanulo_aktualis_teljes.xlsx", {{"Munka1", rows}});
  const KirRecognition r = recognize_export(path);
  EXPECT_EQ(r.filename_hint, KirKind::student);
  EXPECT_EQ(r.recognized_type, KirKind::student);
  EXPECT_EQ(r.detected_om_identifier, "039876");
  EXPECT_EQ(r.detected_site_identifier, "004");

  // Cells that give identifiers take precedence over the name.
  const auto filled =
      write_book(dir, "20250131_142501_ktan_039876_004_20250130_101500_tanulo_aktualis_teljes.xlsx",
                 {{"Munka1", export_rows(KirKind::student, 1, 1)}});
  // The name says 039876 and the cells 031234.
  EXPECT_EQ(recognize_export(filled).detected_om_identifier, "031234");
}

TEST(PreviewExcel, ShowsTheRecognisedSheetBelowItsHeaderRow) {
  TempDir dir;
  Rows rows = export_rows(KirKind::student, 3, 7);
  // Index 2 is the header and index 3 the first data row, so the blank row comes after the second
  // person.
  rows.insert(rows.begin() + 5, std::vector<Value>{});  // a blank row between data rows
  const auto path =
      write_book(dir, "tanulok.xlsx", {{"Borító", {{std::string("címlap")}}}, {"Oldal1", rows}});
  const KirPreview p = preview_excel(path, KirKind::student);
  EXPECT_EQ(p.filename, "tanulok.xlsx");
  EXPECT_EQ(p.stored_path, path.string());
  EXPECT_EQ(p.recognized_export_type, "KIR tanuló export");
  EXPECT_EQ(p.recognized_type, KirKind::student);
  // The cover sheet counts here, although the columns and rows shown are those of Oldal1.
  EXPECT_EQ(p.number_of_sheets, 2);
  EXPECT_EQ(p.sheet_names, (std::vector<std::string>{"Borító", "Oldal1"}));
  EXPECT_EQ(p.sheet_name, "Oldal1");
  EXPECT_EQ(p.header_row, 3);
  EXPECT_EQ(p.number_of_columns, 31);
  EXPECT_EQ(p.columns.front(), "Oktatási azonosító");
  // Eight rows stand below the header, but the blank one is not counted. The preview holds the
  // first five of the seven and passes over the blank row as well, so its last entry is person 5
  // and not person 4.
  EXPECT_EQ(p.number_of_rows, 7);
  ASSERT_EQ(p.first_rows.size(), 5u);
  EXPECT_EQ(describe_value(*p.first_rows[0].find("Viselt név")), "text:Minta Személy 1");
  EXPECT_EQ(describe_value(*p.first_rows[4].find("Viselt név")), "text:Minta Személy 5");
  EXPECT_EQ(p.import_status, "Importálható");
  EXPECT_EQ(p.matched_columns, 31);
  EXPECT_EQ(p.detected_om_identifier, "031234");
  EXPECT_EQ(p.detected_site_identifier, "001");
}

TEST(PreviewExcel, AnUnrecognisedFileShowsItsFirstSheetFromRowOne) {
  TempDir dir;
  // The header has an empty cell above a filled one, and the sheet ends with an empty row.
  const auto path = write_book(dir, "lista.xlsx",
                               {{"Névsor",
                                 {{std::string("Név"), Value{}, std::string("Osztály")},
                                  {std::string("Kiss Anna"), std::string("x"), std::string("5.a")},
                                  {}}},
                                {"Más", {}}});
  const KirPreview p = preview_excel(path);
  EXPECT_EQ(p.recognized_type, std::nullopt);
  EXPECT_EQ(p.recognized_export_type, "Nem felismerhető");
  EXPECT_EQ(p.import_status, "Nem felismerhető");
  EXPECT_EQ(p.sheet_name, "Névsor");
  // The preview falls back to row 1 where the recognition itself has no header row. The number
  // alone does not tell that a header was recognised; recognized_type does.
  EXPECT_EQ(p.header_row, 1);
  // The unnamed second column is missing here, yet the row below keeps its value under "Oszlop 2",
  // named after the column's place counted from 1. A row can therefore have more keys than there
  // are columns.
  EXPECT_EQ(p.columns, (std::vector<std::string>{"Név", "Osztály"}));
  EXPECT_EQ(p.number_of_columns, 2);
  EXPECT_EQ(p.number_of_rows, 1);
  ASSERT_EQ(p.first_rows.size(), 1u);
  EXPECT_EQ(describe_row(p.first_rows[0]),
            (std::vector<std::string>{"Név=text:Kiss Anna", "Oszlop 2=text:x", "Osztály=text:5.a"}));
}

TEST(PreviewExcel, AWorkbookWithoutSheetsIsUnknown) {
  TempDir dir;
  const auto path = dir.path() / "empty.xlsx";
  // This file can be read as a workbook but has no first sheet to fall back on, so it is refused
  // as unknown and not as corrupted.
  testing::write_raw_xlsx(path, testing::RawWorkbook{});
  const ExpectedError error = error_of([&] { preview_excel(path); });
  EXPECT_EQ(error.code, "unknown_import_type");
  EXPECT_EQ(error.message, "A fájl szerkezete alapján nem azonosítható támogatott KIR-exportként.");
}

TEST(ExtractRows, KeysCellsByHeaderAndSkipsBlankRows) {
  TempDir dir;
  // Header with an empty 4th cell (above a filled cell), a duplicate header, and a cell past its end.
  std::vector<Value> header = kir_header_row(KirKind::student);
  header.insert(header.begin() + 3, Value{});
  header.push_back(std::string("Viselt név"));
  Rows rows = {header};
  for (int n = 1; n <= 3; ++n) {
    std::vector<Value> row = kir_data_row(KirKind::student, n);
    // The data rows need a cell at the same place as the header, or all values from the fourth on
    // would slip under the wrong header. The second row leaves it empty to show that its key is
    // then dropped.
    row.insert(row.begin() + 3, n == 2 ? Value{} : Value{std::string("extra " + std::to_string(n))});
    // Falls under the second "Viselt név", the last header; the cell added after it has no header
    // above it.
    row.push_back(std::string("later name " + std::to_string(n)));
    row.push_back(std::string("past the header"));
    rows.push_back(row);
    if (n == 1) rows.push_back({});  // a blank row between data rows
  }
  const auto path = write_book(dir, "a.xlsx", {{"Munka1", rows}});
  const KirExtraction x = extract_rows(path, KirKind::student);
  EXPECT_EQ(x.recognition.header_row, 1);
  ASSERT_EQ(x.rows.size(), 3u);
  const KirRow& first = x.rows[0];
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first.key(3), "Oszlop 4");
  EXPECT_EQ(describe_value(first.value(3)), "text:extra 1");
  // Compares addresses: find points at the value held in the row itself, not at a copy.
  EXPECT_EQ(first.find("Oszlop 4"), &first.value(3));
  // The later "Viselt név" column's value stands at the first one's place.
  EXPECT_EQ(first.key(1), "Viselt név");
  EXPECT_EQ(describe_value(first.value(1)), "text:later name 1");
  EXPECT_EQ(first.size(), 32u);  // 31 headers + "Oszlop 4"; nothing from past the header
  // Without a value under the empty header the column is left out; a header's empty cell stays in.
  EXPECT_EQ(x.rows[1].find("Oszlop 4"), nullptr);
  EXPECT_EQ(x.rows[1].size(), 31u);
}

TEST(KirRow, ARepeatedKeyKeepsItsPlaceAndTakesTheLaterValue) {
  const KirRow row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}, {"a", std::int64_t{3}}});
  EXPECT_EQ(describe_row(row), (std::vector<std::string>{"a=int:3", "b=int:2"}));
  // An unknown key gives a null pointer. The tests that dereference find directly do so for
  // headers they have written themselves.
  EXPECT_EQ(row.find("c"), nullptr);
}

TEST(KirRow, FindingFromAPlaceGivesWhatFindingByKeyGives) {
  const KirRow row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}, {"c", std::int64_t{3}}});
  // The starting place must not change the result. 7 lies past the end of the three entries and
  // has to work like the others.
  for (std::size_t start : {0u, 1u, 2u, 7u}) {
    for (std::string_view key : {"a", "b", "c", "d"}) {
      std::size_t place = start;
      EXPECT_EQ(find_from(row, key, place), row.find(key)) << key << " from " << start;
      // After a hit, place holds the index of the key: looking for "c" from 0 leaves 2. After a
      // miss its value is not checked.
      if (row.find(key) != nullptr) {
        EXPECT_EQ(row.key(place), key);
      }
    }
  }
}

// The stored source rows of a sheet, written with each key escaped once, are byte for byte those of
// source_row_json: keys that need escaping, accented keys, a row with fewer or other keys in between,
// cells of every kind.
TEST(KirRowJson, WritesWhatSourceRowJsonWritesForEveryRowOfASheet) {
  using Cells = std::vector<std::pair<std::string, Value>>;
  // The control character in the second row and the byte that is not valid UTF-8 in the last one
  // make sure that both writers treat such text alike.
  const std::vector<Cells> rows = {
      {{"Név", std::string("Kiss \"Anna\"")}, {"Tab\there", std::int64_t{7}}, {"Dátum", Date{2015, 3, 4}}},
      {{"Név", std::string("Ő\u0001")}, {"Tab\there", 4.5}, {"Dátum", Value()}},
      {{"Név", true}},
      {{"Más", std::string("x")}, {"Tab\there", DateTime{Date{2024, 9, 1}, 8, 30, 0, 0}}},
      {{"Név", std::string("\xff rossz")},
       {"Tab\there", std::int64_t{-1}},
       {"Dátum", false},
       {"Új", std::string("")}},
  };
  // One writer serves all rows, because what it keeps from one row to the next is what could go
  // wrong: the third row has fewer keys than the second, and the fourth begins with another one.
  KirRowJson write;
  for (const Cells& cells : rows) {
    const KirRow row{Cells(cells)};
    EXPECT_EQ(write(row), source_row_json(row));
  }
}

TEST(ExtractRows, KeepsCellValuesAsTheWorkbookStoresThem) {
  TempDir dir;
  // A shared string cell holds an index into a table of the workbook, an inline one the text
  // itself. The values read must not depend on which is used.
  for (const auto storage : {testing::StringStorage::shared, testing::StringStorage::inline_}) {
    SCOPED_TRACE(storage == testing::StringStorage::shared ? "shared strings" : "inline strings");
    Rows rows = export_rows(KirKind::employee, 1, 4);
    const auto column = [](std::string_view field) {
      for (std::size_t i = 0; i < EMPLOYEE_COLUMN_MAP.size(); ++i) {
        if (EMPLOYEE_COLUMN_MAP[i].field == field) return i;
      }
      // The return type of the lambda is deduced, so this has to be a std::size_t like i above.
      return std::size_t{0};
    };
    // Index 0 is the header, so rows[n] comes back as x.rows[n - 1].
    rows[1][column("birth_date")] = Date{1980, 5, 1};
    // Text that looks like a date has to stay text; extraction does not interpret it.
    rows[2][column("birth_date")] = std::string("1980.05.01");
    rows[1][column("weekly_hours")] = std::int64_t{1};
    rows[2][column("weekly_hours")] = 1.5;
    // Too large for 32 bits, so this also shows that a long identifier stored as a number keeps
    // all its digits.
    rows[3][column("education_id")] = std::int64_t{72345678901};
    rows[4][column("is_leader")] = true;
    const auto path = write_book(dir, "b.xlsx", {{"Munka1", rows}}, {storage});
    const KirExtraction x = extract_rows(path, KirKind::employee);
    ASSERT_EQ(x.rows.size(), 4u);
    EXPECT_EQ(describe_value(*x.rows[0].find("Születési dátum")), "date:1980-05-01");
    EXPECT_EQ(describe_value(*x.rows[1].find("Születési dátum")), "text:1980.05.01");
    EXPECT_EQ(describe_value(*x.rows[0].find("Heti munkaidő")), "int:1");
    EXPECT_EQ(describe_value(*x.rows[1].find("Heti munkaidő")), "double:1.5");
    EXPECT_EQ(describe_value(*x.rows[2].find("Oktatási azonosító")), "int:72345678901");
    EXPECT_EQ(describe_value(*x.rows[3].find("Vezetői beosztás")), "bool:true");
    // A cell left as kir_data_row filled it, with the field name and the row number.
    EXPECT_EQ(describe_value(*x.rows[0].find("Munkakör megnevezése")), "text:job_title 1");
  }
}

TEST(ExtractRows, ValidatesTheRecognitionForTheKind) {
  TempDir dir;
  const auto unknown = write_book(dir, "x.xlsx", {{"Munka1", {{std::string("a"), std::string("b")}}}});
  // extract_rows checks the kind itself, so the error comes without a call to validate_recognition
  // beforehand.
  EXPECT_EQ(error_of([&] { extract_rows(unknown, KirKind::student); }).code, "unknown_import_type");
  const auto employees = write_book(dir, "y.xlsx", {{"Munka1", export_rows(KirKind::employee, 1, 1)}});
  EXPECT_EQ(error_of([&] { extract_rows(employees, KirKind::student); }).code, "wrong_import_type");
}

// ---- One reading ----

std::vector<std::string> describe_recognition(const KirRecognition& r) {
  // Each entry starts with a word for its member and a missing optional becomes "-", so a failed
  // comparison shows which part differs.
  std::vector<std::string> out = {
      "type " + std::string(r.recognized_type ? kind_key(*r.recognized_type) : "-"),
      "label " + r.recognized_label,
      "status " + r.status,
      "matched " + std::to_string(r.matched_columns),
      "sheet " + r.sheet_name.value_or("-"),
      "header row " + (r.header_row ? std::to_string(*r.header_row) : std::string("-")),
      "hint " + std::string(r.filename_hint ? kind_key(*r.filename_hint) : "-"),
      "om " + r.detected_om_identifier.value_or("-"),
      "site " + r.detected_site_identifier.value_or("-")};
  for (const std::string& h : r.matched_required_headers) out.push_back("required " + h);
  for (const std::string& h : r.missing_required_headers) out.push_back("missing " + h);
  for (const auto& [field, text] : r.header_map) out.push_back("header " + field + "=" + text);
  return out;
}

std::vector<std::string> describe_preview(const KirPreview& p) {
  std::vector<std::string> out = {"file " + p.filename,
                                  "path " + p.stored_path,
                                  "type " + p.recognized_export_type,
                                  "sheets " + std::to_string(p.number_of_sheets),
                                  "columns " + std::to_string(p.number_of_columns),
                                  "rows " + std::to_string(p.number_of_rows),
                                  "status " + p.import_status,
                                  "matched " + std::to_string(p.matched_columns),
                                  "header row " + std::to_string(p.header_row),
                                  "sheet " + p.sheet_name,
                                  "om " + p.detected_om_identifier.value_or("-"),
                                  "site " + p.detected_site_identifier.value_or("-")};
  // The groups have different lengths from file to file. The prefixes keep an entry of one group
  // from passing for an entry of another.
  for (const std::string& name : p.sheet_names) out.push_back("sheet name " + name);
  for (const std::string& column : p.columns) out.push_back("column " + column);
  for (const std::string& h : p.missing_required_headers) out.push_back("missing " + h);
  for (const KirRow& row : p.first_rows) {
    for (const std::string& cell : describe_row(row)) out.push_back("first row " + cell);
  }
  return out;
}

std::vector<std::vector<std::string>> describe_rows(const std::vector<KirRow>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const KirRow& row : rows) out.push_back(describe_row(row));
  return out;
}

// The index of the field in rows that export_rows builds with all student fields; with a shorter
// field list the columns would stand elsewhere.
std::size_t student_column(std::string_view field) {
  const auto fields = column_map(KirKind::student);
  return static_cast<std::size_t>(
      std::find_if(fields.begin(), fields.end(), [&](const KirColumn& c) { return c.field == field; }) -
      fields.begin());
}

TEST(KirExportReading, OneReadingGivesWhatTheCallsOneByOneGive) {
  // Each file read once (recognition, then preview and rows) and through recognize_export, preview_excel
  // and extract_rows one after the other: the same recognition, preview, rows and refusal.
  struct Case {
    const char* name;
    std::string file;
    std::vector<FixtureSheet> sheets;
    // Passed to the recognition and the preview, and may be empty. The rows need a definite kind,
    // given separately; the two differ only for the unrecognised list.
    std::optional<KirKind> requested;
    KirKind kind;
  };
  Rows lower = export_rows(KirKind::student, 3, 8);
  lower.insert(lower.begin() + 5, std::vector<Value>{});  // a blank row between data rows
  // The OM identifier first given in the 25th data row: the recognition reads past its header search.
  Rows late_identifier = export_rows(KirKind::student, 1, 30);
  for (std::size_t r = 1; r < 25; ++r) late_identifier[r][student_column("om_id")] = Value{};
  // Row 22 lies past the twenty rows searched, so this sheet stays unrecognised in spite of its
  // full header and its name Oldal1.
  Rows no_header_in_reach = export_rows(KirKind::student, 22, 3);
  const Case cases[] = {
      {"a lower header on the second sheet",
       "tanulok.xlsx",
       {{"Borító", {{std::string("címlap")}}}, {"Oldal1", lower}},
       KirKind::student,
       KirKind::student},
      {"an identifier given late",
       "a.xlsx",
       {{"Munka1", late_identifier}},
       KirKind::student,
       KirKind::student},
      {"an employee export",
       "kped.xlsx",
       {{"Oldal1", export_rows(KirKind::employee, 1, 7)}},
       KirKind::employee,
       KirKind::employee},
      {"an employee export where students are asked for",
       "kped.xlsx",
       {{"Oldal1", export_rows(KirKind::employee, 1, 7)}},
       KirKind::student,
       KirKind::student},
      {"a student export with three required columns missing",
       "hianyos.xlsx",
       {{"Oldal1", export_rows(KirKind::student, 1, 6,
                               fields_without(KirKind::student, {"mother_name", "birth_date", "gender"}))}},
       KirKind::student,
       KirKind::student},
      {"an unrecognised list",
       "lista.xlsx",
       {{"Névsor", {{std::string("Név"), Value{}, std::string("Osztály")}, {std::string("Kiss Anna")}}},
        {"Oldal1", no_header_in_reach}},
       std::nullopt,
       KirKind::student},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, as the file name kped.xlsx is used twice.
    TempDir dir;
    const auto path = write_book(dir, c.file, c.sheets);

    KirExportReading reading(path, c.requested);
    EXPECT_EQ(reading.path(), path);
    EXPECT_EQ(describe_recognition(reading.recognition()),
              describe_recognition(recognize_export(path, c.requested)));
    // A new reading, so the preview does not rely on anything the recognition above has left in
    // the other object.
    EXPECT_EQ(describe_preview(KirExportReading(path, c.requested).preview()),
              describe_preview(preview_excel(path, c.requested)));

    // The preview goes first, so its refusal is the one recorded if both calls would throw. The
    // single reading has to give the same code and message.
    const ExpectedError apart = error_of([&] {
      preview_excel(path, c.kind);
      extract_rows(path, c.kind);
    });
    std::optional<KirExportContents> contents;
    const ExpectedError once = error_of([&] { contents = KirExportReading(path, c.kind).contents(c.kind); });
    EXPECT_EQ(once.code, apart.code);
    EXPECT_EQ(once.message, apart.message);
    // A refused file leaves contents empty, and its code and message have been compared by now.
    if (!contents) continue;
    const KirExtraction extraction = extract_rows(path, c.kind);
    EXPECT_EQ(describe_preview(contents->preview), describe_preview(preview_excel(path, c.kind)));
    EXPECT_EQ(describe_rows(contents->rows), describe_rows(extraction.rows));
    EXPECT_EQ(describe_recognition(contents->recognition), describe_recognition(extraction.recognition));
    // Two empty lists would be equal too, so this makes sure that rows were compared at all.
    EXPECT_FALSE(contents->rows.empty());
  }
}

TEST(KirExportReading, RefusesADamagedSheetFirstThenTheKindThenTooManyCells) {
  // The reading's pass refuses in the order of the preview, the recognition check and the rows; the
  // recognition itself, which the import centre checks before the pass, already names a wrong kind.
  using testing::row_xml;
  // Full data rows, so the recognition finds the identifiers in the first one and reads no further, each
  // ending in column XFD, so that it is built as wide as its header.
  const auto sheet_of = [](KirKind kind, const std::vector<Value>& header, int rows, bool damaged) {
    std::string xml = row_xml(1, header);
    for (int n = 1; n <= rows; ++n) {
      // The header takes row 1, so data row n goes to row n + 1. The extra cell stands in column
      // 16,384, which is XFD, the last one a worksheet can have.
      xml += row_xml(static_cast<std::uint32_t>(n + 1), kir_data_row(kind, n),
                     {{std::uint32_t{16384}, std::string("x")}});
    }
    // A cell past column XFD, far below the rows the recognition looks at.
    if (damaged) xml += R"(<row r="900"><c r="XFE900"><v>1</v></c></row>)";
    return xml;
  };
  // Every column up to XFD a header: 16,384 built cells a row, so 129 rows build too many.
  std::vector<Value> wide_header = kir_header_row(KirKind::student);
  // Columns count from 1 here: the 31 student headers are followed by columns 32 to 16,384, which
  // makes the header exactly 16,384 cells wide.
  for (std::uint32_t column = static_cast<std::uint32_t>(wide_header.size()) + 1; column <= 16384; ++column)
    wide_header.emplace_back("Oszlop " + std::to_string(column));
  struct Case {
    const char* name;
    std::string sheet_data;
    std::string recognition_check;  // validate_recognition of the reading's recognition for students
    std::string pass;               // contents(student)
  };
  // With the wide header, 128 data rows make 2,097,152 cells and pass, while 129 make 2,113,536
  // and are refused. Where several faults meet, the damage is reported before the wrong kind and
  // before the number of cells.
  const Case cases[] = {
      {"a student export", sheet_of(KirKind::student, kir_header_row(KirKind::student), 30, false), "none",
       "none"},
      {"a damaged student export", sheet_of(KirKind::student, kir_header_row(KirKind::student), 30, true),
       "none", "corrupted_workbook"},
      {"an employee export", sheet_of(KirKind::employee, kir_header_row(KirKind::employee), 30, false),
       "wrong_import_type", "wrong_import_type"},
      {"a damaged employee export", sheet_of(KirKind::employee, kir_header_row(KirKind::employee), 30, true),
       "wrong_import_type", "corrupted_workbook"},
      {"a student export building too many cells", sheet_of(KirKind::student, wide_header, 129, false),
       "none", "workbook_too_large"},
      {"a damaged student export building too many cells", sheet_of(KirKind::student, wide_header, 129, true),
       "none", "corrupted_workbook"},
      {"a student export building just few enough cells", sheet_of(KirKind::student, wide_header, 128, false),
       "none", "none"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taking the index from the address works because c is a reference into the array; with a copy
    // the difference would mean nothing.
    const auto folder = dir.path() / std::to_string(&c - cases);
    std::filesystem::create_directories(folder);
    const auto path = folder / "export.xlsx";
    testing::RawWorkbook wb;
    wb.sheets.push_back({"Oldal1", c.sheet_data, ""});
    testing::write_raw_xlsx(path, wb);

    KirExportReading checked(path, KirKind::student);
    // The recognition does not get as far as row 900, so a damaged student sheet still passes this
    // check and is refused in the full pass below.
    EXPECT_EQ(error_of([&] { validate_recognition(checked.recognition(), KirKind::student); }).code,
              c.recognition_check);
    // Stays 0 when contents throws, as the assignment is then not reached.
    std::size_t rows = 0;
    EXPECT_EQ(error_of([&] {
                rows = KirExportReading(path, KirKind::student).contents(KirKind::student).rows.size();
              }).code,
              c.pass);
    if (c.pass == "none") {
      EXPECT_GT(rows, 0u);
    }
  }
}

TEST(KirReader, DamagedFilesAreReportedAsCorruptedWorkbooks) {
  TempDir dir;
  const auto not_zip = dir.path() / "tanulok.xlsx";
  std::ofstream(not_zip) << "Oktatási azonosító;Viselt név\n";
  const auto bomb = dir.path() / "bomb.xlsx";
  testing::RawWorkbook wb;
  // 24 MiB of blanks without a single row. The refusal expected is corrupted_workbook, not the
  // workbook_too_large given for too many cells.
  wb.sheets.push_back({"Munka1", std::string(24u << 20, ' '), ""});
  testing::write_raw_xlsx(bomb, wb);
  // Never written: a file that does not exist gets the same code and message as one that cannot be
  // read.
  const auto missing = dir.path() / "missing.xlsx";

  for (const auto& path : {not_zip, bomb, missing}) {
    SCOPED_TRACE(path.filename().string());
    // All four ways of reading have to agree. The last one covers the constructor and contents
    // together, so it does not matter which of the two throws.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { recognize_export(path); }, [&] { preview_excel(path, KirKind::student); },
             [&] { extract_rows(path, KirKind::student); },
             [&] { KirExportReading(path, KirKind::student).contents(KirKind::student); }}) {
      const ExpectedError error = error_of(call);
      EXPECT_EQ(error.code, "corrupted_workbook");
      EXPECT_EQ(error.message, "Az Excel-fájl nem olvasható vagy sérült.");
    }
  }
}

TEST(KirReader, OtherExtensionsAreRefusedBeforeTheFileIsOpened) {
  TempDir dir;
  const auto xls = dir.path() / "tanulok.xls";  // does not even exist
  // A missing .xlsx file is reported as corrupted, so this other code shows that the extension is
  // checked first. For KirExportReading the constructor alone refuses, as no member is called.
  for (const auto& call :
       std::vector<std::function<void()>>{[&] { recognize_export(xls); }, [&] { preview_excel(xls); },
                                          [&] { extract_rows(xls, KirKind::student); },
                                          [&] { KirExportReading reading(xls, KirKind::student); }}) {
    const ExpectedError error = error_of(call);
    EXPECT_EQ(error.code, "unsupported_extension");
    EXPECT_EQ(error.message, "Csak .xlsx formátumú Excel-fájl tölthető fel.");
  }
}

}  // namespace
}  // namespace dorvas
