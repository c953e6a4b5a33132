// viewscript: the one writer of every file viewscript writes (pictures, stubs, scripts) and the
// rules every output follows, the trace's included (LogFile.h writes it in place, as a log).
//
// A regular file is never written where it stands: the bytes go to a temporary made with
// O_EXCL under a fresh random name in the target's own folder (its name cut short to the
// folder's name limit), are flushed and synced, and the temporary is then renamed over the
// target, so the old file stays whole until the new one is. A symbolic link is followed first:
// the link stays and the file it names is replaced. A character device or a FIFO (a pipe a
// reader holds open) is written in place and never replaced by a regular file, and so is one of
// the process's own open streams (`/dev/stdout`, `/dev/fd/N`), whatever it leads to: the output
// follows what it holds, as a shell's `>>` would have it. Before anything is written the target
// is checked: a directory, a block device or a socket is refused, an existing regular file is
// replaced only when it is empty or of the output's own kind (a PNG or JPEG picture, a trace, a
// stub or a script viewscript wrote), and a file the run reads (its script, scene, replayed trace,
// module, standard input) or writes (its trace) is never another output.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace KeloViewScript {

// What a file is written as; an existing file is replaced only by its own kind.
enum class OutputKind { Picture, Trace, Stub, Script };

// The first line of every stub viewscript writes: it marks the file as one viewscript may
// replace.
extern const char* const kStubMarker;
// The start of every script --script-from-trace writes, which marks it the same way.
extern const char* const kScriptMarker;

// An output that may not or cannot be written; what() is one line naming the path and the
// reason.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `path` made absolute against the current folder now, so that a later chdir does not move the
// output. Links are left as they are (they are followed when the file is written).
std::string AbsolutePath(const std::string& path);

// A file the run reads: "the script", "the scene", ... and its path.
struct RunInput {
  const char* role;
  std::string path;
};

// Remembers the files this run reads (each as device and inode, after links; paths that do not
// exist are left out), so that no output ever replaces one of them.
void KeepInputs(const std::vector<RunInput>& inputs);

// Throws OutputError when `path` may not be written as `kind`: a directory, block device or
// socket, an existing regular file that is neither empty nor of that kind, or one of the run's
// inputs. Changes nothing.
void CheckOutput(const std::string& path, OutputKind kind);

// Remembers the file open at `descriptor` (named `path` in messages, if not empty) as one this run
// reads (or, when `written`, writes), so that no other output replaces it: standard input, the
// trace.
void KeepInput(const char* role, const std::string& path, int descriptor, bool written = false);

// Whether two output paths end in one file: the same file now, or the same new file once the
// links on the way are followed. Throws nothing.
bool SameOutput(const std::string& first, const std::string& second);

// Where an output of `kind` at `path` goes, after CheckOutput's checks: `target` is the file its
// links end in, or `path` itself for a character device, a FIFO or one of the process's open
// streams, which are written where they are (`inPlace`), after what they hold. Throws
// OutputError naming the path and the reason.
struct OutputTarget {
  std::string target;
  bool inPlace = false;
};
OutputTarget ResolveOutput(const std::string& path, OutputKind kind);

// Opens the device, FIFO or stream `path` of an in-place output for appending, without blocking
// on a FIFO nobody reads. Throws OutputError naming the path and the reason.
int OpenInPlace(const std::string& path, OutputKind kind);

// Throws OutputError when the regular file open at `descriptor` (reached from `path`) is one of
// the run's inputs or holds something other than an output of `kind`. Changes nothing.
void CheckOpenedOutput(const std::string& path, OutputKind kind, int descriptor);

// The name of a temporary for `name` in a folder whose names hold at most `nameLimit` bytes:
// ".NAME.SUFFIX.tmp", NAME cut short (at a character's start) when the whole would be longer.
std::string TemporaryName(const std::string& name, const std::string& suffix,
                          std::size_t nameLimit);

// "cannot write the trace 'PATH': REASON".
OutputError WriteError(OutputKind kind, const std::string& path, const std::string& reason);

// An output being written. Nothing reaches the target until Commit(); an object destroyed
// without a successful Commit() removes its temporary and leaves the target as it was.
class SafeFile {
 public:
  // Checks `path` as CheckOutput() does and opens the temporary (or the device or FIFO).
  // Throws OutputError naming the path and the system's reason.
  SafeFile(std::string path, OutputKind kind);
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Appends `bytes`. Throws OutputError (a full disk, a closed pipe); the target is untouched.
  void Write(std::string_view bytes);
  // Syncs the temporary and renames it over the target (a device or FIFO is only closed).
  // Throws OutputError, leaving the target as it was.
  void Commit();

  const std::string& Path() const { return path_; }

 private:
  [[noreturn]] void Fail(const std::string& reason) const;

  std::string path_;       // as given, for messages
  std::string target_;     // the file the bytes end in, links followed
  std::string temporary_;  // empty when the target is written in place
  OutputKind kind_;
  int descriptor_ = -1;
};

// Writes `bytes` to `path` as one SafeFile. Throws OutputError, leaving `path` as it was.
void WriteFileSafely(const std::string& path, OutputKind kind, std::string_view bytes);

}  // namespace KeloViewScript
