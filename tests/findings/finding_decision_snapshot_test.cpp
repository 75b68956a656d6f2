/*
 * Checks that a snapshot queues recorded decisions per fingerprint and hands each one out once, in
 * the order of recording, with "Hiba" as the answer when the queue is empty or the fingerprint
 * unknown.
 */
#include "app/findings/finding_decision_snapshot.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

TEST(FindingDecisionSnapshot, SharedFingerprintHandsOutDecisionsOldestFirstThenHiba) {
  FindingDecisionSnapshot snapshot;
  snapshot.record("fp", "Nem hiba");  // older finding
  snapshot.record("fp", "Hiba");      // newer finding
  EXPECT_EQ(snapshot.take("fp"), "Nem hiba");
  EXPECT_EQ(snapshot.take("fp"), "Hiba");
  // The queue held two entries, so this third take falls back to "Hiba".
  EXPECT_EQ(snapshot.take("fp"), "Hiba");
  EXPECT_EQ(snapshot.remaining(), 0u);
}

TEST(FindingDecisionSnapshot, StoredSpellingsAreCanonicalisedAndUnknownFingerprintsGiveHiba) {
  FindingDecisionSnapshot snapshot;
  snapshot.record("a", "ELFOGADVA");
  snapshot.record("b", "Új");
  snapshot.record("c", "");
  EXPECT_EQ(snapshot.take("a"), "Nem hiba");
  EXPECT_EQ(snapshot.take("b"), "Hiba");
  EXPECT_EQ(snapshot.take("c"), "Hiba");
  EXPECT_EQ(snapshot.take("unknown"), "Hiba");
  EXPECT_EQ(snapshot.depth, 1);
}

}  // namespace
}  // namespace dorvas
