#include "app/services/authentication/session_store.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace dorvas {
namespace {

constexpr std::size_t kTokenBytes = 48;

// 48 random bytes, URL-safe Base64 (RFC 4648 section 5); 48 is a multiple of 3, so there is no padding.
std::string new_token() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("random source failed while drawing a session token");
  }
  std::string token;
  token.reserve(SESSION_TOKEN_LENGTH);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned group = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    token.push_back(kAlphabet[(group >> 18) & 63]);
    token.push_back(kAlphabet[(group >> 12) & 63]);
    token.push_back(kAlphabet[(group >> 6) & 63]);
    token.push_back(kAlphabet[group & 63]);
  }
  return token;
}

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

}  // namespace dorvas
