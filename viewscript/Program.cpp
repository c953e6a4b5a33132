// viewscript: the program users run, as the function its main() calls.
//
// It loads the command module through the host's module loader, binds every registered command
// to Python, runs the user's script, code, module or console against the headless viewer, and
// releases everything it took from the module before the library is closed. Exit status: 0 on
// success, 1 when the script raised (or the closing snapshot, taken inside RunPython however the
// script ends, could not be written), 2 for a usage error, a module that cannot be loaded, a
// scene file that cannot be read or, for --scene and --snapshot, a rendering library that cannot
// be loaded.
#include <pybind11/embed.h>

#include <memory>
#include <string>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "viewscript/Program.h"
#include "viewscript/calls/wrap_commands.h"
#include "viewscript/run/CommandLine.h"
#include "viewscript/run/Interpreter.h"
#include "viewscript/run/ModuleLocation.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/viewer/RenderingLibrary.h"
#include "viewscript/viewer/wrap_viewer.h"

namespace KeloViewScript {

int RunProgram(int argc, char** argv) {
  Options options;
  try {
    options = ParseCommandLine(argc, argv);
  } catch (const UsageError& error) {
    PrintError(std::string("viewscript: ") + error.what() + '\n');
    return 2;
  }
  if (options.help) {
    PrintOut(HelpText());
    return FlushStandardOutput(0);
  }
  if (options.version) {
    PrintOut(VersionText() + '\n');
    return FlushStandardOutput(0);
  }

  std::shared_ptr<VekStrongModule> module;
  try {
    module = LoadCommandModule(options.modulePath);
  } catch (const Vek::ModuleLoadError& error) {
    PrintError(std::string("viewscript: cannot load the command module ") + error.what() + '\n');
    return 2;
  }

  // Drawing needs the rendering library; a run that draws from the command line loads it now.
  CommandLineScene scene;
  scene.path = options.scenePath;
  scene.up = options.upAxis;
  scene.timeout = options.sceneTimeout;
  scene.projection = options.projection;
  scene.style = options.style;
  scene.lighting = options.lighting;
  scene.fit = options.fit;
  const bool prepared =
      scene.path || scene.fit || scene.projection || scene.style || scene.lighting;
  if (prepared || options.snapshotPath) {
    try {
      const RenderingLibrary& rendering = LoadRenderingLibrary();
      if (prepared) rendering.prepareScene(scene);
    } catch (const std::invalid_argument& error) {
      PrintError(std::string("viewscript: --up: ") + error.what() + '\n');
      return 2;
    } catch (const std::exception& error) {
      PrintError(std::string("viewscript: ") + error.what() + '\n');
      return 2;
    }
  }

  int status = 0;
  {
    // The table points into the module's records; Python is finalised before it goes.
    CommandTable table(*module);
    status = RunPython(options, table);
  }
  // The last reference: the module object goes, then the library is closed.
  module.reset();
  return status;
}

}  // namespace KeloViewScript

// viewscript's built-in `viewer`; python3 gets the same module from the Python package
// (viewscript/python), which is why it is made by MakeViewerModule and declared here, in the part
// of the library only the program uses.
PYBIND11_EMBEDDED_MODULE(viewer, module) { KeloViewScript::MakeViewerModule(module); }
