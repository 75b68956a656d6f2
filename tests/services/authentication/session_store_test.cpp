/*
 * Covers the life of session tokens held in memory: issue, lookup, single discard and the two ways
 * of ending many at once. A token from create is the only key to its session, and identity gives
 * either the kind with its optional request or nothing. Ending a session is observed by looking
 * its token up again. The last test runs these calls from several threads on one store.
 */
#include "app/services/authentication/session_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dorvas {
namespace {

// Accepts exactly the 64 characters of URL-safe Base64 and no padding, so a token can stand in a
// cookie or an address without escaping.
bool is_url_safe_token(const std::string& token) {
  if (token.size() != SESSION_TOKEN_LENGTH) return false;
  for (const char c : token) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST(ProcessSessionStore, IssuesSixtyFourCharacterUrlSafeTokens) {
  ProcessSessionStore store;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = store.create(SessionKind::authenticated);
    EXPECT_TRUE(is_url_safe_token(token)) << token;
    seen.insert(token);
  }
  // A repeated token would be dropped by the set and leave fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ProcessSessionStore, RemembersTheKindAndRequestOfEachSession) {
  ProcessSessionStore store;
  const std::string authenticated = store.create(SessionKind::authenticated);
  const std::string onboarding = store.create(SessionKind::onboarding);
  // Of the three sessions only this one carries a request; the others must report none rather than
  // an empty string.
  const std::string reset = store.create(SessionKind::reset, "req-42");
  EXPECT_EQ(store.identity(authenticated), (SessionIdentity{SessionKind::authenticated, std::nullopt}));
  EXPECT_EQ(store.identity(onboarding), (SessionIdentity{SessionKind::onboarding, std::nullopt}));
  EXPECT_EQ(store.identity(reset), (SessionIdentity{SessionKind::reset, std::string("req-42")}));
  EXPECT_EQ(session_kind_name(SessionKind::authenticated), "authenticated");
  EXPECT_EQ(session_kind_name(SessionKind::onboarding), "onboarding");
  EXPECT_EQ(session_kind_name(SessionKind::reset), "reset");
}

TEST(ProcessSessionStore, AbsentEmptyAndUnknownTokensHaveNoIdentity) {
  ProcessSessionStore store;
  const std::string token = store.create(SessionKind::authenticated);
  EXPECT_EQ(store.identity(std::nullopt), std::nullopt);
  EXPECT_EQ(store.identity(""), std::nullopt);
  EXPECT_EQ(store.identity(std::string(64, 'A')), std::nullopt);
  // A prefix or a case variant of a real token is a different token.
  EXPECT_EQ(store.identity(token.substr(0, 63)), std::nullopt);
  EXPECT_NE(store.identity(token), std::nullopt);
}

TEST(ProcessSessionStore, TokenOfAnEarlierRunIsUnknown) {
  std::string earlier;
  {
    // The inner scope destroys the first store while the token text lives on, which stands for a
    // restart of the process.
    ProcessSessionStore before_restart;
    earlier = before_restart.create(SessionKind::authenticated);
  }
  ProcessSessionStore after_restart;
  EXPECT_EQ(after_restart.identity(earlier), std::nullopt);
}

TEST(ProcessSessionStore, DiscardEndsOnlyThatSessionAndIgnoresTheRest) {
  ProcessSessionStore store;
  const std::string mine = store.create(SessionKind::onboarding);
  const std::string other = store.create(SessionKind::authenticated);
  // None of these three names a live session, and the lookup that follows shows that they removed
  // nothing.
  store.discard(std::nullopt);
  store.discard("");
  store.discard("unknown");
  EXPECT_NE(store.identity(mine), std::nullopt);
  store.discard(mine);
  EXPECT_EQ(store.identity(mine), std::nullopt);
  EXPECT_NE(store.identity(other), std::nullopt);
  store.discard(mine);  // a second discard is harmless
}

TEST(ProcessSessionStore, InvalidateAllEndsEveryKindAtOnce) {
  ProcessSessionStore store;
  const std::vector<std::string> tokens = {store.create(SessionKind::authenticated),
                                           store.create(SessionKind::onboarding),
                                           store.create(SessionKind::reset, "r1")};
  store.invalidate_all();
  for (const auto& token : tokens) EXPECT_EQ(store.identity(token), std::nullopt);
  // The store goes on working afterwards.
  EXPECT_NE(store.identity(store.create(SessionKind::authenticated)), std::nullopt);
}

TEST(ProcessSessionStore, InvalidateAllExceptKeepsOnlyTheGivenSession) {
  ProcessSessionStore store;
  const std::string kept = store.create(SessionKind::authenticated);
  std::vector<std::string> others = {store.create(SessionKind::authenticated),
                                     store.create(SessionKind::onboarding),
                                     store.create(SessionKind::reset, "r1")};
  // The returned list has no promised order, so both sides are sorted before they are compared.
  std::vector<std::string> ended = store.invalidate_all_except(kept);
  std::sort(ended.begin(), ended.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(ended, others);
  EXPECT_NE(store.identity(kept), std::nullopt);
  for (const auto& token : others) EXPECT_EQ(store.identity(token), std::nullopt);

  // An unknown or absent token keeps nothing.
  EXPECT_EQ(store.invalidate_all_except("nincs-ilyen"), std::vector<std::string>{kept});
  // The store is empty at this point: the call above found no session to keep and ended the last
  // one.
  const std::string again = store.create(SessionKind::authenticated);
  EXPECT_EQ(store.invalidate_all_except(std::nullopt), std::vector<std::string>{again});
  // Only sessions ended by this very call are returned, so a repeat on an empty store gives an
  // empty list.
  EXPECT_TRUE(store.invalidate_all_except(std::nullopt).empty());
}

TEST(ProcessSessionStore, StaysConsistentUnderConcurrentUse) {
  ProcessSessionStore store;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  // One counter per thread, written only by its owner and read after the join, so the counting
  // needs no lock of its own.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Spreads the kinds over the threads: threads 0, 3 and 6 get value 0, threads 1, 4 and 7 get
      // value 1, threads 2 and 5 get value 2.
      const SessionKind kind = static_cast<SessionKind>(t % 3);
      for (int i = 0; i < kPerThread; ++i) {
        const std::string token =
            store.create(kind, kind == SessionKind::reset ? std::optional<std::string>("r") : std::nullopt);
        const auto found = store.identity(token);
        // No other thread knows this token, so a missing or different identity can only come from
        // interference inside the store.
        if (!found || found->kind != kind) ++failures[t];
        // Half of the sessions stay, so the store grows to 8 x 250 = 2000 entries while lookups
        // and removals go on.
        if (i % 2 == 0) {
          store.discard(token);
          if (store.identity(token)) ++failures[t];
        }
      }
    });
  }
  // A reader that runs beside the writers.
  threads.emplace_back([&] {
    // The result is of no interest; the lookups are there to overlap with changes to the store.
    for (int i = 0; i < kPerThread; ++i) (void)store.identity("not-a-token");
  });
  // Has to come before the counters are read and before the store, which the threads use by
  // reference, is destroyed.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace dorvas
