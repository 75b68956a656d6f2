/*
 * Checks which requests the local server accepts, by passing the method, Host, Origin and
 * fetch-site values and the port straight to check_loopback_request and comparing its verdict.
 * Host is judged first and for reads as well; the other two values matter only for methods that
 * change state. The tables vary one kind of value at a time and hold the others fixed, so a wrong
 * verdict points at one rule. An absent header is nullopt and is not the same as an empty one. No
 * server or shared state is involved, so the tests can run in any order.
 */
#include "app/app/loopback_policy.h"

#include <gtest/gtest.h>

namespace dorvas {
namespace {

// The header texts in the tables spell this port out, so they have to change together with it.
constexpr int kPort = 51234;
constexpr auto kAllowed = LoopbackVerdict::allowed;
constexpr auto kForeignHost = LoopbackVerdict::foreign_host;
constexpr auto kForeignOrigin = LoopbackVerdict::foreign_origin;
constexpr auto kForeignFetchSite = LoopbackVerdict::foreign_fetch_site;

// Host has to be one of two names, in any letter case, followed by exactly the served port. A
// trailing dot, a sign before the digits, an empty port and the IPv6 form are all refused, as are
// an empty and an absent header.
TEST(LoopbackPolicy, RefusesRequestsForAnotherHost) {
  struct Case {
    std::optional<std::string_view> host;
    LoopbackVerdict verdict;
  };
  const Case cases[] = {
      {"127.0.0.1:51234", kAllowed},
      {"localhost:51234", kAllowed},
      {"LocalHost:51234", kAllowed},
      {"127.0.0.1:51235", kForeignHost},     // another local program's port
      {"127.0.0.1", kForeignHost},           // port 80
      {"evil.example:51234", kForeignHost},  // DNS rebinding keeps the attacker's host name
      {"127.0.0.1.evil.example:51234", kForeignHost},
      {"localhost.:51234", kForeignHost},
      {"[::1]:51234", kForeignHost},
      {"127.0.0.1:+51234", kForeignHost},
      {"127.0.0.1:", kForeignHost},
      {"", kForeignHost},
      {std::nullopt, kForeignHost},
  };
  // GET shows that the Host rule covers reads too; Origin and fetch site are left absent so that
  // Host alone decides.
  for (const Case& c : cases) {
    EXPECT_EQ(check_loopback_request("GET", c.host, std::nullopt, std::nullopt, kPort), c.verdict)
        << c.host.value_or("(none)");
  }
  // A Host without a port means port 80 in HTTP, so the value refused above is accepted when the
  // server itself runs on 80.
  EXPECT_EQ(check_loopback_request("GET", "127.0.0.1", std::nullopt, std::nullopt, 80), kAllowed);
}

TEST(LoopbackPolicy, RefusesStateChangingRequestsFromAnotherSite) {
  struct Case {
    const char* method;
    std::optional<std::string_view> origin;
    LoopbackVerdict verdict;
  };
  // Scheme, name and port must all agree, with letter case ignored. An absent Origin passes, but
  // an empty one is refused for a state-changing method.
  const Case cases[] = {
      {"POST", std::nullopt, kAllowed},
      {"POST", "http://127.0.0.1:51234", kAllowed},
      {"POST", "http://localhost:51234", kAllowed},
      {"DELETE", "HTTP://LOCALHOST:51234", kAllowed},
      {"POST", "https://evil.example", kForeignOrigin},
      {"POST", "http://127.0.0.1:51235", kForeignOrigin},
      {"POST", "https://127.0.0.1:51234", kForeignOrigin},
      {"PUT", "null", kForeignOrigin},  // sandboxed frames and file pages
      {"DELETE", "http://evil.example:51234", kForeignOrigin},
      {"PATCH", "", kForeignOrigin},
      {"GET", "https://evil.example", kAllowed},  // reads change nothing; the Host check covers them
      {"HEAD", "https://evil.example", kAllowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_loopback_request(c.method, "127.0.0.1:51234", c.origin, std::nullopt, kPort), c.verdict)
        << c.method << " " << c.origin.value_or("(none)");
  }
}

// All three values are foreign here, and the verdict names the host. The refusal texts tell a host
// problem from the rest, while origin and fetch site share one text.
TEST(LoopbackPolicy, ForeignHostIsReportedBeforeOrigin) {
  EXPECT_EQ(check_loopback_request("POST", "evil.example", "https://evil.example", "cross-site", kPort),
            kForeignHost);
  EXPECT_FALSE(loopback_refusal_text(kForeignHost).empty());
  EXPECT_NE(loopback_refusal_text(kForeignHost), loopback_refusal_text(kForeignOrigin));
  EXPECT_EQ(loopback_refusal_text(kForeignFetchSite), loopback_refusal_text(kForeignOrigin));
}

// What the browser says of a request's source counts whatever Origin says: a forged or missing Origin
// cannot cover a request the browser marks as another site's.
TEST(LoopbackPolicy, RefusesStateChangingRequestsTheBrowserMarksAsAnotherSites) {
  constexpr std::string_view kOwn = "http://127.0.0.1:51234";
  struct Case {
    const char* method;
    std::optional<std::string_view> fetch_site;
    std::optional<std::string_view> origin;
    LoopbackVerdict verdict;
  };
  // The fetch site is trimmed and compared without regard to case, and only "same-origin", "none"
  // or an absent value passes. It is compared as a whole, so a list that merely begins with
  // "same-origin" is refused. A passing value does not excuse a foreign Origin.
  const Case cases[] = {
      {"POST", std::nullopt, std::nullopt, kAllowed},  // tools and older clients, as before
      {"POST", std::nullopt, kOwn, kAllowed},
      {"POST", "same-origin", kOwn, kAllowed},
      {"POST", "same-origin", std::nullopt, kAllowed},
      {"POST", "none", std::nullopt, kAllowed},  // the user's own navigation
      {"POST", " Same-Origin ", kOwn, kAllowed},
      {"POST", "cross-site", std::nullopt, kForeignFetchSite},
      {"POST", "cross-site", kOwn, kForeignFetchSite},
      {"DELETE", "cross-site", kOwn, kForeignFetchSite},
      {"PUT", "same-site", kOwn, kForeignFetchSite},  // a page on another port of this computer
      {"PATCH", "same-site", std::nullopt, kForeignFetchSite},
      {"POST", "", kOwn, kForeignFetchSite},
      {"POST", "same-origin, cross-site", kOwn, kForeignFetchSite},
      {"POST", "same-origin", "https://evil.example", kForeignOrigin},
      {"GET", "cross-site", std::nullopt, kAllowed},  // a link from another site still opens a page
      {"HEAD", "same-site", std::nullopt, kAllowed},
  };
  // The function takes origin before fetch_site, the reverse of the order in Case. Both have the
  // same type, so swapping them would still compile.
  for (const Case& c : cases) {
    EXPECT_EQ(check_loopback_request(c.method, "127.0.0.1:51234", c.origin, c.fetch_site, kPort), c.verdict)
        << c.method << " " << c.fetch_site.value_or("(none)") << " " << c.origin.value_or("(none)");
  }
}

}  // namespace
}  // namespace dorvas
