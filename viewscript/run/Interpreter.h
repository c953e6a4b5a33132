// viewscript: the embedded interpreter and the run of a script, code, module, console or action.
//
// Python starts from a PyConfig made from the parsed options (never from Python's own parsing
// of the command line): sys.argv is the script's, sys.executable is viewscript. Scripts, -c, -m,
// standard input and the console then run through CPython's own main loop (Py_RunMain), so that
// tracebacks, SystemExit, sys.path[0] and the console's line editing and completion behave as in
// python3. The module's commands are bound first and put into the globals of __main__, next to
// the module that holds them (View).
#pragma once

#include "viewscript/calls/wrap_commands.h"
#include "viewscript/run/CommandLine.h"

namespace KeloViewScript {

// python3's exit status when what it printed cannot be written out.
inline constexpr int kStandardOutputFailed = 120;

// Flushes standard output. Returns `status`, or, when standard output is full or closed, prints one
// line "viewscript: cannot write to standard output: REASON" on stderr and returns
// kStandardOutputFailed.
int FlushStandardOutput(int status);

// Starts the interpreter, binds the commands of `table`, runs what `options` ask for and
// finalises the interpreter; the viewer module is made when the script, the action or the
// console first uses it. The --trace file and the --snapshot picture are written from exit
// handlers, so also when the script ends through sys.exit(). Returns the exit status. Every
// Python object bound to `table` is gone when it returns.
int RunPython(const Options& options, CommandTable& table);

}  // namespace KeloViewScript
