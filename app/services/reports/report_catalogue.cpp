/*
 * Holds the built-in table of reports and the names of the import sources they draw on, and finds
 * entries in both by key. The definitions are built on the first call of REPORT_DEFINITIONS and
 * then shared by reference, so report_definition can return a reference that outlives the call.
 * Both lookups scan from the front, compare keys exactly and have an answer for an unknown key, so
 * callers get no error to handle. The entries are plain data: the kind and the filter texts in
 * each one decide which rows a table builder selects, which makes an edit here a change of
 * behaviour.
 */
#include "app/services/reports/report_catalogue.h"

#include <array>

namespace dorvas {
namespace {

// The keys are the ones that the required and optional source lists below refer to; a source named
// there without an entry here would be shown by its raw key. The array size is written out, so a
// new entry needs the count raised as well: too many initialisers do not compile, while a count
// that is too high compiles and leaves value-initialised entries at the end. The array is
// constexpr, so it is ready before any code runs and needs no guard.
constexpr std::array<SourceLabel, 14> kSourceLabels = {{
    {"student", "KIR tanuló export"},
    {"employee", "KIR alkalmazott/pedagógus export"},
    {"kreta_students", "KRÉTA Tanulók tanügyi adatai"},
    {"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai"},
    {"kirstat_full", "KRÉTA KIR-STAT teljes export"},
    {"kreta_classes", "KRÉTA Osztályok minden adata"},
    {"kreta_groups", "KRÉTA Csoportok minden adata"},
    {"kreta_subjects", "KRÉTA Tantárgyak"},
    {"kreta_rooms", "KRÉTA Termek"},
    {"ttf", "KRÉTA Tantárgyfelosztás"},
    {"guardian_contacts", "KRÉTA Szülők és törvényes képviselők elérhetőségei"},
    {"kreta_absences", "KRÉTA Tanulók mulasztásai"},
    {"kreta_substitutions", "KRÉTA Helyettesítések listája"},
    {"kreta_free_time", "KRÉTA le nem kötött munkaidő"},
}};

// Members in ReportDefinition order: key, title, group, description, kind, quick filter, severity, issue
// scope, card state, required sources, optional sources, outputs, route, icon, featured.
std::vector<ReportDefinition> build_definitions() {
  // The four texts after the kind have the same type, so a value put in the wrong slot still
  // compiles and simply filters something else or nothing. For example, critical_issues fills the
  // second with "Kritikus" and gets findings of that severity, kir_kreta_discrepancies fills the
  // third with "discrepancies", and unplaced_cards fills the fourth with "unplaced". Entries that
  // share a kind differ by these texts: the four of kind students use no filter, "active",
  // "individual" and "guest". Severities are compared with the stored text as they stand, so
  // accents and capitals matter. institution_summary must stay first, as the lookup fallback.
  return {
      {"institution_summary", "Intézményi összefoglaló", "Vezetői összefoglalók", "Vezetői áttekintés a betöltött tanulói, alkalmazotti, ellenőrzési és órarendi adatokról.", ReportKind::institution_summary, "", "", "", "", {"student", "employee"}, {}, {"view", "excel", "pdf"}, "/reports/poc/vezettoi", "building", true},
      {"data_quality_summary", "Adatkészültségi összefoglaló", "Vezetői összefoglalók", "Áttekintés a rendelkezésre álló kötelező és ajánlott adatforrásokról.", ReportKind::data_quality_summary, "", "", "", "", {}, {}, {"excel", "pdf"}, "", "checklist", false},
      {"critical_issues", "Kritikus ellenőrzések listája", "Vezetői összefoglalók", "A javítást igénylő kritikus adatminőségi problémák listája.", ReportKind::issues_filtered, "", "Kritikus", "", "", {}, {}, {"view", "excel"}, "/checks", "warning", false},
      {"student_summary", "Teljes tanulói lista", "Tanulói riportok", "Teljes tanulói lista a legfontosabb KIR mezőkkel.", ReportKind::students, "", "", "", "", {"student"}, {"kreta_students"}, {"excel", "pdf"}, "", "students", true},
      {"active_students", "Aktív tanulók listája", "Tanulói riportok", "Aktívnak értelmezett jogviszonyú tanulók ellenőrző listája.", ReportKind::students, "active", "", "", "", {"student"}, {"kreta_students"}, {"excel", "pdf"}, "", "students", false},
      {"class_students", "Osztályonkénti tanulói lista", "Tanulói riportok", "Tanulók osztályonkénti bontásban, KRÉTA tanügyi kiegészítésekkel.", ReportKind::not_available, "", "", "", "", {"student", "kreta_students", "kreta_classes"}, {}, {"excel", "pdf"}, "", "students", false},
      {"sni_btmn", "SNI / BTMN lista", "Tanulói riportok", "SNI vagy BTMN jelöléssel rendelkező tanulók listája KIR-STAT előkészítéshez.", ReportKind::sni_btmn, "", "", "", "", {"student"}, {"kreta_students", "kirstat_full"}, {"excel", "pdf"}, "", "accessibility", true},
      {"individual_work_schedule", "Egyéni munkarendű tanulók", "Tanulói riportok", "Egyéni munkarenddel érintett tanulók listája.", ReportKind::students, "individual", "", "", "", {"student"}, {}, {"excel", "pdf"}, "", "students", false},
      {"guest_students", "Vendégtanulók listája", "Tanulói riportok", "Vendégtanulóként jelölt tanulók listája.", ReportKind::students, "guest", "", "", "", {"student"}, {}, {"excel", "pdf"}, "", "students", false},
      {"compulsory_students", "Tankötelezettségi lista", "Tanulói riportok", "Tankötelezettségi státusz szerinti tanulói lista.", ReportKind::not_available, "", "", "", "", {"student", "kreta_students"}, {}, {"excel"}, "", "students", false},
      {"employee_summary", "Teljes alkalmazotti lista", "Alkalmazotti riportok", "Alkalmazotti és pedagógus alapadatok összesítő listája.", ReportKind::employees, "", "", "", "", {"employee"}, {"kreta_employees"}, {"excel", "pdf"}, "", "employees", true},
      {"teacher_jobs", "Pedagógusok listája", "Alkalmazotti riportok", "Pedagógus munkakörben nyilvántartott alkalmazottak listája.", ReportKind::employees, "teacher", "", "", "", {"employee"}, {"kreta_employees"}, {"excel", "pdf"}, "", "employees", false},
      {"noks_jobs", "NOKS / egyéb alkalmazottak listája", "Alkalmazotti riportok", "NOKS és egyéb nem pedagógus alkalmazottak listája.", ReportKind::employees, "noks", "", "", "", {"employee"}, {"kreta_employees"}, {"excel", "pdf"}, "", "employees", false},
      {"leader_summary", "Vezetők és vezetőhelyettesek listája", "Alkalmazotti riportok", "Intézményi vezetők és vezetőhelyettesek összesítő listája.", ReportKind::employees, "leader", "", "", "", {"employee"}, {}, {"excel", "pdf"}, "", "employees", false},
      {"employee_weekly_hours", "Heti óraszám / kötelező óraszám", "Alkalmazotti riportok", "Pedagógusok heti óraszáma és kötelező óraszáma összevetve.", ReportKind::not_available, "", "", "", "", {"kreta_employees"}, {}, {"view", "excel"}, "", "clock", false},
      {"kirstat", "KIR-STAT előkészítő riport", "KIR-STAT / OSA", "Lapokra bontott KIR-STAT segédszámok, forrásmezők és számolhatósági státuszok.", ReportKind::kirstat, "", "", "", "", {"student", "employee"}, {"kirstat_full"}, {"view", "excel", "pdf"}, "/kirstat", "chart", true},
      {"osa1int_background", "OSA1INT háttérlista", "KIR-STAT / OSA", "Intézményi és tanulói KIR-STAT háttérlista az OSA1INT laphoz.", ReportKind::not_available, "", "", "", "", {"student", "kirstat_full"}, {}, {"excel", "pdf"}, "", "chart", false},
      {"osa2felh_background", "OSA2FELH háttérlista", "KIR-STAT / OSA", "Alkalmazotti és feladatellátási háttérlista az OSA2FELH laphoz.", ReportKind::not_available, "", "", "", "", {"employee", "kreta_employees"}, {}, {"excel", "pdf"}, "", "chart", false},
      {"osa4tanu_background", "OSA4TANU háttérlista", "KIR-STAT / OSA", "Tanulói KIR-STAT háttérlista az OSA4TANU laphoz.", ReportKind::not_available, "", "", "", "", {"student", "kreta_students", "kirstat_full"}, {}, {"excel", "pdf"}, "", "chart", false},
      {"kirstat_missing_sources", "KIR-STAT forráshiány lista", "KIR-STAT / OSA", "Megmutatja, mely KIR-STAT számításokhoz hiányzik vagy részleges az adatforrás.", ReportKind::kirstat_attention, "", "", "", "", {"student", "employee"}, {}, {"view", "excel"}, "/kirstat", "warning", false},
      {"kir_kreta_discrepancies", "KIR–KRÉTA eltérések teljes listája", "KIR–KRÉTA eltérések", "Minden KIR és KRÉTA export közötti eltérés felhasználóbarát magyarázattal.", ReportKind::issues_filtered, "", "", "discrepancies", "", {"student", "employee", "kreta_students", "kreta_employees"}, {}, {"view", "excel"}, "/checks", "compare", true},
      {"student_discrepancies", "Tanulói eltérések listája", "KIR–KRÉTA eltérések", "Tanulói KIR–KRÉTA eltérések: osztály, jogviszony, SNI/BTMN és tankötelezettség.", ReportKind::not_available, "", "", "", "", {"student", "kreta_students"}, {}, {"view", "excel"}, "", "compare", false},
      {"employee_discrepancies", "Alkalmazotti eltérések listája", "KIR–KRÉTA eltérések", "Alkalmazotti KIR–KRÉTA eltérések: munkakör, jogviszony és óraszám.", ReportKind::not_available, "", "", "", "", {"employee", "kreta_employees"}, {}, {"view", "excel"}, "", "compare", false},
      {"warning_issues", "Adatminőségi figyelmeztetések listája", "Ellenőrzések", "Nem kritikus, de ellenőrzést igénylő adathibák és hiányosságok.", ReportKind::issues_filtered, "", "Figyelmeztetés", "", "", {}, {}, {"view", "excel"}, "/checks", "shield", false},
      {"missing_data_issues", "Nem beazonosítható rekordok", "Ellenőrzések", "Tanulói vagy alkalmazotti rekordok, amelyek nem kapcsolhatók biztosan oktatási azonosító alapján.", ReportKind::issues_filtered, "", "", "missing", "", {}, {}, {"view", "excel"}, "/checks", "shield", false},
      {"duplicate_suspicious_records", "Duplikált vagy gyanús rekordok", "Ellenőrzések", "Duplikációk és gyanús értékek ellenőrző listája.", ReportKind::issues_filtered, "", "", "suspicious", "", {}, {}, {"view", "excel"}, "/checks", "shield", false},
      {"timetable_preparation", "Órarendi előkészítés riport", "Órarend", "Az órarend készítéséhez szükséges források és törzsadatok áttekintése.", ReportKind::timetable_assignments, "", "", "", "", {"ttf"}, {"kreta_classes", "kreta_groups", "kreta_subjects", "kreta_rooms"}, {"view", "excel", "pdf"}, "/timetable/preparation", "calendar", true},
      {"unplaced_cards", "Elhelyezetlen órakártyák listája", "Órarend", "Még órarendbe nem tett tanítási kártyák listája.", ReportKind::timetable_cards, "", "", "", "unplaced", {"ttf"}, {}, {"view", "excel"}, "/timetable/cards", "warning", true},
      {"teacher_hours", "Tanári óraterhelés riport", "Órarend", "Pedagógusonkénti óraterhelés a tantárgyfelosztás alapján.", ReportKind::teacher_hours, "", "", "", "", {"ttf"}, {}, {"view", "excel"}, "/timetable/targets", "clock", false},
      {"target_hours", "Osztályonkénti óraszám riport", "Órarend", "Osztályonkénti óraszámok és tantárgyi bontások.", ReportKind::target_hours, "", "", "", "", {"ttf", "kreta_classes"}, {}, {"view", "excel"}, "/timetable/targets", "calendar", false},
      {"timetable_conflicts", "Ütközések riportja", "Órarend", "Tanár-, osztály-, csoport- és teremütközések listája.", ReportKind::timetable_conflicts, "", "", "", "", {"ttf"}, {"kreta_rooms"}, {"view", "excel"}, "/timetable/conflicts", "warning", false},
      {"guardian_contacts", "Gondviselői elérhetőségi lista", "Opcionális riportok", "Gondviselői elérhetőségek összesítése.", ReportKind::not_available, "", "", "", "", {"guardian_contacts"}, {}, {"excel", "pdf"}, "", "phone", false},
      {"guardian_contacts_missing", "Hiányzó gondviselői elérhetőségek", "Opcionális riportok", "Hiányzó kapcsolattartási adatok összesítő listája.", ReportKind::not_available, "", "", "", "", {"guardian_contacts"}, {}, {"excel"}, "", "phone", false},
      {"student_absences", "Tanulói mulasztási összesítő", "Opcionális riportok", "Időszakos mulasztások és igazolások összesítése.", ReportKind::not_available, "", "", "", "", {"kreta_absences"}, {}, {"excel", "pdf"}, "", "calendar", false},
      {"unexcused_absences", "Igazolatlan hiányzások listája", "Opcionális riportok", "Igazolatlan hiányzások ellenőrző listája.", ReportKind::not_available, "", "", "", "", {"kreta_absences"}, {}, {"excel"}, "", "calendar", false},
      {"substitutions", "Helyettesítési riport", "Opcionális riportok", "Helyettesítések terhelési és időszakos áttekintése.", ReportKind::not_available, "", "", "", "", {"kreta_substitutions"}, {}, {"view", "excel"}, "", "employees", false},
      {"free_time", "Le nem kötött munkaidő összesítő", "Opcionális riportok", "Neveléssel-oktatással le nem kötött munkaidő összesítése.", ReportKind::not_available, "", "", "", "", {"kreta_free_time"}, {}, {"view", "excel"}, "", "clock", false},
  };
}

}  // namespace

// Returns a view of a string literal, so the result never dangles and nothing is allocated. The
// names are spelled out because the language offers no conversion from an enumerator to its text;
// renaming an enumerator therefore leaves the returned name unchanged until the literal is edited
// too.
std::string_view report_kind_name(ReportKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (kind) {
    case ReportKind::institution_summary:
      return "institution_summary";
    case ReportKind::data_quality_summary:
      return "data_quality_summary";
    case ReportKind::issues_filtered:
      return "issues_filtered";
    case ReportKind::students:
      return "students";
    case ReportKind::sni_btmn:
      return "sni_btmn";
    case ReportKind::employees:
      return "employees";
    case ReportKind::kirstat:
      return "kirstat";
    case ReportKind::kirstat_attention:
      return "kirstat_attention";
    case ReportKind::timetable_assignments:
      return "timetable_assignments";
    case ReportKind::timetable_cards:
      return "timetable_cards";
    case ReportKind::teacher_hours:
      return "teacher_hours";
    case ReportKind::target_hours:
      return "target_hours";
    case ReportKind::timetable_conflicts:
      return "timetable_conflicts";
    // Leaves the switch to share the final return, which also serves a value outside the
    // enumerators, such as one cast from an integer. Every path thus returns a name.
    case ReportKind::not_available:
      break;
  }
  return "not_available";
}

// The vector is const and is not rebuilt, so references and pointers to its entries stay good
// while the program runs. The texts of an entry are views of literals: copying a definition copies
// the views and the three source and output lists, not the characters.
const std::vector<ReportDefinition>& REPORT_DEFINITIONS() {
  // A function-local static is initialised on first use, and the language makes concurrent first
  // callers wait until that is done. Building on demand also lets the initialiser of another
  // global call this function, whatever order the globals are set up in.
  static const std::vector<ReportDefinition> definitions = build_definitions();
  return definitions;
}

// The span refers to the static array and copies nothing, so it may be kept after the call. Its
// order is that of the array.
std::span<const SourceLabel> REPORT_SOURCE_LABELS() { return kSourceLabels; }

// Returns an owned string instead of a view because the fallback is the caller's own key, whose
// storage may be gone before the label is used. For example, "ttf" gives "KRÉTA
// Tantárgyfelosztás", while "abc" matches no entry and comes back as "abc".
std::string source_label(std::string_view key) {
  for (const SourceLabel& entry : kSourceLabels) {
    // The first match wins, so a second entry with the same key would never be reached.
    if (entry.key == key) return std::string(entry.label);
  }
  // An unknown key stays visible to the reader instead of turning into an empty label; an empty
  // key gives an empty text.
  return std::string(key);
}

// The scan is linear, which is enough for a list of this size, and it avoids an index that would
// have to be kept in step with the entries. The result refers into the shared list, so it stays
// valid even when report_key was a temporary.
const ReportDefinition& report_definition(std::string_view report_key) {
  const std::vector<ReportDefinition>& definitions = REPORT_DEFINITIONS();
  for (const ReportDefinition& definition : definitions) {
    // Keys are compared character by character, so "Kirstat" does not find "kirstat" and takes the
    // fallback below.
    if (definition.key == report_key) return definition;
  }
  // front() needs a list that is not empty, which the entries written out in build_definitions
  // ensure. A caller that must tell an unknown key from a real request for the first report has to
  // compare the key of the result with the key it asked for.
  return definitions.front();
}

}  // namespace dorvas
