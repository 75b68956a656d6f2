#include "app/app/timetable/project_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>

#include "app/db/settings.h"
#include "tests/app/timetable/timetable_pages_fixture.h"

namespace dorvas {
namespace {

using nlohmann::json;

class TargetsPageTest : public testing::TimetablePagesTest {};

TEST_F(TargetsPageTest, EveryTargetShowsTheLabelsOfItsTypeAndCategory) {
  {
    Session s = session();
    add_target(s, 1, "class", "9.A");
    add_target(s, 2, "split_group", "9.A angol");
    add_target(s, 3, "teacher", "Kiss Anna");  // a type of no list
    s.update_row(require_table("schedule_targets"), std::int64_t{2},
                 {{"target_category", std::string("idegen_nyelv_bontas")}});
    s.update_row(require_table("schedule_targets"), std::int64_t{3},
                 {{"target_category", std::string("saját")}});
    write_setting(s, active_key(), std::to_string(project_));
    s.commit();
  }
  Session s = session();
  const json context = timetable_targets_context(s);
  std::map<std::string, std::pair<std::string, std::string>> labels;
  for (const json& target : context["overview"]["all_targets"])
    labels[target["kreta_name"]] = {target["type_label"], target["category_label"]};
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"9.A", {"Osztály", "Nincs kategória"}},
      {"9.A angol", {"Bontott csoport", "Idegen nyelvi bontás"}},
      {"Kiss Anna", {"Órarendi cél", "saját"}},
  };
  EXPECT_EQ(labels, expected);
}

}  // namespace
}  // namespace dorvas
