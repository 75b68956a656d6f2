// A disk that is slow to make writes durable, for measuring what a commit waits for: loaded with
// LD_PRELOAD, every fsync and fdatasync of the program first sleeps DORVAS_SLOW_SYNC_MS milliseconds
// (default 0) and then does the real call. At exit it writes how many calls it saw to standard error, so
// the syncs of a run can be counted without a tracer:
//   LD_PRELOAD=build/bench/libdorvas_slow_sync.so DORVAS_SLOW_SYNC_MS=8 build/bench/<benchmark>
// The sleep stands for a busy disk's flush; the data still reaches the disk through the real call.

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> sync_calls{0};

long delay_ms() {
  static const long value = [] {
    const char* text = std::getenv("DORVAS_SLOW_SYNC_MS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
  }();
  return value;
}

void wait_for_disk() {
  sync_calls.fetch_add(1, std::memory_order_relaxed);
  const long ms = delay_ms();
  if (ms <= 0) return;
  timespec left{ms / 1000, (ms % 1000) * 1'000'000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

using SyncCall = int (*)(int);

SyncCall real(const char* name) { return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name)); }

struct Report {
  ~Report() { std::fprintf(stderr, "slow_sync: %ld fsync/fdatasync calls\n", sync_calls.load()); }
} report;

}  // namespace

extern "C" int fsync(int fd) {
  static const SyncCall call = real("fsync");
  wait_for_disk();
  return call(fd);
}

extern "C" int fdatasync(int fd) {
  static const SyncCall call = real("fdatasync");
  wait_for_disk();
  return call(fd);
}
