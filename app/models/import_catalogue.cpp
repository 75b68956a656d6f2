/*
 * Holds the import sources as constant tables and answers lookups by source key. The tables are
 * built from the bottom up: text lists feed the cards, cards feed IMPORT_GROUPS, and header lists
 * feed the kept-field maps collected in SOURCE_FIELD_MAPS. The upper levels hold spans over the
 * arrays below them, so those arrays need static storage and must be defined before their use.
 * Cards and kept-field maps are joined only by equal key texts. The functions at the end scan the
 * tables in order, so catalogue order is also the order of the keys they return.
 */
#include "app/models/import_catalogue.h"

namespace dorvas {
namespace {

using Texts = const std::string_view[];

// ---- Group 1: the KIR exports ----------------------------------------------------------------------

constexpr std::string_view kBasicGroup = "Induláshoz szükséges alapforrások";
// Both KIR exports come from the same menu of the registry.
constexpr std::string_view kKirDownload =
    "KIR személyi nyilvántartó -> Exportok -> Exportálás aktuális vagy korábbi állapot szerint.";

// Texts has no bound, so each list takes its length from its own initialiser and the card's span
// picks that length up; an entry can be added or removed without a count to update.
constexpr Texts kStudentModules = {"Kezdőlap", "Tanulók", "Kimutatások", "KIR-STAT", "Ellenőrzések"};
constexpr Texts kStudentFields = {"oktatási azonosító", "név", "jogviszony", "SNI", "BTMN", "HH/HHH"};
constexpr Texts kStudentChecks = {"kötelező mezők", "duplikált oktatási azonosító",
                                  "dátum és jogviszony hibák"};

constexpr Texts kEmployeeModules = {"Kezdőlap", "Alkalmazottak", "Kimutatások", "KIR-STAT", "Ellenőrzések"};
constexpr Texts kEmployeeFields = {"oktatási azonosító", "név",         "jogviszony", "munkakör",
                                   "vezetői adatok",     "heti óraszám"};
constexpr Texts kEmployeeChecks = {"kötelező mezők", "duplikált oktatási azonosító", "munkaügyi hiányok"};

// Cards are filled by position, and key, name, group and importance share one type, as do the
// three text lists, so two swapped values still compile. The bare true is `implemented`. The group
// text is the same constant that names the group in IMPORT_GROUPS, which keeps the two equal.
constexpr ImportCard kBasicCards[] = {
    {"student", "KIR tanuló export", kBasicGroup, IMPORTANCE_REQUIRED, true, kStudentModules, kStudentFields,
     kStudentChecks, kKirDownload, "Ez a hivatalos tanulói alaplista."},
    {"employee", "KIR alkalmazott/pedagógus export", kBasicGroup, IMPORTANCE_REQUIRED, true, kEmployeeModules,
     kEmployeeFields, kEmployeeChecks, kKirDownload, "Ez a hivatalos alkalmazotti alaplista."},
};

// ---- Group 2: KRÉTA exports for the KIR comparison -----------------------------------------------

constexpr std::string_view kComparisonGroup = "KIR–KRÉTA összevetéshez ajánlott";  // with an en dash

// The same five pages as in kStudentModules and kKirstatModules, in another order; the span passes
// the order on, so sharing one list would change what the card gives.
constexpr Texts kKretaStudentsModules = {"Tanulók", "Ellenőrzések", "KIR-STAT", "Kimutatások", "Kezdőlap"};
constexpr Texts kKretaStudentsFields = {"osztály", "tankötelezettség", "KRÉTA névmezők"};
constexpr Texts kKretaStudentsChecks = {"KIR-ben hiányzó KRÉTA tanuló", "mezőeltérések"};

constexpr Texts kKretaEmployeesModules = {"Alkalmazottak", "Órarend",     "Ellenőrzések",
                                          "KIR-STAT",      "Kimutatások", "Kezdőlap"};
constexpr Texts kKretaEmployeesFields = {"munkakör", "munkaidő", "jogviszony"};
constexpr Texts kKretaEmployeesChecks = {"KIR-KRÉTA munkaügyi eltérések"};

constexpr Texts kKirstatModules = {"KIR-STAT", "Ellenőrzések", "Tanulók", "Kimutatások", "Kezdőlap"};
constexpr Texts kKirstatFields = {"évfolyam", "feladatellátási hely", "SNI/BTMN részletek"};
constexpr Texts kKirstatChecks = {"KIR-KRÉTA adateltérések"};

// The keys of these three cards are repeated in SOURCE_FIELD_MAPS and in the key lists of the
// header, and nothing checks that they agree: after a rename here alone, source_field_map returns
// an empty span for the new key.
constexpr ImportCard kComparisonCards[] = {
    {"kreta_students", "KRÉTA Tanulók tanügyi adatai", kComparisonGroup, IMPORTANCE_RECOMMENDED, true,
     kKretaStudentsModules, kKretaStudentsFields, kKretaStudentsChecks,
     "KRÉTA: Tanulok_tanugyi_adatai_export.xlsx",
     "A KIR tanulói alapadatokat osztállyal és tanügyi kiegészítésekkel gazdagítja."},
    {"kreta_employees", "KRÉTA Alkalmazottak munkaügyi adatai", kComparisonGroup, IMPORTANCE_RECOMMENDED,
     true, kKretaEmployeesModules, kKretaEmployeesFields, kKretaEmployeesChecks,
     "KRÉTA: Alkalmazottak_munkaugyi_adatai.xlsx", "Részletes KIR-KRÉTA alkalmazotti munkaügyi összevetés."},
    {"kirstat_full", "KRÉTA KIR-STAT teljes export", kComparisonGroup, IMPORTANCE_RECOMMENDED, true,
     kKirstatModules, kKirstatFields, kKirstatChecks,
     "KRÉTA: KirStatExport.xlsx vagy KirStatTeljesExport.xlsx",
     "KIR-STAT segédadatokat kapcsol össze a KIR tanulói exporttal."},
};

// ---- Group 3: guardian contacts ----------------------------------------------------------------------

constexpr std::string_view kGuardianGroup = "Gondviselői / elérhetőségi adatok";

constexpr Texts kGuardianModules = {"Tanulók", "Ellenőrzések"};
constexpr Texts kGuardianFields = {"szülő / törvényes képviselő", "rokonság foka", "telefon", "e-mail",
                                   "lakcím"};
constexpr Texts kGuardianChecks = {"tanulói azonosító egyezése", "hiányzó kapcsolattartási adatok"};

constexpr ImportCard kGuardianCards[] = {
    {"guardian_contacts", "KRÉTA Szülők és törvényes képviselők elérhetőségei", kGuardianGroup,
     IMPORTANCE_OPTIONAL, true, kGuardianModules, kGuardianFields, kGuardianChecks,
     "KRÉTA: Nyilvántartások → Tanulók → Export → Szülők, törvényes képviselők elérhetőségei",
     "A kapcsolattartókat oktatási azonosító alapján rendeli a tanulókhoz, és a tanulói adatlapon "
     "jeleníti meg."},
};

// ---- Group 4: employee addresses and contacts ------------------------------------------------------

constexpr std::string_view kEmployeeContactGroup = "Alkalmazotti lakcím- és elérhetőségi adatok";

constexpr Texts kEmployeeContactModules = {"Alkalmazottak"};
constexpr Texts kEmployeeContactFields = {"lakcímek", "hivatalos és magán e-mail",
                                          "munkahelyi, vezetékes és mobiltelefon"};
constexpr Texts kEmployeeContactChecks = {"pedagógus-oktatási azonosító egyezése"};

// This key stands in both LINK_ONLY_EXISTING_SOURCE_TYPES and EMPLOYEE_SOURCE_TYPES, while
// guardian_contacts is link-only but not an employee source; a key renamed here alone would match
// neither set.
constexpr ImportCard kEmployeeContactCards[] = {
    {"employee_contacts", "KRÉTA Alkalmazottak lakcímei és elérhetőségei", kEmployeeContactGroup,
     IMPORTANCE_OPTIONAL, true, kEmployeeContactModules, kEmployeeContactFields, kEmployeeContactChecks,
     "KRÉTA: Nyilvántartás → Alkalmazottak → Export → Alkalmazottak lakcímmel",
     "Az alkalmazotti lakcímeket és elérhetőségeket oktatási azonosító alapján kapcsolja az alkalmazotti "
     "adatlaphoz."},
};

// ---- Group 5: report sources (not importable yet) ---------------------------------------------------

constexpr std::string_view kReportGroup = "Opcionális riportforrások";

constexpr Texts kAbsencesModules = {"Tanulók", "Kimutatások", "Ellenőrzések", "KIR-STAT"};
constexpr Texts kAbsencesFields = {"mulasztott órák", "igazolt", "igazolatlan"};
constexpr Texts kAbsencesChecks = {"sok mulasztás"};

constexpr Texts kSubstitutionsModules = {"Alkalmazottak", "Kimutatások", "Ellenőrzések", "Órarend"};
constexpr Texts kSubstitutionsFields = {"helyettesítő", "dátum", "óra"};
constexpr Texts kSubstitutionsChecks = {"túl sok helyettesítés"};

constexpr Texts kFreeTimeModules = {"Alkalmazottak", "Kimutatások", "Ellenőrzések", "KIR-STAT"};
constexpr Texts kFreeTimeFields = {"tanárnév", "tevékenység", "óraszám"};
constexpr Texts kFreeTimeChecks = {"hiányzó elszámolás"};

// With `implemented` false these cards are found by import_card but left out of
// supported_import_keys, which therefore gives seven of the ten keys. They do stand in
// GENERIC_SOURCE_TYPES, so that set alone does not tell whether a source can be imported.
constexpr ImportCard kReportCards[] = {
    {"kreta_absences", "KRÉTA Tanulók mulasztásai", kReportGroup, IMPORTANCE_OPTIONAL, false,
     kAbsencesModules, kAbsencesFields, kAbsencesChecks, "KRÉTA: Tanulók mulasztásai",
     "Mulasztási riportok."},
    {"kreta_substitutions", "KRÉTA Helyettesítések listája", kReportGroup, IMPORTANCE_OPTIONAL, false,
     kSubstitutionsModules, kSubstitutionsFields, kSubstitutionsChecks, "KRÉTA: Helyettesítések listája",
     "Alkalmazotti és helyettesítési riportok."},
    {"kreta_free_time", "KRÉTA Neveléssel-oktatással le nem kötött munkaidő", kReportGroup,
     IMPORTANCE_OPTIONAL, false, kFreeTimeModules, kFreeTimeFields, kFreeTimeChecks,
     "KRÉTA: Neveléssel-oktatással le nem kötött", "Munkaidő riportok."},
};

// ---- Kept fields -----------------------------------------------------------------------------------

constexpr Texts kEducationIdStudent = {"Oktatási azonosító", "Oktatási azonosítója", "Oktatasi azonosito"};
// The order inside a header list is part of the rule, as the first one is preferred: for a file
// with both "Neve" and "Név", "Neve" ranks first for full_name.
constexpr Texts kFullNameStudent = {"Neve", "Tanuló neve", "Név"};
// Shared by all three kept-field maps, so a spelling added here applies to the student, KIR-STAT
// and employee sources alike.
constexpr Texts kMotherName = {"Anyja születési neve", "Anyja neve"};
constexpr Texts kBirthPlace = {"Születési hely", "Szuletesi hely"};
// Differs from kBirthDateKirstat, which puts "Születési dátuma" first; merging the two would
// change which column is preferred for one of the sources.
constexpr Texts kBirthDateStudent = {"Születési idő", "Szuletesi ido", "Születési dátum", "Születési dátuma"};
constexpr Texts kCompulsoryStudent = {"Tankötelezett", "Tankotelezett", "Tankötelezettséget teljesítő"};
constexpr Texts kClassName = {"Osztály", "Osztaly"};

// class_name, birth_place and compulsory_education have no column in either KIR map, so
// find_field_label gives nullopt for them; the other fields use the names of STUDENT_COLUMN_MAP.
constexpr KeptField kKretaStudentsFieldMap[] = {
    {"education_id", kEducationIdStudent},
    {"full_name", kFullNameStudent},
    {"mother_name", kMotherName},
    {"birth_place", kBirthPlace},
    {"birth_date", kBirthDateStudent},
    {"compulsory_education", kCompulsoryStudent},
    {"class_name", kClassName},
};

constexpr Texts kEducationId = {"Oktatási azonosító", "Oktatasi azonosito"};
constexpr Texts kBirthName = {"Születési neve", "Szuletesi neve"};
constexpr Texts kBirthDateKirstat = {"Születési dátuma", "Születési idő"};
constexpr Texts kGender = {"Neme", "Nem"};
constexpr Texts kClassNameKirstat = {"Osztály neve", "Osztaly neve"};
constexpr Texts kGradeName = {"Évfolyam neve", "Evfolyam neve"};
constexpr Texts kTaskSite = {"Feladatellátási hely", "Feladatellatasi hely"};
constexpr Texts kRelationshipStart = {"Jogviszony kezdete"};
constexpr Texts kCompulsory = {"Tankötelezett", "Tankotelezett"};
constexpr Texts kIndividualSchedule = {"Egyéni munkarend"};
constexpr Texts kGuestStudent = {"Vendégtanuló"};
constexpr Texts kHhStatus = {"Hátrányos helyzetű"};
constexpr Texts kSni = {"Sajátos nevelési igényű"};
// A short and a full header for the same field; the KIR student export words it in a third way in
// STUDENT_COLUMN_MAP.
constexpr Texts kBtmn = {"Beilleszkedési nehézség",
                         "Beilleszkedési, tanulási és magatartási nehézséggel küzd"};

// Lists birth_name and no full_name, so this source has no value to set against the KIR export's
// full_name.
constexpr KeptField kKirstatFieldMap[] = {
    {"education_id", kEducationId},
    {"birth_name", kBirthName},
    {"mother_name", kMotherName},
    {"birth_place", kBirthPlace},
    {"birth_date", kBirthDateKirstat},
    {"gender", kGender},
    {"class_name", kClassNameKirstat},
    {"grade_name", kGradeName},
    {"task_site", kTaskSite},
    {"relationship_start_date", kRelationshipStart},
    {"compulsory_education", kCompulsory},
    {"individual_work_schedule", kIndividualSchedule},
    {"guest_student", kGuestStudent},
    {"hh_status", kHhStatus},
    {"is_sni", kSni},
    {"is_btmn", kBtmn},
};

constexpr Texts kEducationIdEmployee = {"Oktatási azonosító", "Oktatasi azonosito",
                                        "Pedagógus oktatási azonosítója"};
constexpr Texts kFullNameEmployee = {"Alkalmazott teljes neve", "Alkalmazott neve", "Név", "Neve"};
constexpr Texts kBirthDateEmployee = {"Születési idő", "Születési dátum"};
constexpr Texts kJobTitle = {"Munkakör", "Munkakor"};
constexpr Texts kEmploymentType = {"Foglalkoztatási jogviszony", "Jogviszony"};
constexpr Texts kWorkTimeType = {"Foglalkoztatás jellege"};
constexpr Texts kWeeklyHours = {"Pedagógus heti óraszáma", "Óraszám"};
constexpr Texts kEmploymentStart = {"Alkalmazás kezdete"};
constexpr Texts kEmploymentEnd = {"Alkalmazás vége"};
constexpr Texts kQualificationLevel = {"Képesítés", "Pedagógus fokozat"};

// These fields all exist in EMPLOYEE_COLUMN_MAP too, though headers can differ: weekly_hours is
// "Pedagógus heti óraszáma" or "Óraszám" here and "Heti munkaidő" in the KIR export. The field
// name is what lines the two up.
constexpr KeptField kKretaEmployeesFieldMap[] = {
    {"education_id", kEducationIdEmployee},
    {"full_name", kFullNameEmployee},
    {"mother_name", kMotherName},
    {"birth_date", kBirthDateEmployee},
    {"gender", kGender},
    {"job_title", kJobTitle},
    {"employment_type", kEmploymentType},
    {"work_time_type", kWorkTimeType},
    {"weekly_hours", kWeeklyHours},
    {"employment_start_date", kEmploymentStart},
    {"employment_end_date", kEmploymentEnd},
    {"qualification_level", kQualificationLevel},
};

}  // namespace

// constinit makes the compiler reject an initialiser that would have to run at start-up, so code
// run during static initialisation can already read the table. The size of 5 catches only a
// surplus: with one group fewer, the last element would be an empty ImportGroup.
constinit const std::array<ImportGroup, 5> IMPORT_GROUPS = {{
    {kBasicGroup, "A KIR exportok adják a hivatalos alapnyilvántartási réteget.", kBasicCards},
    {kComparisonGroup, "A hivatalos KIR adatokat gazdagító és validáló KRÉTA exportok.", kComparisonCards},
    {kGuardianGroup, "Kapcsolattartói információk (személyes adatok).", kGuardianCards},
    {kEmployeeContactGroup, "Az alkalmazottak cím-, e-mail- és telefonadatai (személyes adatok).",
     kEmployeeContactCards},
    {kReportGroup, "Mulasztások, helyettesítések és munkaidő adatok.", kReportCards},
}};

// Lookup is by key, so the order here is free. A further source needs its map added and the size
// raised both here and in the header.
constinit const std::array<SourceFieldMap, 3> SOURCE_FIELD_MAPS = {{
    {"kreta_students", kKretaStudentsFieldMap},
    {"kirstat_full", kKirstatFieldMap},
    {"kreta_employees", kKretaEmployeesFieldMap},
}};

const ImportCard* import_card(std::string_view key) {
  for (const ImportGroup& group : IMPORT_GROUPS) {
    // Taken by reference because the card's address is returned; a copy would be gone after the
    // loop. For "kirstat_full" the search passes both cards of the first group and stops at the
    // third of the second.
    for (const ImportCard& card : group.cards) {
      if (card.key == key) return &card;
    }
  }
  return nullptr;
}

std::vector<std::string_view> supported_import_keys() {
  std::vector<std::string_view> keys;
  for (const ImportGroup& group : IMPORT_GROUPS) {
    for (const ImportCard& card : group.cards) {
      if (card.implemented) keys.push_back(card.key);
    }
  }
  return keys;
}

std::span<const KeptField> source_field_map(std::string_view source_key) {
  for (const SourceFieldMap& map : SOURCE_FIELD_MAPS) {
    if (map.source_key == source_key) return map.fields;
  }
  // Reached by an unknown key as well as by a source that keeps no fields, such as
  // "guardian_contacts"; the caller cannot tell the two apart from the result.
  return {};
}

}  // namespace dorvas
