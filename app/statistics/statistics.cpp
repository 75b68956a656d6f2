/*
 * Counts the people, findings and import batches of one school year and shapes them into chart
 * rows and grouping views, then turns a grouping row back into the query parameters of its list
 * page. read_statistics_data does the reading; the builders that take a StatisticsData work only
 * on those rows in memory, and the Session overloads simply chain the two. Charts go from a column
 * through Tally to top_rows, while the views hand rows or value lists to the grouping functions.
 * Rows are read both by position and by column name, so the column lists, the position enums and
 * the names passed for grouping have to agree.
 */
#include "app/statistics/statistics.h"

#include <algorithm>
#include <unordered_map>

#include "app/core/normalize.h"
#include "app/core/percentage.h"
#include "app/core/text_form.h"
#include "app/core/unicode_text.h"
#include "app/findings/finding_reads.h"
#include "app/findings/finding_status.h"
#include "app/statistics/person_rows.h"

namespace dorvas {

// The order is a contract with student_col: a row holds its values in this order and the code
// fetches them by number. A column added in the middle needs its enumerator at the same place, or
// every later one reads its neighbour. The views also ask for columns by these names, so a name
// dropped here takes away the data of its view.
const std::vector<std::string> STATISTICS_STUDENT_COLUMNS = {"id",
                                                             "relationship_status",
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
                                                             "service_site_id",
                                                             "hh_hhh_start_date",
                                                             "hh_hhh_end_date"};

// Kept in step with employee_col in the same way. Several columns, such as job_title and
// weekly_hours, are used only by name in statistics_views, so a search for their enumerators does
// not show that they are needed.
const std::vector<std::string> STATISTICS_EMPLOYEE_COLUMNS = {"id",
                                                              "employment_status",
                                                              "gender",
                                                              "qualification_level",
                                                              "job_category",
                                                              "job_title",
                                                              "classification_category",
                                                              "work_time_type",
                                                              "weekly_hours",
                                                              "employment_type",
                                                              "employment_duration_type",
                                                              "is_leader",
                                                              "is_deputy_leader"};

namespace {

// The positions of the columns above, in the rows read with them.
namespace student_col {
// Unscoped, so that an enumerator passes as a std::size_t without a cast; the enclosing namespace
// keeps its `id` and `gender` apart from those of the employees. Values count up from 0 in list
// order: gender is 2, birth_date 4, hh_hhh_end_date 14.
enum : std::size_t {
  id,
  relationship_status,
  gender,
  age,
  birth_date,
  is_sni,
  is_btmn,
  individual_work_schedule,
  guest_student,
  relationship_pause_start,
  service_type,
  administrative_site_id,
  service_site_id,
  hh_hhh_start_date,
  hh_hhh_end_date,
};
}  // namespace student_col

namespace employee_col {
// Counts from 0 like the student positions, but the same idea may sit elsewhere: is_leader is 11
// and is_deputy_leader 12. Using an enumerator of one namespace on a row of the other compiles and
// reads a wrong column.
enum : std::size_t {
  id,
  employment_status,
  gender,
  qualification_level,
  job_category,
  job_title,
  classification_category,
  work_time_type,
  weekly_hours,
  employment_type,
  employment_duration_type,
  is_leader,
  is_deputy_leader,
};
}  // namespace employee_col

// One date of the two is enough, and neither is compared with today, so a period that has already
// ended still counts.
bool has_hh_date(const Row& student) {
  return !is_null(student.at(student_col::hh_hhh_start_date)) ||
         !is_null(student.at(student_col::hh_hhh_end_date));
}

// Takes both columns because either one can mark the pause: a start date counts even when the
// status says nothing of it.
bool is_suspended(const Row& student) {
  return is_suspended_relationship(student.at(student_col::relationship_status),
                                   student.at(student_col::relationship_pause_start));
}

// The label a counter chart counts a value under.
std::string counter_label(const Value& value) {
  // Null and empty text share one label, so they add up to a single chart row instead of two that
  // look alike.
  if (is_null(value)) return std::string(NO_DATA_LABEL);
  // Only a text of length zero is caught here; one made of blanks goes on to value_text.
  if (const auto* text = std::get_if<std::string>(&value); text && text->empty())
    return std::string(NO_DATA_LABEL);
  return value_text(value);
}

// Keeps running counts only, so memory grows with the number of different statuses and severities,
// not with the findings. For two "Kritikus" findings, of which one is open, and one open "Gyanús
// adat", the result is total 3, open_critical 1, open_warnings 1, and severities of 2 and 1.
FindingCounts read_finding_counts(Session& session) {
  FindingCounts counts;
  // Statuses repeat across many findings, so each distinct stored text is folded once and the
  // answer kept. The key is the raw text: two spellings that fold alike get an entry each.
  std::unordered_map<std::string, bool> open_by_status;  // stored status -> folds to "Hiba"
  for_each_finding_severity(session, [&](const std::string& severity, const std::string& status) {
    auto open = open_by_status.find(status);
    if (open == open_by_status.end())
      open = open_by_status.emplace(status, canonical_finding_status(status) == ERROR_STATUS).first;
    // The total and the severity tally come before the test for open findings, so they cover
    // reviewed findings too and the tally's counts add up to the total.
    ++counts.total;
    counts.severities.add(severity.empty() ? NO_DATA_LABEL : std::string_view(severity));
    if (!open->second) return;
    // Severities are compared exactly as stored, without folding. An open finding of another
    // severity enters neither open count, only the total and the tally.
    if (severity == "Kritikus") ++counts.open_critical;
    if (severity == "Figyelmeztetés" || severity == "Gyanús adat") ++counts.open_warnings;
  });
  return counts;
}

bool imported_successfully(const ImportBatchFacts& batch) { return batch.status.starts_with("Import"); }

// ---- Charts ----------------------------------------------------------------------------------------------

// The CHART_ROW_LIMIT largest entries of `tally` (equal counts in order of first occurrence), each with its
// share of `total` and the address `href`.
std::vector<ChartRow> top_rows(const Tally& tally, std::int64_t total, std::string_view href) {
  // A copy, because the tally is const while the entries are reordered here and their labels moved
  // out.
  std::vector<std::pair<std::string, std::int64_t>> entries = tally.entries();
  // Stability is what keeps equal counts in order of first occurrence: counts 3, 5, 3 become 5,
  // then the first 3, then the second. A plain sort could swap the two.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Cut only after sorting, or the largest could be lost. The entries dropped are not gathered
  // into a remainder row, and shares are still taken of the full total: eight labels of 10 people
  // each show six rows covering 60 of 80, so the shares shown need not reach 100.
  if (entries.size() > CHART_ROW_LIMIT) entries.resize(CHART_ROW_LIMIT);
  std::vector<ChartRow> rows;
  for (auto& [label, count] : entries)
    rows.push_back({std::move(label), count, share_percentage(count, total), std::string(href)});
  return rows;
}

// Labels enter in row order. As the rows come in ascending id, a tie between two labels goes to
// the one whose first person has the lower id.
Tally tally_column(const std::vector<Row>& rows, std::size_t column) {
  Tally tally;
  for (const Row& row : rows) tally.add(counter_label(row.at(column)));
  return tally;
}

Chart counter_chart(std::string title, std::string subtitle, const Tally& tally, std::int64_t total,
                    std::string href, std::string tone) {
  // Braced initialisers are evaluated from left to right, so top_rows has copied `href` into its
  // rows before the next initialiser moves it away. Reordering the fields of Chart, or building it
  // through a call with parentheses, would lose that guarantee.
  Chart chart{std::move(title), std::move(subtitle), top_rows(tally, total, href), std::move(href),
              std::move(tone)};
  return chart;
}

// The eight newest batches, one row per file name at the place of its newest batch with that batch's
// count; the total adds all eight.
Chart import_chart(const std::vector<ImportBatchFacts>& batches) {
  // Relies on the batches arriving newest first: the limit takes the front of the list and does no
  // sorting of its own.
  constexpr std::size_t kNewest = 8;
  Tally by_name;
  std::int64_t total = 0;
  // Needed beside the tally because Tally::add would sum the counts of a repeated name, while a
  // row should show its newest batch alone.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < std::min(kNewest, batches.size()); ++i) {
    const ImportBatchFacts& batch = batches[i];
    // Added before the check for repeats, so older batches of the same file weigh in the total.
    // With a.xlsx 100, b.xlsx 50 and an older a.xlsx 30, the total is 180 and the rows are 100 and
    // 50, so their shares leave out the older 30.
    total += batch.imported_count;
    // Batches without a file name share one label and so count as the same file: only the newest
    // of them gives a row.
    const std::string label = batch.filename.empty() ? std::string(NO_DATA_LABEL) : batch.filename;
    if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
    seen.push_back(label);
    by_name.add(label, batch.imported_count);
  }
  // Up to eight names reach this point, and counter_chart then reorders them by imported rows and
  // keeps six, so the chart does not show them by date.
  return counter_chart("Importok adatmennyisége",
                       "Melyik exportból mennyi sor került be a helyi adatbázisba.", by_name, total,
                       "/imports", "source");
}

// ---- Views -----------------------------------------------------------------------------------------------

GroupingView view(std::string title, std::vector<GroupingRow> rows, std::string_view entity,
                  std::string filter) {
  // Leaves shared_filters empty and is_fixed false; a view that needs either sets it after this
  // returns.
  GroupingView v;
  v.title = std::move(title);
  v.rows = std::move(rows);
  v.entity = std::string(entity);
  v.filter = std::move(filter);
  return v;
}

// A view of fixed rows: each counts people, with percentage 0.
GroupingView fixed_view(std::string title, std::vector<std::pair<std::string, std::int64_t>> rows,
                        std::string_view entity) {
  std::vector<GroupingRow> out;
  // The value stays null because a fixed row stands for no stored value: its label is what
  // view_row_filters recognises it by.
  for (auto& [label, count] : rows) out.push_back(GroupingRow{std::move(label), Value(), count, 0.0});
  GroupingView v = view(std::move(title), std::move(out), entity, "quick");
  // Without this mark view_row_filters would treat the null value as an ordinary group's value and
  // never look the label up.
  v.is_fixed = true;
  return v;
}

// The gender of the students whose flag `flag` is set.
std::vector<Value> gender_where(const std::vector<Row>& students, std::size_t flag) {
  // One entry for each flagged student, with a missing gender passed on as it is, so the list is
  // as long as the number of flagged students and not of all students.
  std::vector<Value> values;
  for (const Row& student : students)
    if (has_value_at(student, flag)) values.push_back(student.at(student_col::gender));
  return values;
}

// The labels must match, letter for letter, those given to fixed_view in statistics_views: a label
// changed on one side only leaves its row without a filter. The second item is the value of the
// `quick` parameter.
const std::pair<std::string_view, std::string_view> kQuickRows[] = {{"Szünetelő", "suspended"},
                                                                    {"Van HH/HHH dátum", "hh"},
                                                                    {"Vezető", "leader"},
                                                                    {"Vezetőhelyettes", "deputy"}};

// The filters whose rows hold a bool. A new boolean view must be named here too, or
// view_row_filters sends its value through the text path instead of giving "igen" or "nem".
bool is_flag_filter(std::string_view filter) {
  for (std::string_view flag : {"is_sni", "is_btmn", "individual_work_schedule", "guest_student"})
    if (filter == flag) return true;
  return false;
}

}  // namespace

// Keeps two structures in step: entries_ holds the order and the counts, index_ the position of
// each label. The position offered is the size before the append, which is where a new entry
// lands. Adding A, B, A gives entries (A, 2), (B, 1) and positions 0 and 1. Positions stay valid
// when the vector grows, where pointers would not. A count of 0 still creates an entry.
void Tally::add(std::string_view label, std::int64_t count) {
  auto [at, added] = index_.try_emplace(std::string(label), entries_.size());
  if (added) entries_.emplace_back(at->first, 0);
  entries_[at->second].second += count;
}

// The order of the batches is kept as delivered, since import_chart depends on it; the two column
// lists fix the layout the builders index into.
StatisticsData read_statistics_data(Session& session) {
  StatisticsData data;
  data.students = read_person_columns(session, "students", STATISTICS_STUDENT_COLUMNS);
  data.employees = read_person_columns(session, "employees", STATISTICS_EMPLOYEE_COLUMNS);
  data.findings = read_finding_counts(session);
  data.batches = import_batch_facts(session);
  return data;
}

StatisticsDashboard statistics_dashboard(const StatisticsData& data) {
  const auto students = static_cast<std::int64_t>(data.students.size());
  const auto employees = static_cast<std::int64_t>(data.employees.size());
  std::int64_t active_students = 0, sni = 0, btmn = 0, individual = 0, hh = 0;
  // Each flag is counted on its own, so a student with several flags is in several of these
  // counts.
  for (const Row& student : data.students) {
    active_students += is_active_status(student.at(student_col::relationship_status)) ? 1 : 0;
    sni += has_value_at(student, student_col::is_sni) ? 1 : 0;
    btmn += has_value_at(student, student_col::is_btmn) ? 1 : 0;
    individual += has_value_at(student, student_col::individual_work_schedule) ? 1 : 0;
    hh += has_hh_date(student) ? 1 : 0;
  }
  std::int64_t active_employees = 0, leaders = 0;
  for (const Row& employee : data.employees) {
    active_employees += is_active_status(employee.at(employee_col::employment_status)) ? 1 : 0;
    // A person marked both leader and deputy counts once here, because the two tests are joined
    // before the 1 is added. The views count the two roles separately, so their sum can be larger
    // than this number.
    leaders += has_value_at(employee, employee_col::is_leader) ||
                       has_value_at(employee, employee_col::is_deputy_leader)
                   ? 1
                   : 0;
  }
  // Looks at every batch of the year, unlike the import chart with its eight newest.
  const auto imports = static_cast<std::int64_t>(
      std::count_if(data.batches.begin(), data.batches.end(), imported_successfully));
  const FindingCounts& findings = data.findings;

  StatisticsDashboard out;
  // Filled by position, in the field order of StatisticsHero. All six are integers, so a swapped
  // pair would compile and show under the wrong heading.
  out.hero = {students, active_students, employees, active_employees, imports, findings.total};
  // The second card adds up markings, not people: a student with SNI and a HH/HHH date adds 2. The
  // first card turns to "danger" from one open critical finding on; open warnings change only its
  // hint.
  out.focus_cards = {
      {"Adatminőség fókusz", findings.open_critical, "kritikus ügy",
       std::to_string(findings.open_warnings) + " figyelmeztetés vagy gyanús adat vár ellenőrzésre.",
       "/checks", findings.open_critical > 0 ? "danger" : "success"},
      {"KIR-STAT érintettség", sni + btmn + individual + hh, "kiemelt tanulói jelölés",
       "SNI, BTMN, egyéni munkarend és HH/HHH dátumok gyors áttekintése.", "/kirstat", "info"},
      {"Órarendi előkészítés", imports, "sikeres import",
       "KRÉTA törzsadatok és tantárgyfelosztás állapota az órarendhez.", "/timetable/preparation", "info"},
      {"Vezetői áttekintés", leaders, "vezetői jelölés",
       "Vezetők és vezetőhelyettesek az alkalmazotti export alapján.", "/employees?quick=leader", "neutral"},
  };

  // Bands enter in the order the students bring them, and top_rows then sorts them by size, so the
  // chart is not in order of age.
  Tally age_bands;
  for (const Row& student : data.students) age_bands.add(_age_bucket(student.at(student_col::age)));
  // Built by hand rather than through counter_chart, which would sort the rows and could not count
  // one student twice. The four rows keep this order and stay even at 0. Each share is of all
  // students, and since the groups overlap the shares need not add up to 100.
  Chart flagged{
      "Kiemelt tanulói jelölések",
      "KIR-STAT és vezetői ellenőrzés szempontjából fontos tanulói körök.",
      {{"SNI", sni, share_percentage(sni, students), "/students?quick=sni"},
       {"BTMN", btmn, share_percentage(btmn, students), "/students?quick=btmn"},
       {"Egyéni munkarend", individual, share_percentage(individual, students), "/students?quick=individual"},
       {"HH/HHH dátummal", hh, share_percentage(hh, students), "/students?quick=hh"}},
      "/kirstat",
      "student"};
  // The order of these calls is the order of the charts in the result. Each total is the number of
  // all people of that kind, missing values included, since tally_column counts those under a
  // label of their own.
  out.charts.push_back(counter_chart(
      "Tanulói jogviszonykép", "A teljes tanulói állomány jogviszony státusz szerinti megoszlása.",
      tally_column(data.students, student_col::relationship_status), students, "/students", "student"));
  out.charts.push_back(counter_chart(
      "Életkori sávok", "Gyors ellenőrzés óvodai, általános iskolai vagy középiskolai arányokhoz.", age_bands,
      students, "/students", "student"));
  out.charts.push_back(std::move(flagged));
  out.charts.push_back(counter_chart(
      "Alkalmazotti jogviszonykép", "Aktív, megszűnt vagy egyéb státuszú alkalmazottak áttekintése.",
      tally_column(data.employees, employee_col::employment_status), employees, "/employees", "employee"));
  out.charts.push_back(counter_chart(
      "Munkaköri szerkezet", "A legnagyobb munkakör kategóriák és hiányzó kategóriák gyors áttekintése.",
      tally_column(data.employees, employee_col::job_category), employees, "/employees", "employee"));
  out.charts.push_back(counter_chart(
      "Munkaidő szerinti kép", "Teljes és részmunkaidős alkalmazotti arányok ellenőrzéséhez.",
      tally_column(data.employees, employee_col::work_time_type), employees, "/employees", "employee"));
  // Shares are of all findings, reviewed ones included, so a row here can exceed the open counts
  // on the first focus card.
  out.charts.push_back(counter_chart("Ellenőrzések súlyosság szerint",
                                     "A javítandó ügyek súlyossági szint szerinti képe.", findings.severities,
                                     findings.total, "/checks", "quality"));
  out.charts.push_back(import_chart(data.batches));
  return out;
}

StatisticsDashboard statistics_dashboard(Session& session) {
  return statistics_dashboard(read_statistics_data(session));
}

StatisticsViews statistics_views(const StatisticsData& data) {
  const std::vector<Row>& students = data.students;
  const std::vector<Row>& employees = data.employees;
  constexpr std::string_view kStudents = "students";
  constexpr std::string_view kEmployees = "employees";

  // The year is no stored column, so it is derived here and grouped as a plain list of values.
  std::vector<Value> birth_years;
  birth_years.reserve(students.size());
  std::int64_t suspended = 0, hh = 0;
  for (const Row& student : students) {
    const auto* birth = std::get_if<Date>(&student.at(student_col::birth_date));
    // A student without a usable date adds a null rather than being skipped, which keeps one entry
    // for each student. The year is held as an integer because view_row_filters accepts no other
    // type for it.
    birth_years.push_back(birth ? Value(std::int64_t{birth->year}) : Value());
    suspended += is_suspended(student) ? 1 : 0;
    hh += has_hh_date(student) ? 1 : 0;
  }
  std::int64_t leaders = 0, deputies = 0;
  for (const Row& employee : employees) {
    // Someone with both flags is counted in both rows, so 3 leaders and 2 deputies may be fewer
    // than 5 people.
    leaders += has_value_at(employee, employee_col::is_leader) ? 1 : 0;
    deputies += has_value_at(employee, employee_col::is_deputy_leader) ? 1 : 0;
  }

  StatisticsViews out;
  auto& s = out.student;
  // The last argument names the list page's parameter, not the column. The two mostly coincide,
  // but the birth year is grouped from derived values and filtered by `birth_year`.
  s.push_back(view("Tanulók jogviszony státusz szerint", group_records(students, "relationship_status"),
                   kStudents, "relationship_status"));
  s.push_back(view("Nem szerinti bontás", group_records(students, "gender"), kStudents, "gender"));
  s.push_back(view("Életkor szerinti bontás", group_records(students, "age"), kStudents, "age"));
  s.push_back(view("Születési év szerinti bontás", group_values(birth_years), kStudents, "birth_year"));
  s.push_back(view("SNI tanulók", boolean_group(students, "is_sni"), kStudents, "is_sni"));
  s.push_back(view("BTMN tanulók", boolean_group(students, "is_btmn"), kStudents, "is_btmn"));
  s.push_back(view("SNI nem szerint", group_values(gender_where(students, student_col::is_sni)), kStudents,
                   "gender"));
  // Has to follow its push_back directly, since back() is whichever view was added last. Without
  // it a row of this view would link to everyone of that gender instead of the SNI students among
  // them.
  s.back().shared_filters = {{"is_sni", "igen"}};
  s.push_back(view("BTMN nem szerint", group_values(gender_where(students, student_col::is_btmn)), kStudents,
                   "gender"));
  s.back().shared_filters = {{"is_btmn", "igen"}};
  s.push_back(view("Egyéni munkarendes tanulók", boolean_group(students, "individual_work_schedule"),
                   kStudents, "individual_work_schedule"));
  s.push_back(view("Vendégtanulók", boolean_group(students, "guest_student"), kStudents, "guest_student"));
  s.push_back(fixed_view("Szünetelő jogviszonyú tanulók", {{"Szünetelő", suspended}}, kStudents));
  s.push_back(view("Igénybevett szolgáltatás szerinti bontás", group_records(students, "service_type"),
                   kStudents, "service_type"));
  s.push_back(view("Ügyviteli hely szerinti bontás", group_records(students, "administrative_site_id"),
                   kStudents, "administrative_site_id"));
  s.push_back(view("Szolgáltatási hely szerinti bontás", group_records(students, "service_site_id"),
                   kStudents, "service_site_id"));
  s.push_back(fixed_view("HH/HHH dátummal rendelkező tanulók", {{"Van HH/HHH dátum", hh}}, kStudents));

  auto& e = out.employee;
  e.push_back(view("Alkalmazottak jogviszony státusz szerint", group_records(employees, "employment_status"),
                   kEmployees, "employment_status"));
  e.push_back(view("Nem szerinti bontás", group_records(employees, "gender"), kEmployees, "gender"));
  e.push_back(view("Végzettség szintje szerint", group_records(employees, "qualification_level"), kEmployees,
                   "qualification_level"));
  e.push_back(view("Munkakör kategória szerint", group_records(employees, "job_category"), kEmployees,
                   "job_category"));
  e.push_back(
      view("Munkakör megnevezése szerint", group_records(employees, "job_title"), kEmployees, "job_title"));
  e.push_back(view("Besorolási kategória szerint", group_records(employees, "classification_category"),
                   kEmployees, "classification_category"));
  e.push_back(view("Munkaidő mértéke szerint", group_records(employees, "work_time_type"), kEmployees,
                   "work_time_type"));
  e.push_back(
      view("Heti munkaidő szerint", group_records(employees, "weekly_hours"), kEmployees, "weekly_hours"));
  e.push_back(view("Jogviszony típusa szerint", group_records(employees, "employment_type"), kEmployees,
                   "employment_type"));
  e.push_back(view("Jogviszony időtartama szerint", group_records(employees, "employment_duration_type"),
                   kEmployees, "employment_duration_type"));
  e.push_back(fixed_view("Vezetői / vezetőhelyettesi beosztás szerint",
                         {{"Vezető", leaders}, {"Vezetőhelyettes", deputies}}, kEmployees));
  return out;
}

StatisticsViews statistics_views(Session& session) { return statistics_views(read_statistics_data(session)); }

std::optional<std::vector<std::pair<std::string, std::string>>> view_row_filters(const GroupingView& view,
                                                                                 const GroupingRow& row) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  // Comes before any look at the row's value, which is null for a fixed row.
  if (view.is_fixed) {
    for (const auto& [label, quick] : kQuickRows)
      if (row.label == label) return Params{{"quick", std::string(quick)}};
    return std::nullopt;
  }
  // Flag views are let past this test so that their rows are judged by the bool check below, where
  // a false one can still become "nem".
  if (is_no_data(row.value) && !is_flag_filter(view.filter)) return std::nullopt;
  if (view.filter == "work_time_type" || view.filter == "employment_duration_type") return std::nullopt;

  // Starts from the shared filters, so the row's own parameter narrows them: the "Lány" row of the
  // SNI gender view gives is_sni=igen and then gender=Lány.
  Params params = view.shared_filters;
  if (is_flag_filter(view.filter)) {
    const auto* set = std::get_if<bool>(&row.value);
    // A flag row that holds no bool, a null for instance, has neither "igen" nor "nem" to offer.
    if (!set) return std::nullopt;
    params.emplace_back(view.filter, *set ? "igen" : "nem");
    return params;
  }
  const std::string text = value_text(row.value);
  // One value is expressed as a range with equal ends: age 12 becomes age_min=12 and age_max=12.
  if (view.filter == "age" || view.filter == "weekly_hours") {
    const bool whole = std::holds_alternative<std::int64_t>(row.value);
    const bool decimal = std::holds_alternative<double>(row.value);
    // The age filter reads digits only.
    if (view.filter == "age" && (!whole || std::get<std::int64_t>(row.value) < 0)) return std::nullopt;
    // Hours may be whole or decimal, while an age must be a whole number.
    if (view.filter == "weekly_hours" && !whole && !decimal) return std::nullopt;
    params.emplace_back(view.filter + "_min", text);
    params.emplace_back(view.filter + "_max", text);
    return params;
  }
  if (view.filter == "birth_year") {
    // The type is tested first because std::get throws when the variant holds something else.
    if (!std::holds_alternative<std::int64_t>(row.value) || std::get<std::int64_t>(row.value) < 0)
      return std::nullopt;
    params.emplace_back("birth_year", text);
    return params;
  }
  // The text filters look for the value inside the stored text; a blank one would filter nothing.
  if (trim_space(text).empty()) return std::nullopt;
  params.emplace_back(view.filter, text);
  return params;
}

}  // namespace dorvas
