// viewscript: a log written to its file by a companion process, through a ring both share.
#include "viewscript/files/LogFile.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace KeloViewScript {

// The memory this process and the companion share: where records are published (head), how far
// the companion wrote them (tail), and the handshakes between the two. The ring's bytes follow.
struct LogRing {
  alignas(64) std::atomic<std::uint64_t> head{0};
  alignas(64) std::atomic<std::uint64_t> tail{0};
  std::atomic<std::uint32_t> sleeping{0};  // a futex: the companion waits for records
  std::atomic<std::uint32_t> closing{0};
  std::atomic<int> error{0};      // errno of a write the companion could not make
  std::atomic<int> companion{0};  // its process id, told by the process that forked it
};

namespace {

constexpr std::size_t kRingHeader = 4096;
static_assert(sizeof(LogRing) <= kRingHeader);
constexpr std::size_t kRingBytes = std::size_t{8} << 20;
// Blocks are reserved in chunks: the first, and the largest step.
constexpr std::uint64_t kFirstChunk = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargestStep = std::uint64_t{8} << 20;
// While records come, the companion looks for more every millisecond; this many looks without
// any, and it sleeps until woken (or, to see this process end, a tenth of a second).
constexpr int kBusyLooks = 50;
constexpr int kIdleWaitMilliseconds = 100;
// What Close() waits for the companion's last writes, at most.
constexpr int kCloseWaitMilliseconds = 5000;

char* RingData(LogRing* ring) { return reinterpret_cast<char*>(ring) + kRingHeader; }

// The ring is shared between processes: no FUTEX_PRIVATE_FLAG.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, int milliseconds) {
  timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &timeout,
          nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Wakes the companion if it sleeps. Follows a sequentially consistent store of what it should
// see: it either sees that store or is woken here.
void WakeCompanion(LogRing& ring) {
  if (ring.sleeping.load() != 0 && ring.sleeping.exchange(0) != 0) FutexWake(ring.sleeping);
}

// Whether the process behind `pidfd` ended, waiting up to `milliseconds` for it.
bool Ended(int pidfd, int milliseconds) {
  pollfd watch{pidfd, POLLIN, 0};
  return poll(&watch, 1, milliseconds) > 0;
}

// Writes the ring's bytes [from, to) to the file at the same offsets. Returns 0 or the errno.
// Async-signal-safe.
int WriteRange(int file, LogRing* ring, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    const std::size_t at = static_cast<std::size_t>(from % kRingBytes);
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kRingBytes - at));
    const ssize_t written = pwrite(file, RingData(ring) + at, count, static_cast<off_t>(from));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    from += static_cast<std::uint64_t>(written);
  }
  return 0;
}

// Cuts the file at `descriptor` to `length` bytes, as far as it can: what remains to do when this
// fails (on the way to an error) is nothing.
void CutTo(int descriptor, std::uint64_t length) noexcept {
  if (ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
  }
}

// The companion: writes what is published until this process closes the log or ends, then what
// remains, and exits. Runs in a child forked from a process that may have threads: system calls
// only.
[[noreturn]] void RunCompanion(LogRing* ring, int file, int watched) {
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
      // Nothing more is published once this process closed the log or ended: release the
      // blocks reserved beyond the records, and go.
      if (ring->error.load() == 0) CutTo(file, kept);
      _exit(0);
    }
    if (looks < kBusyLooks) {
      ++looks;
      ended = Ended(watched, 1);
      continue;
    }
    ring->sleeping.store(1);
    if (ring->head.load() == tail && ring->closing.load() == 0)
      FutexWait(ring->sleeping, 1, kIdleWaitMilliseconds);
    ring->sleeping.store(0);
    ended = Ended(watched, 0);
  }
}

// In the forked child: leaves nothing open but `keep` (two descriptors), takes no signal meant
// for the program (a terminal's, a kill of its name or group) and runs the companion.
[[noreturn]] void BecomeCompanion(LogRing* ring, int file, int watched) {
  const int low = std::min(file, watched);
  const int high = std::max(file, watched);
  if (low > 0) syscall(SYS_close_range, 0U, static_cast<unsigned>(low - 1), 0U);
  if (high > low + 1)
    syscall(SYS_close_range, static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0U);
  syscall(SYS_close_range, static_cast<unsigned>(high + 1), ~0U, 0U);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTOU, SIGXFSZ})
    sigaction(signal, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_NAME, "viewscript-log", 0, 0, 0);
  RunCompanion(ring, file, watched);
}

}  // namespace

LogFile::LogFile(std::string path, OutputKind kind) : path_(std::move(path)), kind_(kind) {
  const OutputTarget output = ResolveOutput(path_, kind_);
  if (output.inPlace) {
    descriptor_ = OpenInPlace(output.target, kind_);
    KeepIfRegular();
    return;
  }
  // Opened without O_TRUNC and checked again through the descriptor: what is emptied is the file
  // that was checked, even if the path changed in between.
  descriptor_ =
      open(output.target.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor_ < 0) throw WriteError(kind_, path_, std::strerror(errno));
  try {
    CheckOpenedOutput(path_, kind_, descriptor_);
    if (ftruncate(descriptor_, 0) != 0) throw WriteError(kind_, path_, std::strerror(errno));
  } catch (...) {
    close(descriptor_);
    descriptor_ = -1;
    throw;
  }
  regular_ = true;
  KeepIfRegular();
  StartCompanion();
}

// No other output of the run (a snapshot) may write the file the log is in.
void LogFile::KeepIfRegular() const {
  struct stat info {};
  if (fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode))
    KeepInput("the trace", path_, descriptor_, true);
}

// Forked twice, so that the companion is no child of this process (a script's os.wait() never
// meets it) and leads no group of the program's: it watches this process through a pidfd, and
// this process watches it through another. Whatever fails here leaves this process writing the
// log itself.
void LogFile::StartCompanion() {
  void* map = mmap(nullptr, kRingHeader + kRingBytes, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  auto* ring = new (map) LogRing;
  const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0U));
  if (self < 0) {
    munmap(map, kRingHeader + kRingBytes);
    return;
  }
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    const pid_t companion = fork();
    if (companion == 0) BecomeCompanion(ring, descriptor_, self);
    ring->companion.store(companion > 0 ? companion : 0);
    _exit(companion > 0 ? 0 : 1);
  }
  close(self);
  int status = 0;
  while (middle > 0 && waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  const pid_t companion = ring->companion.load();
  if (middle > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && companion > 0)
    companion_ = static_cast<int>(syscall(SYS_pidfd_open, companion, 0U));
  if (companion_ < 0) {
    ring->closing.store(1);
    WakeCompanion(*ring);
    munmap(map, kRingHeader + kRingBytes);
    return;
  }
  ring_ = ring;
}

LogFile::~LogFile() {
  try {
    Close();
  } catch (const OutputError&) {
  }
}

// Reserves the file's blocks ahead without growing it. A file system that cannot reserve the
// whole chunk (nearly full, a size limit) may still take the record: the log then fails at the
// first record that does not fit. One that cannot reserve at all leaves the errors to the writes.
void LogFile::Reserve(std::uint64_t needed) {
  std::uint64_t wanted = std::max(kFirstChunk, reserved_ + std::min(reserved_, kLargestStep));
  while (wanted < needed) wanted += kLargestStep;
  // The file size limit write() would meet (a reservation does not): the record that would pass
  // it fails here.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    if (needed > limit.rlim_cur) throw WriteError(kind_, path_, std::strerror(EFBIG));
    wanted = std::min<std::uint64_t>(wanted, limit.rlim_cur);
  }
  const auto reserve = [this](std::uint64_t end) {
    return fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                     static_cast<off_t>(end - reserved_)) == 0
               ? 0
               : errno;
  };
  int reason = reserve(wanted);
  if (reason != 0 && reason != EOPNOTSUPP && reason != ENOSYS) {
    wanted = needed;
    reason = reserve(wanted);
  }
  if (reason != 0 && reason != EOPNOTSUPP && reason != ENOSYS)
    throw WriteError(kind_, path_, std::strerror(reason));
  reserved_ = wanted;
}

bool LogFile::CompanionAlive() const { return !Ended(companion_, 0); }

// Waits until the ring has room for `bytes` more. A companion that ended without being asked
// leaves the log to this process, which writes what the ring still holds.
void LogFile::WaitForRoom(std::size_t bytes) {
  const std::uint64_t head = ring_->head.load(std::memory_order_relaxed);
  while (head + bytes - ring_->tail.load(std::memory_order_acquire) > kRingBytes) {
    WakeCompanion(*ring_);
    if (Ended(companion_, 1)) {
      WriteRingRest();
      return;
    }
  }
}

// Writes from where the companion stopped (again, at the same offsets, what it may have been
// writing) to the last record, and goes on without it.
void LogFile::WriteRingRest() {
  const std::uint64_t head = ring_->head.load();
  const int failure = ring_->error.load() != 0
                          ? ring_->error.load()
                          : WriteRange(descriptor_, ring_, ring_->tail.load(), head);
  munmap(ring_, kRingHeader + kRingBytes);
  ring_ = nullptr;
  close(companion_);
  companion_ = -1;
  written_ = head;
  if (failure != 0) throw WriteError(kind_, path_, std::strerror(failure));
}

void LogFile::WriteDirect(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        regular_ ? pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(written_))
                 : write(descriptor_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw WriteError(kind_, path_, std::strerror(written < 0 ? errno : EIO));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    written_ += static_cast<std::uint64_t>(written);
  }
}

void LogFile::Append(std::string_view bytes) {
  if (descriptor_ < 0) throw WriteError(kind_, path_, "the file is closed");
  if (ring_ == nullptr) {
    const std::uint64_t before = written_;
    try {
      if (regular_ && written_ + bytes.size() > reserved_) Reserve(written_ + bytes.size());
      WriteDirect(bytes);
    } catch (...) {
      if (regular_) {
        CutTo(descriptor_, before);
        written_ = before;
      }
      throw;
    }
    return;
  }
  if (const int failure = ring_->error.load(std::memory_order_relaxed))
    throw WriteError(kind_, path_, std::strerror(failure));
  std::uint64_t head = ring_->head.load(std::memory_order_relaxed);
  if (head + bytes.size() > reserved_) Reserve(head + bytes.size());
  char* const data = RingData(ring_);
  while (!bytes.empty()) {
    // A record larger than the ring is published in pieces.
    const std::size_t piece = std::min(bytes.size(), kRingBytes);
    if (head + piece - ring_->tail.load(std::memory_order_acquire) > kRingBytes) {
      WaitForRoom(piece);
      if (ring_ == nullptr) {
        WriteDirect(bytes);
        return;
      }
    }
    const std::size_t at = static_cast<std::size_t>(head % kRingBytes);
    const std::size_t first = std::min(piece, kRingBytes - at);
    std::memcpy(data + at, bytes.data(), first);
    std::memcpy(data, bytes.data() + first, piece - first);
    head += piece;
    // Published only once whole: the companion never writes half a record.
    ring_->head.store(head);
    WakeCompanion(*ring_);
    bytes.remove_prefix(piece);
  }
}

void LogFile::Close() {
  if (descriptor_ < 0) return;
  int failure = 0;
  std::uint64_t length = written_;
  if (ring_ != nullptr) {
    ring_->closing.store(1);
    WakeCompanion(*ring_);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long waited =
          (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
      if (waited >= kCloseWaitMilliseconds || Ended(companion_, 10)) break;
    }
    length = ring_->head.load();
    failure = ring_->error.load();
    // A companion that ended early or is stuck: what it did not write is written here (again, at
    // the same offsets, what it may still be writing).
    if (failure == 0 && ring_->tail.load() != length)
      failure = WriteRange(descriptor_, ring_, ring_->tail.load(), length);
    munmap(ring_, kRingHeader + kRingBytes);
    ring_ = nullptr;
    close(companion_);
    companion_ = -1;
  }
  const int descriptor = std::exchange(descriptor_, -1);
  // Releases the blocks reserved beyond the records (a failed write already cut the file).
  if (regular_ && failure == 0 && ftruncate(descriptor, static_cast<off_t>(length)) != 0)
    failure = errno;
  if (close(descriptor) != 0 && errno != EINTR && failure == 0) failure = errno;
  if (failure != 0) throw WriteError(kind_, path_, std::strerror(failure));
}

}  // namespace KeloViewScript
