/*
 * Renders a list page for 300 made-up students and compares it, cell by cell, with display texts
 * computed straight from the students' values. The page is written around the markers of a small
 * shell, then cut back into cell texts by searching its markup; columns not shown by default are
 * read from the page's JSON block instead. Expected and actual cells meet by position, so the page
 * has to keep the order of the student vector and of the column list. Two further renderings, one
 * reusing the kept texts and one without a store, must equal the first page exactly.
 */
#include "app/app/routes/people_list_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app/filters.h"
#include "app/app/html_rows.h"
#include "app/models/row_mapping.h"

namespace dorvas {
namespace {

using nlohmann::json;

// The value of `field` of `student`, as the row mapping reads it.
Value student_value_of(const Student& student, std::string_view field) {
  for (const RowField<Student>& each : row_mapping<Student>().fields) {
    if (each.name == field) return each.get(student);
  }
  // A column name without a mapped field is reported here and the test goes on with an empty
  // value, so the mismatch names the field instead of ending the run.
  ADD_FAILURE() << "no field " << field;
  return {};
}

std::string escaped_cell_text(std::string_view text) {
  std::string out;
  append_escaped_html(out, text);
  return out;
}

// The cell texts of every row of `page`, in order: the text after each "<td>" (or the name cell's link
// text) up to the next tag that starts a cell, a row or a body.
std::vector<std::vector<std::string>> list_cells_of(const std::string& page) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while ((at = page.find("<tr data-id=", at)) != std::string::npos) {
    // A row ends at the next row or at the first script element, whichever comes first; for the
    // last row the first search gives npos, and the minimum picks the script. Without that bound
    // the JSON block would be read as part of the last cell.
    const std::size_t end = std::min(page.find("<tr data-id=", at + 1), page.find("<script", at));
    const std::string row = page.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> cells;
    for (std::size_t cell = row.find("<td"); cell != std::string::npos; cell = row.find("<td", cell + 1)) {
      // The search for the closing bracket steps over attributes of the cell's opening tag, such
      // as a class.
      std::size_t text = row.find('>', cell) + 1;
      std::size_t stop = std::min({row.find("<td", text), row.find("</tbody>", text), row.size()});
      std::string content = row.substr(text, stop - text);
      if (const std::size_t bdi = content.find("<bdi>"); bdi != std::string::npos)
        content = content.substr(bdi + 5, content.find("</bdi>") - bdi - 5);
      cells.push_back(content);
    }
    rows.push_back(cells);
    at = end == std::string::npos ? page.size() : end;
  }
  return rows;
}

// Students whose values repeat (dates, ages, flags, statuses written with stray blanks) and whose values
// do not (identifiers, names, start dates): more rows than a column is watched before it stops keeping
// the display texts of values that hardly repeat.
std::vector<Student> varied_students(int count) {
  std::vector<Student> students;
  for (int i = 0; i < count; ++i) {
    Student s;
    s.id = 100 + i;
    // The sum is computed as int and has ten digits, so with the leading 7 the identifier has
    // eleven: i = 1 gives 72000000037.
    s.education_id = "7" + std::to_string(2000000000 + i * 37);
    if (i % 9 != 0) s.full_name = "Kovács  Anna " + std::to_string(i);
    s.mother_name = i % 5 == 0 ? std::string("nincs megadva") : "Nagy <Éva> " + std::to_string(i);
    if (i % 4 != 0) s.birth_date = Date{2010 + i % 3, static_cast<unsigned>(1 + i % 2), 15};
    if (i % 6 != 0) s.age = 10 + i % 4;
    s.gender = i % 2 ? " Fiú " : "Lány";
    s.relationship_status = "Jogviszonyban   áll";
    s.is_sni = i % 3 == 0;
    s.is_btmn = i % 7 == 0;
    // Every one of the 300 dates is different, and days stop at 28 so that each month has them: i
    // = 299 gives month 1 + 10 and day 1 + 19, that is 2000-11-20.
    s.relationship_start_date =
        Date{2000 + i / 300, static_cast<unsigned>(1 + i / 28 % 12), static_cast<unsigned>(1 + i % 28)};
    s.guest_student = i % 11 == 0;
    if (i % 2) s.service_start_date = Date{2021, 9, static_cast<unsigned>(1 + i % 28)};
    s.kir_reported_at = Date{2024, static_cast<unsigned>(1 + i % 12), 2};
    students.push_back(s);
  }
  return students;
}

TEST(PeopleListRows, EveryCellAndOptionalTextIsItsValuesDisplayTextWhetherTheValueRepeatsOrWasShownBefore) {
  const std::vector<Student> students = varied_students(300);
  // Ids run from 100 to 399, so these keys hit the second row, the middle and, with 399, the last
  // row; the other rows must get an empty class and count cell.
  const std::map<std::int64_t, std::int64_t> issues = {{101, 2}, {250, 1}};
  const std::map<std::int64_t, std::string> classes = {{102, "5.a"}, {399, "8.b"}};
  ListDisplayTexts kept;
  const PeopleListRowsContext context{"/students", true, &issues, &classes, &kept};
  const std::string shell = std::string("<table><tbody>") + std::string(kRowsMarker) + "</tbody></table>" +
                            std::string(kLaterRowsMarker) + "<footer>";
  const std::string page = people_list_page<Student>(
      shell, students, std::span<const ListColumnChoice>(STUDENT_LIST_COLUMNS), context);

  // Written again, the texts kept from the first time give the same page; and so does a list that keeps
  // nothing between requests.
  ASSERT_GT(kept.size(), 0u);
  EXPECT_EQ(people_list_page<Student>(shell, students,
                                      std::span<const ListColumnChoice>(STUDENT_LIST_COLUMNS), context),
            page);
  const PeopleListRowsContext keeping_nothing{"/students", true, &issues, &classes, nullptr};
  EXPECT_EQ(people_list_page<Student>(
                shell, students, std::span<const ListColumnChoice>(STUDENT_LIST_COLUMNS), keeping_nothing),
            page);

  std::vector<std::vector<std::string>> rows = list_cells_of(page);
  ASSERT_EQ(rows.size(), students.size());
  for (std::size_t r = 0; r < students.size(); ++r) {
    const Student& student = students[r];
    std::vector<std::string> expected;
    for (const ListColumnChoice& column : STUDENT_LIST_COLUMNS) {
      if (!column.shown_by_default) continue;
      if (column.field == "full_name") {
        // A missing name, here on every ninth student, has its own replacement text, so this
        // column cannot go through _field_value like the others.
        expected.push_back(escaped_cell_text(
            _format_missing(student.full_name ? Value(*student.full_name) : Value(), "Névtelen")));
      } else {
        expected.push_back(
            escaped_cell_text(_field_value(student_value_of(student, column.field), column.field)));
      }
    }
    const auto class_name = classes.find(student.id);
    expected.push_back(class_name == classes.end() ? "" : class_name->second);
    const auto count = issues.find(student.id);
    expected.push_back(count == issues.end() ? ""
                                             : "<span class=\"badge badge-danger\">" +
                                                   std::to_string(count->second) + "</span>");
    expected.push_back("");  // the actions' cell holds its buttons
    ASSERT_EQ(rows[r].size(), expected.size()) << "row " << r;
    rows[r].back() = "";
    EXPECT_EQ(rows[r], expected) << "row " << r;
  }

  const std::string marker = "<script type=\"application/json\" data-people-optional>";
  const std::size_t block = page.find(marker);
  ASSERT_NE(block, std::string::npos);
  const json optional =
      json::parse(page.substr(block + marker.size(), page.find("</script>", block) - block - marker.size()));
  for (const ListColumnChoice& column : STUDENT_LIST_COLUMNS) {
    if (column.shown_by_default) continue;
    const json& texts = optional.at(std::string(column.field)).at("texts");
    // A column whose rows share one text carries no list of places, and then every row reads entry
    // 0. These texts are compared unescaped, because they come out of JSON and not out of HTML.
    const json* places = optional.at(std::string(column.field)).contains("rows")
                             ? &optional.at(std::string(column.field)).at("rows")
                             : nullptr;
    for (std::size_t r = 0; r < students.size(); ++r) {
      const std::size_t place = places ? places->at(r).get<std::size_t>() : 0;
      EXPECT_EQ(texts.at(place).get<std::string>(),
                _field_value(student_value_of(students[r], column.field), column.field))
          << column.field << " row " << r;
    }
  }
}

}  // namespace
}  // namespace dorvas
