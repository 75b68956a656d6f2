/*
 * Checks a new password against the length, upper-case and confirmation rules by decoding it to
 * code points and throwing for the first rule it breaks.
 */
#include "app/services/authentication/password_rules.h"

#include <utf8proc.h>

#include <vector>

#include "app/core/unicode_text.h"

namespace dorvas {
namespace {

// Code points of `text`; an invalid byte becomes U+FFFD and decoding goes on after it.
std::vector<utf8proc_int32_t> code_points(std::string_view text) {
  std::vector<utf8proc_int32_t> result;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &cp);
    // utf8proc_iterate reports malformed input as a negative count; stepping over one byte
    // guarantees progress, so the loop ends.
    if (used <= 0) {
      result.push_back(0xFFFD);
      bytes += 1;
      remaining -= 1;
      continue;
    }
    result.push_back(cp);
    bytes += used;
    remaining -= used;
  }
  return result;
}

}  // namespace

void validate_password(std::string_view password, std::optional<std::string_view> confirmation) {
  const std::vector<utf8proc_int32_t> characters = code_points(password);
  bool all_blank = true;
  bool has_upper = false;
  for (const utf8proc_int32_t cp : characters) {
    all_blank = all_blank && is_space_or_separator(static_cast<char32_t>(cp));
    has_upper = has_upper || (cp != 0xFFFD && utf8proc_isupper(cp));
  }
  // Length is counted in code points: "Árvíztű" takes 10 bytes but has 7 characters, so it fails.
  // Eight spaces are long enough but fail through all_blank.
  if (characters.size() < PASSWORD_MIN_LENGTH || all_blank) throw PasswordValidationError(PASSWORD_TOO_SHORT);
  if (!has_upper) throw PasswordValidationError(PASSWORD_UPPERCASE_MISSING);
  if (confirmation && *confirmation != password)
    throw PasswordValidationError(PASSWORD_CONFIRMATION_MISMATCH);
}

}  // namespace dorvas
