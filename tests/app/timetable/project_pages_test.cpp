/*
 * Checks what timetable_targets_context returns for the targets page, calling it directly with a
 * session and the fixture's group keys. Each test writes its rows in one session, names the
 * fixture's project as the active one through a setting and commits; only then does a fresh
 * session read the context. The tests compare parts of the returned JSON: the label pairs by
 * target name, and how targets are split between the main list and the list of those deactivated
 * by hand.
 */
#include "app/app/timetable/project_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/db/settings.h"
#include "app/services/timetable/targets/target_actions.h"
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
    // Three kinds of category are covered: target 1 is given none here, target 2 gets a code that
    // has a label of its own, and target 3 gets free text, which has no label and must come out as
    // it was stored.
    s.update_row(require_table("schedule_targets"), std::int64_t{2},
                 {{"target_category", std::string("idegen_nyelv_bontas")}});
    s.update_row(require_table("schedule_targets"), std::int64_t{3},
                 {{"target_category", std::string("saját")}});
    write_setting(s, active_key(), std::to_string(project_));
    s.commit();
  }
  Session s = session();
  const json context = timetable_targets_context(s, group_keys_);
  std::map<std::string, std::pair<std::string, std::string>> labels;
  // Keyed by name, so the order of the targets does not matter, while comparing whole maps still
  // fails on a target too many or too few.
  for (const json& target : context["overview"]["all_targets"])
    labels[target["kreta_name"]] = {target["type_label"], target["category_label"]};
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"9.A", {"Osztály", "Nincs kategória"}},
      {"9.A angol", {"Bontott csoport", "Idegen nyelvi bontás"}},
      {"Kiss Anna", {"Órarendi cél", "saját"}},
  };
  EXPECT_EQ(labels, expected);
}

// A target made inactive by hand stays so on every later visit (the synchronisation would have made it
// active again), so the page lists it apart, where it can be made active again; targets made elsewhere
// carry no mark of origin.
TEST_F(TargetsPageTest, ATargetMadeInactiveByHandIsListedApartUntilMadeActiveAgain) {
  {
    Session s = session();
    for (const auto& [type, name] :
         std::vector<std::pair<std::string, std::string>>{{"class", "9.A"}, {"group", "Kórus"}})
      s.insert(require_table("kreta_master_data"), {{"workspace_id", project_},
                                                    {"item_type", type},
                                                    {"name", name},
                                                    {"raw_data_json", std::string("{}")}});
    add_target(s, 50, "group", "Kézi csoport");
    write_setting(s, active_key(), std::to_string(project_));
    s.commit();
  }
  const auto visit = [&] {
    Session s = session();
    return timetable_targets_context(s, group_keys_)["overview"];
  };
  const auto names = [](const json& targets) {
    std::vector<std::string> out;
    for (const json& target : targets) out.push_back(target["kreta_name"]);
    return out;
  };
  std::int64_t choir = 0;
  const json first = visit();
  for (const json& target : first["all_targets"]) {
    if (target["kreta_name"] == "Kórus") choir = target["id"];
    // A target without an origin must hold JSON null under each of the three keys, not an object
    // with an empty label.
    const json expected_origin = target["kreta_name"] == "Kézi csoport"
                                     ? json(nullptr)
                                     : json{{"hand", false}, {"label", "törzsadatból"}};
    for (const char* key : {"type_origin", "category_origin", "parent_origin"})
      EXPECT_EQ(target[key], expected_origin) << target["kreta_name"] << " " << key;
  }
  // Zero means the first visit did not list the choir; the edits below need its real id.
  ASSERT_NE(choir, 0);

  const auto edit = [&](bool active) {
    Session s = session();
    return edit_target(s, {.target_id = choir, .category = "egyeb", .active = active}).status;
  };
  ASSERT_EQ(edit(false), TargetActionStatus::target_updated);
  // The second visit shows that the first one, which synchronises too, did not bring the choir
  // back.
  for (int again = 0; again < 2; ++again) {
    const json overview = visit();
    EXPECT_EQ(names(overview["all_targets"]), (std::vector<std::string>{"9.A", "Kézi csoport"}));
    EXPECT_EQ(names(overview["deactivated_by_hand"]), std::vector<std::string>{"Kórus"});
    EXPECT_EQ(overview["has_deactivated_by_hand"], true);
  }
  ASSERT_EQ(edit(true), TargetActionStatus::target_updated);
  const json overview = visit();
  EXPECT_EQ(names(overview["all_targets"]), (std::vector<std::string>{"9.A", "Kézi csoport", "Kórus"}));
  EXPECT_EQ(overview["deactivated_by_hand"], json::array());
  EXPECT_EQ(overview["has_deactivated_by_hand"], false);
}

}  // namespace
}  // namespace dorvas
