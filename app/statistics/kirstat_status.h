#pragma once
// The five states the calculation statuses of prepared items and form fields fold into, with their
// Hungarian labels, and the state of a form-table cell that has no field.
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace dorvas {

enum class KirstatState { ready, warning, missing, error, manual, not_applicable };

// The state's name as the page script and the styles know it: "ready", "warning", "missing", "error",
// "manual", "not_applicable".
std::string_view kirstat_state_name(KirstatState state);

// "Kitöltve", "Ellenőrizendő", "Hiányzó adat", "Hibás", "Kézi adat szükséges", "Nem alkalmazható".
std::string_view kirstat_state_label(KirstatState state);

// The status text lower-cased, decomposed (NFKD) and stripped of its accents; blanks and punctuation
// stay as they are (unlike `canonical`, which would turn them into blanks). A text that is not UTF-8 is
// only lower-cased.
std::string kirstat_status_fold(std::string_view status);

// `_status_state`: the first rule that matches the folded status:
//   1. contains "hiany" or "forras": missing;   2. contains "hiba": error;
//   3. contains "ellen" or "reszben": warning;  4. is "kezi kitoltes szukseges": manual;
//   5. contains "szamolhat" or "kitolt": ready; 6. anything else, the empty status too: manual.
KirstatState _status_state(std::string_view status);

}  // namespace dorvas
