/*
 * Keeps login sessions in memory as a map from random token to identity. A token from create is
 * the key for later lookups and for discard; the invalidate calls end sessions in bulk. Each
 * operation that touches the map locks the same mutex, so none sees another's half-done change.
 */
#include "app/services/authentication/session_store.h"

#include "app/core/crypto.h"

namespace dorvas {
namespace {

constexpr std::size_t kTokenBytes = 48;  // a multiple of 3: 64 characters without padding

std::string new_token() { return base64url_encode(random_bytes(kTokenBytes), Base64Padding::without); }

}  // namespace

std::string_view session_kind_name(SessionKind kind) {
  switch (kind) {
    case SessionKind::authenticated:
      return "authenticated";
    case SessionKind::onboarding:
      return "onboarding";
    case SessionKind::reset:
      return "reset";
  }
  return "authenticated";
}

std::string ProcessSessionStore::create(SessionKind kind, std::optional<std::string> request_id) {
  std::lock_guard lock(mutex_);
  // The token is drawn before anything is stored, so a failing random source leaves the map
  // unchanged.
  std::string token = new_token();
  while (sessions_.contains(token)) token = new_token();  // 2^-384 per draw; kept for the invariant
  sessions_.emplace(token, SessionIdentity{kind, std::move(request_id)});
  return token;
}

std::optional<SessionIdentity> ProcessSessionStore::identity(std::optional<std::string_view> token) const {
  if (!token || token->empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(std::string(*token));
  if (found == sessions_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released even if another thread discards
  // the session.
  return found->second;
}

void ProcessSessionStore::discard(std::optional<std::string_view> token) {
  if (!token || token->empty()) return;
  std::lock_guard lock(mutex_);
  sessions_.erase(std::string(*token));
}

void ProcessSessionStore::invalidate_all() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::vector<std::string> ProcessSessionStore::invalidate_all_except(std::optional<std::string_view> keep) {
  std::vector<std::string> ended;
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (keep && it->first == *keep) {
      ++it;
      continue;
    }
    // The token must be copied before erase destroys its key; erase then returns the next valid
    // iterator.
    ended.push_back(it->first);
    it = sessions_.erase(it);
  }
  return ended;
}

}  // namespace dorvas
