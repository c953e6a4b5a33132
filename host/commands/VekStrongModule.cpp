// Command host: registration records and running a command by name.
#include "host/commands/VekStrongModule.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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

// Every refusal is decided here, before the command runs. Each argument is set on the fresh
// instance as soon as it is checked: if a later one is refused, the instance is dropped unrun
// and nobody sees the values. Which arguments were given is kept in a bit set (the first 64 of a
// command's list; beyond that by searching), so no check searches the given list again.
void SetArguments(const CommandRecord& record, PropertyManager& properties,
                  const std::vector<NamedValue>& arguments) {
  using Reason = CommandCallError::Reason;
  constexpr std::size_t kTracked = 64;
  std::uint64_t given = 0;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    const PropertyRecord* argument = record.FindArgument(it->name);
    if (argument == nullptr) {
      throw CommandCallError(Reason::UnknownArgument, record.name, it->name,
                             record.name + ": unknown argument \"" + ValidUtf8(it->name) + "\" (" +
                                 ArgumentNames(record) + ")");
    }
    const auto index = static_cast<std::size_t>(argument - record.arguments.data());
    const auto same = [&](const NamedValue& other) { return other.name == it->name; };
    const bool repeated = index < kTracked ? (given >> index & 1U) != 0
                                           : std::find_if(arguments.begin(), it, same) != it;
    if (repeated) {
      throw CommandCallError(Reason::DuplicateArgument, record.name, it->name,
                             record.name + ": argument \"" + it->name + "\" is given twice");
    }
    if (index < kTracked) given |= std::uint64_t{1} << index;
    // The record names a declared input, so a false answer means the value does not convert.
    if (!it->value || !properties.SetPropertyFrom(argument->name, it->value)) {
      const std::string got = it->value ? std::string(ValueKindName(it->value->GetKind())) + " " +
                                              ValueForMessage(*it->value)
                                        : std::string("no value");
      throw CommandCallError(Reason::WrongType, record.name, it->name,
                             record.name + ": argument \"" + it->name + "\" expects " +
                                 ValueKindName(argument->kind) + ", got " + got);
    }
  }
  for (std::size_t index = 0; index < record.arguments.size(); ++index) {
    const PropertyRecord& argument = record.arguments[index];
    if (argument.requirement != PropertyBase::kRequired) continue;
    const auto named = [&](const NamedValue& value) { return value.name == argument.name; };
    const bool present = index < kTracked ? (given >> index & 1U) != 0
                                          : std::any_of(arguments.begin(), arguments.end(), named);
    if (!present) {
      throw CommandCallError(Reason::MissingArgument, record.name, argument.name,
                             record.name + ": missing required argument \"" + argument.name +
                                 "\" (" + ValueKindName(argument.kind) + ")");
    }
  }
}

}  // namespace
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
  record.factory = factory;

  const CommandBase* declared = &prototype;
  if (record.isOptionsConstructor) {
    const auto* optionsConstructor = dynamic_cast<const CommandOptionsConstructor*>(&prototype);
    if (optionsConstructor == nullptr) {
      throw std::logic_error("Command (" + record.name +
                             ") says it is an options constructor but is none.");
    }
    declared = optionsConstructor->GetCommand().get();
  }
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

  registrations_.push_back(std::move(record));
  if (!registrations_.back().isOptionsConstructor) {
    commandIndex_.emplace(registrations_.back().name, registrations_.size() - 1);
  }
}

const Vek::CommandRecord* VekStrongModule::FindCommand(const std::string& name) const {
  const auto found = commandIndex_.find(name);
  return found == commandIndex_.end() ? nullptr : &registrations_[found->second];
}

std::shared_ptr<CommandBase> VekStrongModule::CreateInstance(
    const Vek::CommandRecord& record) const {
  std::shared_ptr<CommandBase> command = record.factory();
  std::shared_ptr<const void> library = library_.lock();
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
          std::move(library), command);
  return std::shared_ptr<CommandBase>(holder, command.get());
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
  const std::shared_ptr<CommandBase> command = record.factory();
  Vek::SetArguments(record, command->GetReflectionInfo().GetProperties(), arguments);
  command->RunImpl();
  return command->GetWeakReturnValue();
}
