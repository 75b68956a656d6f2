/*
 * Writes security events to the authentication logger: security_event takes nothing but the event,
 * turns it into a fixed name through security_event_name, and swallows any exception raised on the
 * way.
 */
#include "app/services/authentication/security_event.h"

#include "app/core/logging.h"

namespace dorvas {

std::string_view security_event_name(SecurityEvent event) {
  switch (event) {
    case SecurityEvent::login_failed:
      return "login_failed";
    case SecurityEvent::login_succeeded:
      return "login_succeeded";
    case SecurityEvent::password_changed:
      return "password_changed";
    case SecurityEvent::reset_request_created:
      return "reset_request_created";
    case SecurityEvent::reset_response_rejected:
      return "reset_response_rejected";
    case SecurityEvent::reset_response_accepted:
      return "reset_response_accepted";
    case SecurityEvent::password_reset_completed:
      return "password_reset_completed";
  }
  // Reached only by a value that is none of the enumerators, since each of those returns above.
  return "unknown";
}

void security_event(SecurityEvent event) {
  try {
    module_logger(std::string(AUTHENTICATION_LOGGER))->info("security_event={}", security_event_name(event));
  } catch (...) {
    // A failing log sink must not turn a login or a password change into an error.
  }
}

}  // namespace dorvas
