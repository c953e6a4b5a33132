// Typed properties: the command-free options view of a property.
//
// An options property knows only a property's name and description. It reaches whichever command
// it is handed through that command's PropertyManager, by name, so one options property serves
// every instance of the command class. The value type T only gives each instantiation its own
// class; no operation depends on it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "host/commands/CommandBase.h"

namespace VekCommandsNamespace {

template <typename T>
class StrongTypeOptionsPropertyImpl final : public StrongTypePropertyImplBase {
 public:
  StrongTypeOptionsPropertyImpl(const std::string& name, const WideString& description)
      : StrongTypePropertyImplBase(name, description) {}
  ~StrongTypeOptionsPropertyImpl() override = default;

  // Throws std::runtime_error when there is no command: a null pointer or an empty shared pointer.
  bool SetOnCommand(const std::shared_ptr<CommandBase>* command,
                    const std::shared_ptr<const WeakValue>& value) override {
    if (command == nullptr || !*command) {
      throw std::runtime_error("Attempted to set property on NULL CommandBase pointer");
    }
    return (*command)->GetReflectionInfo().GetProperties().SetPropertyFrom(GetName(), value);
  }

  // Without a command, returns at once and leaves `out` as it was.
  void GetFromCommand(const std::shared_ptr<CommandBase>* command,
                      std::shared_ptr<WeakValue>& out) const override {
    if (command == nullptr || !*command) return;
    (*command)->GetReflectionInfo().GetProperties().GetPropertyValue(GetName(), out);
  }

  bool FirstZeroQuery() const override { return false; }
  bool SecondZeroQuery() const override { return false; }
  std::string EmptyTextQuery() const override { return std::string(); }
};

template <typename Owner, typename T>
class StrongTypeProperty;

template <typename T>
class StrongTypeProperty<std::shared_ptr<CommandBase>, T> : public StrongTypePropertyBase {
 public:
  explicit StrongTypeProperty(const StrongTypePropertyBase& other)
      : StrongTypePropertyBase(other) {}
  ~StrongTypeProperty() override = default;
};

}  // namespace VekCommandsNamespace
