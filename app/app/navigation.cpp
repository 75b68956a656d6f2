/*
 * Builds the menu rows anew on each call, in menu order. Two local helpers keep the fields of a
 * row consistent: an available row has an address and an empty explanation, a deferred one has the
 * message and no address. To change a module's state, move its row to the other helper, so that
 * all three fields change together.
 */
#include "app/app/navigation.h"

namespace dorvas {

std::string_view navigation_state_name(NavigationState state) {
  return state == NavigationState::deferred ? "deferred" : "available";
}

std::vector<NavigationItem> navigation_items() {
  const auto available = [](const char* key, const char* label, const char* href) {
    return NavigationItem{key, label, std::string(href), NavigationState::available, ""};
  };
  const auto deferred = [](const char* key, const char* label) {
    return NavigationItem{key, label, std::nullopt, NavigationState::deferred, std::string(DEFERRED_MESSAGE)};
  };
  return {
      available("dashboard", "Kezdőlap", "/dashboard"),
      available("imports", "Importközpont", "/imports"),
      available("students", "Tanulók", "/students"),
      available("employees", "Alkalmazottak", "/employees"),
      available("timetable", "Órarend", "/timetable"),
      available("checks", "Ellenőrzések", "/checks"),
      available("settings", "Beállítások", "/settings"),
      deferred("kirstat", "KIR-STAT"),
      deferred("reports", "Riportok"),
  };
}

}  // namespace dorvas
