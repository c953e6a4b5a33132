// viewscript-log: writes a trace's records to its file for viewscript, which starts it beside
// itself when a trace opens (LogFile.h), and outlives it long enough to write what it left.
// Takes descriptor 0, the ring's memory (LogRing.h), 1, the file, and 2, a pidfd of viewscript;
// holds nothing else. Forks once and lets the first process end at once, so that the writer is
// no child of viewscript (a script's os.wait() never meets it), and leads a session of its own, so
// that signals meant for the program (a terminal's, a kill of its group) leave it to finish.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "viewscript/files/LogRing.h"

int main() {
  using namespace KeloViewScript;
  syscall(SYS_close_range, 3U, ~0U, 0U);
  void* memory = mmap(nullptr, kRingMemory, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0);
  if (memory == MAP_FAILED) return 1;
  close(0);
  auto* ring = static_cast<LogRing*>(memory);
  const pid_t writer = fork();
  if (writer != 0) {
    ring->writer.store(writer > 0 ? writer : 0);
    _exit(writer > 0 ? 0 : 1);
  }
  setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTOU, SIGXFSZ})
    sigaction(signal, &ignore, nullptr);
  prctl(PR_SET_NAME, "viewscript-log", 0, 0, 0);
  WriteLog(ring, 1, 2);
  _exit(0);
}
