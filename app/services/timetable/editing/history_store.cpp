#include "app/services/timetable/editing/history_store.h"

#include <algorithm>

#include "app/core/crypto.h"

namespace dorvas {

std::string new_history_id() {
  return base64url_encode(random_bytes(18), Base64Padding::without);  // 18 bytes: 24 characters
}

TimetableHistoryStore::TimetableHistoryStore(int limit) : limit_(std::max(limit, 1)) {}

void TimetableHistoryStore::record_committed(std::string_view session_id, const HistoryScope& scope,
                                             TimetableHistoryEntry entry) {
  std::lock_guard lock(mutex_);
  HistoryStack& stack = stacks_[Key(std::string(session_id), scope)];
  stack.undo.push_back(std::move(entry));
  const auto excess = static_cast<std::ptrdiff_t>(stack.undo.size()) - limit_;
  if (excess > 0) stack.undo.erase(stack.undo.begin(), stack.undo.begin() + excess);
  stack.redo.clear();
}

HistoryStackSizes TimetableHistoryStore::sizes(std::string_view session_id, const HistoryScope& scope) const {
  std::lock_guard lock(mutex_);
  const auto found = stacks_.find(Key(std::string(session_id), scope));
  if (found == stacks_.end()) return {};
  return {found->second.undo.size(), found->second.redo.size()};
}

std::optional<TimetableHistoryEntry> TimetableHistoryStore::newest_undo(std::string_view session_id,
                                                                        const HistoryScope& scope) const {
  std::lock_guard lock(mutex_);
  const auto found = stacks_.find(Key(std::string(session_id), scope));
  if (found == stacks_.end() || found->second.undo.empty()) return std::nullopt;
  return found->second.undo.back();
}

void TimetableHistoryStore::discard_session(std::optional<std::string_view> session_id) {
  if (!session_id || session_id->empty()) return;
  std::lock_guard lock(mutex_);
  // Keys sort by session id first, so the session's keys form one run starting at (id, smallest scope).
  const std::string id(*session_id);
  auto first = stacks_.lower_bound(Key(id, HistoryScope{INT64_MIN, INT64_MIN}));
  auto last = first;
  while (last != stacks_.end() && last->first.first == id) ++last;
  stacks_.erase(first, last);
}

void TimetableHistoryStore::clear() noexcept {
  std::lock_guard lock(mutex_);
  stacks_.clear();
}

}  // namespace dorvas
