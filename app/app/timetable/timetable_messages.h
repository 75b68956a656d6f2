#pragma once
// The words of the timetable's told outcomes: what the services of the project sources and of the target
// actions answer is put here, and nowhere else, into the text and tone the user is shown. The services
// store what these say as the project's last message (the source upload through SourceUploadWording,
// handed in, so that a success is stored in its import's transaction); the target actions' message is
// stored by tell_target_action right after the action, as the last step of its request.
//
// Pure but for tell_target_action, which writes and commits the last message. Threads: like the session.

#include <string_view>

#include "app/db/session.h"
#include "app/services/timetable/project_upkeep/source_upload.h"
#include "app/services/timetable/targets/target_actions.h"
#include "app/services/timetable/vocabulary/message_tone.h"

namespace dorvas {

namespace timetable_messages {
inline constexpr std::string_view TARGET_UPDATED = "Órarendi cél frissítve.";
inline constexpr std::string_view TARGET_NOT_FOUND = "Az órarendi cél nem található az aktív órarendben.";
inline constexpr std::string_view LINK_ADDED = "Osztálykapcsolat hozzáadva.";
inline constexpr std::string_view LINK_NOT_MADE = "Az osztálykapcsolat nem hozható létre.";
inline constexpr std::string_view LINK_CONFIRMED = "Osztálykapcsolat jóváhagyva.";
inline constexpr std::string_view LINK_REMOVED = "Osztálykapcsolat eltávolítva.";
// Followed by the block's name.
inline constexpr std::string_view BLOCK_CREATED = "Párhuzamos blokk létrehozva: ";
inline constexpr std::string_view BLOCK_TOO_FEW =
    "A párhuzamos blokkhoz legalább két órarendi cél szükséges.";
inline constexpr std::string_view REPAIR_FAILED =
    "A rejtett importált órák javítása nem sikerült. A korábbi adatok változatlanok maradtak.";
}  // namespace timetable_messages

// A done action is told in green; a refusal or a change that could not be made as a warning, in the
// refusal's own words where it has them.
TimetableNotice target_action_notice(const TargetActionOutcome& outcome);
// Stores target_action_notice(outcome) as the last message and commits, with whatever the action left
// pending.
void tell_target_action(Session& session, const TargetActionOutcome& outcome);

// The words of the source upload, its review and commit, the repair of hidden imports and the removal of
// a source.
class TimetableSourceWording final : public SourceUploadWording {
 public:
  TimetableNotice upload(const SourceUploadOutcome& outcome) const override;
  TimetableNotice review_unavailable() const override;
  TimetableNotice existing_import(const ExistingImportOutcome& outcome) const override;
  TimetableNotice repair(const HiddenImportRepair& repair) const override;
  // A refusal as a warning in its own words, a failure in red.
  TimetableNotice removal(const SourceRemoval& removal) const override;
};
const SourceUploadWording& timetable_source_wording();

}  // namespace dorvas
