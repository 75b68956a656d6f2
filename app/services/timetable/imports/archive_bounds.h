#pragma once
// How much a timetable archive file (timetable_archive.h) may hold: the records of each list, the values of
// the whole document, and the length of every text and member name. The archive reader checks them while it
// builds the document from the file's text and refuses the file at the first value beyond a bound, so a
// crafted file costs no more time than reading up to there and no more memory than its text and what was
// built by then. A large school's archive holds about 1,500 cards; every bound is ten times what such a
// school needs or more, so only a crafted file meets one.

#include <array>
#include <cstddef>
#include <string_view>

namespace dorvas {

namespace archive_bounds {
// The records of each data list (cards, placements, targets, master rows, ...), memberships aside: a
// school has many more students in groups than cards.
inline constexpr std::size_t MAX_RECORDS = 15000;
inline constexpr std::size_t MAX_MEMBERSHIPS = 100000;
// The values of the whole document: every number, text, true, false, null, list and object, records and
// their members included.
inline constexpr std::size_t MAX_VALUES = 2000000;
// Characters (code points) of a text or member name: as many as a workbook cell holds, so every name and
// note another road takes in comes back from an archive. A record's `raw_data_json` (the source row it
// was imported from, kept as JSON text, a row of such cells) may be longer. The archive export refuses a
// project holding more (naming the record), so a file the program writes is one it reads back.
inline constexpr std::size_t MAX_TEXT_CHARS = 32767;
inline constexpr std::size_t MAX_RAW_DATA_CHARS = 1000000;
}  // namespace archive_bounds

// Each data list with its bound and the refusal of a file whose list holds more, which names what the list
// holds.
struct ArchiveListBound {
  std::string_view list;
  std::size_t max_records;
  std::string_view refusal;
  std::string_view record;  // what one record is, "a(z)" form: "az órakártya"
};

inline constexpr std::array<ArchiveListBound, 9> ARCHIVE_LIST_BOUNDS = {{
    {"master_data", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 törzsadat-sor lehet benne.", "a törzsadat-sor"},
    {"schedule_targets", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 osztály és csoport lehet benne.",
     "az osztály vagy csoport"},
    {"target_memberships", archive_bounds::MAX_MEMBERSHIPS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 100 000 csoporttagság lehet benne.", "a csoporttagság"},
    {"class_links", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 osztálykapcsolat lehet benne.", "az osztálykapcsolat"},
    {"parallel_blocks", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 párhuzamos blokk lehet benne.", "a párhuzamos blokk"},
    {"parallel_block_items", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 blokkelem lehet benne.", "a blokkelem"},
    {"assignments", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 tantárgyfelosztási sor lehet benne.",
     "a tantárgyfelosztási sor"},
    {"lesson_cards", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 órakártya lehet benne.", "az órakártya"},
    {"placements", archive_bounds::MAX_RECORDS,
     "A DORVAS órarendfájl túl nagy: legfeljebb 15 000 elhelyezés lehet benne.", "az elhelyezés"},
}};

namespace archive_bound_messages {
inline constexpr std::string_view TOO_MANY_VALUES =
    "A DORVAS órarendfájl túl nagy: legfeljebb 2 000 000 adatelem lehet benne.";
inline constexpr std::string_view TEXT_TOO_LONG =
    "A DORVAS órarendfájl túl hosszú szöveget tartalmaz: egy szöveg legfeljebb 32 767 karakter lehet.";
inline constexpr std::string_view RAW_DATA_TOO_LONG =
    "A DORVAS órarendfájl túl hosszú forrássort tartalmaz: egy forrássor legfeljebb 1 000 000 karakter "
    "lehet.";
// The export's refusal of a project it could not read back: + what is beyond the bound.
inline constexpr std::string_view CANNOT_SAVE = "Az órarend nem menthető DORVAS órarendfájlba: ";
}  // namespace archive_bound_messages

}  // namespace dorvas
