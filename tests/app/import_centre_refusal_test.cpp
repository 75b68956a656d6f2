// Bad uploads on the import centre's cards: each is refused with its own message, shown once, and leaves
// nothing behind: no stored file, no pending file, no backup, no row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "app/core/xlsx/workbook_reader.h"
#include "tests/app/import_centre_fixture.h"

namespace dorvas {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::ImportCentreTest;
using ::testing::IsEmpty;
using testing::kir_export;
using ::testing::Not;
using testing::summary;

// A student export without the columns "Anyja neve" and "Nem".
std::string student_export_without_mother_and_gender() {
  // Both rows below are built from this one list, so the header and the person's values lose the
  // same two columns and the rest still line up. The caller expects the two missing headers to be
  // named in the message as "Anyja neve, Nem".
  std::vector<std::string_view> fields;
  for (const KirColumn& column : column_map(KirKind::student))
    if (column.field != "mother_name" && column.field != "gender") fields.push_back(column.field);
  return testing::workbook_bytes({{"Oldal1",
                                   {testing::kir_header_row(KirKind::student, fields),
                                    testing::kir_data_row(KirKind::student, fields, 1)}}});
}

// A student export whose second person's name runs past what a cell may hold (written raw: libxlsxwriter
// keeps to Excel's limit).
std::string student_export_with_a_name_too_long() {
  // Rows are numbered as in the sheet: the header is row 1, person 1 is row 2 and this crafted
  // person is row 3. Index 1 is column B, so the refusal has to name cell B3. The text is one
  // character over the limit, the smallest length that must be refused.
  std::vector<Value> crafted = testing::kir_data_row(KirKind::student, 2);
  crafted[1] = std::string(xlsx::kMaxCellChars + 1, 'n');
  testing::TempDir folder;
  const std::filesystem::path path = folder.path() / "crafted.xlsx";
  testing::write_raw_rows(
      path, "Oldal1",
      {testing::kir_header_row(KirKind::student), testing::kir_data_row(KirKind::student, 1), crafted});
  // The bytes are read while the temporary folder is still alive; the path must not be used after
  // this function returns.
  return testing::read_bytes(path);
}

// One refused upload: what is sent, to which card, and the exact text the user must see.
struct BadUpload {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold just
  // letters, digits and underscores.
  const char* name;
  // The card the file is sent to. It also forms the name of the setting that would hold the
  // pending file, for example "pending_student_path".
  std::string key;
  std::string filename;
  // A function rather than the bytes themselves, so that workbooks and the oversized upload are
  // built when the test body calls it, not when the parameter list is set up.
  std::function<std::string()> content;
  testing::Fields fields;
  // Compared together with the enclosing paragraph tags, so it must be the whole message; a prefix
  // or a text with something after it fails.
  std::string message;
};

class BadUploads : public ImportCentreTest, public ::testing::WithParamInterface<BadUpload> {};

// The counts are taken before the upload, so the later comparison shows that no counted data was
// added or removed. The redirect tells a refusal from a success: an accepted file goes to
// "/imports?preview=" and the key, a refused one to plain "/imports".
TEST_P(BadUploads, AreRefusedWithTheirMessageAndLeaveNothingBehind) {
  const BadUpload& row = GetParam();
  const auto before = data_counts();

  EXPECT_EQ(summary(upload(row.key, row.filename, row.content(), row.fields)), "303 /imports");
  EXPECT_THAT(uploaded_files(), IsEmpty()) << "the stored copy is deleted";
  EXPECT_EQ(setting("pending_" + row.key + "_path"), "");
  EXPECT_THAT(backup_reasons(), IsEmpty());
  EXPECT_EQ(data_counts(), before);
  // Loading the page uses the message up, so this reply is kept for the check of the text, and the
  // second request further down has to come back without it.
  const testing::Reply page = centre();
  EXPECT_TRUE(page.contains("<p class=\"import-message-text\">" + row.message + "</p>")) << page.body;
  EXPECT_FALSE(centre().contains(row.message)) << "shown once";
}

const testing::Fields kPlain = {{"return_to", "imports"}};
// With replace=1 the user is told that the earlier data is unchanged instead of the particular
// reason. The same workbook without the two columns is therefore listed twice below, once with
// each set of fields and each with its own message.
const testing::Fields kReplacing = {{"return_to", "imports"}, {"replace", "1"}};

// The rows keep the reasons apart. The ".xls" row sends a sound workbook, so its name alone causes
// the refusal. The size row sends 25 * 1024 * 1024 + 1 = 26,214,401 bytes, one more than allowed,
// and its content is no workbook either, yet the size is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Cards, BadUploads,
    ::testing::Values(
        BadUpload{
            "EmployeeExportOnTheStudentCard", "student", "kped.xlsx",
            [] { return kir_export(KirKind::employee, 2); }, kPlain,
            "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl alkalmazotti exportnak "
            "tűnik."},
        BadUpload{
            "StudentExportOnTheEmployeeCard", "employee", "ktan.xlsx",
            [] { return kir_export(KirKind::student, 2); }, kPlain,
            "Ezen a lépésen KIR alkalmazotti (KPED) export szükséges. A kiválasztott fájl tanulói exportnak "
            "tűnik."},
        BadUpload{"DamagedWorkbook", "student", "ktan.xlsx",
                  [] { return std::string("PK\x03\x04 this is no zip archive", 30); }, kPlain,
                  "Az Excel-fájl nem olvasható vagy sérült."},
        BadUpload{"TruncatedWorkbook", "student", "ktan.xlsx",
                  [] {
                    // A zip archive keeps its directory at the end, so the first half still begins
                    // like a workbook but can't be opened as one.
                    const std::string whole = kir_export(KirKind::student, 2);
                    return whole.substr(0, whole.size() / 2);
                  },
                  kPlain, "Az Excel-fájl nem olvasható vagy sérült."},
        BadUpload{"OldExcelFormat", "student", "ktan.xls", [] { return kir_export(KirKind::student, 2); },
                  kPlain, "Csak .xlsx formátumú Excel-fájl tölthető fel."},
        BadUpload{"EmptyUpload", "student", "ktan.xlsx", [] { return std::string(); }, kPlain,
                  "A kiválasztott fájl üres. Válassza ki újra az Excel exportot."},
        BadUpload{"OverTheSizeLimit", "student", "ktan.xlsx",
                  [] { return std::string(25 * 1024 * 1024 + 1, 'x'); }, kPlain,
                  "A kiválasztott fájl túl nagy: legfeljebb 25 MB tölthető fel."},
        BadUpload{"MissingRequiredColumns", "student", "ktan.xlsx", student_export_without_mother_and_gender,
                  kPlain, "A fájlból hiányoznak a szükséges oszlopok. Anyja neve, Nem"},
        BadUpload{"MissingRequiredColumnsWhileReplacing", "student", "ktan.xlsx",
                  student_export_without_mother_and_gender, kReplacing,
                  "Az új fájl feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak."},
        BadUpload{
            "NameLongerThanACellMayHold", "student", "ktan.xlsx", student_export_with_a_name_too_long, kPlain,
            "A(z) „Oldal1” munkalap B3 cellájában (3. sor, B oszlop) 32 767 karakternél hosszabb szöveg "
            "áll, ezért a fájl nem dolgozható fel."},
        BadUpload{"KirExportOnAGenericCard", "kreta_students", "ktan.xlsx",
                  [] { return kir_export(KirKind::student, 2); }, kPlain,
                  "A fájl szerkezete alapján nem azonosítható támogatott KIR-exportként."}),
    [](const auto& info) { return std::string(info.param.name); });

// The markup of the card of `key`, up to the end of its article; empty when the page has no such card.
std::string card_of(const testing::Reply& page, std::string_view key) {
  // The closing quote is part of the search, so "student" does not match a card whose key merely
  // starts with it. The result begins at the id attribute; a class written before it in the same
  // tag is not included.
  const std::size_t start = page.body.find("id=\"card-" + std::string(key) + "\"");
  if (start == std::string::npos) return "";
  // If no closing tag follows, the length stays larger than the rest of the page and substr
  // returns everything from the id onwards.
  return page.body.substr(start, page.body.find("</article>", start) - start);
}

const std::string kEmployeeFileOnStudentCard =
    "Ezen a lépésen KIR tanulói (KTAN) export szükséges. A kiválasztott fájl alkalmazotti exportnak tűnik.";

// Covers where the message stands: on the card that got the file, with the file name as the user
// chose it, spaces and parentheses included, and neither on another card nor at the top of the
// page.
TEST_F(ImportCentreTest, ARefusedUploadIsShownOnItsCardUnderTheFileNameAsChosen) {
  EXPECT_EQ(summary(upload("student", "alkalmazottak (2).xlsx", kir_export(KirKind::employee, 2))),
            "303 /imports");
  const testing::Reply page = centre();
  const std::string card = card_of(page, "student");
  EXPECT_THAT(card, HasSubstr("<p class=\"import-message-text\">" + kEmployeeFileOnStudentCard + "</p>"));
  EXPECT_THAT(card, HasSubstr("Fájl: <strong>alkalmazottak (2).xlsx</strong>"));
  // The check for a non-empty card belongs to the negative one: card_of returns an empty text for
  // an absent card, and that would contain no message either.
  EXPECT_THAT(card_of(page, "employee"), AllOf(Not(IsEmpty()), Not(HasSubstr("import-card-message"))));
  EXPECT_FALSE(page.contains("id=\"import-message\"")) << "not repeated at the top of the page";
  EXPECT_FALSE(centre().contains("import-card-message")) << "shown once";
}

// The upload and its preview succeed here, and the refusal comes from the import step, which reads
// the stored copy again. The card must still show the uploaded name, not that of the stored copy.
TEST_F(ImportCentreTest, AnImportRefusedAfterItsPreviewNamesTheUploadedFileOnItsCard) {
  EXPECT_EQ(summary(upload("student", "tanulók 2026.xlsx", kir_export(KirKind::student, 2))),
            "303 /imports?preview=student");
  // The stored copy is damaged after the preview: the import's re-check refuses it.
  const std::string pending = setting("pending_student_path");
  // An empty path would leave nothing to damage, and the import would then be tested on the wrong
  // condition.
  ASSERT_FALSE(pending.empty());
  // The temporary stream is closed at the end of this statement, so the new content is on disk
  // before the import runs.
  std::ofstream(pending, std::ios::binary | std::ios::trunc) << "PK\x03\x04 no longer a workbook";

  // Just the beginning is compared; the error code itself is left open, and the wording is checked
  // on the card.
  EXPECT_THAT(summary(import("student")), ::testing::StartsWith("303 /imports?preview=student&error="));
  const testing::Reply page = centre("?preview=student");
  const std::string card = card_of(page, "student");
  EXPECT_THAT(card, HasSubstr("Az Excel-fájl nem olvasható vagy sérült."));
  EXPECT_THAT(card, HasSubstr("Fájl: <strong>tanulók 2026.xlsx</strong>"));
  EXPECT_FALSE(page.contains("id=\"import-message\""));
}

TEST_F(ImportCentreTest, TheMessageOfASuccessfulImportStaysAtTheTopOfThePage) {
  upload("student", "ktan.xlsx", kir_export(KirKind::student, 2));
  EXPECT_EQ(summary(import("student")), "303 /imports");
  const testing::Reply page = centre();
  EXPECT_TRUE(page.contains("id=\"import-message\"")) << page.body;
  EXPECT_THAT(card_of(page, "student"), Not(HasSubstr("import-card-message")));
}

// Covers a key that can't be imported and one that does not exist. Both get the plain redirect,
// and the page shows no message at its top.
TEST_F(ImportCentreTest, AnUploadToAKeyThatIsNotImportableStoresNothing) {
  EXPECT_EQ(summary(upload("kreta_absences", "x.xlsx", kir_export(KirKind::student, 1))), "303 /imports");
  EXPECT_EQ(summary(upload("no_such_source", "x.xlsx", kir_export(KirKind::student, 1))), "303 /imports");
  EXPECT_THAT(uploaded_files(), IsEmpty());
  EXPECT_FALSE(centre().contains("id=\"import-message\""));
}

TEST_F(ImportCentreTest, AnUploadWithoutSchoolYearIsRefusedWithTheWorkspaceCode) {
  app_.clear_school_year_selection();
  // The wizard's own road goes to the wizard's step, the centre's to the centre.
  EXPECT_EQ(summary(upload("student", "ktan.xlsx", kir_export(KirKind::student, 1))),
            "303 /imports?workspace_error=WORKSPACE_NOT_FOUND");
  // return_to chooses the page to go back to. The wizard's address already has a query, so the
  // error code is joined with "&" here and with "?" in the centre's address.
  EXPECT_EQ(
      summary(upload("employee", "kped.xlsx", kir_export(KirKind::employee, 1), {{"return_to", "setup"}})),
      "303 /setup?step=5&workspace_error=WORKSPACE_NOT_FOUND");
  EXPECT_THAT(uploaded_files(), IsEmpty());
}

}  // namespace
}  // namespace dorvas
