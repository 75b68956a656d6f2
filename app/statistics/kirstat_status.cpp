/*
 * Maps free-text calculation statuses to a small set of states and gives each state its name and
 * label. _status_state folds the text first, so its rules can be written without accents or
 * capitals, and then tries them in a fixed order.
 */
#include "app/statistics/kirstat_status.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "app/core/unicode_text.h"

namespace dorvas {

std::string_view kirstat_state_name(KirstatState state) {
  switch (state) {
    case KirstatState::ready:
      return "ready";
    case KirstatState::warning:
      return "warning";
    case KirstatState::missing:
      return "missing";
    case KirstatState::error:
      return "error";
    case KirstatState::manual:
      return "manual";
    case KirstatState::not_applicable:
      // Leaves the switch for the return below, which also gives a value outside the enum a
      // defined result.
      break;
  }
  return "not_applicable";
}

std::string_view kirstat_state_label(KirstatState state) {
  switch (state) {
    case KirstatState::ready:
      return "Kitöltve";
    case KirstatState::warning:
      return "Ellenőrizendő";
    case KirstatState::missing:
      return "Hiányzó adat";
    case KirstatState::error:
      return "Hibás";
    case KirstatState::manual:
      return "Kézi adat szükséges";
    case KirstatState::not_applicable:
      break;
  }
  return "Nem alkalmazható";
}

std::string kirstat_status_fold(std::string_view status) {
  if (status.empty()) return {};
  utf8proc_uint8_t* mapped = nullptr;
  // Decomposing splits "á" into "a" and a combining mark, which STRIPMARK then drops. Case is
  // untouched here, hence the lower_case afterwards.
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE |
                                                      UTF8PROC_STRIPMARK);
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(status.data()),
                   static_cast<utf8proc_ssize_t>(status.size()), &mapped, options);
  // A negative length is an error code; no buffer is handed over then, so there is nothing to
  // free.
  if (length < 0) return lower_case(status);
  // utf8proc_map allocates the result with malloc and leaves it to the caller; the owner frees it
  // even if lower_case throws.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  return lower_case(
      std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length)));
}

KirstatState _status_state(std::string_view status) {
  const std::string folded = kirstat_status_fold(status);
  const auto has = [&](std::string_view part) { return folded.find(part) != std::string::npos; };
  // The order matters because the texts overlap: "reszben szamolhato" also contains "szamolhat",
  // and "kezi kitoltes szukseges" also contains "kitolt", so both would become ready if that rule
  // came earlier. not_applicable is never returned.
  if (has("hiany") || has("forras")) return KirstatState::missing;
  if (has("hiba")) return KirstatState::error;
  if (has("ellen") || has("reszben")) return KirstatState::warning;
  if (folded == "kezi kitoltes szukseges") return KirstatState::manual;
  if (has("szamolhat") || has("kitolt")) return KirstatState::ready;
  return KirstatState::manual;
}

}  // namespace dorvas
