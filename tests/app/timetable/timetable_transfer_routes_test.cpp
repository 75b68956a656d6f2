// The timetable import and export routes over HTTP: the source upload's refusals, the review and commit
// of an archive file and of a KRÉTA workbook, the export hub, the two exports with their save dialogs and
// the opening of the last files.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/core/xlsx/workbook_reader.h"
#include "app/db/settings.h"
#include "app/models/schema.h"
#include "app/services/timetable/projects/project_settings.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "tests/support/http_harness.h"
#include "tests/support/timetable_fixture.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;
using testing::Fields;
using testing::Reply;
using testing::TestApp;
using testing::TestClient;
namespace fs = std::filesystem;

// One class with a group linked to it, a placed card and an unplaced card.
std::string archive_text(bool group_linked = true) {
  // The ids matter to the tests: the group is target 11 and the class is target 10, and the review
  // names its question for the group group_class__archive_11. Card 20 belongs to the group and
  // holds the only placement; card 21 belongs to the class and has none.
  json document = json::parse(R"({
    "format": "dorvas_timetable", "schema_version": 1, "exported_at": "2026-01-01T00:00:00+00:00",
    "workspace": {"name": "Régi", "school_year": "2025/2026", "source_version": null, "settings": {}},
    "data": {
      "master_data": [{"id": 3, "item_type": "teacher", "name": "Kiss Anna"},
                      {"id": 4, "item_type": "subject", "name": "Angol"}],
      "schedule_targets": [{"id": 10, "target_type": "class", "name": "9.A", "kreta_name": "9.A"},
                           {"id": 11, "target_type": "group", "name": "9.A angol", "kreta_name": "9.A angol"}],
      "class_links": [{"id": 1, "schedule_target_id": 11, "class_target_id": 10}],
      "lesson_cards": [{"id": 20, "schedule_target_id": 11, "teacher_name": "Kiss Anna", "subject_name": "Angol"},
                       {"id": 21, "schedule_target_id": 10, "teacher_name": "Kiss Anna", "subject_name": "Rajz"}],
      "placements": [{"id": 30, "lesson_card_id": 20, "day": "Hétfő", "period": 2}]
    }
  })");
  // Only the link goes. Card 20 stays placed, so the file now holds a placed lesson of a group
  // that no class is tied to.
  if (!group_linked) document["data"]["class_links"] = json::array();
  return document.dump();
}

std::string file_bytes(const fs::path& path) {
  // Binary mode keeps the bytes of a workbook as they are; text mode would translate line endings
  // on Windows. A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TransferRoutesTest : public ::testing::Test {
 protected:
  // The year comes first because the project row stores its id, and the project must exist before
  // it can be activated. A fatal failure here keeps the test body from running.
  void SetUp() override {
    app_.set_setup_completed(true);
    app_.mark_password_configured();
    year_ = app_.add_school_year("2026/2027", true);
    Session s = app_.db();
    project_ = legacy_project(s, "Átvett órarend");
    ASSERT_TRUE(activate_workspace(s, project_));
    browser_.log_in_as(SessionKind::authenticated);
  }

  // A project of the mode that shows every source (made as the migration of older data makes it).
  std::int64_t legacy_project(Session& s, const std::string& name) const {
    // The row is inserted directly, so the project does not become the active one; a caller that
    // needs it active calls activate_workspace afterwards.
    const std::int64_t id =
        s.insert(require_table("timetable_workspaces"), {{"school_year_workspace_id", year_},
                                                         {"name", name},
                                                         {"school_year", std::string("2026/2027")},
                                                         {"creation_mode", std::string("legacy")}});
    s.commit();
    return id;
  }

  fs::path uploads() const { return app_.app_data_dir() / "DORVAS" / "uploads"; }
  fs::path exports() const { return app_.app_data_dir() / "DORVAS" / "exports"; }
  std::size_t files_in(const fs::path& folder) const {
    // A folder that was never created counts as empty; iterating over it would throw. The count
    // takes the direct entries only and does not look into subfolders.
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  std::string message() {
    // Read from the settings and not from a page, so the check does not use the message up: a test
    // can compare it here and still find it on the page it loads next.
    Session s = app_.db();
    return get_setting(s, "timetable_last_message", "");
  }
  std::string setting(std::string_view key) {
    Session s = app_.db();
    return get_setting(s, key, "");
  }
  std::int64_t count(const std::string& sql) {
    Session s = app_.db();
    // The statement must give an integer in its first column; no row at all or another type
    // throws. Nothing narrows it to the active project, so a test that means one project says so
    // in its WHERE.
    return std::get<std::int64_t>(s.query_unscoped_sql(sql).at(0).at(0));
  }

  Reply upload(const std::string& kind, const std::string& name, const std::string& content,
               const Fields& fields = {}) {
    // The kind becomes the last part of the path, and the content travels in the form part named
    // "file" under the given file name.
    return browser_.post_multipart("/timetable/import/" + kind, fields, {{"file", name, content}});
  }

  // The archive uploaded for review: the review page's batch id.
  std::int64_t uploaded_archive(const std::string& text = archive_text()) {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a refused upload the address is shorter than the prefix, or has no number after it,
    // and the last line throws, which ends the test as well.
    const Reply reply = upload("existing_timetable", "regi.dorvas-orarend", text);
    EXPECT_EQ(reply.status, 303);
    const std::string prefix = "/timetable/import/existing_timetable/review/";
    EXPECT_TRUE(reply.location().starts_with(prefix)) << reply.location();
    EXPECT_TRUE(reply.location().ends_with("?strategy=replace")) << reply.location();
    // The number is read up to the first character that is no digit: from
    // ".../review/7?strategy=replace" the rest is "7?strategy=replace", and stoll gives 7.
    return std::stoll(reply.location().substr(prefix.size()));
  }

  // Must stay above browser_, whose initialiser asks app_ for a client.
  TestApp app_;
  TestClient browser_ = app_.client();
  std::int64_t year_ = 0;
  std::int64_t project_ = 0;
};

TEST_F(TransferRoutesTest, UploadRefusalsStoreTheirMessageAndKeepOnlyWhatTheyMust) {
  struct Case {
    std::string name;
    std::string kind;
    std::string file_name;
    std::string location;
    std::string message;
    // How many files the upload folder holds afterwards. A refusal for the kind, the name or an
    // unsupported file leaves none, while a mismatch or a failed import keeps the uploaded file.
    std::size_t stored_files;
  };
  // The workbook cases all send the same small sheet with a single "x" in it, so the kind and the
  // file name make the difference between them. The subject distribution, for one, can be
  // recognised by its name alone.
  const std::vector<Case> cases = {
      {"unknown kind", "kreta_employees", "a.xlsx", "/timetable/preparation?error=unknown",
       "Ez az adatforrás ennél az órarendnél nem tölthető fel.", 0},
      {"blank name", "ttf", " ", "/timetable/preparation?error=file",
       "Nem érkezett feltölthető fájl. Válassza ki újra az adatforrást.", 0},
      {"existing timetable as .xls", "existing_timetable", "orarend.xls",
       "/timetable/preparation?error=timetable_file_required",
       "DORVAS órarendfájlt vagy KRÉTA „Órarend érvényességi idővel” Excel-exportot válassz.", 0},
      {"a workbook that is no timetable", "existing_timetable", "valami.xlsx",
       "/timetable/preparation?error=timetable_file_required",
       "A fájl nem támogatott DORVAS órarendfájl és nem KRÉTA „Órarend érvényességi idővel” export.", 0},
      {"a subject distribution as master data", "kreta_classes", "Tantárgyfelosztás 2026.xlsx",
       "/timetable/preparation?error=mismatch",
       "A feltöltött fájl inkább ehhez tartozik: KRÉTA Tantárgyfelosztás export. Import nem indult.", 1},
      {"a damaged archive", "existing_timetable", "regi.dorvas-orarend",
       "/timetable/preparation?error=import",
       "Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak. Adatforrás: "
       "DORVAS / KRÉTA órarendfájl. Ok: A fájl nem érvényes DORVAS órarendfájl.",
       1},
  };
  // The sheet lies in the data folder itself, outside the upload folder, so clearing that folder
  // does not delete it and counting does not include it.
  const fs::path sheet = app_.app_data_dir() / "plain.xlsx";
  testing::write_xlsx(sheet, {{"Munka1", {{Value(std::string("x"))}}}});
  for (const Case& c : cases) {
    // Each case starts from no uploads, otherwise the counts would add up from case to case.
    // Removing a folder that does not exist is no error.
    fs::remove_all(uploads());
    Session s = app_.db();
    // Emptied so that a case that stores no message shows an empty one, not the text of the case
    // before it.
    set_setting(s, "timetable_last_message", "");
    // The archive gets JSON that breaks off after its first key, so it passes the check of the
    // file name and fails when it is parsed.
    const std::string content = c.file_name.ends_with(".dorvas-orarend") ? "{\"format\":" : file_bytes(sheet);
    const Reply reply = upload(c.kind, c.file_name, content);
    EXPECT_EQ(reply.status, 303) << c.name;
    EXPECT_EQ(reply.location(), c.location) << c.name;
    EXPECT_EQ(message(), c.message) << c.name;
    EXPECT_EQ(files_in(uploads()), c.stored_files) << c.name;
  }
  // A form with no file part at all ends at the same address as the blank file name above.
  EXPECT_EQ(browser_.post_multipart("/timetable/import/ttf", {}, {}).location(),
            "/timetable/preparation?error=file");
}

TEST_F(TransferRoutesTest, WithoutAProjectAMasterDataUploadFailsAsAnImport) {
  {
    Session s = app_.db();
    // The setting goes together with the rows, so there is neither an active project nor another
    // one that could take its place. The commit and the end of the block come before the request,
    // which works with a session of its own.
    set_setting(s, active_workspace_key(s), "");
    s.delete_where(Query(require_table("timetable_workspaces")));
    s.commit();
  }
  // "PK" is no readable workbook either, yet the expected message speaks of the missing project:
  // that check comes before the file is read. With an active project the same upload is reported
  // as a damaged Excel file.
  const Reply reply = upload("kreta_classes", "Osztályok minden adata.xlsx", "PK");
  EXPECT_EQ(reply.location(), "/timetable/preparation?error=import");
  EXPECT_EQ(message(),
            "Az új adatforrás feldolgozása nem sikerült. A korábbi import változatlan maradt. Adatforrás: "
            "Osztályok. Ok: Az órarend importálásához válasszon órarendprojektet.");
}

TEST_F(TransferRoutesTest, AnExportPastALimitOfTheReaderSaysWhereBesideTheFailure) {
  // A class name longer than a cell may hold (written raw: libxlsxwriter keeps to Excel's limit).
  const fs::path sheet = app_.app_data_dir() / "crafted.xlsx";
  // One character over the limit is the shortest text that must be refused. The header is row 1
  // and 9.a is row 2, so the long name stands in A3, the cell the message has to name.
  testing::write_raw_rows(sheet, "Osztályok",
                          {{Value(std::string("Osztály neve")), Value(std::string("Naplószám"))},
                           {Value(std::string("9.a")), Value(std::int64_t{1})},
                           {Value(std::string(xlsx::kMaxCellChars + 1, 'o')), Value(std::int64_t{2})}});
  // Taken before the upload, so the later comparison shows that the failed import left no batch
  // row behind.
  const std::int64_t batches = count("SELECT COUNT(*) FROM import_batches");
  const Reply reply = upload("kreta_classes", "Osztályok minden adata.xlsx", file_bytes(sheet));
  EXPECT_EQ(reply.location(), "/timetable/preparation?error=import");
  EXPECT_EQ(message(),
            "Az új adatforrás feldolgozása nem sikerült. A korábbi import változatlan maradt. Adatforrás: "
            "Osztályok. Ok: A(z) „Osztályok” munkalap A3 cellájában (3. sor, A oszlop) 32 767 karakternél "
            "hosszabb szöveg áll, "
            "ezért a fájl nem dolgozható fel.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_batches"), batches);
  // The valid row 9.a stands before the bad one, so a zero here means that nothing is kept of a
  // file whose reading stops halfway.
  EXPECT_EQ(count("SELECT COUNT(*) FROM kreta_master_data"), 0);
}

TEST_F(TransferRoutesTest, AnOversizedUploadIsAnsweredInHungarianFromItsHeader) {
  // The raw exchange does not go through the test client, so the session cookie and the Host
  // header are written by hand.
  const std::string cookie = "dorvas_session=" + browser_.cookie("dorvas_session").value_or("");
  const std::string host = "127.0.0.1:" + std::to_string(app_.port());
  // 104857600 is 100 * 1024 * 1024, the 100 MB of the message; with 2 MB more the header announces
  // 106954752 bytes. No body follows it, so the answer can rest only on the announced length.
  const std::string too_large = std::to_string(104857600 + 2 * 1024 * 1024);
  // The Accept header chooses the form of the same refusal: a page with a link back to the
  // preparation, or a JSON object with an error field.
  for (const std::string accept : {"text/html", "application/json"}) {
    const std::string answer = testing::raw_exchange(
        app_.port(), "POST /timetable/import/existing_timetable HTTP/1.1\r\nHost: " + host +
                         "\r\nAccept: " + accept +
                         "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: " + too_large +
                         "\r\nCookie: " + cookie + "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 40);
    EXPECT_NE(answer.find("A kiválasztott fájl túl nagy: legfeljebb 100 MB tölthető fel."), std::string::npos)
        << accept;
    if (accept == "text/html") {
      EXPECT_NE(answer.find("href=\"/timetable/preparation\""), std::string::npos);
    } else {
      EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    }
  }
  // Neither of the two refused requests may leave a file in the upload folder.
  EXPECT_EQ(files_in(uploads()), 0u);
  // The restore keeps taking whole databases.
  const std::string restore = testing::raw_exchange(
      app_.port(),
      "POST /data/restore HTTP/1.1\r\nHost: " + host +
          "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 524288000\r\nCookie: " +
          cookie + "\r\n\r\n",
      300);
  // The announced 524288000 bytes are 500 MB, well over the timetable limit. Since the body is
  // never sent, the check only rules out a 413; an empty answer passes too.
  EXPECT_FALSE(restore.starts_with("HTTP/1.1 413")) << restore.substr(0, 40);
}

TEST_F(TransferRoutesTest, AnArchiveNestedTooDeepIsRefusedAsAnImportAndTheServerKeepsAnswering) {
  // A target named by a list 60,000 levels deep: written as text, since printing such a value recurses.
  json document = json::parse(archive_text());
  // A short marker is put where the nested value belongs, so the document can be printed normally
  // and the marker exchanged in the finished text.
  document["data"]["schedule_targets"][0]["name"] = "@@DEEP@@";
  std::string text = document.dump();
  const std::string placeholder = "\"@@DEEP@@\"";
  // The quotes are replaced together with the marker, so the name becomes a list and not a string.
  // With as many closing as opening brackets the JSON is well formed, and the refusal is about its
  // depth, 60,000 levels against the 64 allowed, not about its syntax.
  text.replace(text.find(placeholder), placeholder.size(), std::string(60000, '[') + std::string(60000, ']'));
  const std::int64_t batches = count("SELECT COUNT(*) FROM import_batches");
  const Reply reply = upload("existing_timetable", "regi.dorvas-orarend", text);
  EXPECT_EQ(reply.location(), "/timetable/preparation?error=import");
  EXPECT_EQ(
      message(),
      "Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak. Adatforrás: "
      "DORVAS / KRÉTA órarendfájl. Ok: A DORVAS órarendfájl túl mélyen egymásba ágyazott adatot "
      "tartalmaz: legfeljebb 64 szint megengedett.");
  // The refusal comes before a batch is recorded, so there is no review left waiting for this
  // file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_batches"), batches);
  // The same file without the nesting is taken for review.
  uploaded_archive();
}

TEST_F(TransferRoutesTest, AnArchiveIsReviewedAndCommittedIgnoringStrategyAndMappingFields) {
  const std::int64_t batch = uploaded_archive();
  // The file is of 2025/2026 and the project of 2026/2027, so the review presents the load as a
  // copy into the target year.
  const Reply page = browser_.get("/timetable/import/existing_timetable/review/" + std::to_string(batch));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("Órarend import ellenőrzése"));
  EXPECT_TRUE(page.contains("Cél-tanévi másolat"));
  EXPECT_TRUE(page.contains("9.A angol"));
  // Both fields are ones that a workbook review can send. For an archive they change nothing: the
  // value "x" is no valid id, and the commit still succeeds.
  const Reply commit =
      browser_.post_form("/timetable/import/existing_timetable/commit/" + std::to_string(batch),
                         {{"strategy", "merge"}, {"entity_mapping__teacher__kiss anna", "x"}});
  EXPECT_EQ(commit.location(), "/timetable/editor");
  // The figures come from archive_text: one placement makes 1 lesson, and cards 20 and 21 make 2
  // cards.
  EXPECT_EQ(message(), "Az órarendfájl betöltése sikerült (1 óra, 2 kártya).");
  // Filtered by the project, since the cards must land in the project that was active at the
  // upload and not in a new one.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM timetable_lesson_cards WHERE workspace_id = " + std::to_string(project_)),
      2);
  // The commit also records the file as a source of the kind existing_timetable, in a single row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_sources WHERE source_key = 'existing_timetable'"), 1);
}

// The browser's Back after a commit reaches the review again, and its form may be sent again: the page
// says the import is done and leads to the project; nothing is imported twice and nothing reads as a
// failure.
TEST_F(TransferRoutesTest, TheReviewOfADoneImportSaysSoAndLeadsToTheProject) {
  const std::int64_t batch = uploaded_archive();
  const std::string review = "/timetable/import/existing_timetable/review/" + std::to_string(batch);
  const std::string commit = "/timetable/import/existing_timetable/commit/" + std::to_string(batch);
  // Everything below needs a finished import, so the test stops here if this first commit fails.
  ASSERT_EQ(browser_.post_form(commit, {}).location(), "/timetable/editor");
  // A lambda, so that the cards are counted anew at each call: 2 after the commit, and still 2
  // after the form is sent again.
  const auto cards = [&] { return count("SELECT COUNT(*) FROM timetable_lesson_cards"); };
  ASSERT_EQ(cards(), 2);

  // The address is the one the upload redirected to, with its strategy, as Back would load it.
  const Reply back = browser_.get(review + "?strategy=replace");
  ASSERT_EQ(back.status, 200);
  EXPECT_TRUE(back.contains("Ez az import már megtörtént."));
  EXPECT_TRUE(back.contains("Átvett órarend"));
  EXPECT_TRUE(back.contains("href=\"/timetable/editor\""));
  EXPECT_TRUE(back.contains("data-review-finished"));
  EXPECT_FALSE(back.contains("alert-danger"));
  EXPECT_FALSE(back.contains("Az adatforrás feldolgozása nem sikerült."));
  // The commit address must not appear as a form's action, so the finished page offers nothing
  // that could start the import again.
  EXPECT_FALSE(back.contains("action=\"" + commit + "\"")) << "no form to send again";
  // Kept for comparison: sending the form again must not write a new outcome message over this
  // one.
  const std::string done_message = message();

  // The form of the page left behind, sent again: back to the page that says it is done.
  EXPECT_EQ(browser_.post_form(commit, {}).location(), review + "?strategy=replace");
  EXPECT_EQ(cards(), 2);
  EXPECT_EQ(message(), done_message);
  // The second post must not add another finished batch, even though it is answered with a
  // redirect like the first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_batches WHERE status = 'Importálva'"), 1);
}

// The archive review asks about a group and warns only where the load would refuse: a group without a
// class link that has a lesson placed in the file.
TEST_F(TransferRoutesTest, AnArchiveReviewAsksAndWarnsOnlyWhereTheLoadWouldRefuse) {
  struct Case {
    std::string name;
    bool linked;
    bool placed;
    bool asked;
  };
  // The cases run one after another in the same project. The second is expected to ask although
  // the first has just loaded the same group with its link.
  const std::vector<Case> cases = {
      {"a linked group", true, true, false},
      {"an unlinked group with a placed lesson", false, true, true},
      {"an unlinked group whose lessons are unplaced", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json document = json::parse(archive_text(c.linked));
    // Moves the only placement from card 20 of the group to card 21 of the class. The file still
    // has a placed lesson, but none of the group's, so the missing link stops nothing.
    if (!c.placed) document["data"]["placements"][0]["lesson_card_id"] = 21;
    const std::int64_t batch = uploaded_archive(document.dump());
    const Reply page = browser_.get("/timetable/import/existing_timetable/review/" + std::to_string(batch));
    ASSERT_EQ(page.status, 200);
    // The field is named after the group's id in the file, 11. The question, the count of open
    // decisions and the required mark have to appear together or not at all.
    EXPECT_EQ(page.contains("name=\"group_class__archive_11\""), c.asked);
    EXPECT_EQ(page.contains("Döntésre vár: 1 tétel."), c.asked);
    EXPECT_EQ(page.contains("data-review-required"), c.asked);
    const Reply commit =
        browser_.post_form("/timetable/import/existing_timetable/commit/" + std::to_string(batch), {});
    // Nothing is answered in the form, so the commit must get through exactly where the page asked
    // nothing. This ties the question on the page to the refusal of the load.
    EXPECT_EQ(commit.location() == "/timetable/editor", !c.asked) << message();
  }
}

TEST_F(TransferRoutesTest, AFailedCommitGoesBackToTheReviewWithTheServicesRefusal) {
  // Without the link the upload itself is still accepted; the refusal comes only with the commit.
  const std::int64_t batch = uploaded_archive(archive_text(false));
  const std::string commit_path = "/timetable/import/existing_timetable/commit/" + std::to_string(batch);
  // The strategy has no effect on loading an archive, but it is carried into the address of the
  // review, as the next check shows.
  const Reply refused = browser_.post_form(commit_path, {{"strategy", "merge"}});
  EXPECT_EQ(refused.location(), "/timetable/import/existing_timetable/review/" + std::to_string(batch) +
                                    "?strategy=merge&error=commit");
  // "Angol" is the subject of card 20, the placed card of the unlinked group, so the message leads
  // to the lesson that stopped the load.
  EXPECT_EQ(
      message(),
      "A DORVAS órarend cél-tanévi projekciója sikertelen: Angol: A csoport osztálykapcsolata még nincs "
      "feloldva.");
  // A refused commit must leave no card behind, not even card 21, which belongs to the class and
  // has nothing wrong with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timetable_lesson_cards"), 0);
  // Loads the address of the redirect, so the refusal is checked where the user sees it, beside
  // the question that resolves it.
  const Reply page = browser_.get(refused.location());
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("A csoport osztálykapcsolata még nincs feloldva."));
  EXPECT_TRUE(page.contains("name=\"group_class__archive_11\""));
  // The group's answer from the review page lets the same batch in.
  EXPECT_EQ(browser_.post_form(commit_path, {{"group_class__archive_11", "10"}}).location(),
            "/timetable/editor");
  // The answer 10 is the id of class 9.A in the file. Links of a target to itself are left out of
  // the count, so the one row found is the confirmed link from 9.A angol to 9.A.
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedule_target_class_links WHERE is_confirmed = 1 AND "
                  "schedule_target_id <> class_target_id"),
            1);
}

TEST_F(TransferRoutesTest, OnlyAWaitingBatchOfTheActiveProjectCanBeReviewedOrCommitted) {
  // Stays uncommitted through the whole test, so that the last part can show a batch still waiting
  // but out of reach.
  const std::int64_t waiting = uploaded_archive();
  std::int64_t imported = 0;
  std::int64_t other_project = 0;
  {
    Session s = app_.db();
    const TableDef& batches = require_table("import_batches");
    // Only the row of a finished batch is made, with a stored path that leads to no upload. The
    // page that says the import is done therefore has to work from the row alone.
    imported = s.insert(batches, {{"workspace_id", project_},
                                  {"export_type", std::string("existing_timetable")},
                                  {"filename", std::string("a.dorvas-orarend")},
                                  {"stored_path", std::string("/nowhere")},
                                  {"status", std::string("Importálva")}});
    // The second project is only created here; the active one stays the same until the later block
    // switches it.
    other_project = legacy_project(s, "Másik");
    s.commit();
  }
  // A done import says so instead (its own test below); a batch that is none of the project's is gone.
  const std::string done = "/timetable/import/existing_timetable/review/" + std::to_string(imported);
  EXPECT_TRUE(browser_.get(done).contains("Ez az import már megtörtént."));
  EXPECT_EQ(browser_.post_form("/timetable/import/existing_timetable/commit/" + std::to_string(imported))
                .location(),
            done + "?strategy=replace");
  // An id far above the few batches this test creates, so no row has it.
  const std::string gone = std::to_string(waiting + 1000);
  EXPECT_EQ(browser_.get("/timetable/import/existing_timetable/review/" + gone).location(),
            "/timetable/preparation?error=review");
  EXPECT_EQ(browser_.post_form("/timetable/import/existing_timetable/commit/" + gone).location(),
            "/timetable/preparation?error=review");
  {
    Session s = app_.db();
    // From here on both batches belong to a project that is not active. The waiting one can no
    // longer be reviewed, and the done one no longer gets its page; both lead to the same address
    // as an unknown id.
    ASSERT_TRUE(activate_workspace(s, other_project));
  }
  EXPECT_EQ(browser_.get("/timetable/import/existing_timetable/review/" + std::to_string(waiting)).location(),
            "/timetable/preparation?error=review");
  EXPECT_EQ(browser_.get(done).location(), "/timetable/preparation?error=review");
}

// A KRÉTA workbook whose teacher name has two master rows in the project and whose rows hold two states.
class WorkbookReviewTest : public TransferRoutesTest {
 protected:
  // The base runs first because the rows below need project_ and the upload needs the logged-in
  // client.
  void SetUp() override {
    TransferRoutesTest::SetUp();
    Session s = app_.db();
    // Two rows with the same name make the teacher of the file ambiguous, so the review has to ask
    // which one is meant.
    for (int i = 0; i < 2; ++i) {
      teacher_ids_.push_back(
          s.insert(require_table("kreta_master_data"), {{"workspace_id", project_},
                                                        {"item_type", std::string("teacher")},
                                                        {"name", std::string("Kiss Anna")}}));
    }
    s.commit();
    std::vector<std::vector<Value>> rows;
    std::vector<Value> headers;
    // The headers come from the layout that the application uses itself. The cells of the rows
    // below follow the same column order, and the empty Value() is the group column.
    for (std::string_view header : TIMETABLE_EXPORT_HEADERS) headers.emplace_back(std::string(header));
    rows.push_back(headers);
    const auto t = [](const char* text) { return Value(std::string(text)); };
    // This row is valid to 2026.12.31 and the next one from 2027.01.01. The periods do not
    // overlap, so the file holds two timetable states and only one of them can be imported.
    rows.push_back({t("2026.09.01"), t("2026.12.31"), t("Minden héten"), t("Hétfő"), Value(std::int64_t{1}),
                    t("9.A"), Value(), t("Matematika"), t("Kiss Anna"), t("101")});
    rows.push_back({t("2027.01.01"), t("2027.06.18"), t("Minden héten"), t("Kedd"), Value(std::int64_t{2}),
                    t("9.A"), Value(), t("Matematika"), t("Kiss Anna"), t("101")});
    const fs::path path = app_.app_data_dir() / "orarend.xlsx";
    testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), rows}});
    const Reply reply = upload("existing_timetable", "Órarend érvényességi idővel.xlsx", file_bytes(path));
    const std::string prefix = "/timetable/import/existing_timetable/review/";
    EXPECT_TRUE(reply.location().starts_with(prefix)) << reply.location();
    // As in uploaded_archive, the number ends at the question mark, so the strategy in the address
    // does no harm.
    batch_ = std::stoll(reply.location().substr(prefix.size()));
  }

  std::int64_t batch_ = 0;
  std::vector<std::int64_t> teacher_ids_;
};

TEST_F(WorkbookReviewTest, SnapshotAndMappingAnswersAreCheckedBeforeTheImport) {
  const Reply page = browser_.get("/timetable/import/existing_timetable/review/" + std::to_string(batch_));
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.contains("name=\"entity_mapping__teacher__kiss anna\""));
  EXPECT_TRUE(page.contains("name=\"snapshot_date\""));
  // Only the teacher counts as an open decision. The date is offered as a choice too, but the
  // commit can do without it, as the last post of this test shows.
  EXPECT_TRUE(page.contains("Döntésre vár: 1 tétel. Ezek nélkül az import nem hajtható végre."));
  const std::string commit_path = "/timetable/import/existing_timetable/commit/" + std::to_string(batch_);
  const std::string back = "/timetable/import/existing_timetable/review/" + std::to_string(batch_);
  // The second of the two rows is chosen, so an import that simply took the first match would not
  // pass the final check.
  const std::string teacher = std::to_string(teacher_ids_[1]);
  struct Case {
    Fields form;
    std::string location;
    std::string message;
  };
  // Each form has one wrong answer: a date that is no state of the file, an id with a letter after
  // its digits, which must not be read as 12, and a number that belongs to no teacher. The
  // strategy returns in the address as it was sent, or as replace when it was left out.
  const std::vector<Case> cases = {
      {{{"snapshot_date", "2030.01.01"}, {"entity_mapping__teacher__kiss anna", teacher}},
       back + "?strategy=replace&error=snapshot",
       "Válassz egy érvényes órarendi állapotot."},
      {{{"strategy", "merge"}, {"entity_mapping__teacher__kiss anna", "12a"}},
       back + "?strategy=merge&error=mapping",
       "Válassz cél-tanévi megfeleltetést ehhez: Kiss Anna."},
      {{{"entity_mapping__teacher__kiss anna", "99999"}},
       back + "?strategy=replace&error=mapping",
       "Érvénytelen cél-tanévi megfeleltetés."},
  };
  // All the cases use the same batch. A refusal must leave it waiting, or the valid commit after
  // the loop could not succeed.
  for (const Case& c : cases) {
    EXPECT_EQ(browser_.post_form(commit_path, c.form).location(), c.location) << c.message;
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(count("SELECT COUNT(*) FROM timetable_lesson_cards"), 0);
  }
  // No snapshot_date is sent, so the commit picks the state itself.
  EXPECT_EQ(browser_.post_form(commit_path, {{"entity_mapping__teacher__kiss anna", teacher}}).location(),
            "/timetable/editor");
  // Just one card carries the chosen teacher's id: the two rows belong to different states, and
  // one state is imported.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timetable_lesson_cards WHERE teacher_id = " + teacher), 1);
}

// The rows of the file in one figure each, the same on the review page, in the commit's message and in the
// import log: of the two rows (one lesson of each state) the commit takes the later state's one.
TEST_F(WorkbookReviewTest, TheReviewTheMessageAndTheLogTellOneCountOfRows) {
  const Reply page = browser_.get("/timetable/import/existing_timetable/review/" + std::to_string(batch_));
  ASSERT_EQ(page.status, 200);
  // Cuts out the text between the marker and the next "<": in data-review-count="rows">2< that is
  // "2". A marker that is not on the page gives "missing", so the comparison fails with a readable
  // value.
  const auto shown = [&](const std::string& key) {
    const std::string marker = "data-review-count=\"" + key + "\">";
    const std::size_t at = page.body.find(marker);
    if (at == std::string::npos) return std::string("missing");
    const std::size_t from = at + marker.size();
    return page.body.substr(from, page.body.find('<', from) - from);
  };
  // The three figures must add up: 2 rows read are 1 imported and 1 skipped.
  EXPECT_EQ(shown("rows"), "2");
  EXPECT_EQ(shown("imported"), "1");
  EXPECT_EQ(shown("skipped"), "1");
  EXPECT_TRUE(page.contains("Kihagyva: 1 sor a fájl más órarendi állapotából"));

  const std::string teacher = std::to_string(teacher_ids_[1]);
  ASSERT_EQ(browser_
                .post_form("/timetable/import/existing_timetable/commit/" + std::to_string(batch_),
                           {{"entity_mapping__teacher__kiss anna", teacher}})
                .location(),
            "/timetable/editor");
  EXPECT_EQ(message(),
            "Az órarend cél-tanévi importálása sikerült (1 sor). Beolvasott sor: 2, kihagyott sor: 1.");
  Session s = app_.db();
  // Limited to this batch, so the log row compared is the one written for the file on the review
  // page.
  const auto log = s.query_unscoped_sql(
      "SELECT row_count, imported_count, skipped_count FROM import_batches "
      "WHERE id = " +
      std::to_string(batch_));
  // Checked with ASSERT because the next line reads the first row, which would not exist in an
  // empty result.
  ASSERT_EQ(log.size(), 1u);
  // In the order of the SELECT: 2 rows read, 1 imported, 1 skipped, the same as the page and the
  // message.
  EXPECT_EQ(log[0].values(),
            (std::vector<Value>{Value(std::int64_t{2}), Value(std::int64_t{1}), Value(std::int64_t{1})}));
}

// A KRÉTA takeover into an empty project: the classes 9.A and 10.A only the file names, two groups that
// point to 9.A and three whose names point to no class.
class GroupQuestionsPageTest : public TransferRoutesTest {
 protected:
  void SetUp() override {
    TransferRoutesTest::SetUp();
    std::vector<std::vector<Value>> rows;
    std::vector<Value> headers;
    for (std::string_view header : TIMETABLE_EXPORT_HEADERS) headers.emplace_back(std::string(header));
    rows.push_back(headers);
    // An empty string becomes an empty cell, so a target below can leave out its class or its
    // group and the cell holds no empty text.
    const auto t = [](const std::string& text) { return text.empty() ? Value() : Value(text); };
    // Each pair is a class and a group with one side filled, which makes seven targets with one
    // lesson each.
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"9.A", ""},   {"10.A", ""},    {"", "9.A angol 1"}, {"", "9.A angol 2"},
        {"", "Kórus"}, {"", "Énekkar"}, {"", "Tánc"}};
    std::int64_t period = 0;
    for (const auto& [class_name, group] : targets) {
      // The period is raised before it is used, so the rows take periods 1 to 7. Day, teacher and
      // room are the same in all of them, and with one shared period the seven lessons would
      // collide.
      rows.push_back({t("2026.09.01"), t("2027.06.18"), t("Minden héten"), t("Hétfő"), Value(++period),
                      t(class_name), t(group), t("Ének"), t("Kiss Anna"), t("101")});
    }
    const fs::path path = app_.app_data_dir() / "csoportok.xlsx";
    testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), rows}});
    const Reply reply = upload("existing_timetable", "Órarend érvényességi idővel.xlsx", file_bytes(path));
    const std::string prefix = "/timetable/import/existing_timetable/review/";
    EXPECT_TRUE(reply.location().starts_with(prefix)) << reply.location();
    batch_ = std::stoll(reply.location().substr(prefix.size()));
  }

  // group name -> its classes' names, "none" for a group settled without class
  std::map<std::string, std::vector<std::string>> group_classes() {
    // Built from two queries. The first gives the linked groups, without the links of a target to
    // itself, and its ORDER BY keeps the class names of a group in a fixed order for the
    // comparison. The second finds the groups left over.
    std::map<std::string, std::vector<std::string>> out;
    Session s = app_.db();
    for (const Row& row : s.query_unscoped_sql(
             "SELECT g.kreta_name, c.kreta_name FROM schedule_target_class_links l JOIN schedule_targets g "
             "ON "
             "g.id = l.schedule_target_id JOIN schedule_targets c ON c.id = l.class_target_id WHERE "
             "l.schedule_target_id <> l.class_target_id ORDER BY 1, 2"))
      out[std::get<std::string>(row.at(0))].push_back(std::get<std::string>(row.at(1)));
    // Targets that are no class and have no link to another target would be absent from the map;
    // "none" makes them visible, so a group lost in the import differs from one settled without a
    // class.
    for (const Row& row : s.query_unscoped_sql(
             "SELECT kreta_name FROM schedule_targets WHERE target_type <> 'class' AND id NOT IN (SELECT "
             "schedule_target_id FROM schedule_target_class_links WHERE schedule_target_id <> "
             "class_target_id)"))
      out[std::get<std::string>(row.at(0))].push_back("none");
    return out;
  }

  std::int64_t batch_ = 0;
};

TEST_F(GroupQuestionsPageTest, LikeGroupsAreAskedOnceWithTheFilesClassesAndOneAnswerReachesEachMember) {
  const Reply page = browser_.get("/timetable/import/existing_timetable/review/" + std::to_string(batch_));
  ASSERT_EQ(page.status, 200);
  // Counts how often a text occurs in the page. contains() could not tell one question from the
  // same question asked three times.
  const auto occurrences = [&](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = page.body.find(text); at != std::string::npos; at = page.body.find(text, at + 1))
      ++count;
    return count;
  };
  // The two groups whose names name 9.A are settled by their names; one question for the three that
  // nothing ties to a class, with the classes of the file offered and a field of its own for each member.
  EXPECT_EQ(occurrences("Döntés szükséges"), 1u);
  EXPECT_EQ(occurrences("name=\"group_class_set__"), 1u);
  // The dash at the end of the name stands for the set of groups that point to no class.
  EXPECT_TRUE(page.contains("name=\"group_class_set__-\""));
  // The value carries the class name in its normalised form, "9 a" for 9.A. The project has no
  // such class yet, so there is no id that the option could offer.
  EXPECT_TRUE(page.contains("<option value=\"class:9 a\">9.A</option>"));
  EXPECT_TRUE(page.contains("<option value=\"class:10 a\">10.A</option>"));
  EXPECT_TRUE(page.contains("A csoport neve megnevezi az osztályát: 9.A."));
  // The fields use normalised group names, lower case and without accents: Énekkar becomes enekkar
  // and Tánc becomes tanc.
  for (const char* member : {"korus", "enekkar", "tanc"})
    EXPECT_TRUE(page.contains("name=\"group_class__" + std::string(member) + "\"")) << member;
  // Both names contain 9.A, which settles them, so they must not have a field that asks again.
  for (const char* settled : {"9 a angol 1", "9 a angol 2"})
    EXPECT_FALSE(page.contains("name=\"group_class__" + std::string(settled) + "\"")) << settled;
  EXPECT_FALSE(page.contains("data-review-required")) << "every question has the commit's own answer";

  // One answer for the classless question reaches its three members, save the one answered on its own;
  // a class the file names and a value it does not offer are told apart.
  const Reply commit =
      browser_.post_form("/timetable/import/existing_timetable/commit/" + std::to_string(batch_),
                         {{"group_class_set__-", "class:10 a"},
                          {"group_class_set__-", "class:11 c"},
                          {"group_class__tanc", "none"},
                          {"group_class__korus", ""}});
  // The set was answered twice, with 10.A, which the file names, and with 11.C, which it does not.
  // The unknown class does not stop the commit.
  EXPECT_EQ(commit.location(), "/timetable/editor") << message();
  // Kórus sent an empty answer of its own, which counts as none, so it takes 10.A from the set
  // like Énekkar. Tánc has its own answer and stays without a class. The two 9.A groups got their
  // class without any answer in the form.
  EXPECT_EQ(group_classes(), (std::map<std::string, std::vector<std::string>>{{"9.A angol 1", {"9.A"}},
                                                                              {"9.A angol 2", {"9.A"}},
                                                                              {"Kórus", {"10.A"}},
                                                                              {"Énekkar", {"10.A"}},
                                                                              {"Tánc", {"none"}}}));
  // Each of the seven rows becomes one placed card, including the lesson of Tánc, which was
  // deliberately left without a class.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timetable_lesson_cards WHERE is_placed = 1"), 7);
}

// The one outcome alert of a landed timetable page: its tone and its text without markup, its white space
// run together as a reader sees it; empty when the page shows none, "several" when it shows more than one.
std::pair<std::string, std::string> landed_notice(const Reply& page) {
  const std::string marker = "data-timetable-notice=\"";
  const std::size_t at = page.body.find(marker);
  if (at == std::string::npos) return {"", ""};
  // A second marker after the first means that two outcomes are shown at once. No case expects the
  // tone "several", so such a page always fails the comparison.
  if (page.body.find(marker, at + 1) != std::string::npos) return {"several", ""};
  // The tone runs from the end of the marker to the closing quote, so
  // data-timetable-notice="danger" gives danger.
  const std::size_t tone_end = page.body.find('"', at + marker.size());
  const std::string tone = page.body.substr(at + marker.size(), tone_end - at - marker.size());
  const std::size_t open_end = page.body.find('>', tone_end);
  // The content starts after the ">" of the opening tag and ends at the first "</div>", so the
  // notice must not contain a div of its own.
  const std::string inner = page.body.substr(open_end + 1, page.body.find("</div>", open_end) - open_end - 1);
  std::string text;
  bool in_tag = false;
  for (const char c : inner) {
    // The flag is raised before the character is looked at and lowered after it, so both angle
    // brackets are dropped along with the tag between them.
    if (c == '<') in_tag = true;
    const bool space = c == ' ' || c == '\n' || c == '\t';
    // A space is kept only after a character that is no space, and none at the start. From "\n
    // Sikeres <b>import</b>\n" this makes "Sikeres import " with one space at the end, which
    // trim_space removes on return.
    if (!in_tag && !(space && (text.empty() || text.back() == ' '))) text += space ? ' ' : c;
    if (c == '>') in_tag = false;
  }
  return {tone, std::string(trim_space(text))};
}

TEST_F(TransferRoutesTest, EachOutcomeIsShownOnceInItsToneOnThePageItsRedirectReaches) {
  const fs::path classes = app_.app_data_dir() / "osztalyok.xlsx";
  // A small valid class list with one class and one pupil, so the first case has a file whose
  // import succeeds with 1 row.
  testing::write_xlsx(classes, {{"Osztályok",
                                 {{Value(std::string("Osztály neve")), Value(std::string("Naplószám"))},
                                  {Value(std::string("9.a")), Value(std::int64_t{1})}}}});
  struct Case {
    std::string action;
    // Stored as a function because the request must run inside the loop, after the older message
    // has been set, and not while the table is being built.
    std::function<Reply()> act;
    std::string landed;  // where the redirect leads
    std::string tone;
    std::string text;
  };
  // On the preparation page a failure reads as a fixed first sentence followed by the stored
  // message, so the expected texts are longer than those message() returns in the tests above. The
  // successes show the stored message alone.
  const std::vector<Case> cases = {
      {"a master-data import", [&] { return upload("kreta_classes", "Osztályok.xlsx", file_bytes(classes)); },
       "/timetable/preparation", "success", "Sikeres import: Osztályok.xlsx (1 sor)."},
      {"an upload without a file", [&] { return upload("ttf", " ", "x"); },
       "/timetable/preparation?error=file", "danger",
       "Az adatforrás feldolgozása nem sikerült. Nem érkezett feltölthető fájl. Válassza ki újra az "
       "adatforrást."},
      {"a source the project does not take", [&] { return upload("kreta_employees", "a.xlsx", "x"); },
       "/timetable/preparation?error=unknown", "danger",
       "Az adatforrás feldolgozása nem sikerült. Ez az adatforrás ennél az órarendnél nem tölthető fel."},
      {"a damaged master-data file",
       [&] { return upload("kreta_classes", "Osztályok minden adata.xlsx", "PK"); },
       "/timetable/preparation?error=import", "danger",
       "Az adatforrás feldolgozása nem sikerült. Az új adatforrás feldolgozása nem sikerült. A korábbi "
       "import változatlan maradt. Adatforrás: Osztályok. Ok: Az Excel-fájl nem olvasható vagy sérült."},
      {"a review that is gone",
       [&] { return browser_.get("/timetable/import/existing_timetable/review/999999"); },
       "/timetable/preparation?error=review", "danger",
       "Az adatforrás feldolgozása nem sikerült. Ez az órarend-ellenőrzés már nem érhető el: a fájl másik "
       "órarendhez tartozik, már be lett importálva, vagy nem olvasható. Töltse fel újra az órarendfájlt."},
      {"an archive commit",
       [&] {
         // The upload is part of the action, so two requests run here; only the outcome of the
         // commit may be shown on the editor page.
         return browser_.post_form(
             "/timetable/import/existing_timetable/commit/" + std::to_string(uploaded_archive()), {});
       },
       "/timetable/editor", "success", "Az órarendfájl betöltése sikerült (1 óra, 2 kártya)."},
      {"a repair", [&] { return browser_.post_form("/timetable/import/existing_timetable/repair"); },
       "/timetable/cards", "success", "Rejtett importok ellenőrizve: 0, javítva: 0."},
  };
  for (const Case& c : cases) {
    {
      // An older outcome must not show under the new one.
      Session s = app_.db();
      // Set in a block of its own, so the session is closed before the action sends its request.
      set_timetable_last_message(s, "Egy korábbi üzenet.", MessageTone::success);
    }
    const Reply reply = c.act();
    ASSERT_EQ(reply.status, 303) << c.action;
    EXPECT_EQ(reply.location(), c.landed) << c.action;
    const Reply landed = browser_.get(reply.location());
    ASSERT_EQ(landed.status, 200) << c.action;
    // Tone and text are compared together, which also catches a page without a notice (an empty
    // pair) and a page with several.
    EXPECT_EQ(landed_notice(landed), std::make_pair(c.tone, c.text)) << c.action;
    EXPECT_FALSE(landed.contains("Egy korábbi üzenet.")) << c.action;
    // Shown once: the next load of the page is quiet again.
    EXPECT_FALSE(browser_.get(reply.location()).contains(c.text)) << c.action;
  }
}

TEST_F(TransferRoutesTest, ARepairThatFailedSaysSoOnTheCardsPage) {
  // No repair runs in this test: the parameter in the address alone has to bring up the notice,
  // with its text and the danger tone.
  const Reply page = browser_.get("/timetable/cards?repair_error=1");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(landed_notice(page),
            std::make_pair(std::string("danger"),
                           std::string("A rejtett importált órák javítása nem sikerült. A korábbi adatok "
                                       "változatlanok maradtak.")));
}

TEST_F(TransferRoutesTest, TheHubShowsItsKindAndTheOlderAddressForwardsToIt) {
  // A type that the hub does not know falls back to the KRÉTA export.
  EXPECT_TRUE(browser_.get("/timetable/export?type=other")
                  .contains("KRÉTA „Órarend érvényességi idővel” munkafüzet"));
  const Reply dorvas = browser_.get("/timetable/export?type=dorvas");
  EXPECT_TRUE(dorvas.contains("Órarendfájl mentése"));
  // The validity dates belong to the KRÉTA form only, so an archive export must not ask for them.
  EXPECT_FALSE(dorvas.contains("name=\"export_validity_start\""));
  // The older address always leads to the archive kind. A missing type is added after the other
  // parameters, and a type=kreta, as in the next check, is changed to dorvas in its place; success
  // and cancelled are carried over.
  EXPECT_EQ(browser_.get("/timetable/settings/export?success=1").location(),
            "/timetable/export?success=1&type=dorvas");
  EXPECT_EQ(browser_.get("/timetable/settings/export?type=kreta&cancelled=1").location(),
            "/timetable/export?type=dorvas&cancelled=1");
}

TEST_F(TransferRoutesTest, ArchiveExportsAskWhereAndTwoInOneSecondKeepTheirOwnFiles) {
  // The dialog is closed without a choice, which is an outcome of its own: no error, no log row
  // and no remembered path.
  app_.platform().cancel_dialogs();
  EXPECT_EQ(browser_.post_form("/timetable/export/dorvas").location(),
            "/timetable/export?type=dorvas&cancelled=1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM export_logs"), 0);
  EXPECT_EQ(setting("last_dorvas_timetable_export_path"), "");
  ASSERT_EQ(app_.platform().save_requests().size(), 1u);
  // Taken as a copy, because the exports further down make new requests in the same list.
  const SaveFileRequest asked = app_.platform().save_requests()[0];
  EXPECT_EQ(asked.title, "DORVAS órarendfájl mentése");
  EXPECT_EQ(asked.default_extension, ".dorvas-orarend");
  EXPECT_EQ(asked.start_folder, exports());
  // Only the end of the name is checked, since the part before it changes from one export to the
  // next.
  EXPECT_TRUE(asked.proposed_name.ends_with("_dorvas_orarend.dorvas-orarend")) << asked.proposed_name;
  ASSERT_EQ(asked.file_types.size(), 2u);
  EXPECT_EQ(asked.file_types[0].pattern, "*.dorvas-orarend");

  // Nothing exported yet: the open actions open nothing.
  EXPECT_EQ(browser_.post_form("/timetable/export/dorvas/open-file").location(),
            "/timetable/export?type=dorvas");
  EXPECT_TRUE(app_.platform().opened().empty());

  // From here on the dialog accepts the path it is offered, so the names in the export folder are
  // the ones the application proposed.
  app_.platform().take_proposed_paths();
  // The current and the older address export one right after the other. If the second proposed the
  // name of the first, it would overwrite that file and the folder would hold 1 file, not 2.
  for (const std::string path : {"/timetable/export/dorvas", "/timetable/settings/export"})
    EXPECT_EQ(browser_.post_form(path).location(), "/timetable/export?type=dorvas&success=1");
  EXPECT_EQ(files_in(exports()), 2u);
  // DISTINCT matters: two log rows with the same path would count as 1, so a 2 shows that each
  // export logged its own file.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT path) FROM export_logs WHERE export_type = 'dorvas_timetable' AND "
                  "workspace_id = " +
                  std::to_string(project_)),
            2);
  // Holds the path of the later export, the one that the page names and the open actions use.
  const std::string last = setting("last_dorvas_timetable_export_path");
  EXPECT_TRUE(fs::exists(last));
  EXPECT_TRUE(browser_.get("/timetable/export?type=dorvas").contains(fs::path(last).filename().string()));
  browser_.post_form("/timetable/export/dorvas/open-file");
  browser_.post_form("/timetable/settings/export/open-folder");
  // The whole list is compared, in order: first the file, then its folder. The open action sent
  // before the first export must therefore have added nothing.
  EXPECT_EQ(app_.platform().opened(),
            (std::vector<std::string>{last, fs::path(last).parent_path().string()}));
}

TEST_F(TransferRoutesTest, TheKretaExportChecksItsDatesAndCriticalConflicts) {
  // Joins the two saved dates with a dash, so a project with no dates saved reads as a lone "-".
  const auto stored_dates = [&] {
    return setting(workspace_setting_key(project_, "timetable_export_validity_start")) + "-" +
           setting(workspace_setting_key(project_, "timetable_export_validity_end"));
  };
  // The start lies after the end, so the export is refused before anything is saved; the check
  // below finds both settings still empty.
  EXPECT_EQ(browser_
                .post_form("/timetable/export",
                           {{"export_validity_start", "2026.09.15"}, {"export_validity_end", "2026.09.01"}})
                .location(),
            "/timetable/export?type=kreta&error=validity");
  EXPECT_EQ(stored_dates(), "-");
  {
    // Two lessons of one teacher in one slot: a critical conflict.
    Session s = app_.db();
    testing::fill_timetable_project(s, year_, project_, testing::SMALL_SCHOOL);
    s.commit();
  }
  // The dialog would accept any path from here on, so a missing file after the next request comes
  // from the conflict check and not from a cancelled dialog.
  app_.platform().take_proposed_paths();
  EXPECT_EQ(browser_
                .post_form("/timetable/export",
                           {{"export_validity_start", "2026-09-01"}, {"export_validity_end", "2027-06-18"}})
                .location(),
            "/timetable/export?type=kreta&error=critical");
  // The form sent 2026-09-01 with hyphens and the setting holds 2026.09.01 with dots. The dates
  // are saved even though the conflict stops the export, so the user does not have to enter them
  // again.
  EXPECT_EQ(stored_dates(), "2026.09.01-2027.06.18");
  EXPECT_EQ(files_in(exports()), 0u);
  // The same export goes through once the conflicts are accepted. The form leaves the dates out,
  // as they were saved by the refused attempt.
  EXPECT_EQ(browser_.post_form("/timetable/export", {{"allow_conflicts", "1"}}).location(),
            "/timetable/export?type=kreta&success=1");
  EXPECT_TRUE(fs::exists(setting("last_timetable_export_path")));
  // One row for three attempts: the two refused ones are not logged.
  EXPECT_EQ(count("SELECT COUNT(*) FROM export_logs WHERE export_type = 'kreta_timetable'"), 1);
}

// A project of 2027/2028 whose dates nobody set: the form offers that year's export dates and an export
// whose form leaves them out writes them into every row.
TEST_F(TransferRoutesTest, TheKretaExportDefaultsToTheProjectsSchoolYear) {
  const std::int64_t next_year = app_.add_school_year("2027/2028", true);
  std::int64_t next_project = 0;
  {
    Session s = app_.db();
    // Written by hand because legacy_project always uses year_ and the school year 2026/2027.
    next_project =
        s.insert(require_table("timetable_workspaces"), {{"school_year_workspace_id", next_year},
                                                         {"name", std::string("Jövő évi")},
                                                         {"school_year", std::string("2027/2028")},
                                                         {"creation_mode", std::string("legacy")}});
    testing::fill_timetable_project(s, next_year, next_project, testing::SMALL_SCHOOL);
    s.commit();
    // Activated after the commit, so the project and its lessons are already stored when it
    // becomes the active one.
    ASSERT_TRUE(activate_workspace(s, next_project));
  }
  // No dates were saved for this project, so what the form shows can come only from its school
  // year and not from the first project's 2026/2027.
  const Reply page = browser_.get("/timetable/export?type=kreta");
  EXPECT_TRUE(page.contains("value=\"2027.09.01\"")) << page.body;
  EXPECT_TRUE(page.contains("value=\"2028.06.19\"")) << page.body;

  app_.platform().take_proposed_paths();
  EXPECT_EQ(browser_.post_form("/timetable/export", {{"allow_conflicts", "1"}}).location(),
            "/timetable/export?type=kreta&success=1");
  // The export also saves the default dates under the project's own keys, although the form never
  // sent them.
  EXPECT_EQ(setting(workspace_setting_key(next_project, "timetable_export_validity_start")), "2027.09.01");
  EXPECT_EQ(setting(workspace_setting_key(next_project, "timetable_export_validity_end")), "2028.06.19");
  // Opens the file the export wrote, so the check covers the dates in the workbook itself and not
  // only the settings.
  xlsx::Workbook workbook(fs::path(setting("last_timetable_export_path")));
  xlsx::SheetReader reader = workbook.open_sheet(0);
  ASSERT_NE(reader.next(), nullptr);  // the header row
  std::size_t rows = 0;
  // next() gives a null pointer after the last row, which ends the loop.
  while (xlsx::Row* row = reader.next()) {
    const std::vector<Value> values = testing::row_values(*row);
    // Stops before the first two cells are read if a row is shorter; those cells hold the start
    // and the end of the validity.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[0], Value(std::string("2027.09.01")));
    EXPECT_EQ(values[1], Value(std::string("2028.06.19")));
    ++rows;
  }
  // Without this check a workbook with nothing but its header would pass, because the loop would
  // compare no row.
  EXPECT_GT(rows, 0u);
}

}  // namespace
}  // namespace dorvas
