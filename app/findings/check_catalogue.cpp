/*
 * Supplies the Hungarian texts and the severity for a data-quality finding, given its entity type
 * and rule id. A lookup first tries the generated field-conflict family, whose sentences are built
 * around a lower-cased field label, then the fixed tables from the most specific to the most
 * general, and finally falls back to a generic entry after a logged warning. The tables hold views
 * of string literals, while each answer is a FindingCopy that owns its strings, so a caller may
 * keep or change it freely. Apart from the logger, created on first use, no state outlives a call,
 * so calls may come in any order.
 */
#include "app/findings/check_catalogue.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "app/core/logging.h"
#include "app/models/kir_columns.h"
#include "app/models/registry_rows.h"

namespace dorvas {

// The fixed tables. Texts are the system's own, byte for byte; the Hungarian quotation marks („ ”)
// in some action texts are part of them.
constexpr std::array<CheckRule, 12> STUDENT_RULES = {{
    {"missing_education_id", "Kritikus", "Hiányzik a tanuló oktatási azonosítója",
     "A jelenleg betöltött KIR tanulói exportban ennél a tanulónál nem szerepel oktatási azonosító.",
     "Oktatási azonosító nélkül a tanuló nem kapcsolható össze megbízhatóan a KRÉTA exportjaiban szereplő "
     "adatokkal.",
     "Ellenőrizd a tanuló oktatási azonosítóját a KIR-ben. A javítás után tölts le és importálj friss KIR "
     "tanulói exportot (ktan)."},
    {"duplicate_education_id", "Kritikus", "Az oktatási azonosító több tanulónál is szerepel",
     "A jelenleg betöltött KIR tanulói exportban ugyanaz az oktatási azonosító több tanulói rekordhoz "
     "tartozik.",
     "Az azonosító elvileg egy tanulót jelöl, ezért a többszörös előfordulás hibás összekapcsolást és "
     "pontatlan kimutatást okozhat.",
     "Keresd meg az azonos azonosítóval szereplő tanulókat, majd ellenőrizd a helyes adatot a KIR-ben. "
     "Javítás után importálj friss KIR tanulói exportot (ktan)."},
    {"missing_full_name", "Kritikus", "Hiányzik a tanuló viselt neve",
     "A jelenleg betöltött KIR tanulói exportban a tanuló viselt neve üres.",
     "Név nélkül a rekord nehezen azonosítható, és az ügyintézés során könnyen összetéveszthető más "
     "rekorddal.",
     "Ellenőrizd és pótold a tanuló viselt nevét a KIR-ben, majd importálj friss KIR tanulói exportot "
     "(ktan)."},
    {"missing_birth_date", "Kritikus", "Hiányzik a tanuló születési dátuma",
     "A jelenleg betöltött KIR tanulói exportban a tanuló születési dátuma nem található.",
     "A születési dátum szükséges az életkor és több statisztikai bontás megbízható ellenőrzéséhez.",
     "Ellenőrizd és pótold a születési dátumot a KIR-ben, majd importálj friss KIR tanulói exportot (ktan)."},
    {"missing_gender", "Kritikus", "Hiányzik a tanuló nemére vonatkozó adat",
     "A jelenleg betöltött KIR tanulói exportban a tanuló nemére vonatkozó mező üres.",
     "A hiányzó adat miatt a nem szerinti statisztikai bontások nem lesznek teljesek.",
     "Ellenőrizd és pótold az adatot a KIR-ben, majd importálj friss KIR tanulói exportot (ktan)."},
    {"active_relationship_with_end_date", "Kritikus", "Az aktív jogviszonynál megszűnési dátum szerepel",
     "A tanuló jogviszonya aktívként szerepel, ugyanakkor megszűnési dátum is tartozik hozzá.",
     "A státusz és a dátum egymásnak ellentmond, ezért nem állapítható meg egyértelműen, hogy a jogviszony "
     "jelenleg fennáll-e.",
     "Ellenőrizd a tanuló jogviszonyát a KIR-ben. Javítsd a téves státuszt vagy megszűnési dátumot, majd "
     "tölts le és importálj friss KIR tanulói exportot (ktan)."},
    {"ended_relationship_without_end_date", "Kritikus",
     "A megszűnt jogviszonyhoz nem tartozik megszűnési dátum",
     "A tanuló jogviszonya megszűntként vagy lezártként szerepel, de nincs megadva megszűnési dátum.",
     "A dátum nélkül nem állapítható meg pontosan, mikortól nem áll fenn a jogviszony.",
     "Ellenőrizd a jogviszony végét a KIR-ben. Pótold a megszűnési dátumot, vagy javítsd a téves státuszt, "
     "majd importálj friss KIR tanulói exportot (ktan)."},
    {"missing_service_type", "Figyelmeztetés", "Hiányzik az igénybe vett szolgáltatás",
     "A jelenleg betöltött KIR tanulói exportban az igénybe vett szolgáltatás mező üres.",
     "A szolgáltatás megnevezése szükséges a tanuló ellátásának és a kapcsolódó statisztikáknak az "
     "értelmezéséhez.",
     "Ellenőrizd és pótold az igénybe vett szolgáltatást a KIR-ben, majd importálj friss KIR tanulói "
     "exportot (ktan)."},
    {"missing_administrative_site", "Figyelmeztetés", "Nem azonosítható a tanuló ügyviteli helye",
     "A jelenleg betöltött KIR tanulói exportban sem az ügyviteli hely azonosítója, sem a címe nem szerepel.",
     "Az ügyviteli hely nélkül nem dönthető el megbízhatóan, melyik feladatellátási helyhez tartozik a "
     "tanuló nyilvántartása.",
     "Ellenőrizd a tanuló ügyviteli helyét a KIR-ben, pótold a hiányzó adatot, majd importálj friss KIR "
     "tanulói exportot (ktan)."},
    {"suspicious_date_value", "Gyanús adat", "A dátummező értéke nem értelmezhető dátumként",
     "A jelenleg betöltött KIR tanulói export egyik dátummezőjében nem üres, de dátumként nem értelmezhető "
     "érték szerepel.",
     "Lehetséges, hogy az érték rossz oszlopba került, vagy az exportban nem dátum formátumban szerepel.",
     "Ellenőrizd az érintett mezőt a KIR-ben és az eredeti KIR tanulói exportban. Javítsd valódi dátumra, "
     "majd importálj friss exportot."},
    {"unusual_age", "Gyanús adat", "A tanuló életkora szokatlan az intézménytípushoz képest",
     "A születési dátum alapján számított életkor kívül esik az ennél az intézménytípusnál általában várható "
     "tartományon.",
     "Ez lehet hibás születési dátum vagy intézménytípus, de különleges esetben az adat helyes is lehet.",
     "Ellenőrizd a születési dátumot és az intézménytípust. Ha mindkettő helyes, jelöld a találatot „Nem "
     "hiba” állapotúként."},
    {"unknown_service_type", "Gyanús adat", "Az igénybe vett szolgáltatás nem azonosítható",
     "A jelenleg betöltött KIR tanulói exportban az igénybe vett szolgáltatás ismeretlen értékként szerepel.",
     "Az ismeretlen érték miatt nem dönthető el biztosan, milyen ellátást vesz igénybe a tanuló.",
     "Ellenőrizd a szolgáltatást a KIR-ben. Javítsd a megfelelő megnevezésre, majd importálj friss KIR "
     "tanulói exportot (ktan)."},
}};

// Five keys also occur in STUDENT_RULES with student wording: missing_education_id,
// duplicate_education_id, missing_full_name, missing_birth_date and suspicious_date_value. That is
// why a lookup must know the entity type before it picks a table. The titles are more than display
// text: read_checks_overview counts a finding as missing when its title contains "hiány", so
// fixed_term_without_expiry_date is counted through "hiányzik" although its key lacks "missing".
// Rewording such a title can change that counter. The size 14 must match the declaration in the
// header, and a size larger than the list would leave blank entries with an empty key.
constexpr std::array<CheckRule, 14> EMPLOYEE_RULES = {{
    {"missing_education_id", "Kritikus", "Hiányzik az alkalmazott oktatási azonosítója",
     "A jelenleg betöltött KIR alkalmazotti exportban ennél az alkalmazottnál nem szerepel oktatási "
     "azonosító.",
     "Azonosító nélkül az alkalmazott KIR- és KRÉTA-adatai nem kapcsolhatók össze megbízhatóan.",
     "Ellenőrizd az alkalmazott oktatási azonosítóját a KIR-ben. A javítás után tölts le és importálj friss "
     "KIR alkalmazotti exportot (kped)."},
    {"duplicate_education_id", "Kritikus", "Az oktatási azonosító több alkalmazottnál is szerepel",
     "A jelenleg betöltött KIR alkalmazotti exportban ugyanaz az oktatási azonosító több alkalmazotti "
     "rekordhoz tartozik.",
     "Az azonosító elvileg egy személyt jelöl, ezért a többszörös előfordulás hibás összekapcsolást okozhat.",
     "Keresd meg az azonos azonosítóval szereplő alkalmazottakat, majd ellenőrizd a helyes adatot a KIR-ben. "
     "Javítás után importálj friss KIR alkalmazotti exportot (kped)."},
    {"missing_full_name", "Kritikus", "Hiányzik az alkalmazott viselt neve",
     "A jelenleg betöltött KIR alkalmazotti exportban az alkalmazott viselt neve üres.",
     "Név nélkül a rekord nem azonosítható megbízhatóan az ügyintézés során.",
     "Ellenőrizd és pótold az alkalmazott viselt nevét a KIR-ben, majd importálj friss KIR alkalmazotti "
     "exportot (kped)."},
    {"missing_birth_date", "Kritikus", "Hiányzik az alkalmazott születési dátuma",
     "A jelenleg betöltött KIR alkalmazotti exportban az alkalmazott születési dátuma nem található.",
     "A születési dátum fontos személyazonosító és ellenőrzési adat.",
     "Ellenőrizd és pótold a születési dátumot a KIR-ben, majd importálj friss KIR alkalmazotti exportot "
     "(kped)."},
    {"missing_employment_status", "Kritikus", "Hiányzik az alkalmazott jogviszonyának státusza",
     "A jelenleg betöltött KIR alkalmazotti exportban a jogviszony státusza üres.",
     "A státusz nélkül nem állapítható meg, hogy az alkalmazott jogviszonya jelenleg fennáll-e.",
     "Ellenőrizd és pótold a jogviszony státuszát a KIR-ben, majd importálj friss KIR alkalmazotti exportot "
     "(kped)."},
    {"missing_job_title", "Kritikus", "Hiányzik az alkalmazott munkakörének megnevezése",
     "A jelenleg betöltött KIR alkalmazotti exportban a munkakör megnevezése üres.",
     "A munkakör szükséges a foglalkoztatási adatok és több intézményi kimutatás értelmezéséhez.",
     "Ellenőrizd és pótold a munkakört a KIR-ben, majd importálj friss KIR alkalmazotti exportot (kped)."},
    {"fixed_term_without_expiry_date", "Figyelmeztetés",
     "A határozott idejű jogviszony lejárati dátuma hiányzik",
     "A jogviszony határozott idejűként szerepel, de nem tartozik hozzá lejárati dátum.",
     "A lejárat nélkül nem állapítható meg, meddig áll fenn a határozott idejű jogviszony.",
     "Ellenőrizd a jogviszony típusát és lejárati dátumát a KIR-ben. Javítás után importálj friss KIR "
     "alkalmazotti exportot (kped)."},
    {"part_time_without_weekly_hours", "Figyelmeztetés",
     "A részmunkaidős jogviszonynál hiányzik a heti óraszám",
     "Az alkalmazott részmunkaidősként szerepel, de a heti óraszám nincs megadva.",
     "A heti óraszám nélkül a foglalkoztatás mértéke és a kapcsolódó kimutatások nem ellenőrizhetők "
     "pontosan.",
     "Ellenőrizd a munkaidő típusát és a heti óraszámot a KIR-ben. Pótold vagy javítsd az adatot, majd "
     "importálj friss KIR alkalmazotti exportot (kped)."},
    {"leader_without_assignment_dates", "Figyelmeztetés", "A vezetői megbízás dátumai hiányoznak",
     "Az alkalmazott vezetőként szerepel, de a vezetői megbízás kezdő, lejárati és befejező dátuma közül "
     "egyik sincs megadva.",
     "Dátumok nélkül nem állapítható meg, mely időszakra érvényes a vezetői megbízás.",
     "Ellenőrizd a vezetői megbízást és annak dátumait a KIR-ben, majd importálj friss KIR alkalmazotti "
     "exportot (kped)."},
    {"deputy_without_assignment_dates", "Figyelmeztetés", "A vezetőhelyettesi megbízás dátumai hiányoznak",
     "Az alkalmazott vezetőhelyettesként szerepel, de a megbízás kezdő, lejárati és befejező dátuma közül "
     "egyik sincs megadva.",
     "Dátumok nélkül nem állapítható meg, mely időszakra érvényes a vezetőhelyettesi megbízás.",
     "Ellenőrizd a vezetőhelyettesi megbízást és annak dátumait a KIR-ben, majd importálj friss KIR "
     "alkalmazotti exportot (kped)."},
    {"missing_job_category", "Figyelmeztetés", "Hiányzik a munkakör kategóriája",
     "A jelenleg betöltött KIR alkalmazotti exportban a munkakör kategóriája üres.",
     "A kategória szükséges a foglalkoztatási és statisztikai besorolások értelmezéséhez.",
     "Ellenőrizd és pótold a munkakör kategóriáját a KIR-ben, majd importálj friss KIR alkalmazotti exportot "
     "(kped)."},
    {"missing_classification_category", "Figyelmeztetés", "Hiányzik az alkalmazott besorolási kategóriája",
     "A jelenleg betöltött KIR alkalmazotti exportban a besorolási kategória üres.",
     "A besorolási kategória fontos a foglalkoztatási adatok és kimutatások ellenőrzéséhez.",
     "Ellenőrizd és pótold a besorolási kategóriát a KIR-ben, majd importálj friss KIR alkalmazotti exportot "
     "(kped)."},
    {"missing_qualification_level", "Figyelmeztetés", "Hiányzik az alkalmazott végzettségi szintje",
     "A jelenleg betöltött KIR alkalmazotti exportban a végzettségi szint üres.",
     "A végzettségi szint szükséges a képesítési és foglalkoztatási adatok megfelelő értelmezéséhez.",
     "Ellenőrizd és pótold a végzettségi szintet a KIR-ben, majd importálj friss KIR alkalmazotti exportot "
     "(kped)."},
    {"suspicious_date_value", "Gyanús adat", "A dátummező értéke nem értelmezhető dátumként",
     "A jelenleg betöltött KIR alkalmazotti export egyik dátummezőjében nem üres, de dátumként nem "
     "értelmezhető érték szerepel.",
     "Lehetséges, hogy az érték rossz oszlopba került, vagy az exportban nem dátum formátumban szerepel.",
     "Ellenőrizd az érintett mezőt a KIR-ben és az eredeti KIR alkalmazotti exportban. Javítsd valódi "
     "dátumra, majd importálj friss exportot."},
}};

// These rules compare one export with another, except guardian_contact_missing_details, which
// looks at a contact's own phone number and e-mail address. The table is searched after the person
// tables whatever the entity type, so a key added here that also exists in STUDENT_RULES would be
// hidden for students and found for other types. Each key contains "missing", so
// read_checks_overview counts open findings of these rules as missing without needing the title.
constexpr std::array<CheckRule, 7> CROSS_SOURCE_RULES = {{
    {"student_missing_from_kreta", "Figyelmeztetés", "A tanuló nem található a KRÉTA tanulói listájában",
     "A tanuló szerepel a KIR tanulói exportjában, a jelenleg betöltött KRÉTA tanulói exportban viszont nem "
     "található.",
     "Lehetséges, hogy az egyik export régebbi, eltérő szűréssel készült, vagy a tanuló nyilvántartása nincs "
     "összhangban a két rendszerben.",
     "Tölts le friss KRÉTA tanulói exportot. Ha a tanuló abban sem szerepel, ellenőrizd a tanuló "
     "KRÉTA-nyilvántartását, majd a javítás után importáld újra az exportot."},
    {"student_missing_from_kirstat", "Figyelmeztetés",
     "A tanuló nem található a KRÉTA KIR-STAT teljes exportjában",
     "A tanuló szerepel a KIR tanulói exportjában, a jelenleg betöltött KRÉTA KIR-STAT teljes exportban "
     "viszont nem található.",
     "Lehetséges, hogy a két export eltérő időpontban vagy eltérő feltételekkel készült.",
     "Tölts le friss KRÉTA KIR-STAT teljes exportot. Ha a tanuló abban sem szerepel, ellenőrizd a "
     "KRÉTA-nyilvántartását; ha a hiányzás indokolt, jelöld a találatot „Nem hiba” állapotúként."},
    {"kreta_students_student_missing_from_kir", "Figyelmeztetés",
     "A KRÉTA tanulói listájában szereplő tanuló nem található a KIR-ben",
     "A tanuló szerepel a jelenleg betöltött KRÉTA tanulói exportban, a KIR tanulói exportban viszont nem "
     "található.",
     "Lehetséges, hogy az egyik export régebbi, vagy a tanuló nyilvántartása nincs összhangban a KIR és a "
     "KRÉTA között.",
     "Tölts le friss KIR tanulói exportot (ktan). Ha a tanuló abban sem szerepel, ellenőrizd a tanuló "
     "KIR-nyilvántartását, majd importáld újra az exportot."},
    {"kirstat_full_student_missing_from_kir", "Figyelmeztetés",
     "A KRÉTA KIR-STAT exportjában szereplő tanuló nem található a KIR-ben",
     "A tanuló szerepel a jelenleg betöltött KRÉTA KIR-STAT teljes exportban, a KIR tanulói exportban "
     "viszont nem található.",
     "Lehetséges, hogy az egyik export régebbi, vagy a tanuló nyilvántartása eltér a két rendszerben.",
     "Tölts le friss KIR tanulói exportot (ktan). Ha a tanuló abban sem szerepel, ellenőrizd a "
     "KIR-nyilvántartását, majd importáld újra az exportot."},
    {"guardian_contacts_student_missing_from_kir", "Figyelmeztetés",
     "A gondviselői export tanulója nem található a KIR tanulói listájában",
     "A tanuló szerepel a jelenleg betöltött KRÉTA gondviselői exportban, a KIR tanulói exportban viszont "
     "nem található.",
     "Lehetséges, hogy az egyik export régebbi, vagy a gondviselői sor nem a megfelelő tanulói rekordhoz "
     "tartozik.",
     "Tölts le friss KIR tanulói exportot (ktan), és ellenőrizd a tanuló oktatási azonosítóját a KRÉTA "
     "gondviselői adatai között. Javítás után importáld újra az érintett exportot."},
    {"guardian_contact_missing_details", "Figyelmeztetés",
     "A gondviselő telefonszáma és e-mail-címe is hiányzik",
     "A jelenleg betöltött KRÉTA gondviselői exportban a kapcsolattartóhoz sem telefonszám, sem e-mail-cím "
     "nem tartozik.",
     "Elérhetőség nélkül az intézmény nem tudja a gondviselőt az exportban szereplő adatok alapján "
     "közvetlenül elérni.",
     "Ellenőrizd a gondviselő elérhetőségeit a KRÉTA-ban. Pótold legalább a telefonszámot vagy az "
     "e-mail-címet, majd importálj friss gondviselői exportot."},
    {"kreta_employee_missing_from_kir", "Figyelmeztetés",
     "A KRÉTA alkalmazotti listájában szereplő személy nem található a KIR-ben",
     "Az alkalmazott szerepel a jelenleg betöltött KRÉTA alkalmazotti exportban, a KIR alkalmazotti "
     "exportban viszont nem található.",
     "Lehetséges, hogy az egyik export régebbi, eltérő szűréssel készült, vagy az alkalmazott nyilvántartása "
     "nincs összhangban a két rendszerben.",
     "Tölts le friss KIR alkalmazotti exportot (kped). Ha az alkalmazott abban sem szerepel, ellenőrizd a "
     "KIR-nyilvántartását, majd importáld újra az exportot."},
}};

// Last table in the lookup, reached for any entity type once the others had no match. The ids with
// "timetable_conflict_" do not collide with the field-conflict family, because that test looks
// only at the start of the id. Of the three, only timetable_conflict_missing_schedule_target
// counts as missing in read_checks_overview: the other two have neither "missing" in the key nor
// "hiány" in the title.
constexpr std::array<CheckRule, 3> TIMETABLE_RULES = {{
    {"timetable_unresolved_schedule_target", "Kritikus",
     "Az importált órarendi cél nem található a KRÉTA törzsadatai között",
     "A tantárgyfelosztásban vagy a betöltött órarendben olyan osztály vagy csoport szerepel, amely nem "
     "található a jelenleg betöltött KRÉTA osztály- és csoportlistákban.",
     "Az ismeretlen órarendi cél nem kapcsolható biztonságosan KRÉTA-osztályhoz vagy -csoporthoz, ezért nem "
     "exportálható megbízhatóan.",
     "Ellenőrizd az osztály vagy csoport nevét az importált fájlban. Tölts be friss KRÉTA osztály- és "
     "csoportlistát, vagy javítsd a cél nevét, majd importáld újra a fájlt."},
    {"timetable_conflict_missing_schedule_target", "Kritikus", "Az órakártyához nincs órarendi cél rendelve",
     "Van olyan órakártya, amely nem kapcsolódik KRÉTA-ból importált osztályhoz vagy csoporthoz.",
     "Órarendi cél nélkül az óra nem rendelhető a megfelelő tanulói körhöz és nem exportálható megbízhatóan.",
     "Rendelj az órakártyához a jelenleg betöltött KRÉTA-törzsadatokból származó osztályt vagy csoportot."},
    {"timetable_conflict_non_exportable_schedule_target", "Kritikus",
     "Az órarendi cél nem exportálható a KRÉTA-ba",
     "Az órakártyához rendelt osztály vagy csoport nem található a megfelelő, jelenleg betöltött KRÉTA "
     "törzsadatlistában.",
     "A KRÉTA csak a saját törzsadataiban szereplő osztályhoz vagy csoporthoz tartozó órát tudja "
     "egyértelműen fogadni.",
     "Tölts be friss KRÉTA osztály- és csoportlistát, majd válassz az órakártyához abból származó célt."},
}};

namespace {

// Stands in for a field name in the middle of a sentence, so it has to be lower case already:
// field_conflict_label returns it without passing it through unicode_lower.
constexpr std::string_view kNoFieldLabel = "érintett adat";

// Templated on the size because each table is an array type of its own. The match is exact and
// case-sensitive, and null means that the key is not in this table, which lets the caller go on to
// the next one. The returned pointer refers to a table with static lifetime, so it stays valid for
// the whole run.
template <std::size_t N>
const CheckRule* find_rule(const std::array<CheckRule, N>& table, std::string_view check_key) {
  // A linear scan is enough for tables of at most 14 entries. It stops at the first hit, so a key
  // repeated within one table would make the later entry unreachable.
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CheckRule& rule) { return rule.check_key == check_key; });
  // The end iterator must be tested before it is dereferenced; &*it then turns the iterator into a
  // plain pointer to the entry.
  return it == table.end() ? nullptr : &*it;
}

// Copies the literal views into owned strings, so the result does not depend on the table.
FindingCopy copy_of(const CheckRule& rule) {
  // The values are matched to FindingCopy by position, and severity comes last there but second in
  // CheckRule. All five members are strings, so a swapped pair would still compile and only show
  // up as text in the wrong place.
  return {std::string(rule.title), std::string(rule.found), std::string(rule.why), std::string(rule.action),
          std::string(rule.severity)};
}

// Lower-cases whole Unicode text rather than single bytes, which Hungarian letters such as Á or Ő
// need because they take two bytes each in UTF-8. For example, "Születési Idő" becomes "születési
// idő".
std::string unicode_lower(std::string_view text) {
  // ICU works on UTF-16, so the text is converted here and back again below. Malformed UTF-8 does
  // not fail: ICU puts U+FFFD in place of the bad bytes.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  // toUTF8String appends to its argument instead of replacing it, so out has to start empty.
  unicode.toUTF8String(out);
  return out;
}

// The function-local static creates the logger on the first call, not during static
// initialisation, so logging can be set up before it is needed. The language makes that first
// initialisation safe across threads, and the returned reference stays valid because the static is
// never reassigned.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = module_logger("findings");
  return instance;
}

// The family's texts for a field label already in lower case.
FindingCopy field_conflict_copy(std::string_view label) {
  // An owned copy is needed because the sentences below are joined with operator+, which works on
  // std::string and not on a string_view.
  const std::string l(label);
  // The label goes into the title, the found text and the action, while the reason stays the same
  // for every field. With the label "születési dátum" the title reads "Eltérő születési dátum
  // szerepel a KIR és a KRÉTA adataiban". The label always follows other words, hence the
  // lower-case precondition. The form "a(z)" covers both Hungarian articles, so the code need not
  // check whether the label starts with a vowel.
  return {"Eltérő " + l + " szerepel a KIR és a KRÉTA adataiban",
          "A jelenleg betöltött KIR tanulói export és legalább egy kapcsolódó KRÉTA export eltérő " + l +
              " adatot tartalmaz ugyanahhoz a tanulóhoz.",
          "Lehetséges, hogy az egyik export régebbi, az értékek eltérő formában szerepelnek, vagy a két "
          "rendszer nyilvántartása valóban nincs összhangban.",
          "Hasonlítsd össze a(z) " + l +
              " értékét a KIR-ben és a KRÉTA-ban. Tölts le friss exportokat; valódi eltérés esetén javítsd "
              "a hibás forrásrendszert, majd importáld újra az exportot.",
          std::string(FIELD_CONFLICT_SEVERITY)};
}

}  // namespace

// Lower ranks sort first. The comparison is exact, accents and case included, so "Kritikus" gives
// 0 while "kritikus" or an empty text gives UNKNOWN_SEVERITY_RANK. All unknown severities share
// that one rank, so a sort that uses it needs further keys to order them among themselves.
int severity_rank(std::string_view severity) {
  for (const SeverityRank& entry : SEVERITY_ORDER) {
    if (entry.severity == severity) return entry.rank;
  }
  return UNKNOWN_SEVERITY_RANK;
}

// Tries the sources from best to weakest and returns at the first that applies. The result is
// never empty for an empty field, which keeps the sentences of field_conflict_copy readable.
std::string field_conflict_label(std::string_view field) {
  if (field.empty()) return std::string(kNoFieldLabel);
  // A registry header is written as a column title, so it may hold capitals that would look wrong
  // inside a sentence; lower-casing removes them.
  if (auto header = find_field_label(field)) return unicode_lower(*header);
  // Works on a copy because the view gives read-only access to the caller's text. A name without a
  // header, say "some_Field", turns into "some field".
  std::string spaced(field);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return unicode_lower(spaced);
}

// Stored data may carry any rule id, so an unknown one is answered with a usable entry instead of
// an error. The two optional arguments serve different branches: field_name matters only to the
// field-conflict family, severity only to the generic entry. For a fixed rule the catalogue's own
// severity is returned, even if the caller passed another one.
FindingCopy finding_copy_for_values(std::string_view entity_type, std::string_view check_key,
                                    std::optional<std::string_view> field_name,
                                    std::optional<std::string_view> severity) {
  // This test comes before the tables and ignores the entity type, so a table key that began with
  // the prefix could never be reached.
  if (check_key.starts_with(FIELD_CONFLICT_PREFIX)) {
    // An explicit field name wins over the one in the id. Without it, "field_conflict_birth_date"
    // loses its 15-character prefix and yields "birth_date". If the id is the bare prefix, substr
    // starts exactly at the end, which is allowed and gives an empty view, and the label falls
    // back to kNoFieldLabel.
    std::string_view field =
        field_name && !field_name->empty() ? *field_name : check_key.substr(FIELD_CONFLICT_PREFIX.size());
    return field_conflict_copy(field_conflict_label(field));
  }
  // Stays null until a table matches, and each later step runs only while it is null, so the order
  // of these lines is the precedence. For example, "unusual_age" for an employee misses the
  // employee table and both shared tables and ends in the generic entry, although the student
  // table has that key.
  const CheckRule* rule = nullptr;
  if (entity_type == kStudent) rule = find_rule(STUDENT_RULES, check_key);
  if (!rule && entity_type == kEmployee) rule = find_rule(EMPLOYEE_RULES, check_key);
  // No entity type is checked from here on. Students and employees whose key was not in their own
  // table arrive here too, as do all other entity types.
  if (!rule) rule = find_rule(CROSS_SOURCE_RULES, check_key);
  if (!rule) rule = find_rule(TIMETABLE_RULES, check_key);
  if (rule) return copy_of(*rule);

  // Written on every call that finds no rule, so a caller that looks up many findings should reuse
  // the answer, as read_checks_overview does for equal combinations.
  logger()->warn("Unknown data-quality rule requested: {} ({})", check_key, entity_type);
  // The severity handed over is kept as it is, without a check against SEVERITY_ORDER, so an
  // unusual value passes through and later ranks 99. An empty text is treated like a missing one,
  // so the entry does not end up without a severity.
  return {"Ellenőrzendő adat",
          "A jelenleg betöltött adatok alapján olyan eltérés található, amelyet érdemes áttekinteni.",
          "Az eltérés oka a rendelkezésre álló adatokból nem állapítható meg egyértelműen.",
          "Ellenőrizd az érintett adatot a megjelölt forrásban. Ha az adat helyes, jelöld a találatot "
          "„Nem hiba” állapotúként.",
          std::string(severity && !severity->empty() ? *severity : GENERIC_DEFAULT_SEVERITY)};
}

}  // namespace dorvas
