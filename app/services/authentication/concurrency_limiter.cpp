/*
 * Bounds how many holders run at once: each Slot takes a semaphore permit, counts itself in,
 * updates the peak, and gives both back when destroyed.
 */
#include "app/services/authentication/concurrency_limiter.h"

#include <algorithm>

namespace dorvas {

ConcurrencyLimiter::ConcurrencyLimiter(int limit)
    : limit_(std::clamp(limit, 1, kMaxLimit)), slots_(std::clamp(limit, 1, kMaxLimit)) {}

ConcurrencyLimiter::Slot::Slot(ConcurrencyLimiter& owner) : owner_(owner) {
  owner_.slots_.acquire();
  const int now = owner_.active_.fetch_add(1) + 1;
  int seen = owner_.peak_.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > seen && !owner_.peak_.compare_exchange_weak(seen, now)) {
  }
}

ConcurrencyLimiter::Slot::~Slot() {
  owner_.active_.fetch_sub(1);
  owner_.slots_.release();
}

}  // namespace dorvas
