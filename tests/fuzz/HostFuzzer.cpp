// Fuzzing: the command host driven with arbitrary calls against the headless viewer.
//
// Each input is read as a sequence of steps: a call (a registered or made-up command name, then
// any number of arguments with registered or made-up names and values of every kind, NaN,
// infinities, huge integers, empty and huge vectors and missing values among them) or a change
// to the viewer (no session, a session without a view, back to normal). After every call the
// target checks what a host relies on: a failure is a std::exception whose text is non-empty
// valid UTF-8, and the viewer is exactly as it was unless the call succeeded. A broken promise
// aborts, which the fuzzer reports as a crash.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "host/viewer/ViewerCore.h"
#include "tests/fuzz/FuzzChecks.h"
#include "viewscript/run/ModuleLocation.h"

namespace {

using namespace KeloFuzz;

const std::shared_ptr<VekStrongModule>& Module() {
  static const std::shared_ptr<VekStrongModule> module =
      ModuleLoader::Load(KELO_MODULE_PATH, KeloViewScript::kCommandModuleName);
  return module;
}

std::vector<double> VectorValue(Reader& in) {
  const std::uint8_t shape = in.Byte();
  if (shape % 4 == 0) return {};
  if (shape % 4 == 1) return std::vector<double>(std::size_t{1} << 16, DoubleValue(in));
  std::vector<double> values;
  for (std::size_t count = in.Byte() % 8; count > 0; --count) values.push_back(DoubleValue(in));
  return values;
}

std::shared_ptr<const WeakValue> AnyValue(Reader& in) {
  switch (in.Byte() % 5) {
    case 0: return std::make_shared<WeakValue>(IntValue(in));
    case 1: return std::make_shared<WeakValue>(DoubleValue(in));
    case 2: return std::make_shared<WeakValue>(in.Byte() % 2 == 1);
    case 3: return std::make_shared<WeakValue>(VectorValue(in));
    default: return nullptr;
  }
}

// A registered command's name most of the time, otherwise made-up bytes.
std::string CommandName(Reader& in, const std::vector<Vek::CommandRecord>& records) {
  const std::uint8_t pick = in.Byte();
  if (pick < 224) return records[pick % records.size()].name;
  return in.Text();
}

// An argument name the command knows, one another command knows, or made-up bytes.
std::string ArgumentName(Reader& in, const Vek::CommandRecord* record,
                         const std::vector<Vek::CommandRecord>& records) {
  const std::uint8_t pick = in.Byte();
  if (pick < 160 && record != nullptr && !record->arguments.empty()) {
    return record->arguments[pick % record->arguments.size()].name;
  }
  if (pick < 224) {
    const Vek::CommandRecord& other = records[pick % records.size()];
    if (!other.properties.empty()) return other.properties[pick % other.properties.size()].name;
  }
  return in.Text();
}

void Call(Reader& in, const VekStrongModule& module) {
  const std::vector<Vek::CommandRecord>& records = module.GetRegistrations();
  const std::string name = CommandName(in, records);
  const Vek::CommandRecord* record = module.FindCommand(name);
  std::vector<Vek::NamedValue> arguments;
  for (std::size_t count = in.Byte() % 9; count > 0; --count) {
    std::string argument = ArgumentName(in, record, records);
    arguments.push_back({std::move(argument), AnyValue(in)});
  }

  const ViewerState before = CaptureViewerState();
  try {
    const std::shared_ptr<WeakValue> result = module.Run(name, arguments);
    if (record == nullptr) Broken("unknown command \"" + name + "\" ran");
    if ((result != nullptr) != record->hasReturnValue)
      Broken(name + ": result does not match its record");
    if (result && result->GetKind() != record->returnValue.kind)
      Broken(name + ": result of another kind");
    return;
  } catch (const std::exception& error) {
    const std::string text = error.what();
    if (text.empty()) Broken(name + ": failure without a text");
    if (!IsValidUtf8(text)) Broken(name + ": failure text is not valid UTF-8: " + text);
  } catch (...) {
    Broken(name + ": failure that is no std::exception");
  }
  if (!(CaptureViewerState() == before)) Broken(name + ": a failed call changed the viewer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const VekStrongModule& module = *Module();
  RunSteps(data, size, 64, [&](Reader& in) { Call(in, module); });
  return 0;
}
