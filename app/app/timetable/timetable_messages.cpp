/*
 * Maps the outcome structs of the timetable services to a Hungarian sentence and a tone. Each
 * mapping switches on the outcome's status: in the source wording the failures return inside the
 * switch and the successes leave it for the sentence at the end, while in target_action_notice it
 * is the refusals that leave it. Only tell_target_action touches the session; the rest depends on
 * its arguments alone.
 */
#include "app/app/timetable/timetable_messages.h"

#include <string>

#include "app/app/body_limits.h"
#include "app/services/timetable/projects/project_settings.h"

namespace dorvas {
namespace {

// Whole sentences, except kUnreadableCause, which starts in lower case because it follows "Ok: ".
constexpr std::string_view kNoFile = "Nem érkezett feltölthető fájl. Válassza ki újra az adatforrást.";
constexpr std::string_view kTimetableFileRequired =
    "DORVAS órarendfájlt vagy KRÉTA „Órarend érvényességi idővel” Excel-exportot válassz.";
constexpr std::string_view kTimetableFileUnsupported =
    "A fájl nem támogatott DORVAS órarendfájl és nem KRÉTA „Órarend érvényességi idővel” export.";
constexpr std::string_view kTimetableImportFailed =
    "Az órarend export feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak.";
constexpr std::string_view kSourceImportFailed =
    "Az új adatforrás feldolgozása nem sikerült. A korábbi import változatlan maradt.";
constexpr std::string_view kChooseSnapshot = "Válassz egy érvényes órarendi állapotot.";
constexpr std::string_view kInvalidMapping = "Érvénytelen cél-tanévi megfeleltetés.";
constexpr std::string_view kSourceDeleted = "Az adatforrás törlése sikerült.";
constexpr std::string_view kNotOffered = "Ez az adatforrás ennél az órarendnél nem tölthető fel.";
constexpr std::string_view kReviewUnavailable =
    "Ez az órarend-ellenőrzés már nem érhető el: a fájl másik órarendhez tartozik, már be lett importálva, "
    "vagy nem olvasható. Töltse fel újra az órarendfájlt.";
constexpr std::string_view kNoProjectToDeleteFrom = "Nincs aktív órarend, így nincs törölhető adatforrás.";
constexpr std::string_view kUnreadableCause = "a fájl nem olvasható be a várt formában.";
constexpr std::string_view kSourceDeleteFailed =
    "Az adatforrás törlése nem sikerült. A korábbi adatok változatlanok maradtak.";

// Copies the text, so the notice stays valid after the outcome whose refusal it quotes is gone.
TimetableNotice said(std::string_view text, MessageTone tone) { return {std::string(text), tone}; }

}  // namespace

TimetableNotice target_action_notice(const TargetActionOutcome& outcome) {
  namespace words = timetable_messages;
  // There is no default, so a compiler that checks switches over enums can point out a status
  // added later. One without a case would be told with the refusal text below.
  switch (outcome.status) {
    case TargetActionStatus::target_updated:
      return said(words::TARGET_UPDATED, MessageTone::success);
    case TargetActionStatus::target_not_found:
      return said(words::TARGET_NOT_FOUND, MessageTone::warning);
    case TargetActionStatus::link_added:
      return said(words::LINK_ADDED, MessageTone::success);
    case TargetActionStatus::link_not_made:
      return said(words::LINK_NOT_MADE, MessageTone::warning);
    case TargetActionStatus::link_confirmed:
      return said(words::LINK_CONFIRMED, MessageTone::success);
    case TargetActionStatus::link_removed:
      return said(words::LINK_REMOVED, MessageTone::success);
    case TargetActionStatus::block_created:
      // BLOCK_CREATED ends in a colon and a space, so a block named "Nyelv" gives "Párhuzamos
      // blokk létrehozva: Nyelv". The constant is made a string first because a string_view has no
      // + with a string.
      return {std::string(words::BLOCK_CREATED) + outcome.block_name, MessageTone::success};
    case TargetActionStatus::block_too_few:
      return said(words::BLOCK_TOO_FEW, MessageTone::warning);
    case TargetActionStatus::target_refused:
    case TargetActionStatus::block_refused:
      break;
  }
  // Reached by the two refused statuses, whose text comes from the service.
  return said(outcome.refusal, MessageTone::warning);
}

void tell_target_action(Session& session, const TargetActionOutcome& outcome) {
  // The notice is complete before the session is written to, so the stored text and tone belong
  // together.
  set_timetable_last_message(session, target_action_notice(outcome));
}

TimetableNotice TimetableSourceWording::upload(const SourceUploadOutcome& outcome) const {
  // A new status needs a case of its own here: without one it would reach the success sentence
  // after the switch.
  switch (outcome.status) {
    case SourceUploadStatus::not_offered:
      return said(kNotOffered, MessageTone::danger);
    case SourceUploadStatus::no_file:
      return said(kNoFile, MessageTone::danger);
    case SourceUploadStatus::too_large:
      return said(TIMETABLE_UPLOAD_TOO_LARGE, MessageTone::danger);
    case SourceUploadStatus::not_a_timetable:
      return said(kTimetableFileRequired, MessageTone::danger);
    case SourceUploadStatus::unsupported_timetable:
      return said(kTimetableFileUnsupported, MessageTone::danger);
    case SourceUploadStatus::other_kind:
      // A warning and not an error: the file was recognised, only as belonging to another source,
      // and the text names that one.
      return {"A feltöltött fájl inkább ehhez tartozik: " + outcome.recognised_label + ". Import nem indult.",
              MessageTone::warning};
    case SourceUploadStatus::failed: {
      // The fixed text first, then the card it was uploaded on and why (a file larger than any real one
      // names the sheet and cell where it is).
      std::string text(outcome.existing_timetable ? kTimetableImportFailed : kSourceImportFailed);
      // The cause is the first one present: the limit, then the refusal, then the general words.
      // With both a limit and a refusal only the limit is told. No full stop is added after it,
      // since kUnreadableCause carries its own and the other two are taken as they come.
      const ImportFailure& failure = outcome.failure;
      text += " Adatforrás: " + outcome.source_label + ". Ok: " +
              (failure.limit     ? *failure.limit
               : failure.refusal ? *failure.refusal
                                 : std::string(kUnreadableCause));
      return {std::move(text), MessageTone::danger};
    }
    // These three share the success sentence, for example "Sikeres import: orarend.xlsx (120
    // sor)." for 120 imported rows.
    case SourceUploadStatus::review_ready:
    case SourceUploadStatus::imported:
    case SourceUploadStatus::project_ready:
      break;
  }
  return {"Sikeres import: " + outcome.file_name + " (" + std::to_string(outcome.imported_rows) + " sor).",
          MessageTone::success};
}

// Also used by existing_import, so an unavailable review reads the same whichever way it is found
// out.
TimetableNotice TimetableSourceWording::review_unavailable() const {
  return said(kReviewUnavailable, MessageTone::danger);
}

TimetableNotice TimetableSourceWording::existing_import(const ExistingImportOutcome& outcome) const {
  switch (outcome.status) {
    case ExistingImportStatus::review_unavailable:
      return review_unavailable();
    case ExistingImportStatus::snapshot_invalid:
      return said(kChooseSnapshot, MessageTone::danger);
    case ExistingImportStatus::mapping_missing:
      return {"Válassz cél-tanévi megfeleltetést ehhez: " + outcome.unmapped_name + ".", MessageTone::danger};
    case ExistingImportStatus::mapping_invalid:
      return said(kInvalidMapping, MessageTone::danger);
    case ExistingImportStatus::failed: {
      // Here the refusal replaces the general sentence and a limit is added after it, so both are
      // told when both are set. This differs from upload(), where the limit takes the refusal's
      // place.
      std::string text = outcome.failure.refusal.value_or(std::string(kTimetableImportFailed));
      if (outcome.failure.limit) text += " " + *outcome.failure.limit;
      return {std::move(text), MessageTone::danger};
    }
    // A file that had already been imported is told as a success, in the same words as a new
    // import.
    case ExistingImportStatus::already_imported:
    case ExistingImportStatus::imported:
      break;
  }
  // In the figures the import log keeps: an archive's lessons and cards, a workbook's rows read, imported
  // and skipped.
  const ImportBatch& batch = outcome.batch;
  // imported_count means cards for an archive and rows for a workbook, so the lessons of an
  // archive come from placed_lessons instead.
  if (outcome.archive)
    return {"Az órarendfájl betöltése sikerült (" + std::to_string(outcome.placed_lessons) + " óra, " +
                std::to_string(batch.imported_count) + " kártya).",
            MessageTone::success};
  // With 320 rows read, 312 imported and 8 skipped the text gives 312 in the brackets, then 320
  // and 8. The three figures are shown as logged; nothing here checks that they add up.
  return {"Az órarend cél-tanévi importálása sikerült (" + std::to_string(batch.imported_count) +
              " sor). Beolvasott sor: " + std::to_string(batch.row_count) +
              ", kihagyott sor: " + std::to_string(batch.skipped_count) + ".",
          MessageTone::success};
}

TimetableNotice TimetableSourceWording::repair(const HiddenImportRepair& repair) const {
  // Tested first, so the counts of a failed repair are not shown. A run that found nothing is
  // still a success, told with 0 and 0.
  if (repair.failed) return said(timetable_messages::REPAIR_FAILED, MessageTone::danger);
  return {"Rejtett importok ellenőrizve: " + std::to_string(repair.detected) +
              ", javítva: " + std::to_string(repair.repaired) + ".",
          MessageTone::success};
}

TimetableNotice TimetableSourceWording::removal(const SourceRemoval& removal) const {
  // Only `deleted` leaves the switch, so a status added without a case would be told as a deletion
  // that succeeded.
  switch (removal.status) {
    case SourceRemovalStatus::no_project:
      return said(kNoProjectToDeleteFrom, MessageTone::danger);
    case SourceRemovalStatus::refused:
      return said(removal.refusal, MessageTone::warning);
    case SourceRemovalStatus::failed:
      return said(kSourceDeleteFailed, MessageTone::danger);
    case SourceRemovalStatus::deleted:
      break;
  }
  return said(kSourceDeleted, MessageTone::success);
}

const SourceUploadWording& timetable_source_wording() {
  // Built on the first call, which the language makes safe from several threads, and kept until
  // the program ends. The object has no fields, so all callers can share it, and they may keep the
  // reference.
  static const TimetableSourceWording wording;
  return wording;
}

}  // namespace dorvas
