/*
 * Holds the help texts of the import sources in constant arrays and hands them out as owning
 * copies. A table row refers to its texts and to a separate array of menu steps by view; entry_of
 * turns one row into strings, and both public functions go through it, one for the whole table and
 * one for a single key. Nothing here changes after compilation, so the calls need no order and no
 * lock.
 */
#include "app/importers/source_help.h"

#include <span>

namespace dorvas {
namespace {

using Texts = const std::string_view[];

// One table row, made of views so that the table can be constexpr. The views point at string
// literals and at the path arrays below, which live as long as the program.
struct HelpRow {
  std::string_view key;
  std::string_view title;
  std::string_view description;
  // A span because the paths differ in length: three steps for kKirPath, four for the others. It
  // must point at an array with static storage, or it would dangle.
  std::span<const std::string_view> path;
  std::string_view note;  // empty: the entry has no note
};

// Shared by the rows "student" and "employee"; a change here changes the help of both.
constexpr Texts kKirPath = {"KIR személyi nyilvántartó", "Exportok",
                            "Exportálás aktuális vagy korábbi állapot szerint"};
constexpr Texts kKretaEmployeesPath = {"Nyilvántartás", "Alkalmazottak", "Export",
                                       "Alkalmazottak munkaügyi adatai"};
constexpr Texts kKirstatPath = {"Nyilvántartás", "Tanulók", "Export", "Tanulók teljes KIR-STAT"};
constexpr Texts kKretaStudentsPath = {"Nyilvántartás", "Tanulók", "Export", "Tanulók tanügyi adatai"};
constexpr Texts kGuardianPath = {"Nyilvántartások", "Tanulók", "Export",
                                 "Szülők, törvényes képviselők elérhetőségei"};
constexpr Texts kEmployeeContactPath = {"Nyilvántartás", "Alkalmazottak", "Export",
                                        "Alkalmazottak lakcímmel"};
constexpr Texts kGroupsPath = {"Nyilvántartás", "Csoportok", "Export", "Csoportok minden adata"};
constexpr Texts kClassesPath = {"Nyilvántartás", "Osztályok", "Export", "Osztályok minden adata"};
// "Export" stands here twice as two separate steps; both are copied, so the page receives four
// steps.
constexpr Texts kSubjectsPath = {"Nyilvántartás", "Tantárgyak", "Export", "Export"};
constexpr Texts kTtfPath = {"Nyilvántartás", "Tantárgyfelosztás", "Export", "Export"};
constexpr Texts kRoomsPath = {"Nyilvántartás", "Termek", "Export", "Export"};
constexpr Texts kExistingTimetablePath = {"Importálások", "Órarend importálás",
                                          "Excel import érvényességi idővel", "Export",
                                          "Aktuális adatok exportálása"};

// Keys must be unique: source_help_definition stops at the first equal key, so a second row with
// that key would appear in the mapping but could not be looked up.
constexpr HelpRow kHelp[] = {
    {"student", "KIR tanuló export", "A KIR hivatalos tanulói alaplistájának betöltéséhez szükséges export.",
     kKirPath, "A teljes, aktuális tanulói Excel-exportot válaszd ki."},
    {"employee", "KIR alkalmazott/pedagógus export",
     "A KIR hivatalos alkalmazotti és pedagógus alaplistájának betöltéséhez szükséges export.", kKirPath,
     "A teljes, aktuális alkalmazotti/pedagógus Excel-exportot válaszd ki."},
    {"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai",
     "Az alkalmazotti jogviszonyok és munkaügyi adatok KIR–KRÉTA összevetéséhez szükséges export.",
     kKretaEmployeesPath, ""},
    {"kirstat_full", "KRÉTA KIR-STAT teljes export",
     "A tanulói KIR-STAT kiegészítő adatok betöltéséhez szükséges teljes export.", kKirstatPath, ""},
    {"kreta_students", "KRÉTA Tanulók tanügyi adatai",
     "Az osztály-, tanügyi és jogviszonyadatok kiegészítéséhez szükséges tanulói export.", kKretaStudentsPath,
     ""},
    {"guardian_contacts", "KRÉTA Szülők és törvényes képviselők elérhetőségei",
     "A tanulók szülői és törvényes képviselői kapcsolattartási adatainak betöltéséhez szükséges export.",
     kGuardianPath, "A DORVAS az Oktatási azonosító oszlop alapján kapcsolja a képviselőket a tanulókhoz."},
    {"employee_contacts", "KRÉTA Alkalmazottak lakcímei és elérhetőségei",
     "Az alkalmazottak lakcím-, e-mail- és telefonadatainak betöltéséhez szükséges export.",
     kEmployeeContactPath,
     "A DORVAS a Pedagógus oktatási azonosító oszlop alapján kapcsolja az adatokat a meglévő "
     "alkalmazotthoz."},
    {"kreta_groups", "KRÉTA Csoportok minden adata",
     "A KRÉTA-csoportok és csoporttagságok órarendi feldolgozásához szükséges export.", kGroupsPath, ""},
    {"kreta_classes", "KRÉTA Osztályok minden adata",
     "Az osztálystruktúra és évfolyamadatok órarendi feldolgozásához szükséges export.", kClassesPath, ""},
    {"kreta_subjects", "KRÉTA Tantárgyak export",
     "A KRÉTA-ban nyilvántartott tantárgyak betöltéséhez szükséges export.", kSubjectsPath, ""},
    {"ttf", "KRÉTA Tantárgyfelosztás export",
     "A pedagógusok, osztályok, tantárgyak és heti óraszámok összekapcsolásához szükséges export.", kTtfPath,
     "A kereszttáblás, osztályoszlopokat tartalmazó exportot válassza."},
    {"kreta_rooms", "KRÉTA Termek export",
     "A KRÉTA-ban nyilvántartott tantermek és helyiségek órarendi használatához szükséges export.",
     kRoomsPath, ""},
    {"existing_timetable", "DORVAS vagy KRÉTA órarendfájl",
     "DORVAS mentésből a teljes órarend folytatható; a KRÉTA „Órarend érvényességi idővel” export "
     "ellenőrzés után átemelhető.",
     kExistingTimetablePath,
     "Az érvényességi időszakokat is tartalmazó fájlt töltse fel. A feldolgozott elhelyezések megjelennek a "
     "szerkesztőben, a projekt-helyi tanár-, tantárgy-, terem- és célnevek pedig később a Törzsadatok fülön "
     "javíthatók."},
};

// Starts from an empty path and no note, then appends the steps in order; a row with kKirPath ends
// up with three strings.
SourceHelpEntry entry_of(const HelpRow& row) {
  SourceHelpEntry entry{std::string(row.title), std::string(row.description), {}, std::nullopt};
  for (const std::string_view step : row.path) entry.path.emplace_back(step);
  // An empty note stays std::nullopt, so the receiver needs to test for presence only.
  if (!row.note.empty()) entry.note = std::string(row.note);
  return entry;
}

}  // namespace

// Builds the result anew at each call; the table size is known, so one reservation is enough.
SourceHelpMapping source_help_mapping() {
  SourceHelpMapping mapping;
  mapping.reserve(std::size(kHelp));
  for (const HelpRow& row : kHelp) mapping.emplace_back(std::string(row.key), entry_of(row));
  return mapping;
}

// A walk through the table with an exact comparison: "Student" does not find "student".
std::optional<SourceHelpEntry> source_help_definition(std::string_view source_key) {
  // No row has an empty key, so this merely spares the walk.
  if (source_key.empty()) return std::nullopt;
  for (const HelpRow& row : kHelp) {
    if (row.key == source_key) return entry_of(row);
  }
  return std::nullopt;
}

}  // namespace dorvas
