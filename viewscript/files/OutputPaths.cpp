// viewscript: making output paths absolute and checking them before the run.
#include "viewscript/files/OutputPaths.h"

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
  if (options.stubsFolder) *options.stubsFolder = AbsolutePath(*options.stubsFolder);
}

}  // namespace KeloViewScript
