// Rendering: one record, and a descriptor with it, over a Unix socket to or from a helper
// program (the render worker and the scene reader).
//
// Shared by KeloRender and the helper programs, which compile it in: both sides of a socket send
// and receive records the same way, whole or not at all.
#pragma once

#include <fcntl.h>

#include <cstddef>

namespace KeloRender {

// The seals of a memfd handed to another process: it can no longer change in size or content.
inline constexpr int kSealedForGood = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// The most descriptors one record carries.
inline constexpr std::size_t kMostRecordDescriptors = 8;

// Sends `record` and the `count` descriptors at `fds` (at most kMostRecordDescriptors) as one
// message. False when the other side is gone; never raises SIGPIPE.
bool SendRecord(int socket, const void* record, std::size_t size, const int* fds,
                std::size_t count);

// The same with one descriptor, or none when `fd` is -1.
inline bool SendRecord(int socket, const void* record, std::size_t size, int fd = -1) {
  return SendRecord(socket, record, size, &fd, fd >= 0 ? 1 : 0);
}
// Receives one message of exactly `size` bytes into `record`, and the descriptor it carries into
// `*fd` (-1 when none; may be null when none is expected). False on end of file, an error or a
// message of another size. A signal handler that runs meanwhile ends the wait (false, with
// `*interrupted` set) when `interrupted` is given, else the wait goes on.
bool ReceiveRecord(int socket, void* record, std::size_t size, int* fd,
                   bool* interrupted = nullptr);

}  // namespace KeloRender
