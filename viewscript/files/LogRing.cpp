// viewscript: the ring between a log and its writer, and the writer's loop.
#include "viewscript/files/LogRing.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace KeloViewScript {
namespace {

// While records come, the writer looks for more every millisecond; after this many looks without
// any it sleeps until woken (or, to see the log's process end, a tenth of a second).
constexpr int kBusyLooks = 50;
constexpr int kIdleWaitMilliseconds = 100;

}  // namespace

// The ring is shared between processes: no FUTEX_PRIVATE_FLAG.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, int milliseconds) {
  timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &timeout,
          nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

void WakeWriter(LogRing& ring) {
  if (ring.sleeping.load() != 0 && ring.sleeping.exchange(0) != 0) FutexWake(ring.sleeping);
}

bool Ended(int pidfd, int milliseconds) {
  pollfd watch{pidfd, POLLIN, 0};
  return poll(&watch, 1, milliseconds) > 0;
}

int WriteRange(int file, LogRing* ring, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t span = ring->span.load(std::memory_order_relaxed);
  while (from < to) {
    const auto at = static_cast<std::size_t>(from & (span - 1));
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, span - at));
    const ssize_t written = pwrite(file, RingData(ring) + at, count, static_cast<off_t>(from));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    from += static_cast<std::uint64_t>(written);
  }
  return 0;
}

void CutTo(int file, std::uint64_t length) {
  if (ftruncate(file, static_cast<off_t>(length)) != 0) {
  }
}

void WriteLog(LogRing* ring, int file, int pidfd) {
  std::uint64_t tail = 0;
  std::uint64_t kept = 0;  // bytes in the file: whole records only
  bool ended = false;
  int looks = 0;
  for (;;) {
    const std::uint64_t head = ring->head.load(std::memory_order_acquire);
    if (head != tail) {
      if (ring->error.load(std::memory_order_relaxed) == 0) {
        if (const int failure = WriteRange(file, ring, tail, head)) {
          CutTo(file, kept);
          ring->error.store(failure);
        } else {
          kept = head;
        }
      }
      tail = head;
      ring->tail.store(tail, std::memory_order_release);
      looks = 0;
      continue;
    }
    if (ended || ring->closing.load() != 0) {
      // Nothing more is published once the log is closed or its process ended: release the
      // blocks reserved beyond the records, and go.
      if (ring->error.load() == 0) CutTo(file, kept);
      ring->done.store(1);
      FutexWake(ring->done);
      return;
    }
    if (looks < kBusyLooks) {
      // A millisecond, or until the log is closed (Close() waits for the rest to be written).
      ++looks;
      FutexWait(ring->closing, 0, 1);
      ended = Ended(pidfd, 0);
      continue;
    }
    ring->sleeping.store(1);
    if (ring->head.load() == tail && ring->closing.load() == 0)
      FutexWait(ring->sleeping, 1, kIdleWaitMilliseconds);
    ring->sleeping.store(0);
    ended = Ended(pidfd, 0);
  }
}

}  // namespace KeloViewScript
