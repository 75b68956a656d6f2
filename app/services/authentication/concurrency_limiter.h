#pragma once
// A counting semaphore that also remembers how many holders it had at once, so the bound it enforces
// can be observed (tests, diagnostics).

#include <atomic>
#include <semaphore>

namespace dorvas {

class ConcurrencyLimiter {
 public:
  // Upper bound on the limit any instance may use; `limit` is clamped to 1..kMaxLimit.
  static constexpr int kMaxLimit = 64;

  explicit ConcurrencyLimiter(int limit);
  ConcurrencyLimiter(const ConcurrencyLimiter&) = delete;
  ConcurrencyLimiter& operator=(const ConcurrencyLimiter&) = delete;

  // Holds one slot from construction to destruction.
  class Slot {
   public:
    explicit Slot(ConcurrencyLimiter& owner);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConcurrencyLimiter& owner_;
  };

  // Blocks until a slot is free. Thread-safe.
  Slot acquire() { return Slot(*this); }

  int limit() const { return limit_; }
  // The largest number of slots that were held at the same time since construction.
  int peak() const { return peak_.load(); }

 private:
  const int limit_;
  std::counting_semaphore<kMaxLimit> slots_;
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
};

}  // namespace dorvas
