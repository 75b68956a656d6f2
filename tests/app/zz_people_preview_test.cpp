/*
 * Fills a test application's database with made-up students and employees, requests five people
 * pages as a logged-in user and saves each response body as an HTML file to open in a browser. The
 * rows are written and committed in an inner block, and the requests run after it. The first
 * student's id is carried out of that block, because the detail and modal URLs need it.
 */
#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include "app/models/registry_rows.h"
#include "tests/services/people_fixture.h"
#include "tests/support/db_fixture.h"
#include "tests/support/http_harness.h"
namespace dorvas {
namespace {
// std::ofstream creates no directories, so /tmp/people_preview must exist beforehand; otherwise
// nothing is written and no error is raised.
void dump(const std::string& name, std::string html) {
  html = std::regex_replace(html, std::regex("\"/static/"), "\"file:///work/wt/people/app/static/");
  std::ofstream("/tmp/people_preview/" + name) << html;
}
// The DISABLED_ prefix makes GoogleTest skip this unless disabled tests are requested explicitly.
TEST(PeoplePreview, DISABLED_Dump) {
  testing::TestApp app;
  app.set_setup_completed(true);
  app.mark_password_configured();
  app.add_school_year("2025/2026", true);
  testing::TestClient user = app.client();
  user.log_in_as(SessionKind::authenticated);
  std::int64_t first = 0;
  {
    Session s = app.db();
    const auto batch = testing::add_batch(s, "student", "kir_tanulok.xlsx");
    testing::add_source_file(s, {.source_key = "student", .filename = "kir_tanulok_2025_09.xlsx", .import_batch_id = batch});
    const char* names[] = {"Kovács Bence", "Nagy Hanna", "Szabó Levente", "Tóth Anna", "Horváth Máté", "Kiss Zoé", "Varga Dominik", "Molnár Léna", "Farkas Olivér", "Balogh Luca", "Papp Ádám", "Takács Emma"};
    for (int i = 0; i < 36; ++i) {
      Student st;
      // Twelve names serve 36 rows, with a number keeping repeats apart: i = 0 gives "Kovács
      // Bence", i = 12 "Kovács Bence 2", i = 24 "Kovács Bence 3".
      st.full_name = std::string(names[i % 12]) + (i >= 12 ? " " + std::to_string(i / 12 + 1) : "");
      st.education_id = std::to_string(72345678900 + i);
      st.mother_name = "Anyja Neve " + std::to_string(i);
      // The day stays within 1 to 27, so each date is valid.
      st.birth_date = Date{2012 + i % 6, 3, static_cast<unsigned>(1 + i % 27)};
      st.age = 8 + i % 6;
      st.gender = i % 2 ? "Fiú" : "Lány";
      st.relationship_status = "Jogviszonyban áll";
      st.relationship_type = "Tanuló";
      st.is_sni = i % 7 == 0;
      st.relationship_start_date = Date{2019, 9, 1};
      st.import_batch_id = batch;
      st.raw_data_json = R"({"Sajátos nevelési igényű":"Nem","Nem":"Lány"})";
      const auto id = testing::add_student_row(s, st);
      // Zero means no id kept yet, so only the row from i = 0 is remembered.
      if (!first) first = id;
      if (i % 3 == 0) testing::add_finding(s, "student", id);
    }
    const auto kreta = testing::add_source_file(s, {.source_key = "kreta_students", .filename = "kreta_tanulok.xlsx"});
    testing::link_student(s, first, testing::add_record(s, kreta, R"({"Nem":"Fiú","Osztály":"5.a","Név":"Kovács Bence"})", 7));
    const auto guard = testing::add_source_file(s, {.source_key = "guardian_contacts", .filename = "gondviselok.xlsx"});
    testing::link_student(s, first, testing::add_record(s, guard, R"({"Szülő, törvényes képviselő neve":"Kovács Péter","Rokonság foka":"Apa","Értesítési telefonszám":"+36 30 123 4567","Állandó lakcím irányítószám":"1111","Állandó lakcím város":"Budapest","Állandó lakcím közterület neve":"Fő","Állandó lakcím közterület jellege":"utca","Állandó lakcím házszám":"3"})", 4));
    // This student was stored as "Lány" (i = 0), so "Fiú" gives the conflict two differing values.
    testing::add_field_value(s, "student", first, "gender", "kreta_students", "Fiú");
    testing::add_conflict(s, "student", first, "gender");
    // The bound must not exceed the 12 entries of names.
    for (int i = 0; i < 8; ++i) {
      Employee e;
      e.full_name = std::string("Alkalmazott ") + names[i];
      e.education_id = std::to_string(79000000000 + i);
      e.job_category = i % 2 ? "Pedagógus" : "Nevelő-oktató munkát közvetlenül segítő";
      e.job_title = "Tanító (alsó tagozat)";
      e.weekly_hours = 22.5 + i;
      e.employment_status = "Aktív";
      e.work_time_type = "Teljes munkaidő";
      testing::add_employee_row(s, e);
    }
    s.commit();
  }
  dump("list.html", user.get("/students?quick=active").body);
  dump("all.html", user.get("/students?page_size=all").body);
  dump("detail.html", user.get("/students/" + std::to_string(first)).body);
  dump("employees.html", user.get("/employees").body);
  dump("modal.html", user.get("/students/" + std::to_string(first) + "/modal").body);
}
}  // namespace
}  // namespace dorvas
