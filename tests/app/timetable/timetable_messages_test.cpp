/*
 * Checks the text and tone of the timetable's notices for target actions, source uploads, imports
 * into an existing timetable, repairs and removals. Each test builds outcome values, mostly
 * through a small lambda, and hands them to target_action_notice or to the wording object from
 * timetable_source_wording. The resulting notices become Said rows, which expect_said compares
 * with the expected text and tone. The tests open no database and send no request, so they cover
 * just the step from outcome to words.
 */
#include "app/app/timetable/timetable_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/targets/parallel_blocks.h"
#include "app/services/timetable/targets/schedule_targets.h"

namespace dorvas {
namespace {

// One table row. The notice is already built when the row is made, so a row holds the result
// beside the expected text and tone, and what is the label that a failure prints.
struct Said {
  const char* what;
  TimetableNotice notice;
  std::string text;
  MessageTone tone;
};

// Compares with EXPECT, so one wrong row does not hide the rows after it. The trace lives for one
// turn of the loop, which ties a failure to its own label. Tones are compared by name so that a
// mismatch prints readable words.
void expect_said(const std::vector<Said>& cases) {
  for (const Said& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.notice.text, c.text);
    EXPECT_EQ(message_tone_name(c.notice.tone), message_tone_name(c.tone));
  }
}

// Done is told in green, a change that could not be made and a refusal (in its own words) as a warning.
TEST(TimetableMessages, TargetActionsAreToldInTheirWordsAndTone) {
  // Refusal and block name default to empty, so a row names them just where the message depends on
  // them.
  const auto said = [](TargetActionStatus status, std::string refusal = {}, std::string block = {}) {
    return target_action_notice({status, std::move(refusal), std::move(block)});
  };
  using enum TargetActionStatus;
  using enum MessageTone;
  // The same string goes in as the refusal and is expected back, which proves that the notice
  // passes it on without adding to it or rewording it.
  const std::string parent_refusal(PARENT_CLASS_NOT_FOUND_MESSAGE);
  const std::string block_refusal(parallel_block_messages::TARGET_NOT_FOUND);
  expect_said({
      {"updated", said(target_updated), "Órarendi cél frissítve.", success},
      {"not found", said(target_not_found), "Az órarendi cél nem található az aktív órarendben.", warning},
      {"target refused", said(target_refused, parent_refusal), parent_refusal, warning},
      {"link added", said(link_added), "Osztálykapcsolat hozzáadva.", success},
      {"link not made", said(link_not_made), "Az osztálykapcsolat nem hozható létre.", warning},
      {"link confirmed", said(link_confirmed), "Osztálykapcsolat jóváhagyva.", success},
      {"link removed", said(link_removed), "Osztálykapcsolat eltávolítva.", success},
      {"too few", said(block_too_few), "A párhuzamos blokkhoz legalább két órarendi cél szükséges.", warning},
      {"block created", said(block_created, {}, "9.A nyelvek"), "Párhuzamos blokk létrehozva: 9.A nyelvek",
       success},
      {"block refused", said(block_refused, block_refusal), block_refusal, warning},
  });
}

TEST(TimetableMessages, UploadsAreToldWithTheirCardAndCause) {
  const SourceUploadWording& wording = timetable_source_wording();
  // Fills the file name, row count and labels for every status, so a row also shows which of them
  // its message leaves out: too_large names neither file nor card. The existing flag picks the
  // card label and, for a failed upload, whether the opening sentence speaks of the timetable
  // export or of a new source.
  const auto upload = [&](SourceUploadStatus status, bool existing = true, ImportFailure failure = {}) {
    SourceUploadOutcome outcome;
    outcome.status = status;
    outcome.existing_timetable = existing;
    outcome.file_name = "Osztályok minden adata.xlsx";
    outcome.imported_rows = 1;
    outcome.recognised_label = "Tantárgyfelosztás";
    outcome.source_label = existing ? "DORVAS / KRÉTA órarendfájl" : "Osztályok";
    outcome.failure = std::move(failure);
    return wording.upload(outcome);
  };
  using enum SourceUploadStatus;
  using enum MessageTone;
  // Used both as the failure passed in and as the end of the expected text, so the two cannot
  // drift apart.
  const std::string limit =
      "A(z) „Munka1” munkalap több mint 1 000 000 sort tartalmaz, ezért nem dolgozható fel.";
  expect_said({
      {"not offered", upload(not_offered), "Ez az adatforrás ennél az órarendnél nem tölthető fel.", danger},
      {"no file", upload(no_file), "Nem érkezett feltölthető fájl. Válassza ki újra az adatforrást.", danger},
      {"too large", upload(too_large), "A kiválasztott fájl túl nagy: legfeljebb 100 MB tölthető fel.",
       danger},
      {"wrong ending", upload(not_a_timetable),
       "DORVAS órarendfájlt vagy KRÉTA „Órarend érvényességi idővel” Excel-exportot válassz.", danger},
      {"not recognised", upload(unsupported_timetable),
       "A fájl nem támogatott DORVAS órarendfájl és nem KRÉTA „Órarend érvényességi idővel” export.", danger},
      {"other kind", upload(other_kind, false),
       "A feltöltött fájl inkább ehhez tartozik: Tantárgyfelosztás. Import nem indult.", warning},
      {"unreadable timetable", upload(failed),
       "Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak. "
       "Adatforrás: DORVAS / KRÉTA órarendfájl. Ok: a fájl nem olvasható be a várt formában.",
       danger},
      {"refused source",
       upload(failed, false, {std::nullopt, "A feltöltött export nem tartalmaz feldolgozható törzsadatot."}),
       "Az új adatforrás feldolgozása nem sikerült. A korábbi import változatlan maradt. Adatforrás: "
       "Osztályok. Ok: A feltöltött export nem tartalmaz feldolgozható törzsadatot.",
       danger},
      // The reader's limit names the sheet before any refusal text.
      {"limit", upload(failed, false, {limit, "a sor túl hosszú"}),
       "Az új adatforrás feldolgozása nem sikerült. A korábbi import változatlan maradt. Adatforrás: "
       "Osztályok. Ok: " +
           limit,
       danger},
      {"imported", upload(imported, false), "Sikeres import: Osztályok minden adata.xlsx (1 sor).", success},
      {"project ready", upload(project_ready, false), "Sikeres import: Osztályok minden adata.xlsx (1 sor).",
       success},
  });
}

TEST(TimetableMessages, ExistingImportsRepairsAndRemovalsAreToldInTheirWords) {
  const SourceUploadWording& wording = timetable_source_wording();
  // The counts are all different, so a swapped field shows up in the text. A workbook reports 746
  // imported, 750 read and 4 skipped rows; with archive set, the same 746 is told as cards beside
  // the 812 placed lessons.
  const auto existing = [&](ExistingImportStatus status, ImportFailure failure = {}, bool archive = false) {
    ExistingImportOutcome outcome;
    outcome.status = status;
    outcome.unmapped_name = "Kiss Anna";
    outcome.archive = archive;
    outcome.batch.imported_count = 746;
    outcome.batch.row_count = 750;
    outcome.batch.skipped_count = 4;
    outcome.placed_lessons = 812;
    outcome.failure = std::move(failure);
    return wording.existing_import(outcome);
  };
  // Stands alone when no cause is known and comes before a limit, joined by a space. A refusal
  // replaces it altogether, unlike in the upload notices, where the refusal follows the general
  // sentence.
  const std::string failed_text =
      "Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak.";
  const std::string limit = "A(z) „Órarend” munkalap több mint 10 sort tartalmaz, ezért nem dolgozható fel.";
  // Expected from two paths, the wording's own review_unavailable call and the import status of
  // that name, which must tell the user the same thing.
  const std::string unavailable =
      "Ez az órarend-ellenőrzés már nem érhető el: a fájl másik órarendhez tartozik, már be lett importálva, "
      "vagy nem olvasható. Töltse fel újra az órarendfájlt.";
  using enum ExistingImportStatus;
  using enum MessageTone;
  // Removal statuses are written with their enum name because the bare failed already means the
  // ExistingImportStatus value here. A repair that fixes 2 of 3 detected imports still counts as a
  // success; just the failed flag turns it into an error.
  expect_said({
      {"unavailable", wording.review_unavailable(), unavailable, danger},
      {"unavailable commit", existing(review_unavailable), unavailable, danger},
      {"snapshot", existing(snapshot_invalid), "Válassz egy érvényes órarendi állapotot.", danger},
      {"mapping missing", existing(mapping_missing), "Válassz cél-tanévi megfeleltetést ehhez: Kiss Anna.",
       danger},
      {"mapping invalid", existing(mapping_invalid), "Érvénytelen cél-tanévi megfeleltetés.", danger},
      {"failed", existing(failed), failed_text, danger},
      {"refused", existing(failed, {std::nullopt, "Nincs aktív órarend."}), "Nincs aktív órarend.", danger},
      {"over a limit", existing(failed, {limit, std::nullopt}), failed_text + " " + limit, danger},
      {"workbook", existing(imported),
       "Az órarend cél-tanévi importálása sikerült (746 sor). Beolvasott sor: 750, kihagyott sor: 4.",
       success},
      {"archive", existing(imported, {}, true), "Az órarendfájl betöltése sikerült (812 óra, 746 kártya).",
       success},
      {"repaired", wording.repair({.detected = 3, .repaired = 2}),
       "Rejtett importok ellenőrizve: 3, javítva: 2.", success},
      {"repair failed", wording.repair({.failed = true}),
       "A rejtett importált órák javítása nem sikerült. A korábbi adatok változatlanok maradtak.", danger},
      {"no project", wording.removal({SourceRemovalStatus::no_project, {}}),
       "Nincs aktív órarend, így nincs törölhető adatforrás.", danger},
      {"removal refused", wording.removal({SourceRemovalStatus::refused, "Ez az adatforrás nem törölhető."}),
       "Ez az adatforrás nem törölhető.", warning},
      {"removal failed", wording.removal({SourceRemovalStatus::failed, {}}),
       "Az adatforrás törlése nem sikerült. A korábbi adatok változatlanok maradtak.", danger},
      {"removed", wording.removal({SourceRemovalStatus::deleted, {}}), "Az adatforrás törlése sikerült.",
       success},
  });
}

}  // namespace
}  // namespace dorvas
