// Benchmarks: what a view command costs when a host runs it, against the viewer operation alone.
//
// Six families, each one body and a table: the floor (the viewer-core calls of a command, made
// directly, and taking the viewer lock alone), the host round trip of every command by name on a
// fresh instance (factory, declaration, arguments from WeakValues, RunImpl, result, release), the
// same round trip with the viewer lock held around it as a threaded host holds it, the prepared
// round trip of every command (spare instance, arguments by index, RunImpl, result), the failure
// paths (refused calls and throwing commands), and module load + entry + registration + release +
// close against a bare dlopen/dlclose of the same library. Time, allocations and (through
// tools/check-instructions) instructions are per iteration.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/DirectViewer.h"
#include "bench/Measure.h"
#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "viewscript/run/ModuleLocation.h"

namespace KeloBench {
namespace {

using Arguments = std::vector<Vek::NamedValue>;

template <typename T>
Vek::NamedValue Arg(const char* name, T value) {
  return {name, std::make_shared<const WeakValue>(value)};
}

Arguments Xyz() { return {Arg("x", 1.0), Arg("y", 2.0), Arg("z", 3.0)}; }

struct FloorCase {
  const char* name;
  void (*operation)();
};

const FloorCase kFloorCases[] = {
    {"CameraQuery", [] { benchmark::DoNotOptimize(Direct::ReadCameraThird(0)); }},
    {"CameraPlacement", [] { Direct::PlaceCameraThird(0, 1.0, 2.0, 3.0); }},
    {"CameraAnimate", [] { Direct::SetCameraAnimation(true); }},
    {"PickApertureRead", [] { benchmark::DoNotOptimize(Direct::ReadPickAperture()); }},
    {"PickApertureWrite", [] { Direct::WritePickAperture(7); }},
    {"RubberbandToggle", [] { Direct::ToggleRubberband(true); }},
    {"ClipPlanePlace", [] { Direct::PlaceClipPlane(0.0, 0.0, 1.0, 0.0, 0.0, 1.0); }},
    {"ClipPlaneRemove", [] { Direct::RemoveClipPlane(); }},
    {"ViewerLock",
     [] {
       const auto lock = KeloCore::LockViewer();
       benchmark::DoNotOptimize(lock.OwnsLock());
     }},
};

struct CommandCase {
  const char* command;
  Arguments (*arguments)();
};

// One row per command, with arguments that make it succeed.
const CommandCase kRoundTripCases[] = {
    {"GetCameraPosition", [] { return Arguments{}; }},
    {"GetCameraTarget", [] { return Arguments{}; }},
    {"GetCameraUpVector", [] { return Arguments{}; }},
    {"GetPickAperture", [] { return Arguments{}; }},
    {"SetCameraAnimate", [] { return Arguments{Arg("on", true)}; }},
    {"SetCameraTarget", Xyz},
    {"SetCameraPosition", Xyz},
    {"SetCameraUp", Xyz},
    {"SetPickAperture", [] { return Arguments{Arg("aperture", 7)}; }},
    {"ToggleRubberband", [] { return Arguments{Arg("on", true)}; }},
    {"SetClipPlane",
     [] {
       return Arguments{Arg("x", 0.0),  Arg("y", 0.0),  Arg("z", 1.0),
                        Arg("nx", 0.0), Arg("ny", 0.0), Arg("nz", 1.0)};
     }},
    {"UnSetClipPlane", [] { return Arguments{}; }},
};

struct FailureCase {
  const char* name;
  const char* command;
  Arguments (*arguments)();
};

const FailureCase kFailureCases[] = {
    {"WrongType", "SetPickAperture", [] { return Arguments{Arg("aperture", 5.5)}; }},
    {"UnknownArgument", "SetCameraPosition", [] { return Arguments{Arg("w", 1.0)}; }},
    {"MissingArgument", "SetCameraPosition", [] { return Arguments{Arg("x", 1.0)}; }},
    {"CommandThrows", "SetPickAperture", [] { return Arguments{Arg("aperture", 3)}; }},
    {"OutOfFloatRange", "SetCameraPosition",
     [] {
       return Arguments{Arg("x", 1e300), Arg("y", 0.0), Arg("z", 0.0)};
     }},
};

const char* ModulePath() { return KELO_MODULE_PATH; }

// The module loaded as viewscript loads it.
std::shared_ptr<VekStrongModule> LoadModule() {
  return ModuleLoader::Load(ModulePath(), KeloViewScript::kCommandModuleName);
}

std::shared_ptr<VekStrongModule> LoadOrSkip(benchmark::State& state) {
  try {
    return LoadModule();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

bool IsMapped() {
  void* handle = dlopen(ModulePath(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

void Floor(benchmark::State& state, const FloorCase& row) {
  KeloCore::SessionMgr::Instance().ResetViewer();
  Measure(state, row.operation);
}

// What a call of the host needs, made once before the measured loop: a fresh viewer, the module,
// the command's record and its arguments. Empty (and the benchmark skipped) when any is missing.
struct PreparedCall {
  std::shared_ptr<VekStrongModule> module;
  const Vek::CommandRecord* record = nullptr;
  Arguments arguments;
};

PreparedCall Prepare(benchmark::State& state, const char* command, Arguments (*arguments)()) {
  KeloCore::SessionMgr::Instance().ResetViewer();
  PreparedCall call{LoadOrSkip(state), nullptr, arguments()};
  if (!call.module) return call;
  call.record = call.module->FindCommand(command);
  if (call.record == nullptr) state.SkipWithError("command not registered");
  return call;
}

void RoundTrip(benchmark::State& state, const CommandCase& row) {
  const PreparedCall call = Prepare(state, row.command, row.arguments);
  if (call.record == nullptr) return;
  Measure(state, [&] { benchmark::DoNotOptimize(call.module->Run(*call.record, call.arguments)); });
}

// The round trip as a host that runs commands from several threads makes it: under the viewer lock.
void LockedRoundTrip(benchmark::State& state, const CommandCase& row) {
  const PreparedCall call = Prepare(state, row.command, row.arguments);
  if (call.record == nullptr) return;
  Measure(state, [&] {
    const auto lock = KeloCore::LockViewer();
    benchmark::DoNotOptimize(call.module->Run(*call.record, call.arguments));
  });
}

// The same arguments by index, as a prepared call takes them.
void PreparedRoundTrip(benchmark::State& state, const CommandCase& row) {
  const PreparedCall call = Prepare(state, row.command, row.arguments);
  if (call.record == nullptr) return;
  const Vek::PreparedCall prepared = call.module->Prepare(*call.record);
  std::vector<const WeakValue*> values(call.record->arguments.size(), nullptr);
  for (const Vek::NamedValue& argument : call.arguments) {
    const Vek::PropertyRecord* record = call.record->FindArgument(argument.name);
    values[static_cast<std::size_t>(record - call.record->arguments.data())] = argument.value.get();
  }
  Measure(state, [&] { benchmark::DoNotOptimize(prepared.Run(values.data(), values.size())); });
}

void Failure(benchmark::State& state, const FailureCase& row) {
  const PreparedCall call = Prepare(state, row.command, row.arguments);
  if (call.record == nullptr) return;
  bool failed = true;
  Measure(state, [&] {
    try {
      call.module->Run(*call.record, call.arguments);
      failed = false;
    } catch (const std::exception& error) {
      benchmark::DoNotOptimize(error.what());
    }
  });
  if (!failed) state.SkipWithError("the call succeeded");
}

void ModuleLoad(benchmark::State& state) {
  Measure(state, [] { LoadModule(); });
  if (IsMapped()) state.SkipWithError("the module stayed mapped");
}

void BareDlopen(benchmark::State& state) {
  Measure(state, [&] {
    void* handle = dlopen(ModulePath(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return state.SkipWithError(dlerror());
    dlclose(handle);
  });
}

void RegisterAll() {
  for (const FloorCase& row : kFloorCases) {
    Register(std::string("Floor/") + row.name,
             [&row](benchmark::State& state) { Floor(state, row); });
  }
  for (const CommandCase& row : kRoundTripCases) {
    Register(std::string("RoundTrip/") + row.command,
             [&row](benchmark::State& state) { RoundTrip(state, row); });
  }
  for (const CommandCase& row : kRoundTripCases) {
    Register(std::string("Locked/") + row.command,
             [&row](benchmark::State& state) { LockedRoundTrip(state, row); });
  }
  for (const CommandCase& row : kRoundTripCases) {
    Register(std::string("Prepared/") + row.command,
             [&row](benchmark::State& state) { PreparedRoundTrip(state, row); });
  }
  for (const FailureCase& row : kFailureCases) {
    Register(std::string("Failure/") + row.name + "/" + row.command,
             [&row](benchmark::State& state) { Failure(state, row); });
  }
  // A load costs some hundred round trips.
  Register("Module/LoadRegisterRelease", ModuleLoad, 20);
  Register("Module/BareDlopenDlclose", BareDlopen, 20);
}

// Takes --kelo_iterations=N out of the command line before Google Benchmark sees it.
void TakeOwnOptions(int& argc, char** argv) {
  const char* const option = "--kelo_iterations=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], option, std::strlen(option)) == 0) {
      fixedIterations = std::atoll(argv[i] + std::strlen(option));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

}  // namespace
}  // namespace KeloBench

int main(int argc, char** argv) {
  KeloBench::TakeOwnOptions(argc, argv);
  KeloBench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
