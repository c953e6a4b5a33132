// Command host: CommandBase and CommandOptionsConstructor.
#include "host/commands/CommandBase.h"

#include <stdexcept>
#include <utility>

const WideString CommandBase::EMPTY_DETAILED_DESCRIPTION;

CommandBase::CommandBase() = default;
CommandBase::~CommandBase() = default;

bool CommandBase::IsAConstructor() const { return false; }

// The property fills `value` through the out parameter, so the result stays null when reflection_
// holds no return property.
std::shared_ptr<WeakValue> CommandBase::GetWeakReturnValue() const {
  std::shared_ptr<WeakValue> value;
  if (PropertyImplBase* returnValue = reflection_.GetReturnValue())
    returnValue->GetWeakValue(value);
  return value;
}

std::string CommandBase::GetCommandName() const { return name_; }
// sizeof is fixed to this class at compile time, so a derived command that does not override this
// reports the base's size.
std::size_t CommandBase::SizeOfImpl() const { return sizeof(CommandBase); }

void CommandBase::RegisterCommandInfo(std::string name, WideString description) {
  name_ = std::move(name);
  description_ = std::move(description);
}

// The callback is neither stored nor called. A second call replaces the earlier names instead of
// adding to them.
void CommandBase::RegisterArgList(ArgumentList& arguments, ArgListCallback /*callback*/) {
  argumentNames_ = arguments.TakeNames();
}

void CommandBase::Register(const PropertyBase& property) {
  reflection_.GetProperties().Add(property);
}

// The host's interface takes the command by const reference; modules compile against it.
// NOLINTNEXTLINE(modernize-pass-by-value)
CommandOptionsConstructor::CommandOptionsConstructor(const std::shared_ptr<CommandBase>& command)
    : command_(command) {
  // Has to come before the lines below, which dereference command_.
  if (!command_) throw std::invalid_argument("An options constructor needs a command.");
  // Name and description are read once, here; a later change in the wrapped command does not show
  // in this object.
  RegisterCommandInfo(command_->GetCommandName(), command_->GetDescription());
  for (const auto& property : command_->GetReflectionInfo().GetProperties().GetAll()) {
    options_.push_back(property->CreateOptionsProperty());
  }
}

CommandOptionsConstructor::~CommandOptionsConstructor() = default;
bool CommandOptionsConstructor::IsAConstructor() const { return true; }
// The result lands in the wrapped command. GetWeakReturnValue is not overridden and reads this
// object's own reflection_, so fetch the value through GetCommand().
void CommandOptionsConstructor::RunImpl() { command_->RunImpl(); }
std::size_t CommandOptionsConstructor::SizeOfImpl() const {
  return sizeof(CommandOptionsConstructor);
}
