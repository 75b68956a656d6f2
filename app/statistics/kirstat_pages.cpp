/*
 * Turns the year's student and employee rows into five pages of titled figures. kirstat_pages
 * reads both lists first, works out the counts that several items share, and then appends one page
 * after another, filling each through a reference to the last element. Small predicates over a
 * row's cells feed count_where, breakdowns go to group_records or group_values, and item packs
 * each result with its status, source field names, explanation and link. Cells are often addressed
 * by number, so the column lists and the index constants beside them have to change together.
 */
#include "app/statistics/kirstat_pages.h"

#include <optional>
#include <utility>

#include "app/core/normalize.h"
#include "app/core/unicode_text.h"
#include "app/statistics/person_rows.h"

namespace dorvas {
namespace {

// Only the columns the items read; group_records finds its column by name, the counts below by position.
const std::vector<std::string> kStudentColumns = {"relationship_status",
                                                  "gender",
                                                  "age",
                                                  "birth_date",
                                                  "is_sni",
                                                  "is_btmn",
                                                  "individual_work_schedule",
                                                  "guest_student",
                                                  "relationship_pause_start",
                                                  "service_type",
                                                  "administrative_site_id",
                                                  "hh_hhh_start_date",
                                                  "hh_hhh_end_date"};
namespace form_student_col {
// Each enumerator is the index of the like-named entry in kStudentColumns, from 0 for
// relationship_status to 8 for relationship_pause_start. Inserting or moving a column without the
// same change here makes the counts read a neighbouring cell with no compile error. service_type
// (9) and administrative_site_id (10) need no enumerator, since they are only grouped by name.
enum : std::size_t {
  relationship_status,
  gender,
  age,
  birth_date,
  is_sni,
  is_btmn,
  individual_work_schedule,
  guest_student,
  relationship_pause_start,
};
}  // namespace form_student_col
// Indexes of the last two of the thirteen student columns. They stand outside the enum, which ends
// at 8, so a column added anywhere before hh_hhh_start_date means raising both by one.
constexpr std::size_t kHhStart = 11, kHhEnd = 12;

const std::vector<std::string> kEmployeeColumns = {
    "employment_status", "work_time_type",      "weekly_hours", "age",
    "job_category",      "qualification_level", "is_leader",    "is_deputy_leader"};
namespace form_employee_col {
// The enum is unscoped, so its values convert to std::size_t where a column index is expected; the
// surrounding namespace keeps names such as age apart from the student enum and weekly_hours apart
// from the function of that name.
enum : std::size_t {
  employment_status,
  work_time_type,
  weekly_hours,
  age,
  job_category,
  qualification_level,
  is_leader,
  is_deputy_leader,
};
}  // namespace form_employee_col

// Calls the predicate once per row and adds 1 where it holds, so an empty list gives 0. The result
// has the count type of KirstatValue and goes into an item without a cast.
std::int64_t count_where(const std::vector<Row>& rows, const auto& holds) {
  std::int64_t count = 0;
  for (const Row& row : rows) count += holds(row) ? 1 : 0;
  return count;
}

std::int64_t count_flag(const std::vector<Row>& rows, std::size_t column) {
  return count_where(rows, [column](const Row& row) { return has_value_at(row, column); });
}

bool is_suspended_student(const Row& student) {
  return is_suspended_relationship(student.at(form_student_col::relationship_status),
                                   student.at(form_student_col::relationship_pause_start));
}

std::optional<double> weekly_hours(const Row& employee) {
  const Value& hours = employee.at(form_employee_col::weekly_hours);
  if (const auto* decimal = std::get_if<double>(&hours)) return *decimal;
  if (const auto* whole = std::get_if<std::int64_t>(&hours)) return static_cast<double>(*whole);
  return std::nullopt;
}

// A list of fixed entries that count people; their percentage is no share and stays 0.
std::vector<GroupingRow> fixed_list(std::vector<std::pair<std::string, std::int64_t>> entries) {
  // The entries arrive by value, so their labels can be moved out; the rows keep the order given
  // and are not sorted by count.
  std::vector<GroupingRow> rows;
  for (auto& [label, count] : entries) rows.push_back(GroupingRow{std::move(label), Value(), count, 0.0});
  return rows;
}

// The text and list arguments are taken by value and moved into place, while the status view is
// copied because KirstatItem owns its strings. A count, a std::string or a vector of rows converts
// to KirstatValue at the call. missing_export defaults to empty, and below only the items with
// status X set it.
KirstatItem item(std::string code, std::string title, KirstatValue value, std::string_view status,
                 std::vector<std::string> source_fields, std::string explanation, std::string url,
                 std::string missing_export = {}) {
  return KirstatItem{std::move(code),     std::move(title),         std::move(value),
                     std::string(status), std::move(source_fields), std::move(explanation),
                     std::move(url),      std::move(missing_export)};
}

}  // namespace

std::vector<KirstatPage> kirstat_pages(Session& db) {
  // The figures for people all come from these two lists, so they agree with each other within one
  // result. Neither read asks for active people only, which is why the active counts are taken
  // separately and the grouped breakdowns run over all the rows read.
  const std::vector<Row> students = read_person_columns(db, "students", kStudentColumns);
  const std::vector<Row> employees = read_person_columns(db, "employees", kEmployeeColumns);

  const auto student_count = static_cast<std::int64_t>(students.size());
  const std::int64_t active_students = count_where(
      students, [](const Row& s) { return is_active_status(s.at(form_student_col::relationship_status)); });
  const std::int64_t active_employees = count_where(
      employees, [](const Row& e) { return is_active_status(e.at(form_employee_col::employment_status)); });
  // Counts flagged students of any status and serves both a02t52 and a04t20. The PDF form's
  // active_sni_students value skips inactive ones, so with 30 flagged students of whom 2 are
  // inactive this shows 30 and the form 28.
  const std::int64_t sni = count_flag(students, form_student_col::is_sni);
  // Hands is_part_time the work time cell and the numeric hours together, for all employees and
  // not just the active ones. The full-time figure is later derived by subtraction from the same
  // list, so both must keep the same scope.
  const std::int64_t part_time = count_where(employees, [](const Row& e) {
    return is_part_time(e.at(form_employee_col::work_time_type), weekly_hours(e));
  });
  // A function and not a stored list, as each of the two items that show it takes a list of its
  // own. A person with both flags is counted in both entries, so the two numbers need not add up
  // to a number of people: one such person gives 1 and 1.
  const auto leader_list = [&] {
    return fixed_list({{"Vezető", count_flag(employees, form_employee_col::is_leader)},
                       {"Vezetőhelyettes", count_flag(employees, form_employee_col::is_deputy_leader)}});
  };
  // Holds one entry per student, in the order of students, because none of the columns read
  // carries the birth year itself. A birth date in 2012 gives the whole number 2012.
  std::vector<Value> birth_years;
  birth_years.reserve(students.size());
  for (const Row& student : students) {
    const auto* birth = std::get_if<Date>(&student.at(form_student_col::birth_date));
    // Made in place: moving a temporary in has the optimiser weigh every kind a Value can hold, and it
    // then warns that the text kind, never made here, may be read unset.
    if (birth) {
      birth_years.emplace_back(std::int64_t{birth->year});
    } else {
      // A student without a birth date still gets an entry, a default Value. Skipping it would
      // hand group_values fewer entries than there are students, and the breakdown would no longer
      // cover the whole list.
      birth_years.emplace_back();
    }
  }

  constexpr std::string_view C = KIRSTAT_CALCULABLE;
  constexpr std::string_view P = KIRSTAT_PARTLY_CALCULABLE;
  constexpr std::string_view M = KIRSTAT_MANUAL_CHECK;
  constexpr std::string_view X = KIRSTAT_MISSING_EXPORT;
  std::vector<KirstatPage> pages;

  pages.push_back(
      {"osa1int",
       "OSA1INT - Intézmény és összesítő lapok",
       "PDF minta: 1-19. oldal",
       "Intézményi nyitóadatok, összesítő táblák, alkalmazotti és technikai adatok. A DORVAS v0.1 főleg a "
       "KIR "
       "tanulói és alkalmazotti exportból tud segíteni, a helyiség-, eszköz- és könyvtári adatok kézi "
       "kitöltést vagy későbbi exportot igényelnek.",
       {}});
  {
    // This reference points into the last page and holds only until the next push_back on pages,
    // which may move the elements. The block ends its use before the next page is added.
    auto& items = pages.back().items;
    items.push_back(item("a01g04", "Intézmény azonosító adatai", std::string("Beállításokból tölthető"), P,
                         {"OM azonosító", "Intézmény neve", "Tanév / nevelési év"},
                         "Az OM azonosító és az intézménynév a beállításokból ellenőrizhető.", "/settings"));
    items.push_back(item("a01t01", "Gyermekek, tanulók nyitó létszáma", active_students, M,
                         {"Jogviszony státusza", "Oktatási azonosító"},
                         "A KIR tanulói export aktívnak értelmezett jogviszonyaiból ad előkészítő létszámot.",
                         "/students?quick=active"));
    items.push_back(item("a01t01", "Főállású pedagógus/oktató állomány előkészítése", active_employees, P,
                         {"Jogviszony státusza", "Munkakör kategória", "Munkakör megnevezése"},
                         "A KIR alkalmazotti exportból indul, de a pedagógus/nem pedagógus besorolást kézzel "
                         "érdemes ellenőrizni.",
                         "/employees?quick=active"));
    items.push_back(item("a01t06", "Munkaidő szerinti alkalmazotti bontás",
                         group_records(employees, "work_time_type"), C, {"Munkaidő mértéke", "Heti munkaidő"},
                         "A KIR alkalmazotti munkaidő mezőiből készített bontás.", "/statistics"));
    items.push_back(item("a01t07", "Pedagógusok életkor és nem szerint", group_records(employees, "age"), P,
                         {"Születési dátum", "Nem", "Munkakör kategória"},
                         "Életkor számolható, de az OSA-tábla oktatási szintenkénti oszlopait kézzel vagy "
                         "későbbi KRÉTA/tantárgyfelosztás exporttal kell ellenőrizni.",
                         "/statistics"));
    items.push_back(item("a01t08", "Vezetők és vezetőhelyettesek", leader_list(), C,
                         {"Vezetői beosztás", "Vezetőhelyettesi beosztás"},
                         "A vezetői jelölések a KIR alkalmazotti exportból előkészíthetők.",
                         "/employees?quick=leader"));
    // An item that nothing can be counted for carries the text "-" instead of 0, so it is not
    // taken for a counted zero, and names the further export in the last argument.
    items.push_back(item("a01t02-a01t05", "Technikai eszközök, helyiségek, könyvtár", std::string("-"), X,
                         {"Nincs v0.1 KIR exportmező"},
                         "A jelenlegi KIR személyi/tanulói exportokból ezek nem számolhatók megbízhatóan.",
                         "/kirstat", "Termek/helyiségek export, eszköz- vagy könyvtári helyi nyilvántartás"));
  }

  pages.push_back({"osa2felh",
                   "OSA2FELH - Feladatellátási hely",
                   "PDF minta: 20-44. oldal",
                   "Feladatellátási helyenkénti bontások. A KIR tanulói exportban ügyviteli és szolgáltatási "
                   "hely mezők vannak, de a teljes OSA2FELH kitöltéshez további helyi vagy KRÉTA adatok "
                   "kellenek.",
                   {}});
  {
    auto& items = pages.back().items;
    items.push_back(item("a02g01-a02g28", "Feladatellátási hely azonosítása",
                         group_records(students, "administrative_site_id"), P,
                         {"Ügyviteli hely azonosítója", "Ügyviteli hely címe"},
                         "A tanulói export alapján előkészíthető, hogy mely ügyviteli helyek jelennek meg a "
                         "KIR adatokban.",
                         "/statistics"));
    // Groups the same service_type column as a04t37 on the next page, so the two breakdowns are
    // identical; only the status and the wording differ.
    items.push_back(item("a02t09-a02t15", "Szolgáltatás és ellátási hely szerinti tanulói bontások",
                         group_records(students, "service_type"), P,
                         {"Igénybevett szolgáltatás", "Szolgáltatás-igénybevételi hely"},
                         "A szolgáltatási hely szerinti előkészítés számolható, de OSA-soronként kézi "
                         "ellenőrzés kell.",
                         "/statistics"));
    items.push_back(item("a02t52", "SNI érintettség feladatellátási helyhez", sni, M,
                         {"Sajátos nevelési igényű", "Szolgáltatási hely"},
                         "Az SNI jelölés nem hiba, hanem KIR-STAT érintettség. Itt előkészítő létszámként "
                         "jelenik meg.",
                         "/students?quick=sni"));
    items.push_back(item("a02t10-a02t11", "Osztályok, csoportok, évfolyamok", std::string("-"), X,
                         {"KRÉTA osztály/csoport export"},
                         "A KIR tanulói export önmagában nem ad megbízható osztály- és csoportbontást.",
                         "/imports", "KRÉTA Osztályba járó tanulók, KRÉTA Csoportba járó tanulók"));
  }

  pages.push_back({"osa4tanu",
                   "OSA4TANU - Tanulói lap",
                   "PDF minta: 45-68. oldal",
                   "Tanulói létszámok, nem, életkor, SNI/BTMN, jogviszony és szolgáltatási bontások. Ez a "
                   "DORVAS v0.1 legerősebb KIR-STAT segédterülete a KIR tanulói export alapján.",
                   {}});
  {
    auto& items = pages.back().items;
    items.push_back(item("a04g10", "Teljes tanulói létszám", student_count, C, {"Oktatási azonosító"},
                         "Minden importált tanulói sor.", "/students"));
    items.push_back(item("a04g10", "Aktív tanulók", active_students, M, {"Jogviszony státusza"},
                         "Aktívnak értelmezett jogviszonyok.", "/students?quick=active"));
    items.push_back(item("a04t16", "Nem szerinti bontás", group_records(students, "gender"), C, {"Nem"},
                         "A KIR tanulói export nem mezője alapján.", "/statistics"));
    items.push_back(item("a04t17", "Életkor szerinti bontás", group_records(students, "age"), C,
                         {"Születési dátum"}, "Születési dátumból számított életkor.", "/statistics"));
    items.push_back(item("a04t18", "Születési év szerinti bontás", group_values(birth_years), C,
                         {"Születési dátum"}, "Születési dátumból képzett év.", "/statistics"));
    items.push_back(item("a04t20", "SNI tanulók", sni, C, {"Sajátos nevelési igényű"},
                         "Az SNI jelölés KIR-STAT érintettség, nem adatminőségi hiba.",
                         "/students?quick=sni"));
    items.push_back(item("a04t21", "BTMN tanulók", count_flag(students, form_student_col::is_btmn), C,
                         {"BTMN"}, "A BTMN jelölés KIR-STAT érintettség, nem adatminőségi hiba.",
                         "/students?quick=btmn"));
    items.push_back(
        item("a04t22", "Egyéni munkarend", count_flag(students, form_student_col::individual_work_schedule),
             C, {"Egyéni munkarend"}, "Külön ellenőrizhető tanulói kör.", "/students?quick=individual"));
    items.push_back(item("a04t23", "Vendégtanulók", count_flag(students, form_student_col::guest_student), C,
                         {"Vendégtanuló"}, "Külön ellenőrizhető tanulói kör.", "/students?quick=guest"));
    items.push_back(item("a04t28", "Szünetelő jogviszony", count_where(students, is_suspended_student), M,
                         {"Jogviszony státusza", "Jogviszony szünetelés kezdete"},
                         "Jogviszonyállapot, nem adatminőségi hiba. A KIR-STAT kitöltés előtt kézzel érdemes "
                         "ellenőrizni.",
                         "/students?quick=suspended"));
    items.push_back(item("a04t37", "Igénybevett szolgáltatás", group_records(students, "service_type"), C,
                         {"Igénybevett szolgáltatás"}, "Szolgáltatás szerinti bontás.", "/statistics"));
    // One of the two dates is enough, and a student with both is counted once. Only the presence
    // of a date is tested, not whether today lies between them, so a period that has ended still
    // counts.
    items.push_back(
        item("a04t49", "HH/HHH dátummal rendelkezők",
             count_where(students,
                         [](const Row& s) { return !is_null(s.at(kHhStart)) || !is_null(s.at(kHhEnd)); }),
             C, {"HH/HHH hatályosság kezdete", "HH/HHH hatályosság vége"},
             "A HH/HHH dátum nem hiba, hanem külön KIR-STAT és vezetői ellenőrzési szempont.",
             "/students?quick=hh"));
  }

  pages.push_back(
      {"alkalmazott",
       "Alkalmazotti segéd - pedagógus és NOKS bontások",
       "PDF minta: főként OSA1INT 7-13. oldal",
       "A KIR alkalmazotti/pedagógus exportból készített munkaügyi és vezetői bontások. A pontos "
       "OSA besoroláshoz több esetben intézményi döntés vagy KRÉTA/tantárgyfelosztás export kell.",
       {}});
  {
    auto& items = pages.back().items;
    const auto employee_count = static_cast<std::int64_t>(employees.size());
    items.push_back(item("a01t06", "Aktív alkalmazottak", active_employees, M, {"Jogviszony státusza"},
                         "Aktívnak értelmezett alkalmazotti jogviszonyok.", "/employees?quick=active"));
    // Full time is the remainder and not a count of its own: 40 employees with 6 part-timers give
    // 34 and 6. The pair therefore adds up to employee_count, and anyone is_part_time does not
    // accept falls under full time, whatever their cells hold.
    items.push_back(item(
        "a01t06", "Teljes munkaidős / részmunkaidős",
        fixed_list({{"Teljes munkaidős", employee_count - part_time}, {"Részmunkaidős", part_time}}), C,
        {"Munkaidő mértéke", "Heti munkaidő"}, "Munkaidő mezők szerinti előkészítő bontás.", "/statistics"));
    items.push_back(item("a01t08", "Munkakör kategória", group_records(employees, "job_category"), P,
                         {"Munkakör kategória"}, "Pedagógus/NOKS/egyéb bontás előkészítése.", "/statistics"));
    items.push_back(item("a01t08", "Végzettség szintje", group_records(employees, "qualification_level"), C,
                         {"Végzettség szintje"}, "KIR export szerinti végzettségi bontás.", "/statistics"));
    items.push_back(item("a01t08", "Vezetők és helyettesek", leader_list(), C,
                         {"Vezetői beosztás", "Vezetőhelyettesi beosztás"},
                         "Vezetői beosztások előkészítése.", "/employees?quick=leader"));
  }

  pages.push_back({"hianyzo",
                   "Hiányzó exportok és kézi kitöltési területek",
                   "PDF minta: OSA5SZAK, OSA8BESZ, OSA9NEVE, OSA10SZB, OSA11MUV",
                   "Ezek a lapok a jelenlegi két kötelező KIR exportból nem vagy csak nagyon korlátozottan "
                   "készíthetők elő.",
                   {}});
  {
    struct Missing {
      const char* code;
      const char* title;
      const char* explanation;
      const char* missing_export;
    };
    // One row makes one item, in this order, and the array takes its length from the list. The
    // header states the number of items per status, so a row added or removed here changes the
    // totals given there.
    const Missing missing[] = {
        {"OSA5SZAK", "Szakképzés", "Szakképzési részletekhez külön export vagy kézi kitöltés kell.",
         "KRÉTA / szakképzési export"},
        {"OSA8BESZ", "Logopédiai ellátás", "Nem számolható a kötelező KIR tanulói és alkalmazotti exportból.",
         "Szakszolgálati vagy helyi ellátási nyilvántartás"},
        {"OSA9NEVE", "Nevelési tanácsadás", "Nem számolható a kötelező KIR exportokból.",
         "Szakszolgálati vagy helyi ellátási nyilvántartás"},
        {"OSA10SZB", "Szakértői bizottsági tevékenység", "Nem számolható a kötelező KIR exportokból.",
         "Szakértői bizottsági nyilvántartás"},
        {"OSA11MUV", "Alapfokú művészetoktatás",
         "AMI esetén külön művészeti tanszak/csoport exportokra lesz szükség.",
         "KRÉTA csoportok, AMI helyi exportok"},
    };
    for (const Missing& m : missing) {
      pages.back().items.push_back(item(m.code, m.title, std::string("-"), X, {"Nincs v0.1 export"},
                                        m.explanation, "/imports", m.missing_export));
    }
  }
  return pages;
}

}  // namespace dorvas
