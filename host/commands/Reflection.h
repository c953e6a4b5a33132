// Command host: what a command declares about itself.
//
// Each command object owns one ReflectionInfo (inside its CommandBase part): its properties in
// declaration order in a PropertyManager, which of them is the return value, and the ordered
// argument list. The host reads and sets arguments only through these records, by name.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kelo/commands/Export.h"
#include "kelo/commands/PropertyBase.h"

class VEK_COMMANDS_EXPORT ArgumentList {
 public:
  ArgumentList();
  ~ArgumentList();
  void AddArgument(const std::string& name);
  const std::vector<std::string>& GetNames() const { return names_; }
  // Hands the names over and leaves the list empty: a command registers its list once, as the
  // last step of its declaration, and drops it afterwards.
  std::vector<std::string> TakeNames() { return std::move(names_); }

 private:
  std::vector<std::string> names_;
};

class VEK_COMMANDS_EXPORT PropertyManager {
 public:
  PropertyManager();
  ~PropertyManager();
  PropertyManager(const PropertyManager&) = delete;
  PropertyManager& operator=(const PropertyManager&) = delete;

  // Stores the property's value into `out`; false, with `out` untouched, for an unknown name.
  bool GetPropertyValue(const std::string& name, std::shared_ptr<WeakValue>& out) const;
  // False for an unknown name or a value that does not convert; the command is then unchanged.
  bool SetPropertyFrom(const std::string& name, const std::shared_ptr<const WeakValue>& value);

  // The implementation of the property `name`, or null. Borrowed for as long as the command lives.
  PropertyImplBase* Find(const std::string& name) const;
  // A handle sharing the property `name` (empty if unknown) that also keeps the command's
  // library loaded while it lives.
  PropertyBase GetProperty(const std::string& name) const;
  // The options view of the property `name` (empty if unknown), keeping the command's library
  // loaded while it lives, like GetProperty.
  VekCommandsNamespace::StrongTypePropertyBase GetOptionsProperty(const std::string& name) const;
  // Borrowed: what these point to, and what is made from them directly, must not outlive the
  // command; take handles through GetProperty and GetOptionsProperty to keep them longer.
  const std::vector<std::shared_ptr<PropertyImplBase>>& GetAll() const { return properties_; }

  // Throws std::logic_error for an empty handle. Two properties of one name are refused once,
  // when the module registers the command, not in every instance.
  void Add(const PropertyBase& property);
  // What handles given out by GetProperty keep alive (the library the command came from).
  void SetAnchor(std::shared_ptr<const void> anchor) { anchor_ = std::move(anchor); }

 private:
  std::vector<std::shared_ptr<PropertyImplBase>> properties_;
  std::shared_ptr<const void> anchor_;
};

class VEK_COMMANDS_EXPORT ReflectionInfo {
 public:
  ReflectionInfo();
  ~ReflectionInfo();
  ReflectionInfo(const ReflectionInfo&) = delete;
  ReflectionInfo& operator=(const ReflectionInfo&) = delete;

  // Throws std::logic_error when a return value is already registered.
  void RegisterReturnValue(const PropertyBase& property);
  bool ContainsOptionalProperties() const;
  PropertyManager& GetProperties() { return properties_; }
  const PropertyManager& GetProperties() const { return properties_; }
  // The return property, or null when the command declared none.
  PropertyImplBase* GetReturnValue() const { return returnValue_; }

 private:
  PropertyManager properties_;
  PropertyImplBase* returnValue_ = nullptr;
};
