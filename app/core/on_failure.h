#pragma once
// The cleanup of work that leaves something behind until it is complete (a file written, a line logged): a
// scope left by an exception runs `undo`, a scope left normally keeps what was made.
//
//   OnFailure forget_file([&] { std::filesystem::remove(path, ignored); });
//
// What `undo` throws is dropped, so the failure that ended the scope is the one that passes on. Guards of
// one scope undo in the reverse order of their making, the last step first. A session's work has its own
// guard, RollbackOnFailure (app/db/rollback_on_failure.h).

#include <exception>
#include <utility>

namespace dorvas {

template <class Undo>
class OnFailure {
 public:
  explicit OnFailure(Undo undo) : undo_(std::move(undo)), exceptions_(std::uncaught_exceptions()) {}
  ~OnFailure() {
    if (std::uncaught_exceptions() <= exceptions_) return;
    try {
      undo_();
    } catch (...) {
      // Dropped: see above.
    }
  }
  OnFailure(const OnFailure&) = delete;
  OnFailure& operator=(const OnFailure&) = delete;

 private:
  Undo undo_;
  int exceptions_;
};

}  // namespace dorvas
