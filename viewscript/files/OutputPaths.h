// viewscript: the outputs named on the command line, taken once when it is read.
//
// Relative output paths are made absolute against the folder viewscript starts in (a script's
// os.chdir does not move them), the run's inputs are remembered so that no output replaces one,
// and every output that already exists is checked before anything runs.
#pragma once

#include "viewscript/run/CommandLine.h"

namespace KeloViewScript {

// Makes the output paths of `options` absolute and checks them with the safe writer's rules.
// Throws UsageError ("--snapshot PATH: REASON") for an output that may not be written; leaves
// every file as it was.
void PrepareOutputs(Options& options);

}  // namespace KeloViewScript
