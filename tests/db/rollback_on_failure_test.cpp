/*
 * Tests a scope guard that rolls a session back when an exception leaves its scope. Each test
 * inserts through a session, ends the scope in its own way and then compares committed rows with
 * the session's state. Leaving normally changes nothing, so committing stays with the caller.
 */
#include "app/db/rollback_on_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/db/db_fixture.h"

namespace dorvas {
namespace {

using testing::items_table;
using testing::TestDatabase;

// Inserts without committing, so the row's fate depends on what the guard or the test does next.
void insert_guarded_item(Session& session, const std::string& name) {
  session.insert(items_table(), {{"name", name}});
}

TEST(RollbackOnFailure, AnExceptionRollsBackAndPassesOnUnchanged) {
  TestDatabase db;
  Session session = db.session();
  try {
    // The guard lives inside the try block, so it is destroyed during unwinding and the rollback
    // is finished before the handler runs.
    RollbackOnFailure undo(session);
    insert_guarded_item(session, "Anna");
    throw std::runtime_error("a failure of the work");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "a failure of the work");
  }
  EXPECT_FALSE(session.in_transaction());
  EXPECT_EQ(db.committed_count("items"), 0);
  // After the rollback the connection is back in the engine's pool instead of being held by the
  // session.
  EXPECT_EQ(db.engine()->idle_connections(), 1u);
  // The session goes on: its next work commits as usual.
  insert_guarded_item(session, "Béla");
  session.commit();
  EXPECT_EQ(db.committed_count("items"), 1);
}

TEST(RollbackOnFailure, WhatWasCommittedStaysWhenAnExceptionFollows) {
  TestDatabase db;
  Session session = db.session();
  EXPECT_THROW(
      {
        RollbackOnFailure undo(session);
        insert_guarded_item(session, "Anna");
        session.commit();
        throw std::runtime_error("after the commit");
      },
      std::runtime_error);
  // The rollback that follows the commit has no open work left to undo.
  EXPECT_EQ(db.committed_count("items"), 1);
}

TEST(RollbackOnFailure, LeavingNormallyKeepsTheOpenTransactionForTheCaller) {
  TestDatabase db;
  Session session = db.session();
  {
    RollbackOnFailure undo(session);
    insert_guarded_item(session, "Anna");
  }
  EXPECT_TRUE(session.in_transaction());
  // The row is visible to the session that inserted it before it is committed.
  EXPECT_EQ(session.count(Query(items_table())), 1);
  session.commit();
  EXPECT_EQ(db.committed_count("items"), 1);
}

// A failure the scope itself catches and answers does not leave the scope by an exception.
TEST(RollbackOnFailure, AFailureCaughtInsideTheScopeRollsNothingBack) {
  TestDatabase db;
  Session session = db.session();
  {
    RollbackOnFailure undo(session);
    insert_guarded_item(session, "Anna");
    try {
      throw std::runtime_error("answered here");
    } catch (const std::runtime_error&) {
    }
  }
  session.commit();
  EXPECT_EQ(db.committed_count("items"), 1);
}

}  // namespace
}  // namespace dorvas
