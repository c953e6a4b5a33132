// A C++ host of the view-command module, as another application would write it: loads the
// module, lists its commands, runs them by name and as a prepared call, tells the host's refusals
// from the commands' own failures, keeps an instance and a property handle, releases everything in
// order and checks that the library is gone. docs/cpp-host.md explains each step.
//
//   cpp-host [MODULE]   MODULE: the module library (default: the installed one)
//
// Every step prints "ok" or "FAILED" with what it checked; the exit status is 0 when every step
// held, 1 otherwise, 2 when the module cannot be loaded.
#include <dlfcn.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kelo/commands/ModuleLoader.h>
#include <kelo/commands/MoxError.h>
#include <kelo/commands/VekStrongModule.h>
#include <kelo/commands/Version.h>
#include <kelo/commands/WeakValue.h>

namespace {

int failedSteps = 0;

void Step(bool held, const std::string& what) {
  std::cout << (held ? "ok      " : "FAILED  ") << what << '\n';
  if (!held) ++failedSteps;
}

// How a call ended, in the order a host must catch: CommandCallError derives from
// std::invalid_argument, and a MoxError arrives by pointer and is the catcher's to release.
struct Outcome {
  enum Kind { Value, Refused, BadValue, Failed } kind = Failed;
  std::string text;  // the value as a script would write it, or the message
  Vek::CommandCallError::Reason reason{};
};

Outcome Call(const VekStrongModule& module, const std::string& name,
             const std::vector<Vek::NamedValue>& arguments) {
  Outcome outcome;
  try {
    const std::shared_ptr<WeakValue> result = module.Run(name, arguments);
    outcome.kind = Outcome::Value;
    outcome.text = result ? result->ToString() : "None";
  } catch (const Vek::CommandCallError& error) {  // refused by the host: nothing ran
    outcome.kind = Outcome::Refused;
    outcome.reason = error.GetReason();
    outcome.text = error.what();
  } catch (MoxError* error) {  // the command's own error object
    outcome.kind = Outcome::Failed;
    outcome.text = error != nullptr ? error->GetMessage() : "MoxError";
    if (error != nullptr) error->Release();
  } catch (const std::invalid_argument& error) {  // the command refused a value
    outcome.kind = Outcome::BadValue;
    outcome.text = error.what();
  } catch (const std::exception& error) {  // the command failed (e.g. no camera)
    outcome.kind = Outcome::Failed;
    outcome.text = error.what();
  }
  return outcome;
}

template <typename T>
Vek::NamedValue Argument(const std::string& name, T value) {
  return {name, std::make_shared<WeakValue>(value)};
}

void ListCommands(const VekStrongModule& module) {
  for (const Vek::CommandRecord& record : module.GetRegistrations()) {
    if (record.isOptionsConstructor) continue;
    std::cout << "        " << record.name << '(';
    for (std::size_t i = 0; i < record.arguments.size(); ++i) {
      const Vek::PropertyRecord& argument = record.arguments[i];
      std::cout << (i > 0 ? ", " : "") << argument.name << ": "
                << Vek::ValueKindName(argument.kind);
    }
    std::cout << ") -> "
              << (record.hasReturnValue ? Vek::ValueKindName(record.returnValue.kind) : "None")
              << "  " << Vek::ToUtf8(record.description) << '\n';
  }
}

bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : KELO_DEFAULT_MODULE;
  Step(std::string(Vek::LibraryVersion()) == VEK_COMMANDS_VERSION,
       std::string("command host ") + Vek::LibraryVersion() + ", compiled against " +
           VEK_COMMANDS_VERSION);

  std::shared_ptr<VekStrongModule> module;
  try {
    module = ModuleLoader::Load(path, KELO_MODULE_NAME);
  } catch (const Vek::ModuleLoadError& error) {
    std::cerr << "cpp-host: cannot load the module " << error.what() << " ("
              << Vek::ReasonName(error.GetReason()) << ")\n";
    return 2;
  }
  Step(IsLoaded(path), "loaded " + path + " as " + module->GetName());
  ListCommands(*module);
  Step(module->FindCommand("SetCameraPosition") != nullptr, "SetCameraPosition is registered");

  // Run by name: a fresh instance per call.
  Outcome set = Call(*module, "SetCameraPosition",
                     {Argument("z", 3.0), Argument("x", 1.0), Argument("y", 2)});
  Step(set.kind == Outcome::Value && set.text == "true",
       "SetCameraPosition(1, 2, 3) -> " + set.text);
  Outcome position = Call(*module, "GetCameraPosition", {});
  Step(position.kind == Outcome::Value && position.text == "[1, 2, 3]",
       "GetCameraPosition() -> " + position.text);

  // A prepared call: names resolved once, values by argument index, the command's spare instance
  // reused from run to run. The module object must outlive it.
  {
    const Vek::PreparedCall placeCamera =
        module->Prepare(*module->FindCommand("SetCameraPosition"));
    bool allHeld = true;
    for (int step = 1; step <= 3; ++step) {
      const WeakValue x(1.0 * step), y(2.0 * step), z(3.0 * step);
      const WeakValue* values[] = {&x, &y, &z};
      const std::optional<WeakValue> result = placeCamera.Run(values, 3);
      allHeld = allHeld && result && result->ToString() == "true";
    }
    const Outcome after = Call(*module, "GetCameraPosition", {});
    Step(allHeld && after.text == "[3, 6, 9]",
         "prepared SetCameraPosition, 3 runs -> " + after.text);
    const WeakValue x(true), y(0.0), z(0.0);
    const WeakValue* values[] = {&x, &y, &z};
    try {
      placeCamera.Run(values, 3);
      Step(false, "a prepared call with a bool for x is refused");
    } catch (const Vek::CommandCallError& error) {
      Step(error.GetReason() == Vek::CommandCallError::Reason::WrongType,
           std::string("prepared call refused: ") + error.what());
    }
    Step(Call(*module, "SetCameraPosition",
              {Argument("x", 1.0), Argument("y", 2.0), Argument("z", 3.0)})
                 .text == "true",
         "back to (1, 2, 3)");
  }

  // What the host refuses before anything runs.
  using Reason = Vek::CommandCallError::Reason;
  const struct {
    const char* name;
    std::vector<Vek::NamedValue> arguments;
    Reason reason;
  } refusals[] = {
      {"NoSuchCommand", {}, Reason::UnknownCommand},
      {"SetCameraPosition",
       {Argument("x", true), Argument("y", 0.0), Argument("z", 0.0)},
       Reason::WrongType},
      {"SetCameraPosition", {Argument("x", 0.0)}, Reason::MissingArgument},
      {"SetCameraPosition",
       {Argument("x", 0.0), Argument("y", 0.0), Argument("z", 0.0), Argument("w", 0.0)},
       Reason::UnknownArgument},
  };
  for (const auto& refusal : refusals) {
    const Outcome outcome = Call(*module, refusal.name, refusal.arguments);
    Step(outcome.kind == Outcome::Refused && outcome.reason == refusal.reason,
         std::string(refusal.name) + " refused: " + outcome.text);
  }
  Step(Call(*module, "GetCameraPosition", {}).text == "[1, 2, 3]", "refused calls changed nothing");

  // What a command itself refuses: its own text, as std::invalid_argument.
  const Outcome small = Call(*module, "SetPickAperture", {Argument("aperture", 3)});
  Step(small.kind == Outcome::BadValue, "SetPickAperture(3) refused by the command: " + small.text);

  {
    // An instance and a property handle keep the library loaded on their own; they are released
    // before the module here, but any order is safe.
    std::shared_ptr<CommandBase> command =
        module->CreateInstance(*module->FindCommand("SetPickAperture"));
    PropertyManager& properties = command->GetReflectionInfo().GetProperties();
    const bool set7 = properties.SetPropertyFrom("aperture", std::make_shared<WeakValue>(7));
    command->RunImpl();
    const std::shared_ptr<WeakValue> returned = command->GetWeakReturnValue();
    Step(set7 && returned && returned->ToString() == "true", "an instance ran SetPickAperture(7)");
    Step(Call(*module, "GetPickAperture", {}).text == "7", "GetPickAperture() -> 7");
  }

  module.reset();
  Step(!IsLoaded(path), "the module library is unloaded once everything from it is released");

  std::cout << (failedSteps == 0 ? "every step held\n" : "some steps failed\n");
  return failedSteps == 0 ? 0 : 1;
}
