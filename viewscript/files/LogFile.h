// viewscript: an output written in place as a log (the trace), each record kept as it lands.
//
// A log is opened at its final path when the run starts, by the safe writer's rules (links
// followed, devices, FIFOs and open streams written where they are, folders, sockets, files of
// another kind and the run's inputs refused), and a regular file there is emptied then, as a
// log's is; no temporary is made.
//
// A regular file is written by a small companion process, forked when the log opens, in a session
// of its own and holding nothing but the file and a watch on this process: Append() copies the
// record into a ring of memory the two share and publishes its end with one store, and the
// companion writes what was published to the file in batches (within about a millisecond while
// records come, woken at once when idle). The file therefore only ever holds whole records, its
// size exactly theirs, and a record whose Append() returned survives any ending of this process
// (SIGKILL, abort and crashes included): the companion, which sees the process end, writes what
// remains and exits. Only an ending of both processes (SIGKILL of the companion too, a power loss)
// can lose the records of the last moments: at most what the ring holds, in practice the last
// millisecond. Blocks for the records are reserved ahead without growing the file, so that a full
// disk is an error at the record that does not fit; a write the companion cannot make fails the
// next Append() and Close(). A record larger than the ring reaches the file in pieces. When the
// companion cannot be started or dies, this process writes each record itself. A device, FIFO or
// stream gets one write() per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "viewscript/files/SafeFile.h"

namespace KeloViewScript {

struct LogRing;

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
  // holding the records before. Calls are not concurrent (the caller serialises them).
  void Append(std::string_view bytes);
  // Waits (a few seconds at most) until every record is in the file, and closes it. Throws
  // OutputError.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  void KeepIfRegular() const;
  void StartCompanion();
  void Reserve(std::uint64_t needed);
  void WriteDirect(std::string_view bytes);
  void WriteRingRest();
  void WaitForRoom(std::size_t bytes);
  bool CompanionAlive() const;

  std::string path_;  // as given, for messages
  OutputKind kind_;
  int descriptor_ = -1;
  bool regular_ = false;        // a regular file, written at offsets (pwrite)
  LogRing* ring_ = nullptr;     // shared with the companion; null when this process writes itself
  int companion_ = -1;          // a pidfd of the companion
  std::uint64_t reserved_ = 0;  // bytes of the file whose blocks are reserved
  std::uint64_t written_ = 0;   // bytes this process wrote itself (no companion)
};

}  // namespace KeloViewScript
