// viewscript: the files a run writes besides what its script writes (--trace, --snapshot).
//
// They are begun once Python runs and the commands are bound, and are complete however the
// script ends: the trace is put in place and the closing snapshot taken from exit handlers, so
// also when the script ends through sys.exit(). A failed output turns a run's 0 into 1.
#pragma once

#include "viewscript/run/CommandLine.h"

namespace KeloViewScript {

// Takes the closing --snapshot, if asked, when the interpreter exits.
void ArrangeClosingSnapshot(const Options& options);

// Starts the --trace, if asked, its first records those of --scene and --fit. Returns the exit
// status 2 after one line on stderr when the trace cannot be written (no file is changed then),
// else 0.
int StartTrace(const Options& options);

// Completes the outputs that are not complete yet and returns `status`, or 1 for a run that
// succeeded but whose output could not be written.
int FinishOutputs(int status);

}  // namespace KeloViewScript
