/*
 * Checks how the undo history is kept apart by session and scope, bounded, forgotten and used by
 * several threads at once. Each test builds its own store, fills it through record_committed and
 * reads it back through sizes and newest_undo, so no state passes between tests. Nothing is undone
 * or redone here.
 */
#include "app/services/timetable/editing/history_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dorvas {
namespace {

// Takes a fresh id on each call, so entries with equal descriptions are still distinct; tests that
// check which entry survived give each its own description.
TimetableHistoryEntry entry(const HistoryScope& scope, std::string description) {
  return TimetableHistoryEntry{new_history_id(), scope, EditIntent::move, std::move(description), "fp", ""};
}

// The scopes differ only in their second number, so a store that told them apart by the first
// alone would mix their stacks.
const HistoryScope kProjectA{1, 10};
const HistoryScope kProjectB{1, 11};

TEST(TimetableHistoryStore, KeepsSeparateStacksPerSessionAndProject) {
  TimetableHistoryStore store;
  store.record_committed("session-1", kProjectA, entry(kProjectA, "a1"));
  store.record_committed("session-1", kProjectA, entry(kProjectA, "a2"));
  store.record_committed("session-1", kProjectB, entry(kProjectB, "b1"));
  store.record_committed("session-2", kProjectA, entry(kProjectA, "other"));
  EXPECT_EQ(store.sizes("session-1", kProjectA), (HistoryStackSizes{2, 0}));
  EXPECT_EQ(store.sizes("session-1", kProjectB), (HistoryStackSizes{1, 0}));
  EXPECT_EQ(store.sizes("session-2", kProjectA), (HistoryStackSizes{1, 0}));
  EXPECT_EQ(store.sizes("session-3", kProjectA), (HistoryStackSizes{0, 0}));
  EXPECT_EQ(store.newest_undo("session-1", kProjectA)->description, "a2");
  // Session-2 has history for the other project and session-1 has some for this one; neither may
  // show through.
  EXPECT_EQ(store.newest_undo("session-2", kProjectB), std::nullopt);
}

TEST(TimetableHistoryStore, DropsTheOldestEntryBeyondTheDefaultLimitOfFifty) {
  TimetableHistoryStore store;
  EXPECT_EQ(store.limit(), 50);
  // One recording more than the limit: a count of 50 with "51" on top shows that an older entry
  // made room and the new one was not refused.
  for (int i = 1; i <= 51; ++i) store.record_committed("s", kProjectA, entry(kProjectA, std::to_string(i)));
  EXPECT_EQ(store.sizes("s", kProjectA).undo_count, 50u);
  EXPECT_EQ(store.newest_undo("s", kProjectA)->description, "51");
}

TEST(TimetableHistoryStore, LimitBelowOneKeepsOneEntry) {
  for (const int limit : {0, -5}) {
    TimetableHistoryStore store(limit);
    EXPECT_EQ(store.limit(), 1);
    store.record_committed("s", kProjectA, entry(kProjectA, "first"));
    store.record_committed("s", kProjectA, entry(kProjectA, "second"));
    EXPECT_EQ(store.sizes("s", kProjectA).undo_count, 1u);
    EXPECT_EQ(store.newest_undo("s", kProjectA)->description, "second");
  }
}

TEST(TimetableHistoryStore, DiscardSessionForgetsEveryProjectOfThatSessionOnly) {
  TimetableHistoryStore store;
  // The ids "ab", "abc" and "abcd" are prefixes of one another, so matching by prefix instead of
  // the whole id would discard too much.
  store.record_committed("abc", kProjectA, entry(kProjectA, "x"));
  store.record_committed("abc", kProjectB, entry(kProjectB, "x"));
  store.record_committed("abcd", kProjectA, entry(kProjectA, "x"));  // an id that extends the other
  store.record_committed("ab", kProjectA, entry(kProjectA, "x"));    // an id that the other extends
  store.record_committed("abc", HistoryScope{0, 0}, entry({}, "x"));
  store.discard_session("abc");
  EXPECT_EQ(store.sizes("abc", kProjectA).undo_count, 0u);
  EXPECT_EQ(store.sizes("abc", kProjectB).undo_count, 0u);
  EXPECT_EQ(store.sizes("abc", HistoryScope{0, 0}).undo_count, 0u);
  EXPECT_EQ(store.sizes("abcd", kProjectA).undo_count, 1u);
  EXPECT_EQ(store.sizes("ab", kProjectA).undo_count, 1u);
}

TEST(TimetableHistoryStore, DiscardSessionWithoutAnIdDoesNothing) {
  TimetableHistoryStore store;
  store.record_committed("", kProjectA, entry(kProjectA, "x"));
  store.record_committed("s", kProjectA, entry(kProjectA, "x"));
  store.discard_session(std::nullopt);
  store.discard_session("");
  store.discard_session("unknown");
  EXPECT_EQ(store.sizes("", kProjectA).undo_count, 1u);
  EXPECT_EQ(store.sizes("s", kProjectA).undo_count, 1u);
}

TEST(TimetableHistoryStore, ClearForgetsEveryStackOfEverySession) {
  TimetableHistoryStore store;
  store.record_committed("s1", kProjectA, entry(kProjectA, "x"));
  store.record_committed("s2", kProjectB, entry(kProjectB, "x"));
  store.clear();
  EXPECT_EQ(store.sizes("s1", kProjectA).undo_count, 0u);
  EXPECT_EQ(store.sizes("s2", kProjectB).undo_count, 0u);
  store.record_committed("s1", kProjectA, entry(kProjectA, "after"));
  EXPECT_EQ(store.sizes("s1", kProjectA).undo_count, 1u);
}

TEST(TimetableHistoryStore, HistoryIdsAreTwentyFourUrlSafeCharacters) {
  const std::string id = new_history_id();
  // An assertion, so a wrong length ends the test before the characters are looked at. The set
  // accepted below has 26 + 26 + 10 + 2 = 64 characters.
  ASSERT_EQ(id.size(), 24u);
  for (const char c : id) {
    EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_');
  }
  EXPECT_NE(id, new_history_id());
}

TEST(TimetableHistoryStore, SurvivesConcurrentRecordingDiscardingAndClearing) {
  TimetableHistoryStore store(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The number is copied because the loop goes on changing it; the store can be shared by
    // reference because the threads are joined before it is destroyed.
    threads.emplace_back([&store, t] {
      const std::string session = "s" + std::to_string(t);
      for (int i = 0; i < 300; ++i) {
        store.record_committed(session, kProjectA, entry(kProjectA, "x"));
        // Only the upper bound can be checked: the clearing thread may empty the stack between the
        // recording and this read.
        if (store.sizes(session, kProjectA).undo_count > 5) ADD_FAILURE() << "limit exceeded";
        if (i % 50 == 0) store.discard_session(session);
      }
    });
  }
  threads.emplace_back([&store] {
    for (int i = 0; i < 20; ++i) store.clear();
  });
  for (auto& thread : threads) thread.join();
  // Needed for the zeros below: each recorder last discards at 250 and then records 49 more, which
  // can leave 5 entries if the clearing thread has already finished.
  store.clear();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(store.sizes("s" + std::to_string(t), kProjectA).undo_count, 0u);
}

}  // namespace
}  // namespace dorvas
