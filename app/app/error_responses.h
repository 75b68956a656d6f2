#pragma once
// The HTTP layer's one error handler: what a request that failed is answered, by the kind of failure and
// the caller. The pipeline (request_pipeline.h) calls it for every failure that escapes a route, for an
// address that names no route and for a method the address does not take; routes call it only where a
// refusal of theirs is answered like any other.
//
//   failure                      JSON caller (`_wants_json`)              page caller
//   WorkspaceAccessError         409 {"error":{code,title,message}}       303 to the settings page with
//                                                                         workspace_error={code}
//   ParameterError               422 {"detail": message}                  the message page (422) with
//                                                                         REFUSAL_TITLE and the message
//   FindingStatusError           404 (finding or owner not found) or 400, 303 back with the message as a
//                                {"ok":false,"message","code"}            danger toast
//   a full disk: DiskFullError,  507 {"ok":false,"message","code"} with   the message page (507) with
//   a system error ENOSPC,       DISK_FULL_MESSAGE, code DISK_FULL        DISK_FULL_TITLE and the message,
//   EDQUOT or EFBIG (a file                                               for every method: the action did
//   system error too), a                                                  not happen, and the page says so
//   DatabaseError is_disk_full                                            where the user is; logged as a
//                                                                         warning with its detail
//   ImportValidationError, and   400 {"ok":false,"message","code"}        GET and HEAD: the message page
//   (400) any other DorvasError
//                                                                         with the error's title and message;
//                                                                         other methods: 303 back with the
//                                                                         message as a danger toast
//   anything else (a fault)      500 {"ok":false,"message","code"} with   the message page (500) with the
//                                the generic text, code SERVER_ERROR      generic text; the fault is logged
//   no route for the address     404, code NOT_FOUND                      the message page (404)
//   a method the path refuses    405, code METHOD_NOT_ALLOWED             the message page (405)
//
// "Back" is the form's or query's `return_to` when it is a local address, else the page the request came
// from (Referer on our own host), else the dashboard. A message page is a full page inside the layout
// (menu, school-year chooser) with a button to the dashboard; the request's uncommitted work is rolled
// back before it is read. When no page can be rendered (no request context, or the page itself fails)
// the answer is the message as plain text with the same status.

#include <exception>
#include <string>
#include <string_view>

#include "app/app/request.h"
#include "app/app/request_guards.h"
#include "app/app/response.h"
#include "app/core/errors.h"
#include "app/db/disk_full_failure.h"
#include "app/db/session.h"

namespace dorvas {

class RequestContext;

namespace error_texts {
inline constexpr std::string_view NOT_FOUND_CODE = "NOT_FOUND";
inline constexpr std::string_view NOT_FOUND_TITLE = "Az oldal nem található";
inline constexpr std::string_view NOT_FOUND_MESSAGE =
    "A megadott címen nincs oldal. A menüből vagy a Kezdőlapról folytathatja a munkát.";
inline constexpr std::string_view METHOD_NOT_ALLOWED_CODE = "METHOD_NOT_ALLOWED";
inline constexpr std::string_view METHOD_NOT_ALLOWED_TITLE = "A kérés nem teljesíthető";
inline constexpr std::string_view METHOD_NOT_ALLOWED_MESSAGE =
    "A kérés módja ezen a címen nem engedélyezett.";
inline constexpr std::string_view SERVER_ERROR_CODE = "SERVER_ERROR";
inline constexpr std::string_view SERVER_ERROR_TITLE = "Váratlan hiba";
inline constexpr std::string_view SERVER_ERROR_MESSAGE =
    "Váratlan hiba történt. A részletek a naplóban olvashatók.";
// The title of a refusal page whose error carries none.
inline constexpr std::string_view REFUSAL_TITLE = "A művelet nem hajtható végre";
}  // namespace error_texts

// The kinds of failure the handler tells apart, in the order it tests them. `refused_file` is an
// ImportValidationError, answered like any other refusal here but told apart by the import roads.
enum class FailureKind {
  workspace_access,
  parameter,
  finding_status,
  disk_full,
  refused_file,
  refusal,
  fault
};

// A failure taken out of its exception, so that it can be answered after the catch block ends.
struct Failure {
  FailureKind kind = FailureKind::fault;
  std::string code;
  std::string title;
  // Safe to show, except for a fault, whose text is for the log only. A refused file's message names
  // its missing columns (`_import_validation_message`).
  std::string message;
  int json_status = 500;
  // For the log: what could not be written when the disk is full.
  std::string detail;
};

// The failure of `error`, or of the exception in flight (call this one only inside a catch block).
Failure failure_of(const std::exception& error);
Failure current_failure();

// The one answer of `failure`, as in the table above. `context` is none where the request has no context
// yet (the guards' own reads); a page answer is then plain text. A fault is logged with the request's
// method and path. Never throws.
Response failure_response(const Request& request, RequestContext* context, const Failure& failure);

// The answers of an address without a route and of a method the address does not take. Never throw.
Response not_found_response(const Request& request, RequestContext* context);
Response method_not_allowed_response(const Request& request, RequestContext* context);

// Where a refused form returns: `return_to` of the form or query when it is a local address, else the
// local part of a Referer on the request's own Host, else "/dashboard".
std::string return_address_of(const Request& request);

// `workspace_access_error_handler`: the answer to a WorkspaceAccessError (or any error with its message,
// code and title), the first row of the table above.
Response workspace_access_error_handler(const Request& request, std::string_view code, std::string_view title,
                                        std::string_view message);

// A guard's answer as a response: the redirect, or the JSON {"error": {"code", ["title"], ["message"]}}
// with the answer's status.
Response guard_response(const GuardAnswer& answer);

// Logs a fault that a route answers itself, as "{what}: {the exception's text}" on the module's logger.
void log_fault(std::string_view module, std::string_view what, const std::exception& fault);

// Runs `work` and gives its result. A fault in it (an exception that is not a DorvasError) is logged
// through log_fault, `session` rolled back and `on_fault()` given instead; a DorvasError and a full disk
// pass on to the error handler. For routes whose own answer to a fault differs from the handler's (a page
// that shows a load error, a JSON answer with a text of the route's own).
template <class Work, class OnFault>
auto unless_fault(Session& session, std::string_view module, std::string_view what, Work&& work,
                  OnFault&& on_fault) -> decltype(work()) {
  try {
    return work();
  } catch (const DorvasError&) {
    throw;
  } catch (const std::exception& fault) {
    if (is_disk_full_failure(fault)) throw;
    log_fault(module, what, fault);
    session.rollback();
    return on_fault();
  }
}

}  // namespace dorvas
