#pragma once
// The rules a new application password must satisfy, and the error that reports a broken rule or a wrong
// current password. Callers catch PasswordValidationError and put its message into the address of the
// page they return to; it has no code.

#include <optional>
#include <string_view>

#include "app/core/errors.h"

namespace dorvas {

inline constexpr std::string_view PASSWORD_TOO_SHORT = "A jelszónak legalább 8 karakterből kell állnia.";
inline constexpr std::string_view PASSWORD_UPPERCASE_MISSING =
    "A jelszónak legalább egy nagybetűt kell tartalmaznia.";
inline constexpr std::string_view PASSWORD_CONFIRMATION_MISMATCH = "A két jelszó nem egyezik.";
inline constexpr std::string_view INCORRECT_CURRENT_PASSWORD = "A megadott jelenlegi jelszó nem megfelelő.";

inline constexpr std::size_t PASSWORD_MIN_LENGTH = 8;  // Unicode characters, not bytes

class PasswordValidationError : public DorvasError {
 public:
  explicit PasswordValidationError(std::string_view message) : DorvasError(std::string(message)) {}
};

// Throws PasswordValidationError with the first rule that fails, in this order:
//   1. empty, white space only, or fewer than 8 characters  -> PASSWORD_TOO_SHORT
//   2. no upper-case letter of any script                  -> PASSWORD_UPPERCASE_MISSING
//   3. a confirmation is given and differs byte for byte    -> PASSWORD_CONFIRMATION_MISMATCH
// `password` is UTF-8; an invalid byte counts as one character that is neither blank nor upper case.
void validate_password(std::string_view password,
                       std::optional<std::string_view> confirmation = std::nullopt);

}  // namespace dorvas
