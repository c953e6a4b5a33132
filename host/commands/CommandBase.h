// Command host: CommandBase, the base class of every command a module registers.
//
// A command declares itself in its constructor (name, description, properties, argument list)
// into the ReflectionInfo it owns here, and does its work in RunImpl. The host creates commands
// through factories, sets arguments through their properties, runs them and reads the return
// value back. The virtual operations keep a fixed slot order, which modules compile against.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kelo/commands/Export.h"
#include "kelo/commands/Reflection.h"

class VEK_COMMANDS_EXPORT CommandBase {
 public:
  static constexpr PropertyBase::InOutType In = PropertyBase::kIn;
  static constexpr PropertyBase::InOutType Out = PropertyBase::kOut;
  static constexpr PropertyBase::ArgRequirement Required = PropertyBase::kRequired;
  static constexpr PropertyBase::ArgRequirement Optional = PropertyBase::kOptional;
  static const WideString EMPTY_DETAILED_DESCRIPTION;

  using ArgListCallback = void (*)(CommandBase*);

  CommandBase();
  CommandBase(const CommandBase&) = delete;
  CommandBase& operator=(const CommandBase&) = delete;

  virtual ~CommandBase();
  virtual bool IsAConstructor() const;
  // The return property's current value, or null when the command declared none.
  virtual std::shared_ptr<WeakValue> GetWeakReturnValue() const;
  virtual void RunImpl() = 0;
  virtual std::string GetCommandName() const;
  virtual std::size_t SizeOfImpl() const;

  ReflectionInfo& GetReflectionInfo() { return reflection_; }
  const ReflectionInfo& GetReflectionInfo() const { return reflection_; }
  const std::string& GetName() const { return name_; }
  const WideString& GetDescription() const { return description_; }
  // The argument names in the order the command registered them.
  const std::vector<std::string>& GetArgumentNames() const { return argumentNames_; }

 protected:
  // Taken by value: commands pass temporaries, which are then stored without a copy.
  void RegisterCommandInfo(std::string name, WideString description);
  // Takes the names over and leaves `arguments` empty. The list is checked once, when the module
  // registers the command (VekStrongModule::Register), not in every instance.
  void RegisterArgList(ArgumentList& arguments, ArgListCallback callback);

 private:
  friend class PropertyRegistrar;
  void Register(const PropertyBase& property);

  std::string name_;
  WideString description_;
  std::vector<std::string> argumentNames_;
  ReflectionInfo reflection_;
};

// The sanctioned way for property declarations to reach CommandBase::Register, which stays
// private so that nothing but a declaration adds input properties.
class PropertyRegistrar {
 public:
  static void Register(CommandBase& command, const PropertyBase& property) {
    command.Register(property);
  }
};

// Wraps a command for hosts that build commands from option sets: its properties' options views
// are made on construction, and running it runs the wrapped command.
class VEK_COMMANDS_EXPORT CommandOptionsConstructor : public CommandBase {
 public:
  explicit CommandOptionsConstructor(const std::shared_ptr<CommandBase>& command);
  ~CommandOptionsConstructor() override;
  bool IsAConstructor() const override;
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  // The wrapped command, borrowed: it lives as long as this options constructor.
  const std::shared_ptr<CommandBase>& GetCommand() const { return command_; }
  const std::vector<VekCommandsNamespace::StrongTypePropertyBase>& GetOptions() const {
    return options_;
  }

 private:
  std::shared_ptr<CommandBase> command_;
  std::vector<VekCommandsNamespace::StrongTypePropertyBase> options_;
};
