#pragma once
// The layout of the lesson workbook that KRÉTA takes and hands out: the main sheet of lessons with
// validity dates and the lookup sheets after it. The KRÉTA export writes it and the existing-timetable
// import reads it back, so both take their names from here.

#include <array>
#include <cstddef>
#include <string_view>

namespace dorvas {

inline constexpr std::string_view TIMETABLE_EXPORT_SHEET = "Órarend érvényességi idővel";

// The main sheet's row 1, in column order.
inline constexpr std::array<std::string_view, 10> TIMETABLE_EXPORT_HEADERS = {
    "Óra érvényességének kezdete",
    "Óra érvényességének vége",
    "Hetirend",
    "Nap",
    "Óra (adott napon belül)",
    "Osztály",
    "Csoport",
    "Tantárgy",
    "Tanár",
    "Helyiség",
};

// The columns by meaning, as indexes into TIMETABLE_EXPORT_HEADERS.
namespace timetable_export_columns {
inline constexpr std::size_t VALIDITY_START = 0;
inline constexpr std::size_t VALIDITY_END = 1;
inline constexpr std::size_t WEEK_TYPE = 2;
inline constexpr std::size_t DAY = 3;
inline constexpr std::size_t PERIOD = 4;
inline constexpr std::size_t CLASS_NAME = 5;
inline constexpr std::size_t GROUP_NAME = 6;
inline constexpr std::size_t SUBJECT = 7;
inline constexpr std::size_t TEACHER = 8;
inline constexpr std::size_t ROOM = 9;
}  // namespace timetable_export_columns

// The lookup sheets that follow the main sheet, in order. None has a header row: each lists the values
// of the main sheet's column of the same name in its column A. The import reads "Osztály" and "Csoport"
// as the authoritative class and group names.
inline constexpr std::array<std::string_view, 7> TIMETABLE_EXPORT_LOOKUP_SHEETS = {
    "Hetirend", "Nap", "Osztály", "Csoport", "Tantárgy", "Tanár", "Helyiség",
};

}  // namespace dorvas
