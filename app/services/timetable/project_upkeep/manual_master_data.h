#pragma once
// Hand-made master data of a timetable project: the master-data page's read model, and creating,
// renaming (with its cascade over the project's lessons), deactivating and restoring the items the user
// enters by hand. Imported rows are only shown here; hand-made rows are never deleted.
//
// Each operation works in the project given, else the current one (_workspace_id). The overview reads in
// a fixed number of queries, whatever the size of the project. The writing operations commit on success;
// a refusal (TimetableError) leaves nothing behind that the caller must undo beyond its own rollback: every
// refusal is decided before the first write, and the work of a save runs in a savepoint that a failure
// rolls back. Threads: like the session.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/session.h"
#include "app/models/timetable_rows.h"

namespace dorvas {

// One kind of `MANUAL_MASTER_TYPES`, with its page texts.
struct ManualMasterType {
  std::string_view kind;
  std::string_view label;
  std::string_view singular;
  std::string_view anchor;
  std::string_view placeholder;
  std::string_view description;
};

// In section order.
inline constexpr std::array<ManualMasterType, 5> MANUAL_MASTER_TYPES = {{
    {"class", "Osztályok", "Osztály", "master-class", "pl. 1.A",
     "Az osztálynézetek és az osztályhoz kötött órakártyák alapja."},
    {"group", "Csoportok", "Csoport", "master-group", "pl. Angol 1. csoport",
     "Bontott, napközis, szakköri vagy fejlesztő csoportok."},
    {"teacher", "Tanárok", "Tanár", "master-teacher", "pl. Minta Tanár",
     "Az órakártyák tanár mezőjének helyi listája."},
    {"subject", "Tantárgyak", "Tantárgy", "master-subject", "pl. Matematika",
     "Az órakártyák tantárgy mezőjének helyi listája."},
    {"room", "Termek", "Terem", "master-room", "pl. 101", "Teremválasztás és teremütközés ellenőrzés."},
}};

// The kind's entry, or nullptr.
const ManualMasterType* manual_master_type(std::string_view kind);

namespace manual_master_messages {
inline constexpr std::string_view UNKNOWN_KIND = "Ismeretlen törzsadat típus.";
inline constexpr std::string_view NAME_REQUIRED = "A név megadása kötelező.";
inline constexpr std::string_view NOT_FOUND = "A törzsadat nem található.";
inline constexpr std::string_view OTHER_PROJECT =
    "Ez a törzsadat nem ehhez az órarendhez tartozik, ezért itt nem módosítható.";
inline constexpr std::string_view RENAMED_ITEM_MISSING =
    "A módosítandó projekt-helyi törzsadat nem található.";
}  // namespace manual_master_messages

// "Már létezik „{name}” nevű {singular in lower case} ebben az órarendben."
std::string duplicate_master_message(std::string_view name, const ManualMasterType& type);
// "Már van aktív, azonos nevű {singular in lower case} ebben az órarendben."
std::string active_duplicate_master_message(const ManualMasterType& type);

// `usage` of a page row: distinct rows that use the item.
struct MasterUsage {
  std::int64_t card_count = 0;
  std::int64_t placement_count = 0;
  std::int64_t relationship_count = 0;  // assignments, class links and block items
  bool in_use = false;

  bool operator==(const MasterUsage&) const = default;
};

struct ManualMasterRow {
  KretaMasterData item;  // a subject-distribution name: id 0, that name, no category
  bool manual = false;
  std::string source_label;                     // "Kézzel felvéve", "Importált" or "TTF"
  std::optional<std::int64_t> linked_class_id;  // the first of linked_class_ids
  std::vector<std::int64_t> linked_class_ids;   // ascending
  std::vector<std::string> linked_class_names;  // KRÉTA names, Hungarian order
  bool editable = false;
  bool deletable = false;
  std::string original_name;
  MasterUsage usage;
};

struct ManualMasterInactiveRow {
  KretaMasterData item;
  MasterUsage usage;
};

// One section of the master-data page (`manual_master_overview`).
struct ManualMasterSection {
  const ManualMasterType* type = nullptr;  // label, singular, anchor, placeholder, description
  std::string item_type;
  std::vector<ManualMasterRow> rows;  // Hungarian order of name
  std::int64_t manual_count = 0;      // rows with manual true
  std::int64_t imported_count = 0;    // the other rows
  std::vector<ManualMasterInactiveRow> inactive_rows;
  std::vector<ScheduleTarget> classes;  // the project's active class targets, id order
};

// `manual_master_overview`: one section per kind of MANUAL_MASTER_TYPES, in its order.
std::vector<ManualMasterSection> manual_master_overview(
    Session& session, std::optional<std::int64_t> project_id = std::nullopt);

// What `save_manual_master_data` gave: the row read afresh, or, for the rename of a name that exists only
// in the subject distribution, a plain record (id 0) with the new name and the category.
struct SavedMasterItem {
  KretaMasterData item;
  bool dorvas_reactivated = false;  // the row was inactive before; transient, for the caller's message
  bool has_row() const { return item.id != 0; }
};

struct ManualMasterInput {
  std::string item_type;
  std::string name;
  std::optional<std::string> category;  // given: cleaned, and an empty one clears it
  std::optional<std::int64_t> item_id;
  std::optional<std::int64_t> linked_class_id;
  std::optional<std::vector<std::int64_t>> linked_class_ids;
  std::string original_name;
};

// `save_manual_master_data`: creates, reactivates or renames one item and commits. Throws TimetableError
// with the messages above (and those of set_group_class_relationship), having committed nothing.
SavedMasterItem save_manual_master_data(Session& session, const ManualMasterInput& input,
                                        std::optional<std::int64_t> project_id = std::nullopt);

// `deactivate_manual_master_data`: true when a visible hand-made row was deactivated (and committed);
// false, changing nothing, when the id names no such row.
bool deactivate_manual_master_data(Session& session, std::int64_t item_id,
                                   std::optional<std::int64_t> project_id = std::nullopt);

// `restore_manual_master_data`: the reactivated row read afresh (committed), or std::nullopt when the id
// names no visible hand-made row. Throws TimetableError active_duplicate_master_message when another
// active visible row of the kind has the same canonical name.
std::optional<KretaMasterData> restore_manual_master_data(
    Session& session, std::int64_t item_id, std::optional<std::int64_t> project_id = std::nullopt);

}  // namespace dorvas
