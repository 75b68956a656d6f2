#pragma once
// TimetableError: a refusal of the timetable services (projects, sources, vocabulary). It carries only a
// Hungarian message, no code and no title; the timetable routes show the message as it is.
//
// Thrown before a refused operation has written anything it keeps: a service that refuses after some of its
// work leaves that work in its own savepoint, rolled back before the error leaves it. WorkspaceAccessError
// (app/db) is not one of these and passes through the timetable services unchanged.

//
// The one classifier of a timetable operation's failure is `unless_timetable_failure` below: a service
// that tells a failure in its outcome, and a route that answers one in words of its own, run the work
// through it instead of catching for themselves, so every such caller sorts failures the same way.

#include <exception>
#include <string>
#include <utility>

#include "app/core/errors.h"
#include "app/db/workspace_access_error.h"

namespace dorvas {

class TimetableError : public DorvasError {
 public:
  explicit TimetableError(std::string message) : DorvasError(std::move(message)) {}
};

// What went wrong, as unless_timetable_failure sorts it.
enum class TimetableFailureKind {
  refused,  // a TimetableError: the message is for the user, nothing it refused was kept
  fault,    // anything else: the message is the exception's text, for the log only
};

struct TimetableFailure {
  TimetableFailureKind kind = TimetableFailureKind::fault;
  std::string message;
};

// Runs `work` and gives its result. A TimetableError, and any other std::exception but a
// WorkspaceAccessError, gives `on_failure(TimetableFailure)` instead; the caller rolls back or closes its
// session there and words the outcome. A WorkspaceAccessError (and what is no std::exception) passes on
// to the web layer's error handler, which answers it alike for every page.
template <class Work, class OnFailure>
auto unless_timetable_failure(Work&& work, OnFailure&& on_failure) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (const TimetableError& refusal) {
    return std::forward<OnFailure>(on_failure)(
        TimetableFailure{TimetableFailureKind::refused, refusal.what()});
  } catch (const WorkspaceAccessError&) {
    throw;
  } catch (const std::exception& fault) {
    return std::forward<OnFailure>(on_failure)(TimetableFailure{TimetableFailureKind::fault, fault.what()});
  }
}

}  // namespace dorvas
