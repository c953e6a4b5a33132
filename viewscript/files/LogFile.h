// viewscript: an output written in place as a log (the trace), each record durable as it lands.
//
// A log is opened at its final path when the run starts, by the safe writer's rules (links
// followed, devices, FIFOs and open streams written where they are, folders, sockets, files of
// another kind and the run's inputs refused), and a regular file there is emptied then, as a
// log's is; no temporary is made. Records go into a shared mapping of the file: once Append()
// returns they are in the kernel's page cache, which keeps them whatever ends the process
// (SIGKILL and crashes included). The file grows in chunks reserved ahead (fallocate), so that a
// full disk is an error at the record that does not fit, never a fault; an orderly close, and
// CutToLength() from a fatal signal's handler, cut it to the records' length (at most 8 MiB are
// reserved ahead). Only an ending no
// handler sees (SIGKILL, a power loss aside) leaves the reserved rest of the last chunk as zero
// bytes after the last record, which readers of a log skip. A device, FIFO or stream gets one
// write() per record.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "viewscript/files/SafeFile.h"

namespace KeloViewScript {

class LogFile {
 public:
  // Checks `path` as the safe writer does, opens it and empties a regular file. Throws
  // OutputError naming the path and the reason; the file is then left as it was.
  LogFile(std::string path, OutputKind kind);
  // Closes as Close() does, reporting nothing.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `bytes` whole, or throws OutputError (a full disk, a closed pipe) with the log
  // holding the records before.
  void Append(std::string_view bytes);
  // Cuts the file to its records and closes it. Throws OutputError.
  void Close();
  // Cuts a regular file to its records. Async-signal-safe: for a fatal signal's handler.
  void CutToLength() const noexcept;

  const std::string& Path() const { return path_; }

 private:
  void KeepIfRegular() const;
  void Reserve(std::size_t needed);
  void Populate(std::size_t needed);
  void Unmap() noexcept;

  std::string path_;  // as given, for messages
  OutputKind kind_;
  int descriptor_ = -1;
  bool mapped_ = false;  // a regular file, written through `map_`
  char* map_ = nullptr;
  std::size_t capacity_ = 0;            // bytes of the file reserved and mapped
  std::size_t populated_ = 0;           // bytes of the mapping made writable ahead
  std::atomic<std::size_t> length_{0};  // bytes of whole records
};

}  // namespace KeloViewScript
