#pragma once
// The login sessions of this process: random tokens (carried by the dorvas_session cookie) mapped to the
// kind of session. Nothing is stored on disk, so a restart logs everybody out. Sessions have no expiry
// and no count limit; they end only through discard, invalidate_all(_except) or the end of the process.
//
// One instance per application, shared by the request guards on the dispatching thread and by route
// handlers on worker threads: every operation holds the store's one mutex for its whole run.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorvas {

// What a session opens (the request guards decide): authenticated every page; onboarding the setup
// workflow only; reset only the page that sets the new password.
enum class SessionKind { authenticated, onboarding, reset };

// "authenticated", "onboarding" or "reset".
std::string_view session_kind_name(SessionKind kind);

struct SessionIdentity {
  SessionKind kind = SessionKind::authenticated;
  // For a reset session: the id of the authorised password-reset request; none otherwise.
  std::optional<std::string> request_id;

  bool operator==(const SessionIdentity&) const = default;
};

// Length of a session token: 48 random bytes in URL-safe Base64 without padding.
inline constexpr std::size_t SESSION_TOKEN_LENGTH = 64;

class ProcessSessionStore {
 public:
  ProcessSessionStore() = default;
  ProcessSessionStore(const ProcessSessionStore&) = delete;
  ProcessSessionStore& operator=(const ProcessSessionStore&) = delete;

  // Draws a new token (64 characters of A-Z a-z 0-9 - _ from a cryptographically secure source), stores
  // the identity under it and returns it. Throws std::runtime_error when the random source fails.
  std::string create(SessionKind kind, std::optional<std::string> request_id = std::nullopt);

  // The identity stored under `token`; none for an absent, empty or unknown token.
  std::optional<SessionIdentity> identity(std::optional<std::string_view> token) const;

  // Forgets `token`; an absent, empty or unknown token is ignored.
  void discard(std::optional<std::string_view> token);

  // Forgets every session, of every kind.
  void invalidate_all();

  // Forgets every session but the one under `keep` (every session when `keep` is absent or unknown):
  // what the acting user's own change of the password or of the whole database ends for everyone else.
  // Returns the tokens it forgot, for what other stores keep per session.
  std::vector<std::string> invalidate_all_except(std::optional<std::string_view> keep);

 private:
  mutable std::mutex mutex_;
  // token -> identity. Guarded by mutex_.
  std::unordered_map<std::string, SessionIdentity> sessions_;
};

}  // namespace dorvas
