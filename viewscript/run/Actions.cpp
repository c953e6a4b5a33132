// viewscript: running --list, --emit-stubs, --replay and --script-from-trace.
#include "viewscript/run/Actions.h"

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>

#include "viewscript/run/Interpreter.h"
#include "viewscript/run/Listing.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/Replay.h"
#include "viewscript/trace/ScriptFromTrace.h"

namespace KeloViewScript {

// Tries the actions one after another and leaves replay for last without testing for it, so
// replayPath is dereferenced unchecked: call this only when one of the four actions is set.
// CheckCombination has already refused two at once, so the order of the tests decides nothing.
int RunAction(const Options& options, const CommandTable& table, const py::module_& commands,
              const py::module_& viewer) {
  if (options.list) {
    // Made whole first, so that nothing between the failed write and the report resets errno.
    std::ostringstream listing;
    PrintListing(table, options.json, listing);
    errno = 0;
    PrintOut(listing.str());
    return FlushStandardOutput(0);
  }
  if (options.stubsFolder) {
    // WriteStubs reports failure by throwing, and OutputError is a runtime_error too, so a refused
    // output ends here as one line on the error stream and status 2.
    try {
      const std::string written = WriteStubs(table, *options.stubsFolder);
      PrintOut("viewscript: wrote " + written + '\n');
    } catch (const std::runtime_error& error) {
      PrintError(std::string("viewscript: ") + error.what() + '\n');
      return 2;
    }
    return FlushStandardOutput(0);
  }
  if (options.scriptFromTrace) {
    return WriteScriptFromTrace(options.scriptFromTrace->first, options.scriptFromTrace->second,
                                table.GetModule().GetShortName());
  }
  return FlushStandardOutput(Replay(*options.replayPath, commands, viewer));
}

}  // namespace KeloViewScript
