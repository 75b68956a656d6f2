#pragma once
// Whether an operation that writes commits the session itself or leaves the commit to its caller (who
// chains several writers and commits once).

#include "app/db/session.h"

namespace dorvas {

enum class Commit { yes, no };

// The end of a writer's work: Commit::yes commits the session; Commit::no flushes, the writes staying
// pending in its transaction for the caller's commit.
inline void finish_writes(Session& session, Commit commit) {
  if (commit == Commit::yes) {
    session.commit();
  } else {
    session.flush();
  }
}

}  // namespace dorvas
