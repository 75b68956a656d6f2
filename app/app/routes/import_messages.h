#pragma once
// The words of the import road: what the import centre and the setup wizard tell the user after an
// upload, an import or the deletion of a source. The services hand back outcomes; this is the one place
// that turns them into texts, and the import centre's page asks it whether a stored message is a failure.

#include <optional>
#include <string>
#include <string_view>

#include "app/app/error_responses.h"
#include "app/services/import_registry/import_run.h"

namespace dorvas {

namespace import_texts {
inline constexpr std::string_view REPLACEMENT_FAILED =
    "Az új fájl feldolgozása nem sikerült. A korábbi adatok változatlanok maradtak.";
inline constexpr std::string_view PROCESSING_FAILED = "A fájl feldolgozása nem sikerült.";
inline constexpr std::string_view IMPORT_FAILED =
    "Az import nem sikerült. Ellenőrizd, hogy a megfelelő Excel exportot választottad-e, majd próbáld újra.";
inline constexpr std::string_view IMPORT_FAILED_IN_SETUP =
    "Az import nem sikerült. Ellenőrizd a kiválasztott Excel fájlt, majd próbáld újra.";
inline constexpr std::string_view NO_PENDING_FILE =
    "Nem található feltöltött fájl. Válaszd ki újra az Excel exportot.";
inline constexpr std::string_view SOURCE_DELETED = "Az adatforrás törlése sikerült.";
inline constexpr std::string_view SOURCE_DELETE_FAILED =
    "Az adatforrás törlése nem sikerült. A korábbi adatok változatlanok maradtak.";
inline constexpr std::string_view EMPTY_UPLOAD =
    "A kiválasztott fájl üres. Válassza ki újra az Excel exportot.";
inline constexpr std::string_view UPLOAD_TOO_LARGE =
    "A kiválasztott fájl túl nagy: legfeljebb 25 MB tölthető fel.";
}  // namespace import_texts

// Where the road was started, which decides the words.
struct ImportRoad {
  bool in_setup = false;   // the wizard (setup_last_message), else the import centre (import_last_message)
  bool replacing = false;  // the file was sent to replace the source's active import
};

// The reason of the automatic backup before the import of source `key`.
std::string import_backup_reason(std::string_view key);

// The message an import run leaves, or none where it leaves none (a closed school year and a full disk
// are answered by the error pages; the import centre says nothing of a missing pending file). On the
// wizard's road a success clears the message ("").
std::optional<std::string> import_run_message(const ImportRunOutcome& outcome, std::string_view key,
                                              const ImportRoad& road, ImportStrategy strategy);

// The text of a refused file: the reader's own, or for a file of another source the source it belongs to.
std::string import_refusal_text(const ImportRunOutcome& outcome);

// `_import_result_message`: the summary of a committed import ("Import sikeres: …", or "Adatbővítés kész:
// …" for a merge), or a failure text when the batch's status says the import did not go through
// (`replacing`: the replace strategy was chosen).
std::string import_result_message(std::string_view key, const ImportBatch& batch,
                                  const ImportRunCounts& counts, bool replacing, bool merging);

// The message of a refused or failed upload: a refused file's own text, a failed replacement's, or the
// processing failure.
std::string upload_failure_message(const Failure& failure, const ImportRoad& road);

// Whether the import centre shows `message` as a failure: anything but a summary of an import and the
// deletion of a source.
bool import_message_is_failure(std::string_view message);

}  // namespace dorvas
