// viewscript: a log written to its file by a writer process, through a ring both share.
#include "viewscript/files/LogFile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "viewscript/files/LogRing.h"

extern char** environ;

namespace KeloViewScript {
namespace {

// Blocks are reserved in chunks: the first, and the largest step.
constexpr std::uint64_t kFirstChunk = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargestStep = std::uint64_t{8} << 20;
// What Close() waits for the writer's last writes, at most.
constexpr int kCloseWaitMilliseconds = 5000;

// The writer program, in the helpers' folder found from this program's own; empty when that
// cannot be told.
std::string WriterProgram() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string program(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash) + "/" VIEWSCRIPT_HELPERS_FROM_BINDIR "/viewscript-log";
}

// A clock in milliseconds, for the bounded wait of Close().
long long Milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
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
  StartWriter();
}

// No other output of the run (a snapshot) may write the file the log is in.
void LogFile::KeepIfRegular() const {
  struct stat info {};
  if (fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode))
    KeepInput("the trace", path_, descriptor_, true);
}

// The writer is a small program of its own started beside this one (posix_spawn: no copy of this
// process, whatever its size), given the ring, the file and a pidfd of this process and nothing
// else; this process watches it through a pidfd of its own. Whatever fails here leaves this
// process writing the log itself, one write per record.
void LogFile::StartWriter() {
  const std::string program = WriterProgram();
  if (program.empty() || access(program.c_str(), X_OK) != 0) return;
  const int memory = memfd_create("viewscript-log", MFD_CLOEXEC);
  if (memory < 0) return;
  void* map = ftruncate(memory, static_cast<off_t>(kRingMemory)) == 0
                  ? mmap(nullptr, kRingMemory, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0)
                  : MAP_FAILED;
  const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0U));
  pid_t starter = -1;
  if (map != MAP_FAILED && self >= 0) {
    auto* ring = new (map) LogRing;
    ring->span.store(kFirstRingSpan);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Signals this process ignores or blocks are the writer's defaults.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_adddup2(&actions, memory, 0);
    posix_spawn_file_actions_adddup2(&actions, descriptor_, 1);
    posix_spawn_file_actions_adddup2(&actions, self, 2);
    char name[] = "viewscript-log";
    char* arguments[] = {name, nullptr};
    if (posix_spawn(&starter, program.c_str(), &actions, &attributes, arguments, environ) != 0)
      starter = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int status = 0;
    while (starter > 0 && waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
    const pid_t writer = ring->writer.load();
    if (starter > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && writer > 0)
      writer_ = static_cast<int>(syscall(SYS_pidfd_open, writer, 0U));
    if (writer_ >= 0) {
      ring_ = ring;
    } else {
      ring->closing.store(1);
      WakeWriter(*ring);
    }
  }
  if (ring_ == nullptr && map != MAP_FAILED) munmap(map, kRingMemory);
  if (self >= 0) close(self);
  close(memory);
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

// Waits until the ring has room for `bytes` more. A writer that ended without being asked
// leaves the log to this process, which writes what the ring still holds.
void LogFile::WaitForRoom(std::size_t bytes) {
  const std::uint64_t head = ring_->head.load(std::memory_order_relaxed);
  const std::uint64_t span = ring_->span.load(std::memory_order_relaxed);
  while (head + bytes - ring_->tail.load(std::memory_order_acquire) > span) {
    WakeWriter(*ring_);
    if (Ended(writer_, 1)) {
      WriteRingRest();
      return;
    }
  }
}

// Writes from where the writer stopped (again, at the same offsets, what it may have been
// writing) to the last record, and goes on without it.
void LogFile::WriteRingRest() {
  const std::uint64_t head = ring_->head.load();
  const int failure = ring_->error.load() != 0
                          ? ring_->error.load()
                          : WriteRange(descriptor_, ring_, ring_->tail.load(), head);
  munmap(ring_, kRingMemory);
  ring_ = nullptr;
  close(writer_);
  writer_ = -1;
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
  std::uint64_t span = ring_->span.load(std::memory_order_relaxed);
  while (!bytes.empty()) {
    // A record larger than the ring is published in pieces.
    const std::size_t piece = std::min(bytes.size(), kRingBytes);
    if (head + piece - ring_->tail.load(std::memory_order_acquire) > span) {
      // The first record that does not fit: the ring takes its whole span once the writer has
      // written all before it (LogRing.h).
      WaitForRoom(span < kRingBytes ? span : piece);
      if (ring_ == nullptr) {
        WriteDirect(bytes);
        return;
      }
      if (span < kRingBytes) {
        span = kRingBytes;
        ring_->span.store(span, std::memory_order_relaxed);
      }
    }
    const auto at = static_cast<std::size_t>(head & (span - 1));
    const std::size_t first = std::min(piece, span - at);
    std::memcpy(data + at, bytes.data(), first);
    if (first != piece) std::memcpy(data, bytes.data() + first, piece - first);
    head += piece;
    // Published only once whole: the writer never writes half a record.
    ring_->head.store(head);
    WakeWriter(*ring_);
    bytes.remove_prefix(piece);
  }
}

void LogFile::Close() {
  if (descriptor_ < 0) return;
  int failure = 0;
  std::uint64_t length = written_;
  if (ring_ != nullptr) {
    ring_->closing.store(1);
    FutexWake(ring_->closing);
    WakeWriter(*ring_);
    // The writer tells when it wrote all (its exit, which takes longer, is not waited for).
    const long long deadline = Milliseconds() + kCloseWaitMilliseconds;
    while (ring_->done.load() == 0 && !Ended(writer_, 0) && Milliseconds() < deadline)
      FutexWait(ring_->done, 0, 10);
    length = ring_->head.load();
    failure = ring_->error.load();
    // A writer that ended early or is stuck: what it did not write is written here (again, at
    // the same offsets, what it may still be writing).
    if (failure == 0 && ring_->tail.load() != length)
      failure = WriteRange(descriptor_, ring_, ring_->tail.load(), length);
    munmap(ring_, kRingMemory);
    ring_ = nullptr;
    close(writer_);
    writer_ = -1;
  }
  const int descriptor = std::exchange(descriptor_, -1);
  // Releases the blocks reserved beyond the records (a failed write already cut the file).
  if (regular_ && failure == 0 && ftruncate(descriptor, static_cast<off_t>(length)) != 0)
    failure = errno;
  if (close(descriptor) != 0 && errno != EINTR && failure == 0) failure = errno;
  if (failure != 0) throw WriteError(kind_, path_, std::strerror(failure));
}

}  // namespace KeloViewScript
