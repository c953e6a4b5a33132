// Command host: VekStrongModule, the module object a command library hands to the host.
//
// A module library builds one of these in its entry point with its registration routine. The
// routine registers each command as a prototype and a factory; the module object checks each
// declaration once there, keeps a record of every registration in order (names, descriptions,
// property types, argument list) and runs a registered command two ways: by name on a fresh
// instance (factory, arguments, RunImpl, return value, release), or as a prepared call by
// argument index on a spare instance it keeps for the command (Vek::PreparedCall).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelo/commands/CommandBase.h"
#include "kelo/commands/Export.h"

class VekStrongModule;

namespace Vek {

struct PropertyRecord {
  std::string name;
  WideString description;
  ValueKind kind;
  bool isPrimitive;
  PropertyBase::InOutType direction;
  PropertyBase::ArgRequirement requirement;
};

using CommandFactory = std::shared_ptr<CommandBase> (*)();

// `result` of a function of a module library, made to keep `library` loaded while it lives: a
// command instance then holds a share in the library (as VekStrongModule::CreateInstance's do);
// plain data needs none and is returned as it is.
VEK_COMMANDS_EXPORT std::shared_ptr<CommandBase> KeepLibraryLoadedBy(
    std::shared_ptr<CommandBase> result, const std::shared_ptr<const void>& library);
inline WideString KeepLibraryLoadedBy(WideString result, const std::shared_ptr<const void>&) {
  return result;
}

// A function of a module library (a command's factory, the module's wide-string function) as a
// host may copy and keep it: the copy keeps the library loaded while it lives, so calling it
// after the module object is released still runs mapped code, and what it returns keeps the
// library loaded as well. The raw function is not handed out. Copying never throws.
// The host library's own way to a LibraryFunction's raw function, for calls that a module object
// encloses (defined in VekStrongModule.cpp only).
struct LibraryFunctionAccess;

template <typename Result>
class LibraryFunction {
 public:
  using Function = Result (*)();

  LibraryFunction() = default;
  explicit operator bool() const { return function_ != nullptr; }
  // Whether this is `function`, for hosts that compare registrations.
  bool Is(Function function) const { return function_ == function; }
  // Calls the function; what it throws passes through. Throws std::logic_error, calling nothing,
  // when there is no function.
  Result operator()() const {
    if (function_ == nullptr) throw std::logic_error("No function to call.");
    return KeepLibraryLoadedBy(function_(), library_);
  }

 private:
  friend struct LibraryFunctionAccess;
  LibraryFunction(Function function, std::shared_ptr<const void> library)
      : function_(function), library_(std::move(library)) {}

  Function function_ = nullptr;
  std::shared_ptr<const void> library_;  // empty for a module that was not loaded from a library
};

struct VEK_COMMANDS_EXPORT CommandRecord {
  std::string name;
  WideString description;
  std::vector<PropertyRecord> properties;  // in declaration order, the return value included
  std::vector<PropertyRecord> arguments;   // in argument-list order
  bool hasReturnValue = false;
  PropertyRecord returnValue{};  // meaningful when hasReturnValue
  // Makes a new instance that keeps the module's library loaded, as CreateInstance does.
  LibraryFunction<std::shared_ptr<CommandBase>> factory;
  bool isOptionsConstructor = false;
  // Every declared property is a required argument or the return value, and the return value
  // (if any) has a shared setter: every run sets all the command's state the host can reach (the
  // return value set back to a fresh instance's first), so a prepared call may run one instance
  // again and answer as a fresh one would.
  bool reusable = false;

  // The argument `name`, or null.
  const PropertyRecord* FindArgument(const std::string& name) const;
};

struct NamedValue {
  std::string name;
  std::shared_ptr<const WeakValue> value;
};

// A call that the host refuses before anything runs. what() names the command and the argument.
class VEK_COMMANDS_EXPORT CommandCallError : public std::invalid_argument {
 public:
  enum class Reason {
    UnknownCommand,
    UnknownArgument,
    DuplicateArgument,
    MissingArgument,
    WrongType
  };
  CommandCallError(Reason reason, std::string command, std::string argument,
                   const std::string& text);
  Reason GetReason() const { return reason_; }
  const std::string& GetCommand() const { return command_; }
  const std::string& GetArgument() const { return argument_; }

 private:
  Reason reason_;
  std::string command_;
  std::string argument_;
};

class SpareInstance;

// One registered command, ready to be run again and again with values given by argument index
// (the record's argument-list order); names were resolved when it was prepared. A run takes the
// command's spare instance, which the module object owns, when the record says it is reusable
// and no other run holds it; a run nested in another (from code the caller runs while setting
// values) or on another thread meanwhile gets a fresh instance from the factory, so every valid
// run succeeds. Before the spare runs again, its return value is set back, through the return
// value's shared setter, to what a fresh instance holds: whatever RunImpl does with its result
// (a camera query appends to it), every run answers as one on a fresh instance. The module
// object must outlive the prepared call.
class VEK_COMMANDS_EXPORT PreparedCall {
 public:
  const CommandRecord& GetRecord() const { return *record_; }

  // Runs the command with values[i] for argument i and returns its return value (empty for a
  // command without one), read through the property's shared getter so that a scalar result
  // needs no allocation. `count` must be the number of arguments (std::logic_error otherwise);
  // a null entry leaves an optional argument unset. Throws CommandCallError, before the command
  // runs, for the first argument in argument-list order that has a null entry while required or
  // a value that does not convert (the same refusal and text as VekStrongModule::Run gives for
  // the same call); what RunImpl throws passes through unchanged. After any
  // failure the instance is dropped, so no later run sees a value of the failed one. The values
  // are only read during the call.
  std::optional<WeakValue> Run(const WeakValue* const* values, std::size_t count) const;

 private:
  friend class ::VekStrongModule;
  PreparedCall(const CommandRecord& record, SpareInstance* spare)
      : record_(&record), spare_(spare) {}

  const CommandRecord* record_;
  SpareInstance* spare_;  // null for a command that is not reusable
};

}  // namespace Vek

class VEK_COMMANDS_EXPORT VekStrongModule {
 public:
  using RegistrationRoutine = void (*)(VekStrongModule&);
  using WideStringFunction = WideString (*)();

  VekStrongModule(std::string name, WideString description, std::string shortName,
                  RegistrationRoutine registration, WideStringFunction wideStringFunction);
  VekStrongModule(const VekStrongModule&) = delete;
  VekStrongModule& operator=(const VekStrongModule&) = delete;
  virtual ~VekStrongModule();

  // Runs the registration routine, the first time only. Exceptions from it pass through; what
  // was registered before the failure stays registered.
  void Initialize();
  // Records `prototype` (the host keeps no reference to it) with `factory`, after checking its
  // declaration once for every instance of the command. Throws std::logic_error, registering
  // nothing, for a nameless command, a null factory, a name registered twice, two properties of
  // one name, or an argument list that names something other than a declared input property
  // or names one twice.
  void Register(const CommandBase& prototype, Vek::CommandFactory factory);

  const std::string& GetName() const { return name_; }
  const WideString& GetDescription() const { return description_; }
  const std::string& GetShortName() const { return shortName_; }
  // The module's wide-string function (empty when it has none), keeping the library loaded while
  // it is kept.
  Vek::LibraryFunction<WideString> GetWideStringFunction() const;

  // Every registration in order, options constructors included.
  const std::vector<Vek::CommandRecord>& GetRegistrations() const { return registrations_; }
  // The runnable command registered as `name` (never an options constructor), or null. Records
  // stay where they are until the next registration.
  const Vek::CommandRecord* FindCommand(const std::string& name) const;

  // A new instance made by the record's factory. It keeps the module's library loaded while it
  // lives, and so do the property handles taken from it.
  std::shared_ptr<CommandBase> CreateInstance(const Vek::CommandRecord& record) const;

  // Runs the command `name` with `arguments` on a fresh instance and returns its return value
  // (null for a command without one). Throws Vek::CommandCallError, before the command runs, for
  // an unknown command or argument or an argument given twice (the first in the order given),
  // else for the first argument in argument-list order that is missing while required or has a
  // value that does not convert, as a prepared call does; what RunImpl throws passes through
  // unchanged.
  std::shared_ptr<WeakValue> Run(const std::string& name,
                                 const std::vector<Vek::NamedValue>& arguments) const;
  std::shared_ptr<WeakValue> Run(const Vek::CommandRecord& record,
                                 const std::vector<Vek::NamedValue>& arguments) const;

  // The runnable command `record` (one of GetRegistrations(), never an options constructor)
  // prepared for runs by argument index. Cheap; every prepared call of one record shares its
  // spare instance.
  Vek::PreparedCall Prepare(const Vek::CommandRecord& record) const;

 private:
  friend class ModuleLoader;
  // Called by the loader once the module object is made: the library that records, instances
  // and functions handed out from now on keep loaded.
  void SetLibrary(const std::shared_ptr<const void>& library);

  std::string name_;
  WideString description_;
  std::string shortName_;
  RegistrationRoutine registration_;
  WideStringFunction wideStringFunction_;
  bool initialized_ = false;
  std::vector<Vek::CommandRecord> registrations_;
  std::unordered_map<std::string, std::size_t> commandIndex_;
  // One per registration, in the same order; released with the module object, before the
  // library is closed.
  std::vector<std::unique_ptr<Vek::SpareInstance>> spares_;
  // The library this module came from, set by the loader. Weak: the module's owners hold it.
  std::weak_ptr<const void> library_;
};
