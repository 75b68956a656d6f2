/*
 * Checks a scope guard that runs its callable only when an exception leaves its scope. The record
 * of what ran is declared outside the guarded scope, so it can be read after the guard is gone.
 */
#include "app/core/on_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace dorvas {
namespace {

TEST(OnFailure, UndoesOnlyWhenTheScopeIsLeftByAnException) {
  std::string undone;
  {
    OnFailure undo([&] { undone += "kept"; });
  }
  EXPECT_EQ(undone, "");
  try {
    OnFailure undo([&] { undone += "undone"; });
    throw std::runtime_error("the work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(undone, "undone");
}

TEST(OnFailure, GuardsUndoLastStepFirstAndTheFirstFailurePassesOn) {
  std::string order;
  try {
    OnFailure first([&] { order += "first;"; });
    OnFailure second([&] {
      order += "second;";
      // Thrown while the first exception is still unwinding the stack, so it must not leave the
      // guard's destructor: that would end the program through std::terminate.
      throw std::logic_error("the undo failed too");
    });
    throw std::runtime_error("the work failed");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the work failed");
  }
  EXPECT_EQ(order, "second;first;");
}

// A failure answered inside the scope leaves it normally: nothing is undone.
TEST(OnFailure, AFailureCaughtInsideTheScopeUndoesNothing) {
  bool undone = false;
  {
    OnFailure undo([&] { undone = true; });
    try {
      throw std::runtime_error("answered here");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(undone);
}

}  // namespace
}  // namespace dorvas
