/*
 * Builds small workbooks in a temporary directory and checks what recognition, preview and row
 * extraction make of them. Recognition tries the generic header and sheet-name rules first, then
 * the timetable rules, then the KIR recogniser, and the cases are chosen so that one stage answers
 * or the next has to. A key passed by the caller does not change what is recognised, only whether
 * the status is a match or a warning. The preview builds on that result and its header row, while
 * the extraction tests name the sheet and header row themselves. Refusals are compared by the code
 * of the thrown import error.
 */
#include "app/importers/registry_recognition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/importers/import_validation_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using testing::describe_row;
using testing::describe_value;
using testing::FixtureSheet;
using testing::TempDir;
using Rows = std::vector<std::vector<Value>>;

// The explicit std::string leaves the variant no choice of alternative; a bare character pointer
// would rely on its converting constructor.
Value t(const char* text) { return std::string(text); }

std::vector<Value> texts(std::initializer_list<const char*> cells) {
  std::vector<Value> row;
  for (const char* cell : cells) row.push_back(t(cell));
  return row;
}

// Counts the bytes that do not have the UTF-8 continuation pattern 10xxxxxx, so an accented letter
// of two bytes counts once. "Szülők, törvényes képviselők" has 28 code points in 34 bytes: a byte
// count would put it over the 31 limit and send it to the wrong writer.
std::size_t code_points(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The sheets as a raw workbook with inline strings: for sheet names longer than the 31 characters that
// the workbook writer allows (other tools write them). Text cells only.
void write_long_named_book(const std::filesystem::path& path, const std::vector<FixtureSheet>& sheets) {
  testing::RawWorkbook raw;
  for (const FixtureSheet& sheet : sheets) {
    std::string data;
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      // Row numbers in the sheet XML start at 1. An empty row still gets its element, so the rows
      // below keep their positions.
      data += "<row r=\"" + std::to_string(r + 1) + "\">";
      // The column reference is one letter, so cells past Z are left out without an error.
      for (std::size_t c = 0; c < sheet.rows[r].size() && c < 26; ++c) {
        // Row index 0 and column index 1 give "B1".
        const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
        // std::get throws std::bad_variant_access for a cell that is not text, and an empty
        // Value{} is not text either. Rows that go through this writer must be made of strings
        // alone, as texts() makes them. The text is escaped so that characters such as & do not
        // break the XML.
        data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" +
                testing::xml_escape(std::get<std::string>(sheet.rows[r][c])) + "</t></is></c>";
      }
      data += "</row>";
    }
    raw.sheets.push_back({sheet.name, data, ""});
  }
  testing::write_raw_xlsx(path, raw);
}

// GoogleTest makes a new fixture object for each test, so files of the same name in two tests lie
// in different directories.
class RegistryRecognitionTest : public ::testing::Test {
 protected:
  std::filesystem::path book(const std::string& name, const std::vector<FixtureSheet>& sheets) {
    const auto path = dir_.path() / name;
    // One long sheet name sends the whole book to the raw writer, so its other sheets must then
    // hold text cells only too.
    const bool long_name = std::any_of(sheets.begin(), sheets.end(),
                                       [](const FixtureSheet& s) { return code_points(s.name) > 31; });
    if (long_name) {
      write_long_named_book(path, sheets);
    } else {
      testing::write_xlsx(path, sheets);
    }
    return path;
  }
  // One sheet "Munka1" with `header` in row 1 and one data row.
  std::filesystem::path headers_book(std::initializer_list<const char*> header,
                                     const std::string& sheet = "Munka1") {
    return book("export.xlsx", {{sheet, {texts(header), texts({"1", "2", "3", "4", "5", "6"})}}});
  }
  // Lays the export out with a title in row 1, an empty row 2, the headers in row 3 and the data
  // from row 4. The tests that expect header_row 3 rely on this, and on data_rows being the exact
  // row count.
  std::filesystem::path kir_student_book(const std::string& name, int data_rows = 2) {
    Rows rows = {{t("KIR aktuális teljes export")}, {}};
    rows.push_back(testing::kir_header_row(KirKind::student));
    for (int n = 1; n <= data_rows; ++n) rows.push_back(testing::kir_data_row(KirKind::student, n));
    return book(name, {{"Oldal1", rows}});
  }
  std::filesystem::path not_a_workbook(const std::string& name) {
    const auto path = dir_.path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test opens it.
    std::ofstream(path) << "this is not a zip archive";
    return path;
  }

  TempDir dir_;
};

struct Refusal {
  std::string code;
  std::string message;
};

// Turns a refusal into comparable values. A call that returns normally gives the code "none", so a
// refusal that fails to come shows up as a plain mismatch. Other exception types are not caught
// and make GoogleTest fail the test.
Refusal refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ImportValidationError& e) {
    return {e.code(), e.message()};
  }
  return {"none", ""};
}

// ---- Generic recognition ----------------------------------------------------------------------------

TEST_F(RegistryRecognitionTest, RecognisesGenericSourcesByWholeHeadersAndSheetNames) {
  struct Case {
    const char* what;
    std::vector<FixtureSheet> sheets;
    // No value means that the generic rules do not know the workbook; that is a normal result, not
    // a refusal.
    std::optional<std::string_view> expected;
  };
  // The first row of headers also holds the three that make "kreta_students" on their own
  // (education id, class, compulsory schooling), so it shows which rule is asked first. The
  // negative cases each change one thing: "Osztály neve" in place of "Osztály" breaks the match,
  // as does moving good headers to row 2 or to the second sheet. Sheet names follow looser rules:
  // a trailing year is accepted, and so is a name on a later sheet.
  const std::vector<Case> cases = {
      {"rule 1 wins over rule 2",
       {{"Munka1",
         {texts({"Oktatási azonosító", "Évfolyam neve", "Feladatellátási hely", "Sajátos nevelési igényű",
                 "Osztály", "Tankötelezett"})}}},
       "kirstat_full"},
      {"KRÉTA students",
       {{"Munka1", {texts({"Oktatási azonosítója", "Osztály", "Tankötelezettséget teljesítő"})}}},
       "kreta_students"},
      {"accents, case and punctuation do not matter",
       {{"Munka1", {texts({"  OKTATÁSI AZONOSÍTÓ ", "osztaly", "Tankotelezett!"})}}},
       "kreta_students"},
      {"a header is matched whole, not in part",
       {{"Munka1", {texts({"Oktatási azonosító", "Osztály neve", "Tankötelezett"})}}},
       std::nullopt},
      {"KRÉTA employees",
       {{"Munka1",
         {texts(
             {"Pedagógus oktatási azonosítója", "Alkalmazott teljes neve", "Foglalkoztatási jogviszony"})}}},
       "kreta_employees"},
      {"a name without an employment column",
       {{"Munka1", {texts({"Oktatási azonosító", "Név", "Anyja neve"})}}},
       std::nullopt},
      {"employee contacts",
       {{"Munka1", {texts({"Pedagógus oktatási azonosító", "Vezetékneve", "Utóneve", "Magán e-mail cím"})}}},
       "employee_contacts"},
      {"guardian contacts by headers",
       {{"Munka1",
         {texts({"Oktatási azonosító", "Szülő, törvényes képviselő neve", "Értesítési e-mail cím"})}}},
       "guardian_contacts"},
      {"guardian contacts by sheet name with an education id",
       {{"Szülők, törvényes képviselők elérhetőségei", {texts({"Oktatási azonosító", "Tanuló neve"})}}},
       "guardian_contacts"},
      {"guardian sheet name without an education id",
       {{"Szülők, törvényes képviselők", {texts({"Tanuló neve", "Telefon"})}}},
       std::nullopt},
      {"absences by a sheet name with a year, without any header",
       {{"Tanulók mulasztásai 2025", {texts({"Valami"})}}},
       "kreta_absences"},
      {"a later sheet's name counts too",
       {{"Munka1", {texts({"Név"})}}, {"Helyettesítések listája", {}}},
       "kreta_substitutions"},
      {"free time by sheet name", {{"Neveléssel-oktatással le nem kötött munkaidő", {}}}, "kreta_free_time"},
      {"headers in the second row are not read",
       {{"Munka1", {texts({"Tanulói lista"}), texts({"Oktatási azonosítója", "Osztály", "Tankötelezett"})}}},
       std::nullopt},
      {"headers on the second sheet are not read",
       {{"Munka1", {texts({"Név"})}},
        {"Munka2", {texts({"Oktatási azonosítója", "Osztály", "Tankötelezett"})}}},
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The numbered file names say nothing about the content, so the result has to come from
    // headers and sheet names.
    const auto path = book("case" + std::to_string(++n) + ".xlsx", c.sheets);
    EXPECT_EQ(_recognize_generic_source(path), c.expected);
  }
}

TEST_F(RegistryRecognitionTest, ReadsTheFirstSheetsFirstRowAndAllSheetNames) {
  // The first row mixes text, an empty cell and a number. The empty cell must stay as "" to keep
  // the later headers at their column positions, and the integer 7 becomes the text "7". The "B"
  // in row 2 must not appear, while the empty second sheet must still be listed by name.
  const auto path =
      book("x.xlsx", {{"Első", {{t("A"), Value{}, std::int64_t{7}}, texts({"B"})}}, {"Második", {}}});
  const FirstSheetHeaders first = _first_sheet_headers(path);
  EXPECT_EQ(first.headers, (std::vector<std::string>{"A", "", "7"}));
  EXPECT_EQ(first.sheet_names, (std::vector<std::string>{"Első", "Második"}));
  EXPECT_EQ(first.first_sheet_title, "Első");

  // A sheet whose first row is empty has no headers, whatever the rows below hold.
  const auto later = book("later.xlsx", {{"Munka1", {{}, texts({"Oktatási azonosító"})}}});
  EXPECT_TRUE(_first_sheet_headers(later).headers.empty());
}

// ---- Registry recognition ---------------------------------------------------------------------------

TEST_F(RegistryRecognitionTest, AGenericSourceCountsItsFilledFirstRowCells) {
  // The three real headers stand between cells that count as unfilled, so the match also shows
  // that gaps between headers do no harm.
  const auto path = book(
      "kreta.xlsx",
      {{"Tanulók", {{t("Oktatási azonosító"), Value{}, t("Osztály"), t("-"), t("Tankötelezett"), t("  ")}}}});
  const RegistryRecognition r = recognize_registry_import(path);
  EXPECT_EQ(r.recognized_type, "kreta_students");
  EXPECT_EQ(r.recognized_label, "KRÉTA Tanulók tanügyi adatai");
  EXPECT_EQ(r.status, "Importálható");
  EXPECT_EQ(r.matched_columns, 3);  // the empty cell, "-" and the blanks do not count
  EXPECT_EQ(r.sheet_name, "Tanulók");
  EXPECT_EQ(r.header_row, 1);

  // The second argument is the key the caller expects. The same key gives the importable status, a
  // different one the warning, and an empty one is treated like no expectation.
  EXPECT_EQ(recognize_registry_import(path, "kreta_students").status, "Importálható");
  EXPECT_EQ(recognize_registry_import(path, "kirstat_full").status, "Figyelmeztetés");
  EXPECT_EQ(recognize_registry_import(path, "").status, "Importálható");
}

TEST_F(RegistryRecognitionTest, ATimetableKindWithoutACardIsImportableButUnlabelled) {
  // The type is found but has no display name, so the label reads "Nem felismerhető" while the
  // status is importable. Code that wants to know whether a file was recognised must look at the
  // type or the status, never at the label.
  const auto ttf = book("Tantárgyfelosztás 2026.xlsx", {{"Munka1", {texts({"Tanár", "Tantárgy", "9.a"})}}});
  const RegistryRecognition r = recognize_registry_import(ttf);
  EXPECT_EQ(r.recognized_type, "ttf");
  EXPECT_EQ(r.recognized_label, "Nem felismerhető");
  EXPECT_EQ(r.status, "Importálható");
  EXPECT_EQ(r.matched_columns, 3);
  EXPECT_EQ(r.sheet_name, "Munka1");
  EXPECT_EQ(recognize_registry_import(ttf, "kreta_students").status, "Figyelmeztetés");

  // The KRÉTA employee export found by the timetable rules carries its card's name.
  const auto employees = book("export.xlsx", {{"Alkalmazottak munkaügyi adatai", {texts({"Név", "Tanév"})}}});
  const RegistryRecognition e = recognize_registry_import(employees, "kreta_employees");
  EXPECT_EQ(e.recognized_type, "kreta_employees");
  EXPECT_EQ(e.recognized_label, "KRÉTA Alkalmazottak munkaügyi adatai");
  EXPECT_EQ(e.status, "Importálható");
}

// A stored upload is stamped and has its accented letters replaced, so only the name the user's file had
// still reads as a KRÉTA export name.
TEST_F(RegistryRecognitionTest, FileNameRulesReadTheUploadsOwnName) {
  struct Case {
    const char* stored;
    std::optional<std::string_view> original;
    std::optional<std::string> kind;
  };
  // The first four cases are two pairs: the same stored name is found with the original name and
  // not found without it, because "munka_gyi" has lost the letter the rule needs. The stored name
  // of the last case has no replaced letter, which is why it can still be read.
  const Case cases[] = {
      {"20261216_213034_Alkalmazottak munka_gyi adatai.xlsx", "Alkalmazottak munkaügyi adatai.xlsx",
       "kreta_employees"},
      {"20261216_213034_Alkalmazottak munka_gyi adatai.xlsx", std::nullopt, std::nullopt},
      {"20261216_213035_Tant_rgyfeloszt_s.xlsx", "Tantárgyfelosztás.xlsx", "ttf"},
      {"20261216_213035_Tant_rgyfeloszt_s.xlsx", std::nullopt, std::nullopt},
      // an empty name given is no name: the stored one is read
      {"20261216_213036_Termek export.xlsx", "", "kreta_rooms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + std::string(c.original.value_or("-")));
    const auto path = book(c.stored, {{"Munka1", {texts({"Név", "Tanév"})}}});
    // The expected key is "kreta_employees" in each case, yet the results include "ttf",
    // "kreta_rooms" and nothing: the expectation must not leak into the recognised type.
    EXPECT_EQ(recognize_registry_import(path, "kreta_employees", c.original).recognized_type, c.kind);
    const ImportPreview preview = preview_import_file(path, std::nullopt, c.original);
    EXPECT_EQ(preview.recognized_type, c.kind);
    // The preview shows the user's own file name when there is one and falls back to the stored
    // name for both a missing and an empty original.
    EXPECT_EQ(preview.filename, c.original && !c.original->empty() ? std::string(*c.original) : c.stored);
  }
}

TEST_F(RegistryRecognitionTest, AKirExportIsRecognisedLastWithItsSheetAndHeaderRow) {
  // The generic rules read row 1 alone, and here that is the export's title. The headers in row 3
  // are therefore left for the KIR recogniser, which reports the row it found them in.
  const auto path = kir_student_book("tanulok.xlsx");
  const RegistryRecognition r = recognize_registry_import(path, "kreta_students");
  EXPECT_EQ(r.recognized_type, "student");
  EXPECT_EQ(r.recognized_label, "KIR tanuló export");
  EXPECT_EQ(r.status, "Figyelmeztetés");
  EXPECT_EQ(r.matched_columns, 31);
  EXPECT_EQ(r.sheet_name, "Oldal1");
  EXPECT_EQ(r.header_row, 3);
  // The same file asked for under its own key is importable; the warning above came from the
  // differing key alone.
  EXPECT_EQ(recognize_registry_import(path, "student").status, "Importálható");
}

TEST_F(RegistryRecognitionTest, AnUnknownWorkbookIsNotRecognised) {
  struct Case {
    const char* what;
    std::vector<FixtureSheet> sheets;
  };
  // The second case uses real KIR headers, but three of them are too few to make an export. The
  // third has no cell at all and must give the same plain result, not a refusal.
  const std::vector<Case> cases = {
      {"unrelated headers", {{"Munka1", {texts({"Alma", "Körte"})}}}},
      {"three KIR columns",
       {{"Oldal1", {testing::kir_header_row(KirKind::student, {"education_id", "full_name", "is_sni"})}}}},
      {"an empty sheet", {{"Munka1", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RegistryRecognition r = recognize_registry_import(book("unknown.xlsx", c.sheets), "kreta_students");
    EXPECT_EQ(r.recognized_type, std::nullopt);
    EXPECT_EQ(r.recognized_label, "Nem felismerhető");
    // The status stays "Nem felismerhető" although a key was expected; the warning is for files
    // recognised as something else. The remaining fields hold their neutral values: no sheet, no
    // matched columns and header row 1.
    EXPECT_EQ(r.status, "Nem felismerhető");
    EXPECT_EQ(r.matched_columns, 0);
    EXPECT_EQ(r.sheet_name, std::nullopt);
    EXPECT_EQ(r.header_row, 1);
  }
}

TEST_F(RegistryRecognitionTest, RefusesUnreadableAndSheetlessWorkbooksBeforeAskingTheOtherRecognisers) {
  const Refusal corrupted{"corrupted_workbook", "Az Excel-fájl nem olvasható vagy sérült."};
  const Refusal no_sheet{"unknown_import_type",
                         "A fájl szerkezete alapján nem azonosítható támogatott KIR-exportként."};
  // The name alone would tell the timetable recogniser "ttf": the workbook is read first all the same.
  const auto damaged = not_a_workbook("Tantárgyfelosztás.xlsx");
  const auto empty = dir_.path() / "empty.xlsx";
  // This one is a readable workbook without sheets, so it gets past the corruption check and fails
  // for having nothing to look at.
  testing::write_raw_xlsx(empty, testing::RawWorkbook{});

  for (const auto& path : {damaged, empty}) {
    SCOPED_TRACE(path.filename().string());
    const Refusal expected = path == damaged ? corrupted : no_sheet;
    // Three entry points are tried on the same file, because each has to refuse it with the same
    // code. The preview gets a generic key here, so it takes the generic route.
    const Refusal by_generic = refusal_of([&] { _recognize_generic_source(path); });
    const Refusal by_registry = refusal_of([&] { recognize_registry_import(path); });
    const Refusal by_preview = refusal_of([&] { preview_import_file(path, "kreta_students"); });
    EXPECT_EQ(by_generic.code, expected.code);
    EXPECT_EQ(by_generic.message, expected.message);
    EXPECT_EQ(by_registry.code, expected.code);
    EXPECT_EQ(by_preview.code, expected.code);
  }
  // Extraction reads the workbook without recognising it, yet it must give the same two codes.
  EXPECT_EQ(refusal_of([&] { _extract_rows(damaged); }).code, "corrupted_workbook");
  EXPECT_EQ(refusal_of([&] { _extract_rows(empty); }).code, "unknown_import_type");
}

TEST_F(RegistryRecognitionTest, TheKirRecognisersRefusalPassesThrough) {
  // Readable, unknown to the generic and timetable rules, and not named ".xlsx".
  const auto path = book("export.xls", {{"Munka1", {texts({"Alma"})}}});
  EXPECT_EQ(refusal_of([&] { recognize_registry_import(path); }).code, "unsupported_extension");
}

// ---- Preview ---------------------------------------------------------------------------------------

TEST_F(RegistryRecognitionTest, PreviewKeysEmptyHeadersByPositionAndCountsEveryFilledRow) {
  Rows rows = {
      {t("Oktatási azonosító"), t("Osztály"), Value{}, t("Tankötelezett"), Value{}, t("-")},
      {t("71"), t("9.a"), t("megjegyzés"), t("Igen")},      // a value under the empty third header
      {},                                                   // empty: neither counted nor kept
      {t("72"), Value{}, Value{}, Value{}, t(""), t("x")},  // empty fifth header and empty cell
      {Value{}, t("   ")},                                  // only blanks: counts
  };
  // Adds four rows, 73 to 76. With 71, 72 and the row of blanks that makes seven counted rows, two
  // more than the preview keeps.
  for (int n = 3; n <= 6; ++n) rows.push_back({t(("7" + std::to_string(n)).c_str()), t("9.b")});
  const auto path = book("kreta_tanulok.xlsx", {{"Tanulók", rows}, {"Segéd", {}}});

  const ImportPreview p = preview_import_file(path, "kreta_students");
  EXPECT_EQ(p.filename, "kreta_tanulok.xlsx");
  EXPECT_EQ(p.stored_path, path.string());
  EXPECT_EQ(p.recognized_export_type, "KRÉTA Tanulók tanügyi adatai");
  EXPECT_EQ(p.recognized_type, "kreta_students");
  EXPECT_EQ(p.number_of_sheets, 2);
  EXPECT_EQ(p.sheet_names, (std::vector<std::string>{"Tanulók", "Segéd"}));
  // Empty headers and "-" are left out of the column list, though "-" still serves as a key in the
  // rows below.
  EXPECT_EQ(p.columns, (std::vector<std::string>{"Oktatási azonosító", "Osztály", "Tankötelezett"}));
  EXPECT_EQ(p.number_of_columns, 3);
  EXPECT_EQ(p.number_of_rows, 7);
  ASSERT_EQ(p.first_rows.size(), 5u);
  // The value under the empty third header is kept under the made-up key "Oszlop 3", numbered from
  // 1. The row has four cells and its entries stop there: no entry is added for "-", unlike in
  // _extract_rows, which pads short rows.
  EXPECT_EQ(describe_row(p.first_rows[0]),
            (std::vector<std::string>{"Oktatási azonosító=text:71", "Osztály=text:9.a",
                                      "Oszlop 3=text:megjegyzés", "Tankötelezett=text:Igen"}));
  // No "Oszlop 3" or "Oszlop 5" appears, because an empty cell under an empty header is dropped.
  // An empty cell under a named header stays as missing.
  EXPECT_EQ(describe_row(p.first_rows[1]),
            (std::vector<std::string>{"Oktatási azonosító=text:72", "Osztály=missing",
                                      "Tankötelezett=missing", "-=text:x"}));
  EXPECT_EQ(describe_row(p.first_rows[2]),
            (std::vector<std::string>{"Oktatási azonosító=missing", "Osztály=text:   "}));
  EXPECT_EQ(p.import_status, "Importálható");
  EXPECT_EQ(p.matched_columns, 3);  // "-" is no column name
  EXPECT_EQ(p.header_row, 1);
  EXPECT_EQ(p.sheet_name, "Tanulók");
  EXPECT_FALSE(p.kir.has_value());
}

TEST_F(RegistryRecognitionTest, PreviewOfAKirKeyIsTheKirPreview) {
  const auto path = kir_student_book("ktan.xlsx", 7);
  // A KIR key sends the preview down the KIR route, which fills the kir part with its own
  // findings. Seven data rows show that the limit of five kept rows holds there too.
  const ImportPreview p = preview_import_file(path, "student");
  EXPECT_EQ(p.recognized_type, "student");
  EXPECT_EQ(p.recognized_export_type, "KIR tanuló export");
  EXPECT_EQ(p.import_status, "Importálható");
  EXPECT_EQ(p.header_row, 3);
  EXPECT_EQ(p.sheet_name, "Oldal1");
  EXPECT_EQ(p.number_of_rows, 7);
  EXPECT_EQ(p.first_rows.size(), 5u);
  EXPECT_EQ(p.number_of_columns, 31);
  // An assertion that stops the test, since the next lines dereference the optional.
  ASSERT_TRUE(p.kir.has_value());
  EXPECT_TRUE(p.kir->missing_required_headers.empty());
  EXPECT_EQ(p.kir->detected_om_identifier, "031234");

  // The employee key gets the KIR preview for that kind: a student export there is a warning.
  const ImportPreview crossed = preview_import_file(path, "employee");
  EXPECT_EQ(crossed.recognized_type, "student");
  EXPECT_EQ(crossed.import_status, "Figyelmeztetés");
}

TEST_F(RegistryRecognitionTest, PreviewReadsBelowTheKirHeaderRowForAnotherKey) {
  const auto path = kir_student_book("ktan.xlsx", 2);
  // With a key that is not a KIR one the generic preview runs, so kir stays empty. It must still
  // start from the recognised header row 3: read from row 1, it would take the title for a header
  // and count the header row as data.
  const ImportPreview p = preview_import_file(path, "kreta_students");
  EXPECT_EQ(p.recognized_type, "student");
  EXPECT_EQ(p.import_status, "Figyelmeztetés");
  EXPECT_EQ(p.header_row, 3);
  EXPECT_EQ(p.number_of_rows, 2);
  EXPECT_EQ(p.columns.front(), "Oktatási azonosító");
  EXPECT_FALSE(p.kir.has_value());
}

TEST_F(RegistryRecognitionTest, PreviewOfAnUnknownFileShowsTheFirstSheetFromRowOne) {
  const auto path = book("ismeretlen.xlsx", {{"Lap", {texts({"Alma", "Körte"}), texts({"1", "2"})}}});
  const ImportPreview p = preview_import_file(path);
  EXPECT_EQ(p.recognized_type, std::nullopt);
  EXPECT_EQ(p.recognized_export_type, "Nem felismerhető");
  EXPECT_EQ(p.import_status, "Nem felismerhető");
  // Recognition gives no sheet name for an unknown file, so the preview itself falls back to the
  // first sheet.
  EXPECT_EQ(p.sheet_name, "Lap");
  EXPECT_EQ(p.header_row, 1);
  EXPECT_EQ(p.matched_columns, 0);
  EXPECT_EQ(p.number_of_rows, 1);
  EXPECT_EQ(p.columns, (std::vector<std::string>{"Alma", "Körte"}));
}

// ---- Row extraction -------------------------------------------------------------------------------

TEST_F(RegistryRecognitionTest, ExtractsRowsUnderTheHeaderRowOfTheChosenSheet) {
  const Rows data = {
      texts({"cím"}),
      {t("Név"), Value{}, t("Osztály"), t("Név")},
      {t("Első"), t("rejtett"), t("9.a"), t("Első bis")},  // a repeated header keeps the later cell
      {},
      {t("Második")},                                  // shorter row: empty values
      {Value{}, Value{}, Value{}, Value{}, t("túl")},  // a filled cell beyond the headers counts
      {t("")},                                         // only an empty text: skipped
  };
  const auto path = book("rows.xlsx", {{"Első lap", {texts({"más"})}}, {"Adatok", data}});

  // Row numbers start at 1, so 2 skips the title row and takes the headers below it.
  const ExtractedRows out = _extract_rows(path, 2, "Adatok");
  EXPECT_EQ(out.headers, (std::vector<std::string>{"Név", "", "Osztály", "Név"}));
  EXPECT_EQ(out.sheet_names, (std::vector<std::string>{"Első lap", "Adatok"}));
  ASSERT_EQ(out.rows.size(), 3u);
  // "rejtett" stands under an empty header and is lost, where the preview would have kept it under
  // a position key. The repeated "Név" keeps its first place in the order but takes the later
  // value.
  EXPECT_EQ(describe_row(out.rows[0]), (std::vector<std::string>{"Név=text:Első bis", "Osztály=text:9.a"}));
  EXPECT_EQ(describe_row(out.rows[1]), (std::vector<std::string>{"Név=missing", "Osztály=missing"}));
  // This row comes from the lone "túl" in the fifth column. The test for an empty row looks at the
  // whole row, not just at the cells under headers, so a row with nothing but missing values can
  // come out.
  EXPECT_EQ(describe_row(out.rows[2]), (std::vector<std::string>{"Név=missing", "Osztály=missing"}));

  // An absent sheet name falls back to the first sheet, whose row 1 is then the header.
  const ExtractedRows fallback = _extract_rows(path, 1, "Nincs ilyen");
  // The wrong name raises no error, so a caller who needs that very sheet has to check
  // sheet_names.
  EXPECT_EQ(fallback.headers, (std::vector<std::string>{"más"}));
  EXPECT_TRUE(fallback.rows.empty());
}

TEST(RowDict, MapsNonEmptyHeadersToTheirCellsAndTheLaterDuplicateWins) {
  const std::vector<std::string> headers = {"A", "", "B", "A", "C"};
  const std::vector<Value> cells = {t("1"), t("2"), t("3"), t("4")};
  // "A" first gets "1" and is then overwritten in place by "4"; "2" has no header and is dropped;
  // "C" lies past the last cell and becomes missing instead of being left out.
  EXPECT_EQ(describe_row(_row_dict(headers, cells)),
            (std::vector<std::string>{"A=text:4", "B=text:3", "C=missing"}));
}

}  // namespace
}  // namespace dorvas
