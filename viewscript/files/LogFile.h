// viewscript: an output written in place as a log (the trace), each record kept as it lands.
//
// A log is opened at its final path when the run starts, by the safe writer's rules (links
// followed, devices, FIFOs and open streams written where they are, folders, sockets, files of
// another kind and the run's inputs refused), and a regular file there is emptied then, as a
// log's is; no temporary is made.
//
// A regular file is written by a small writer process (viewscript-log, LogRing.h), started
// beside this one when the log opens, in a session of its own and holding nothing but the file
// and a watch on this process: Append() copies the record into a ring of memory the two share (of
// which a log of small records uses the first megabyte, LogRing.h) and publishes its end with one
// store, and the writer copies what was published to the file in batches (within about a
// millisecond while records come; woken at once when idle). The file's
// size therefore only ever grows by whole records: a reader never meets padding, and at rest the
// file is exactly its records (while a batch is being written the size may for an instant end
// inside it, the rest following at once). A record whose Append() returned survives any ending
// of this process (SIGKILL, abort and crashes included): the writer sees the process end, writes
// what remains and exits. Only an ending of both processes (the writer killed too, a power loss)
// can lose records: those of the last moments, at most what the ring holds, in practice the last
// millisecond or so. Blocks are reserved ahead without growing the file, so that a full disk (or
// the file size limit) is an error at the record that does not fit; a write the writer still
// cannot make fails the next Append() and Close(). A record larger than the ring reaches the file
// in pieces. When the writer cannot be started or dies, this process writes each record itself,
// as it does to a device, FIFO or stream.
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
  void StartWriter();
  void Reserve(std::uint64_t needed);
  void WriteDirect(std::string_view bytes);
  void WriteRingRest();
  void WaitForRoom(std::size_t bytes);

  std::string path_;  // as given, for messages
  OutputKind kind_;
  int descriptor_ = -1;
  bool regular_ = false;        // a regular file, written at offsets (pwrite)
  LogRing* ring_ = nullptr;     // shared with the writer; null when this process writes itself
  int writer_ = -1;             // a pidfd of the writer process
  std::uint64_t reserved_ = 0;  // bytes of the file whose blocks are reserved
  std::uint64_t written_ = 0;   // bytes this process wrote itself (no writer)
};

}  // namespace KeloViewScript
