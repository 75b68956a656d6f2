#pragma once
// Security-relevant events, each written as one information-level line "security_event=<name>" through
// the authentication unit's logger ("authentication"). A line never carries a password or a token.

#include <string_view>

namespace dorvas {

enum class SecurityEvent {
  login_failed,              // a login with a wrong password
  login_succeeded,           // a successful login
  password_changed,          // a password change on the settings page
  reset_request_created,     // a password-reset request was created
  reset_response_rejected,   // a password-reset response was refused
  reset_response_accepted,   // a password-reset response was accepted
  password_reset_completed,  // the new password of a reset was saved
};

// The event's name as logged, such as "login_failed".
std::string_view security_event_name(SecurityEvent event);

// Logs "security_event=<name>" at info level. Thread-safe; never throws.
void security_event(SecurityEvent event);

// Name of the authentication unit's logger.
inline constexpr std::string_view AUTHENTICATION_LOGGER = "authentication";

}  // namespace dorvas
