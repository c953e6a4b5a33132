// Rendering: records over a helper program's socket.
#include "host/viewer/render/SocketRecords.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KeloRender {

// Moves fixed-size records over a socket, each as a single message with optional descriptors as
// ancillary data, and treats anything but a full-size transfer as failure. SendRecord refuses too
// many descriptors before its fixed control buffer is filled, and repeats a send that a signal
// broke off. ReceiveRecord is its counterpart and hands over a descriptor only along with a whole
// record.
bool SendRecord(int socket, const void* record, std::size_t size, const int* fds,
                std::size_t count) {
  if (count > kMostRecordDescriptors) return false;
  iovec part{const_cast<void*>(record), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostRecordDescriptors)] = {};
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts above; the kernel works out
    // the number of descriptors from this length.
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
  }
  ssize_t sent = 0;
  do {
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

bool ReceiveRecord(int socket, void* record, std::size_t size, int* fd, bool* interrupted) {
  if (fd != nullptr) *fd = -1;
  if (interrupted != nullptr) *interrupted = false;
  iovec part{record, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received = 0;
  for (;;) {
    received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (received >= 0 || errno != EINTR) break;
    if (interrupted != nullptr) {
      *interrupted = true;
      return false;
    }
  }
  int passed = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
  }
  // A longer message is cut to the buffer, so the count alone would pass it: 100 bytes sent to a
  // 64-byte record give 64 received, and only MSG_TRUNC tells.
  const bool whole = received == static_cast<ssize_t>(size) && (message.msg_flags & MSG_TRUNC) == 0;
  if (!whole || fd == nullptr) {
    // A received descriptor already belongs to this process, so one that is not handed on must be
    // closed here or it leaks.
    if (passed >= 0) close(passed);
    passed = -1;
  }
  if (fd != nullptr) *fd = passed;
  return whole;
}

}  // namespace KeloRender
