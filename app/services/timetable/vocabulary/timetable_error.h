#pragma once
// TimetableError: a refusal of the timetable services (projects, sources, vocabulary). It carries only a
// Hungarian message, no code and no title; the timetable routes show the message as it is.
//
// Thrown before a refused operation has written anything it keeps: a service that refuses after some of its
// work leaves that work in its own savepoint, rolled back before the error leaves it. WorkspaceAccessError
// (app/db) is not one of these and passes through the timetable services unchanged.

#include <string>

#include "app/core/errors.h"

namespace dorvas {

class TimetableError : public DorvasError {
 public:
  explicit TimetableError(std::string message) : DorvasError(std::move(message)) {}
};

}  // namespace dorvas
