#pragma once
// The navigation menu: every module of the program, in menu order; the deferred modules (the timetable,
// KIR-STAT and reports) are listed but cannot be opened and explain themselves with DEFERRED_MESSAGE.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

// The message of a deferred module: the menu's explanation and the request guard's notice.
inline constexpr std::string_view DEFERRED_MESSAGE = "Később érkezik";

enum class NavigationState { available, deferred };

// "available" or "deferred".
std::string_view navigation_state_name(NavigationState state);

struct NavigationItem {
  std::string key;
  std::string label;
  std::optional<std::string> href;  // none for a row that cannot be opened
  NavigationState state = NavigationState::available;
  std::string explanation;  // empty for an available row
  bool operator==(const NavigationItem&) const = default;
};

// The nine rows: dashboard, imports, students, employees, timetable (deferred), checks, settings, then
// kirstat and reports. The deferred rows have no address and the explanation DEFERRED_MESSAGE.
std::vector<NavigationItem> navigation_items();

}  // namespace dorvas
