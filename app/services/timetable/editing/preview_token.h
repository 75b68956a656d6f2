#pragma once
// The signed preview token of the edit engine: what a preview promised (command, state, outcome), handed
// to the page and checked again at commit.
//
//   token = b64url(canonical JSON of the payload) "." b64url(HMAC-SHA-256 of those bytes)
//
// The key is 32 secure random bytes drawn once per application and kept only in memory (never stored,
// logged or shown), so every token dies with the process. A token is not single-use: the commit's state
// checks, not the token, refuse a replay after the state changed.
//
// Time is Unix seconds from a clock the caller gives (tests move it to expire tokens). Threads: a signer
// is immutable after construction; any thread may issue and check.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvas {

inline constexpr std::int64_t PREVIEW_TOKEN_TTL_SECONDS = 300;

// The current Unix time in whole seconds.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();

// The members a token binds.
struct PreviewTokenPayload {
  std::int64_t version = 1;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;             // issued_at + PREVIEW_TOKEN_TTL_SECONDS
  std::optional<std::int64_t> project_id;  // signed as "workspace_id"
  std::string command_hash;
  std::string state_hash;
  std::string status;                      // "allowed" or "warning"
  std::vector<std::string> warning_codes;  // sorted, repeats kept

  bool operator==(const PreviewTokenPayload&) const = default;
};

class PreviewTokenSigner {
 public:
  // A signer with 32 fresh bytes from the secure random source; throws std::runtime_error when it fails.
  static PreviewTokenSigner with_random_key();
  // A signer with a key of the caller's (tests: the same key "survives", another key is a restart).
  explicit PreviewTokenSigner(std::string key) : key_(std::move(key)) {}

  // The token over `payload` (warning codes sorted here).
  std::string issue(PreviewTokenPayload payload) const;
  // The payload of a genuine token whose version is 1 and whose `expires_at` second (0 when missing) has
  // not passed at `now`; nullopt for any other text.
  std::optional<PreviewTokenPayload> check(std::string_view token, std::int64_t now) const;

 private:
  std::string key_;
};

}  // namespace dorvas
