#pragma once
// The cleanup of a unit of work on a session, so that a service's catch blocks are only the ones that turn
// a failure into an outcome:
//
//   RollbackOnFailure undo(session);
//   ... reads and writes ...
//   session.commit();
//
// A scope left by an exception rolls the session back as Session::close() does: it never throws (a failed
// ROLLBACK is logged, and the pool rolls back or closes the connection), so the failure that ended the
// scope is the one that passes on. A scope left normally does nothing: a caller that was handed
// Commit::no keeps its open transaction, and after a commit there is nothing left to undo.
//
// Threads: like the session it guards, one thread.

#include <exception>

#include "app/db/session.h"

namespace dorvas {

class RollbackOnFailure {
 public:
  explicit RollbackOnFailure(Session& session) noexcept
      : session_(session), exceptions_(std::uncaught_exceptions()) {}
  ~RollbackOnFailure() {
    if (std::uncaught_exceptions() > exceptions_) session_.close();
  }
  RollbackOnFailure(const RollbackOnFailure&) = delete;
  RollbackOnFailure& operator=(const RollbackOnFailure&) = delete;

 private:
  Session& session_;
  int exceptions_;
};

}  // namespace dorvas
