// Command host: property handles and the interfaces a command's properties implement.
//
// A PropertyBase is a copyable handle sharing one PropertyImplBase; the host keeps its own share
// of every property a command declares and drives it only through the virtual operations below
// (in their fixed slot order). StrongTypePropertyBase is the same for the command-free options
// view of a property, whose implementation reaches a command by property name.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "kelo/commands/Export.h"
#include "kelo/commands/StrongTypes.h"
#include "kelo/commands/WideString.h"

class CommandBase;
class PropertyImplBase;
namespace VekCommandsNamespace {
class StrongTypePropertyBase;
}

class VEK_COMMANDS_EXPORT PropertyBase {
 public:
  enum InOutType { kIn, kOut };
  enum ArgRequirement { kRequired, kOptional };

  // Takes ownership of `impl`; deletes it if the handle cannot be made.
  explicit PropertyBase(PropertyImplBase* impl);
  explicit PropertyBase(std::shared_ptr<PropertyImplBase> impl);
  PropertyBase(const PropertyBase& other) = default;
  PropertyBase& operator=(const PropertyBase& other) = default;
  virtual ~PropertyBase();

  // The implementation behind `property`, or empty.
  static std::shared_ptr<PropertyImplBase> GetImplsPtr(const PropertyBase& property);

 private:
  std::shared_ptr<PropertyImplBase> impl_;
};

class VEK_COMMANDS_EXPORT PropertyImplBase {
 public:
  PropertyImplBase(std::string name, WideString description, WideString detailedDescription,
                   PropertyBase::InOutType direction, PropertyBase::ArgRequirement requirement);
  PropertyImplBase(const PropertyImplBase&) = delete;
  PropertyImplBase& operator=(const PropertyImplBase&) = delete;

  virtual ~PropertyImplBase();
  virtual bool CanExtract(const std::shared_ptr<const WeakValue>& value) const = 0;
  virtual void CopyValueFrom(const PropertyBase& other) = 0;
  virtual bool SetFromWeakValue(const std::shared_ptr<const WeakValue>& value) = 0;
  virtual void GetWeakValue(std::shared_ptr<WeakValue>& out) const = 0;
  virtual const StrongTypeBase& GetType() const = 0;
  // Untyped shared accessors; IsPrimitive() tells which signature they have.
  virtual const void* GetSharedGetter() const = 0;
  virtual const void* GetSharedSetter() const = 0;
  virtual bool IsPrimitive() const = 0;
  virtual VekCommandsNamespace::StrongTypePropertyBase CreateOptionsProperty() const = 0;

  const std::string& GetName() const { return name_; }
  const WideString& GetDescription() const { return description_; }
  const WideString& GetDetailedDescription() const { return detailedDescription_; }
  PropertyBase::InOutType GetDirection() const { return direction_; }
  PropertyBase::ArgRequirement GetRequirement() const { return requirement_; }

 private:
  std::string name_;
  WideString description_;
  WideString detailedDescription_;
  PropertyBase::InOutType direction_;
  PropertyBase::ArgRequirement requirement_;
};

namespace Vek {

// The signatures of the shared accessors of a property of value type T, declared once for both
// sides: a module's properties hand them out (properties/Property.h) and the host calls them
// through the untyped pointers of GetSharedGetter() and GetSharedSetter(). The form follows the
// value kind (WeakValue.h): a primitive passes the value, an object is passed by reference and
// read as a new object that the caller owns.
template <typename T>
struct SharedAccessors {
  using PrimitiveSetter = void (*)(const std::shared_ptr<CommandBase>*, T);
  using PrimitiveGetter = T (*)(const std::shared_ptr<CommandBase>*);
  using ObjectSetter = void (*)(const std::shared_ptr<CommandBase>*, const T&);
  using ObjectGetter = T* (*)(const std::shared_ptr<CommandBase>*);

  static constexpr bool kIsPrimitive = StrongTypeTraits<T>::kIsPrimitive;
  // The pair a property of T has.
  using Setter = std::conditional_t<kIsPrimitive, PrimitiveSetter, ObjectSetter>;
  using Getter = std::conditional_t<kIsPrimitive, PrimitiveGetter, ObjectGetter>;

  // The property's untyped accessors as the functions they are. The caller knows the property
  // holds a T (GetType().GetKind() is kKindOf<T>).
  static Getter GetterOf(const PropertyImplBase& property) {
    return reinterpret_cast<Getter>(const_cast<void*>(property.GetSharedGetter()));
  }
  static Setter SetterOf(const PropertyImplBase& property) {
    return reinterpret_cast<Setter>(const_cast<void*>(property.GetSharedSetter()));
  }
};

}  // namespace Vek

namespace VekCommandsNamespace {

class VEK_COMMANDS_EXPORT StrongTypePropertyImplBase {
 public:
  StrongTypePropertyImplBase(std::string name, WideString description);
  StrongTypePropertyImplBase(const StrongTypePropertyImplBase&) = delete;
  StrongTypePropertyImplBase& operator=(const StrongTypePropertyImplBase&) = delete;

  virtual ~StrongTypePropertyImplBase();
  // `command` points to the shared pointer that owns the command to act on.
  virtual bool SetOnCommand(const std::shared_ptr<CommandBase>* command,
                            const std::shared_ptr<const WeakValue>& value) = 0;
  virtual void GetFromCommand(const std::shared_ptr<CommandBase>* command,
                              std::shared_ptr<WeakValue>& out) const = 0;
  virtual bool FirstZeroQuery() const = 0;
  virtual bool SecondZeroQuery() const = 0;
  virtual std::string EmptyTextQuery() const = 0;

  const std::string& GetName() const { return name_; }
  const WideString& GetDescription() const { return description_; }

 private:
  std::string name_;
  WideString description_;
};

class VEK_COMMANDS_EXPORT StrongTypePropertyBase {
 public:
  // Takes ownership of `impl`; deletes it if the handle cannot be made.
  explicit StrongTypePropertyBase(StrongTypePropertyImplBase* impl);
  explicit StrongTypePropertyBase(std::shared_ptr<StrongTypePropertyImplBase> impl);
  StrongTypePropertyBase(const StrongTypePropertyBase& other) = default;
  StrongTypePropertyBase& operator=(const StrongTypePropertyBase& other) = default;
  virtual ~StrongTypePropertyBase();

  // The shared implementation, or null for an empty handle.
  StrongTypePropertyImplBase* GetImpl() const { return impl_.get(); }
  static std::shared_ptr<StrongTypePropertyImplBase> GetImplsPtr(
      const StrongTypePropertyBase& property) {
    return property.impl_;
  }

 private:
  std::shared_ptr<StrongTypePropertyImplBase> impl_;
};

}  // namespace VekCommandsNamespace
