// viewscript: the ring of memory through which a log's records reach the process that writes
// them to the file (LogFile.h), and that process's loop. Shared by viewscript and viewscript-log,
// the small program that writes: its parts run between processes, so they are system calls and
// atomics only, nothing that allocates or throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KeloViewScript {

// What the two processes share, at the start of the ring's memory: where records are published
// (head, whole records only), how far the writer wrote them (tail), the part of the ring in use
// (span), and the handshakes between the two. The ring's bytes follow the header; a byte at
// offset N of the log is at N % span.
//
// The span starts small (kFirstRingSpan), so that a log of small records touches few of the
// ring's pages (each page's first touch costs some microseconds), and becomes the whole ring
// (kRingBytes) at the first record that does not fit, a large record or a writer that fell
// behind. It changes only while the ring is empty (tail == head), and before the head that
// publishes the next record: the writer reads it after that head, for bytes all laid out by it.
struct LogRing {
  alignas(64) std::atomic<std::uint64_t> head{0};
  std::atomic<std::uint64_t> span{0};
  alignas(64) std::atomic<std::uint64_t> tail{0};
  std::atomic<std::uint32_t> sleeping{0};  // a futex: the writer waits for records
  std::atomic<std::uint32_t> closing{0};   // a futex: no more records, write the rest and end
  std::atomic<std::uint32_t> done{0};      // a futex: the writer wrote all it will
  std::atomic<int> error{0};               // errno of a write the writer could not make
  std::atomic<int> writer{0};              // the writer's process id
};

inline constexpr std::size_t kRingHeader = 4096;
static_assert(sizeof(LogRing) <= kRingHeader);
inline constexpr std::size_t kRingBytes = std::size_t{8} << 20;
inline constexpr std::size_t kFirstRingSpan = std::size_t{1} << 20;
// Both powers of two: a byte's place is its offset's low bits.
static_assert((kRingBytes & (kRingBytes - 1)) == 0 && (kFirstRingSpan & (kFirstRingSpan - 1)) == 0);
inline constexpr std::size_t kRingMemory = kRingHeader + kRingBytes;

inline char* RingData(LogRing* ring) { return reinterpret_cast<char*>(ring) + kRingHeader; }

// Waits on a futex word shared between processes, `milliseconds` at most.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, int milliseconds);
void FutexWake(std::atomic<std::uint32_t>& word);
// Wakes the writer if it sleeps. Follows a sequentially consistent store of what it should see:
// it either sees that store or is woken here.
void WakeWriter(LogRing& ring);
// Whether the process behind `pidfd` ended, waiting up to `milliseconds` for it.
bool Ended(int pidfd, int milliseconds);
// Writes the ring's bytes [from, to) of the log to `file` at the same offsets. Returns 0 or the
// errno.
int WriteRange(int file, LogRing* ring, std::uint64_t from, std::uint64_t to);
// Cuts `file` to `length` bytes, as far as it can (on the way to an error nothing remains to do).
void CutTo(int file, std::uint64_t length);

// The writer: writes to `file` what is published, in batches, until the process behind `pidfd`
// closes the log or ends, then what remains, and returns. Looks for records every millisecond
// while they come (at once when the log is closed) and sleeps (until woken, or a tenth of a
// second to look at `pidfd`) when none came for a while. A write that fails is recorded in the
// ring, the file cut to its whole records and nothing more written.
void WriteLog(LogRing* ring, int file, int pidfd);

}  // namespace KeloViewScript
