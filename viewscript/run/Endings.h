// viewscript: how a run ends when it is told to stop (SIGTERM, SIGHUP) as orderly as Ctrl-C.
#pragma once

namespace KeloViewScript {

// Makes SIGTERM and SIGHUP end the run as SystemExit(128 + SIGNAL) does, after one line on
// stderr: the script's exit handlers run, the closing snapshot is taken, the trace completed,
// and the exit status is the one a shell gives a process the signal ended. For a run that writes
// outputs (--trace, --snapshot) only: any other ends at once, as python3 does. A signal the
// parent set to be ignored (nohup) stays ignored, and a forked child gets the defaults back.
// Needs the interpreter, in the main thread.
void EndOrderlyOnTerminationSignals();

}  // namespace KeloViewScript
