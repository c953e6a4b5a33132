// viewscript: making output paths absolute and checking them before the run.
#include "viewscript/files/OutputPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "viewscript/files/SafeFile.h"
#include "viewscript/run/ModuleLocation.h"

namespace KeloViewScript {

void PrepareOutputs(Options& options) {
  std::vector<RunInput> inputs;
  if (options.mode == RunMode::File) inputs.push_back({"the script", options.target});
  if (options.scenePath) inputs.push_back({"the scene", *options.scenePath});
  if (options.replayPath) inputs.push_back({"the replayed trace", *options.replayPath});
  inputs.push_back({"the command module", options.modulePath.value_or(DefaultModulePath())});
  KeepInputs(inputs);
  // Standard input when it holds the script or a file: /dev/stdin, /dev/fd/0 or any other way to
  // that file is never an output (a pipe that is not the script stays the user's own stream).
  struct stat input {};
  const bool scriptOnInput =
      !options.RunsAction() && (options.mode == RunMode::Stdin ||
                                (options.mode == RunMode::Console && isatty(STDIN_FILENO) == 0));
  if (fstat(STDIN_FILENO, &input) == 0 && (S_ISREG(input.st_mode) || scriptOnInput))
    KeepInput(scriptOnInput ? "standard input, the script" : "the file on standard input", "",
              STDIN_FILENO);

  struct Output {
    const char* option;
    std::optional<std::string>& path;
    OutputKind kind;
  };
  for (const Output& output : {Output{"--snapshot", options.snapshotPath, OutputKind::Picture},
                               Output{"--trace", options.tracePath, OutputKind::Trace}}) {
    if (!output.path) continue;
    const std::string given = *output.path;
    *output.path = AbsolutePath(given);
    try {
      CheckOutput(*output.path, output.kind);
    } catch (const OutputError& error) {
      throw UsageError(std::string(output.option) + " " + given + ": " + error.what());
    }
  }
  if (options.snapshotPath && options.tracePath &&
      SameOutput(*options.snapshotPath, *options.tracePath)) {
    throw UsageError("--snapshot " + *options.snapshotPath + " and --trace " + *options.tracePath +
                     " are one file; give each output a path of its own");
  }
  if (options.stubsFolder) *options.stubsFolder = AbsolutePath(*options.stubsFolder);
}

}  // namespace KeloViewScript
