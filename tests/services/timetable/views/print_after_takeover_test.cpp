// The print scopes of a timetable taken over from a KRÉTA workbook: the project has placed lessons but no
// subject distribution, and every scope, the teachers' included, must offer what was placed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/timetable/imports/existing_timetable_import.h"
#include "app/services/timetable/projects/projects.h"
#include "app/services/timetable/views/printable_timetable.h"
#include "app/services/timetable/vocabulary/kreta_workbook_layout.h"
#include "tests/services/timetable/timetable_project_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_fixture.h"

namespace dorvas {
namespace {

using ::testing::ElementsAre;

// Tests fill this by position, and five of the six fields are strings. Reordering them would still
// compile but would put values into the wrong workbook columns.
struct TakenLesson {
  std::string teacher;
  std::string subject;
  std::string class_name;
  std::string day;
  std::int64_t period;
  std::string room;
};

// take_over must run before bound: it stores the id of the project it creates, and bound activates
// that id. Until then project_ is 0.
class PrintAfterTakeoverTest : public testing::TimetableProjectTest {
 protected:
  // Writes the lessons to a real workbook and imports it, so the tests depend on what the import
  // stores and not on rows inserted by hand.
  void take_over(const std::vector<TakenLesson>& lessons) {
    std::vector<std::vector<Value>> rows;
    std::vector<Value> headers;
    for (const std::string_view header : TIMETABLE_EXPORT_HEADERS) headers.emplace_back(std::string(header));
    rows.push_back(std::move(headers));
    for (const TakenLesson& lesson : lessons) {
      // The cells must follow the order of TIMETABLE_EXPORT_HEADERS. The empty value after the
      // class name keeps the subject, teacher and room in their own columns.
      rows.push_back({Value(std::string("2026.09.01")), Value(std::string("2027.06.18")),
                      Value(std::string("Minden héten")), Value(lesson.day), Value(lesson.period),
                      Value(lesson.class_name), Value(), Value(lesson.subject), Value(lesson.teacher),
                      Value(lesson.room)});
    }
    const auto path = dir_.path() / "orarend.xlsx";
    testing::write_xlsx(path, {{std::string(TIMETABLE_EXPORT_SHEET), rows}});
    Session s = session();
    project_ = create_workspace(s, "Átvett órarend", "manual_empty").id;
    import_existing_timetable(s, path, project_);
  }

  Session bound() {
    Session s = session();
    // EXPECT is used because ASSERT returns without a value, which a function returning a Session
    // cannot do.
    EXPECT_TRUE(activate_workspace(s, project_));
    return s;
  }

  testing::TempDir dir_;
  std::int64_t project_ = 0;
};

TEST_F(PrintAfterTakeoverTest, EveryScopeOffersWhatWasPlaced) {
  take_over({{"Kiss Anna", "Matematika", "9.A", "Hétfő", 1, "101"},
             {"Kiss Anna", "Matematika", "9.B", "Kedd", 2, "102"},
             {"Tóth Béla", "Fizika", "9.A", "Szerda", 3, "Labor"}});
  Session s = bound();
  EXPECT_THAT(printable_timetable_names(s, "teacher"), ElementsAre("Kiss Anna", "Tóth Béla"));
  EXPECT_THAT(printable_timetable_names(s, "class"), ElementsAre("9.A", "9.B"));
  // Names starting with a letter come before numbered rooms, so "Labor" precedes "101". Plain
  // character order would put the digits first.
  EXPECT_THAT(printable_timetable_names(s, "room"), ElementsAre("Labor", "101", "102"));
  EXPECT_THAT(printable_timetable_names(s, "subject"), ElementsAre("Fizika", "Matematika"));

  const std::vector<PrintPage> teachers = printable_timetable_pages(s, "teacher", {"Kiss Anna", "Tóth Béla"});
  ASSERT_EQ(teachers.size(), 2u);
  // The label is text and counts the teacher's lessons over the whole week: one on Monday and one
  // on Tuesday give "2".
  EXPECT_EQ(teachers[0].lesson_count_label, "2");
  // Slots are looked up by day name and then by period. The size is asserted first because the
  // next line indexes the lesson.
  ASSERT_EQ(teachers[0].slots.at("Kedd").at(2).size(), 1u);
  EXPECT_EQ(teachers[0].slots.at("Kedd").at(2)[0].secondary_line, "9.B");
  EXPECT_EQ(teachers[1].lesson_count_label, "1");
  EXPECT_EQ(teachers[1].slots.at("Szerda").at(3)[0].main_line, "Fizika");
}

}  // namespace
}  // namespace dorvas
