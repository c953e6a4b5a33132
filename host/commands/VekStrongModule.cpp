// Command host: registration records and running a command by name.
#include "host/commands/VekStrongModule.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "host/commands/MoxError.h"
#include "host/commands/SpareInstance.h"

namespace Vek {

struct LibraryFunctionAccess {
  template <typename Result>
  static LibraryFunction<Result> Make(typename LibraryFunction<Result>::Function function,
                                      std::shared_ptr<const void> library) {
    return LibraryFunction<Result>(function, std::move(library));
  }
  template <typename Result>
  static typename LibraryFunction<Result>::Function Raw(const LibraryFunction<Result>& function) {
    return function.function_;
  }
};

namespace {

// A new instance from the record's factory without a share in the library: for instances that
// the module object, or a call made while the caller holds it, outlives.
std::shared_ptr<CommandBase> MakeInstanceWithoutLibraryShare(const CommandRecord& record) {
  return LibraryFunctionAccess::Raw(record.factory)();
}

}  // namespace
}  // namespace Vek

namespace Vek {

const PropertyRecord* CommandRecord::FindArgument(const std::string& argument) const {
  for (const PropertyRecord& record : arguments) {
    if (record.name == argument) return &record;
  }
  return nullptr;
}

CommandCallError::CommandCallError(Reason reason, std::string command, std::string argument,
                                   const std::string& text)
    : std::invalid_argument(text),
      reason_(reason),
      command_(std::move(command)),
      argument_(std::move(argument)) {}

namespace {

PropertyRecord RecordOf(const PropertyImplBase& property) {
  return {property.GetName(),     property.GetDescription(), property.GetType().GetKind(),
          property.IsPrimitive(), property.GetDirection(),   property.GetRequirement()};
}

std::string ArgumentNames(const CommandRecord& record) {
  if (record.arguments.empty()) return "it takes none";
  std::string names = "expected one of:";
  for (const PropertyRecord& argument : record.arguments) names += " " + argument.name;
  return names;
}

// The value as a message shows it: a long vector by its first elements and its length, so that
// refusing a huge one does not format every element.
std::string ValueForMessage(const WeakValue& value) {
  constexpr std::size_t kShownElements = 8;
  const auto* values = std::get_if<std::vector<double>>(&value.GetStorage());
  if (values == nullptr || values->size() <= kShownElements) return value.ToString();
  std::string text =
      WeakValue(std::vector<double>(values->begin(), values->begin() + kShownElements)).ToString();
  text.pop_back();
  return text + ", ... (" + std::to_string(values->size()) + " values)]";
}

// The refusals of a call, each written once for both ways of running a command.
[[noreturn]] void ThrowMissing(const CommandRecord& record, const PropertyRecord& argument) {
  throw CommandCallError(CommandCallError::Reason::MissingArgument, record.name, argument.name,
                         record.name + ": missing required argument \"" + argument.name + "\" (" +
                             ValueKindName(argument.kind) + ")");
}

[[noreturn]] void ThrowWrongType(const CommandRecord& record, const PropertyRecord& argument,
                                 const WeakValue* value) {
  const std::string got = value != nullptr ? std::string(ValueKindName(value->GetKind())) + " " +
                                                 ValueForMessage(*value)
                                           : std::string("no value");
  throw CommandCallError(CommandCallError::Reason::WrongType, record.name, argument.name,
                         record.name + ": argument \"" + argument.name + "\" expects " +
                             ValueKindName(argument.kind) + ", got " + got);
}

// Running by name: first the names of the call, in the order given (an unknown argument, one
// given twice), then the declared arguments in argument-list order, the order a prepared call
// takes them in, so that both ways refuse one call for the same reason: a missing required
// argument, or a value that does not convert. Each value is set on the fresh instance as soon as
// it is checked; if a later one is refused, the instance is dropped unrun and nobody sees the
// values.
void SetNamedArguments(const CommandRecord& record, PropertyManager& properties,
                       const std::vector<NamedValue>& arguments) {
  using Reason = CommandCallError::Reason;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (record.FindArgument(it->name) == nullptr) {
      throw CommandCallError(Reason::UnknownArgument, record.name, it->name,
                             record.name + ": unknown argument \"" + ValidUtf8(it->name) + "\" (" +
                                 ArgumentNames(record) + ")");
    }
    const auto same = [&](const NamedValue& other) { return other.name == it->name; };
    if (std::find_if(arguments.begin(), it, same) != it) {
      throw CommandCallError(Reason::DuplicateArgument, record.name, it->name,
                             record.name + ": argument \"" + it->name + "\" is given twice");
    }
  }
  for (const PropertyRecord& argument : record.arguments) {
    const auto named = [&](const NamedValue& value) { return value.name == argument.name; };
    const auto given = std::find_if(arguments.begin(), arguments.end(), named);
    if (given == arguments.end()) {
      if (argument.requirement == PropertyBase::kRequired) ThrowMissing(record, argument);
      continue;
    }
    // The record names a declared input, so a false answer means the value does not convert.
    if (!given->value || !properties.SetPropertyFrom(argument.name, given->value)) {
      ThrowWrongType(record, argument, given->value.get());
    }
  }
}

// Checks the declaration of one command, as every instance of it makes it.
void CheckDeclaration(const std::string& command, const CommandBase& declared) {
  const auto& properties = declared.GetReflectionInfo().GetProperties().GetAll();
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    const auto same = [&](const auto& other) { return other->GetName() == (*it)->GetName(); };
    if (std::find_if(properties.begin(), it, same) != it) {
      throw std::logic_error("Property \"" + (*it)->GetName() + "\" of command (" + command +
                             ") is declared twice.");
    }
  }
  const std::vector<std::string>& names = declared.GetArgumentNames();
  const ReflectionInfo& reflection = declared.GetReflectionInfo();
  for (auto it = names.begin(); it != names.end(); ++it) {
    const PropertyImplBase* property = reflection.GetProperties().Find(*it);
    if (property == nullptr || property == reflection.GetReturnValue() ||
        property->GetDirection() != PropertyBase::kIn) {
      throw std::logic_error("The argument list of command (" + command + ") names \"" + *it +
                             "\", which is no declared input property.");
    }
    if (std::find(names.begin(), it, *it) != it) {
      throw std::logic_error("The argument list of command (" + command + ") names \"" + *it +
                             "\" twice.");
    }
  }
}

bool IsReusable(const CommandRecord& record, const PropertyImplBase* returnValue) {
  const auto required = [](const PropertyRecord& argument) {
    return argument.requirement == PropertyBase::kRequired;
  };
  // The arguments are distinct declared inputs, so equal counts leave no other property.
  return !record.isOptionsConstructor &&
         record.properties.size() == record.arguments.size() + (record.hasReturnValue ? 1 : 0) &&
         std::all_of(record.arguments.begin(), record.arguments.end(), required) &&
         (returnValue == nullptr ||
          (returnValue->GetSharedGetter() != nullptr && returnValue->GetSharedSetter() != nullptr));
}

// Sets the values of a prepared run on `command`, whose argument properties are
// `arguments[i]` (null: found by name) and whose value holders are `holders` (empty: made per
// run). Refusals as ThrowMissing and ThrowWrongType.
void SetIndexedArguments(const CommandRecord& record, PropertyManager& properties,
                         PropertyImplBase* const* arguments,
                         std::shared_ptr<const WeakValue>* holders,
                         const WeakValue* const* values) {
  for (std::size_t i = 0; i < record.arguments.size(); ++i) {
    const PropertyRecord& argument = record.arguments[i];
    if (values[i] == nullptr) {
      if (argument.requirement == PropertyBase::kRequired) ThrowMissing(record, argument);
      continue;
    }
    bool converted = false;
    if (holders == nullptr) {
      converted =
          properties.SetPropertyFrom(argument.name, std::make_shared<WeakValue>(*values[i]));
    } else {
      std::shared_ptr<const WeakValue>& holder = holders[i];
      // Rewritten in place only while nobody else shares it; the holder was made non-const.
      if (holder.use_count() == 1) {
        const_cast<WeakValue&>(*holder) = *values[i];
      } else {
        holder = std::make_shared<WeakValue>(*values[i]);
      }
      converted = arguments[i]->SetFromWeakValue(holder);
    }
    if (!converted) ThrowWrongType(record, argument, values[i]);
  }
}

// The return value through the property's shared accessors (ResultAccess), one pair of functions
// per value kind: read after a run (a scalar needs no allocation; a vector is moved out of the
// getter's new object), and set back to what a fresh instance held before a spare instance runs
// again.
template <ValueKind Kind>
WeakValue ReadResultOf(const PropertyImplBase& property,
                       const std::shared_ptr<CommandBase>& command) {
  using T = typename ValueKindTraits<Kind>::Type;
  if constexpr (SharedAccessors<T>::kIsPrimitive) {
    return WeakValue(SharedAccessors<T>::GetterOf(property)(&command));
  } else {
    const std::unique_ptr<T> value(SharedAccessors<T>::GetterOf(property)(&command));
    if (!value) throw std::logic_error("The shared getter of a return value gave nothing.");
    return WeakValue(std::move(*value));
  }
}

template <ValueKind Kind>
void ResetResultOf(const PropertyImplBase& property, const std::shared_ptr<CommandBase>& command,
                   const WeakValue& fresh) {
  using T = typename ValueKindTraits<Kind>::Type;
  SharedAccessors<T>::SetterOf(property)(&command, std::get<T>(fresh.GetStorage()));
}

template <std::size_t... Index>
constexpr std::array<ResultAccess, sizeof...(Index)> ResultAccessTable(
    std::index_sequence<Index...>) {
  return {ResultAccess{&ReadResultOf<static_cast<ValueKind>(Index)>,
                       &ResetResultOf<static_cast<ValueKind>(Index)>}...};
}

const ResultAccess& ResultAccessFor(const PropertyImplBase& property) {
  static constexpr std::array<ResultAccess, kValueKindCount> kTable =
      ResultAccessTable(std::make_index_sequence<kValueKindCount>{});
  const auto kind = static_cast<std::size_t>(property.GetType().GetKind());
  if (kind >= kTable.size()) throw std::logic_error("A return value of an unknown kind.");
  return kTable[kind];
}

// The return value of `command` after a run, or nothing for a command without one.
std::optional<WeakValue> ReadResult(const CommandRecord& record,
                                    const std::shared_ptr<CommandBase>& command) {
  const PropertyImplBase* property = command->GetReflectionInfo().GetReturnValue();
  if (!record.hasReturnValue || property == nullptr) return std::nullopt;
  return ResultAccessFor(*property).read(*property, command);
}

// The spare's return value after a run, through the accessors resolved when it was set up.
std::optional<WeakValue> ReadSpareResult(const SpareInstance& spare) {
  if (spare.result == nullptr) return std::nullopt;
  return spare.resultAccess->read(*spare.result, spare.command);
}

// Makes the spare's instance and resolves its argument properties and its return value, once;
// the return value as the fresh instance holds it is kept for setting it back before each
// further run. A fresh instance whose return value cannot be read marks the spare unusable and
// leaves it without an instance.
void SetUpSpare(const CommandRecord& record, SpareInstance& spare) {
  std::shared_ptr<CommandBase> command = MakeInstanceWithoutLibraryShare(record);
  PropertyManager& properties = command->GetReflectionInfo().GetProperties();
  std::vector<PropertyImplBase*> arguments;
  std::vector<std::shared_ptr<const WeakValue>> holders;
  arguments.reserve(record.arguments.size());
  holders.reserve(record.arguments.size());
  for (const PropertyRecord& argument : record.arguments) {
    PropertyImplBase* property = properties.Find(argument.name);
    if (property == nullptr) {
      throw std::logic_error("An instance of command (" + record.name +
                             ") lacks its declared argument \"" + argument.name + "\".");
    }
    arguments.push_back(property);
    holders.push_back(std::make_shared<WeakValue>(0));
  }
  const PropertyImplBase* result = command->GetReflectionInfo().GetReturnValue();
  std::optional<WeakValue> freshResult;
  if (record.hasReturnValue && result != nullptr) {
    // A result that cannot be read before a run cannot be set back to it either: this command
    // runs on fresh instances only. The failure is the host's to drop.
    try {
      freshResult = ReadResult(record, command);
    } catch (MoxError* error) {
      if (error != nullptr) error->Release();
      spare.unusable = true;
      return;
    } catch (const std::exception&) {
      spare.unusable = true;
      return;
    }
  }
  spare.arguments = std::move(arguments);
  spare.values = std::move(holders);
  spare.result = freshResult ? result : nullptr;
  spare.resultAccess = freshResult ? &ResultAccessFor(*result) : nullptr;
  spare.freshResult = std::move(freshResult);
  spare.ran = false;
  spare.command = std::move(command);
}

// Sets the spare's return value back to the fresh instance's, if it has run before.
void ResetSpareResult(SpareInstance& spare) {
  if (!spare.ran || spare.result == nullptr) return;
  spare.resultAccess->reset(*spare.result, spare.command, *spare.freshResult);
}

// A prepared run on a new instance, for runs that cannot have the spare.
std::optional<WeakValue> RunOnFreshInstance(const CommandRecord& record,
                                            const WeakValue* const* values) {
  const std::shared_ptr<CommandBase> command = MakeInstanceWithoutLibraryShare(record);
  SetIndexedArguments(record, command->GetReflectionInfo().GetProperties(), nullptr, nullptr,
                      values);
  command->RunImpl();
  return ReadResult(record, command);
}

}  // namespace

std::optional<WeakValue> PreparedCall::Run(const WeakValue* const* values,
                                           std::size_t count) const {
  const CommandRecord& record = *record_;
  if (count != record.arguments.size()) {
    throw std::logic_error("A prepared call of " + record.name + " takes " +
                           std::to_string(record.arguments.size()) + " values, not " +
                           std::to_string(count) + ".");
  }
  if (spare_ != nullptr && spare_->TryTake()) {
    bool succeeded = false;
    // Gives the spare back however the run ends, dropping its instance after a failure.
    const auto giveBack = [&](SpareInstance* spare) { spare->GiveBack(succeeded); };
    const std::unique_ptr<SpareInstance, decltype(giveBack)> held(spare_, giveBack);
    if (!spare_->command && !spare_->unusable) SetUpSpare(record, *spare_);
    if (spare_->unusable) return RunOnFreshInstance(record, values);
    const std::shared_ptr<CommandBase>& command = spare_->command;
    ResetSpareResult(*spare_);
    // A query has no arguments: skipping the call spares it the setting-up of an empty loop.
    if (count != 0) {
      SetIndexedArguments(record, command->GetReflectionInfo().GetProperties(),
                          spare_->arguments.data(), spare_->values.data(), values);
    }
    spare_->ran = true;
    command->RunImpl();
    std::optional<WeakValue> result = ReadSpareResult(*spare_);
    succeeded = true;
    return result;
  }
  return RunOnFreshInstance(record, values);
}

}  // namespace Vek

VekStrongModule::VekStrongModule(std::string name, WideString description, std::string shortName,
                                 RegistrationRoutine registration,
                                 WideStringFunction wideStringFunction)
    : name_(std::move(name)),
      description_(std::move(description)),
      shortName_(std::move(shortName)),
      registration_(registration),
      wideStringFunction_(wideStringFunction) {}

VekStrongModule::~VekStrongModule() = default;

void VekStrongModule::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  if (registration_ != nullptr) registration_(*this);
}

void VekStrongModule::Register(const CommandBase& prototype, Vek::CommandFactory factory) {
  Vek::CommandRecord record;
  record.name = prototype.GetCommandName();
  if (record.name.empty()) throw std::logic_error("Cannot register a command without a name.");
  if (factory == nullptr) {
    throw std::logic_error("Cannot register command (" + record.name + ") without a factory.");
  }
  record.isOptionsConstructor = prototype.IsAConstructor();
  if (!record.isOptionsConstructor && commandIndex_.count(record.name) != 0) {
    throw std::logic_error("Command (" + record.name + ") is registered twice.");
  }
  record.factory =
      Vek::LibraryFunctionAccess::Make<std::shared_ptr<CommandBase>>(factory, library_.lock());

  const CommandBase* declared = &prototype;
  if (record.isOptionsConstructor) {
    const auto* optionsConstructor = dynamic_cast<const CommandOptionsConstructor*>(&prototype);
    if (optionsConstructor == nullptr) {
      throw std::logic_error("Command (" + record.name +
                             ") says it is an options constructor but is none.");
    }
    declared = optionsConstructor->GetCommand().get();
  }
  Vek::CheckDeclaration(record.name, *declared);
  record.description = declared->GetDescription();
  const ReflectionInfo& reflection = declared->GetReflectionInfo();
  const PropertyManager& properties = reflection.GetProperties();
  for (const auto& property : properties.GetAll())
    record.properties.push_back(Vek::RecordOf(*property));
  for (const std::string& argument : declared->GetArgumentNames()) {
    record.arguments.push_back(Vek::RecordOf(*properties.Find(argument)));
  }
  if (const PropertyImplBase* returnValue = reflection.GetReturnValue()) {
    record.hasReturnValue = true;
    record.returnValue = Vek::RecordOf(*returnValue);
  }
  record.reusable = Vek::IsReusable(record, reflection.GetReturnValue());

  auto spare = std::make_unique<Vek::SpareInstance>();
  spares_.reserve(spares_.size() + 1);
  registrations_.push_back(std::move(record));
  spares_.push_back(std::move(spare));  // cannot throw: the room is reserved
  if (!registrations_.back().isOptionsConstructor) {
    commandIndex_.emplace(registrations_.back().name, registrations_.size() - 1);
  }
}

const Vek::CommandRecord* VekStrongModule::FindCommand(const std::string& name) const {
  const auto found = commandIndex_.find(name);
  return found == commandIndex_.end() ? nullptr : &registrations_[found->second];
}

std::shared_ptr<CommandBase> Vek::KeepLibraryLoadedBy(std::shared_ptr<CommandBase> command,
                                                      const std::shared_ptr<const void>& library) {
  if (!command || !library) return command;
  command->GetReflectionInfo().GetProperties().SetAnchor(library);
  if (const auto* optionsConstructor =
          dynamic_cast<const CommandOptionsConstructor*>(command.get())) {
    optionsConstructor->GetCommand()->GetReflectionInfo().GetProperties().SetAnchor(library);
  }
  // The holder lets go of the command before the library, so its destructor runs while the
  // library's code is still mapped.
  auto holder =
      std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<CommandBase>>>(
          library, std::move(command));
  return std::shared_ptr<CommandBase>(holder, holder->second.get());
}

void VekStrongModule::SetLibrary(const std::shared_ptr<const void>& library) {
  library_ = library;
  for (Vek::CommandRecord& record : registrations_) {
    record.factory = Vek::LibraryFunctionAccess::Make<std::shared_ptr<CommandBase>>(
        Vek::LibraryFunctionAccess::Raw(record.factory), library);
  }
}

Vek::LibraryFunction<WideString> VekStrongModule::GetWideStringFunction() const {
  return Vek::LibraryFunctionAccess::Make<WideString>(wideStringFunction_, library_.lock());
}

std::shared_ptr<CommandBase> VekStrongModule::CreateInstance(
    const Vek::CommandRecord& record) const {
  return record.factory();
}

std::shared_ptr<WeakValue> VekStrongModule::Run(
    const std::string& name, const std::vector<Vek::NamedValue>& arguments) const {
  const Vek::CommandRecord* record = FindCommand(name);
  if (record == nullptr) {
    throw Vek::CommandCallError(Vek::CommandCallError::Reason::UnknownCommand, name, "",
                                "unknown command \"" + Vek::ValidUtf8(name) + "\"");
  }
  return Run(*record, arguments);
}

std::shared_ptr<WeakValue> VekStrongModule::Run(
    const Vek::CommandRecord& record, const std::vector<Vek::NamedValue>& arguments) const {
  // The caller holds this module, and with it the library, for the whole call.
  // Nothing of this call outlives it, so the instance needs no share in the library.
  const std::shared_ptr<CommandBase> command = Vek::MakeInstanceWithoutLibraryShare(record);
  Vek::SetNamedArguments(record, command->GetReflectionInfo().GetProperties(), arguments);
  command->RunImpl();
  return command->GetWeakReturnValue();
}

Vek::PreparedCall VekStrongModule::Prepare(const Vek::CommandRecord& record) const {
  const auto index = static_cast<std::size_t>(&record - registrations_.data());
  return {record, record.reusable ? spares_.at(index).get() : nullptr};
}
