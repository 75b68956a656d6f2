/*
 * Pins the navigation list and the names of its states.
 */
#include "app/app/navigation.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(Navigation, ListsNineModulesAndDefersKirStatAndReports) {
  // The vectors are compared whole, so order, labels, links and states all count. A deferred
  // module has no link (nullopt) and explains itself; an available one has a link and an empty
  // explanation.
  const std::vector<NavigationItem> expected = {
      {"dashboard", "Kezdőlap", "/dashboard", NavigationState::available, ""},
      {"imports", "Importközpont", "/imports", NavigationState::available, ""},
      {"students", "Tanulók", "/students", NavigationState::available, ""},
      {"employees", "Alkalmazottak", "/employees", NavigationState::available, ""},
      {"timetable", "Órarend", std::string("/timetable"), NavigationState::available, ""},
      {"checks", "Ellenőrzések", "/checks", NavigationState::available, ""},
      {"settings", "Beállítások", "/settings", NavigationState::available, ""},
      {"kirstat", "KIR-STAT", std::nullopt, NavigationState::deferred, "Később érkezik"},
      {"reports", "Riportok", std::nullopt, NavigationState::deferred, "Később érkezik"},
  };
  EXPECT_EQ(navigation_items(), expected);
  // These names appear as "state" in the page context's navigation items.
  EXPECT_EQ(navigation_state_name(NavigationState::deferred), "deferred");
  EXPECT_EQ(navigation_state_name(NavigationState::available), "available");
}

}  // namespace
}  // namespace dorvas
