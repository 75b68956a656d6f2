#pragma once
// Small Unicode text helpers the findings model needs for comparing texts the way users perceive them
// (status keys, field-conflict evidence). Stateless; any thread.

#include <string>
#include <string_view>

namespace dorvas::findings_text {

// White space as a Python-style strip/split sees it: categories Zs, Zl, Zp and the control characters
// U+0009..U+000D, U+001C..U+001F and U+0085.
bool is_unicode_space(char32_t cp);

// `text` without leading and trailing white space (as above). Invalid UTF-8 is kept as it is.
std::string_view trim_unicode_space(std::string_view text);

// Full Unicode case folding (ß → ss), no normalisation. Invalid UTF-8 comes back unchanged.
std::string case_fold(std::string_view text);

}  // namespace dorvas::findings_text
