// viewscript: a log written through a shared mapping of its file, grown in reserved chunks.
#include "viewscript/files/LogFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace KeloViewScript {
namespace {

// The first chunk, and the largest step the file grows by: what an unhandled ending can leave
// as zero bytes after the last record is at most the smaller of the trace's length and
// kLargestStep, or kFirstChunk.
constexpr std::size_t kFirstChunk = std::size_t{1} << 20;
constexpr std::size_t kLargestStep = std::size_t{8} << 20;
constexpr std::size_t kPopulateStep = std::size_t{1} << 20;

// Cuts the file at `descriptor` to `length` bytes, as far as it can: what remains to do when this
// fails (on the way to an error, or in a dying process) is nothing. Async-signal-safe.
void CutTo(int descriptor, std::size_t length) noexcept {
  if (ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
  }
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
  mapped_ = true;
  KeepIfRegular();
}

// No other output of the run (a snapshot) may write the file the log is in.
void LogFile::KeepIfRegular() const {
  struct stat info {};
  if (fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode))
    KeepInput("the trace", path_, descriptor_, true);
}

LogFile::~LogFile() {
  try {
    Close();
  } catch (const OutputError&) {
  }
}

void LogFile::Reserve(std::size_t needed) {
  std::size_t wanted = std::max(kFirstChunk, capacity_ + std::min(capacity_, kLargestStep));
  while (wanted < needed) wanted += kLargestStep;
  // A file system that cannot reserve the whole chunk (nearly full, a size limit) may still
  // take the record: the log then fails at the first record that does not fit, as write() would.
  int reason = posix_fallocate(descriptor_, 0, static_cast<off_t>(wanted));
  if (reason != 0) {
    wanted = needed;
    reason = posix_fallocate(descriptor_, 0, static_cast<off_t>(wanted));
  }
  if (reason != 0) {
    // Cut back whatever a failed reservation added: the file holds whole records only.
    CutTo(descriptor_, length_.load());
    throw WriteError(kind_, path_, std::strerror(reason));
  }
  void* map = capacity_ == 0
                  ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0)
                  : mremap(map_, capacity_, wanted, MREMAP_MAYMOVE);
  if (map == MAP_FAILED) {
    const int failure = errno;
    CutTo(descriptor_, length_.load());
    throw WriteError(kind_, path_, std::strerror(failure));
  }
  map_ = static_cast<char*>(map);
  capacity_ = wanted;
}

void LogFile::Append(std::string_view bytes) {
  if (descriptor_ < 0) throw WriteError(kind_, path_, "the file is closed");
  if (!mapped_) {
    while (!bytes.empty()) {
      const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw WriteError(kind_, path_, std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return;
  }
  const std::size_t length = length_.load(std::memory_order_relaxed);
  if (length + bytes.size() > capacity_) Reserve(length + bytes.size());
  if (length + bytes.size() > populated_) Populate(length + bytes.size());
  std::memcpy(map_ + length, bytes.data(), bytes.size());
  // Counted only once whole: a fatal signal's cut never keeps half a record.
  length_.store(length + bytes.size(), std::memory_order_release);
}

// The kernel makes the pages of a stretch ahead writable at once, which costs far less than a
// fault on each page as records first touch it. Only a hint: a refusal leaves the faults.
void LogFile::Populate(std::size_t needed) {
  const std::size_t end = std::min(capacity_, std::max(needed, populated_ + kPopulateStep));
#ifdef MADV_POPULATE_WRITE
  madvise(map_ + populated_, end - populated_, MADV_POPULATE_WRITE);
#endif
  populated_ = end;
}

void LogFile::CutToLength() const noexcept {
  if (mapped_ && descriptor_ >= 0) CutTo(descriptor_, length_.load(std::memory_order_acquire));
}

void LogFile::Unmap() noexcept {
  if (map_ != nullptr) munmap(map_, capacity_);
  map_ = nullptr;
  capacity_ = 0;
  populated_ = 0;
}

void LogFile::Close() {
  if (descriptor_ < 0) return;
  const int descriptor = std::exchange(descriptor_, -1);
  int failure = 0;
  if (mapped_) {
    Unmap();
    if (ftruncate(descriptor, static_cast<off_t>(length_.load())) != 0) failure = errno;
  }
  if (close(descriptor) != 0 && errno != EINTR && failure == 0) failure = errno;
  if (failure != 0) throw WriteError(kind_, path_, std::strerror(failure));
}

}  // namespace KeloViewScript
