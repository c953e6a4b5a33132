// Typed properties: Property<T, Tag>, the handle a command declares for each argument and for
// its return value, and PropertyImpl<T, Tag>, the implementation the host drives.
//
// The implementation binds one command object to its four accessor functions. It comes in two
// forms chosen by the constructor overload: primitive (int, double, bool: shared accessors pass
// the value) and object (vector of double: the shared getter returns a new object the caller
// owns). Everything else is one template for all four value types. Descriptions are taken by
// value and moved down to the base, so a declaration's converted text is stored, not copied.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "host/commands/CommandBase.h"
#include "properties/OptionsProperty.h"

// The accessor signatures of a property of value type T.
template <typename T>
struct PropertyAccessors {
  using CommandSetter = void (*)(CommandBase*, const T&);
  using CommandGetter = T (*)(const CommandBase*);
  using PrimitiveSetter = void (*)(const std::shared_ptr<CommandBase>*, T);
  using PrimitiveGetter = T (*)(const std::shared_ptr<CommandBase>*);
  using ObjectSetter = void (*)(const std::shared_ptr<CommandBase>*, const T&);
  using ObjectGetter = T* (*)(const std::shared_ptr<CommandBase>*);
};

template <typename T, typename Tag>
class PropertyImpl final : public PropertyImplBase {
 public:
  using Accessors = PropertyAccessors<T>;

  PropertyImpl(const std::string& name, WideString description, WideString detailedDescription,
               PropertyBase::InOutType direction, PropertyBase::ArgRequirement requirement,
               CommandBase* owner, typename Accessors::CommandSetter setter,
               typename Accessors::CommandGetter getter,
               typename Accessors::PrimitiveSetter sharedSetter,
               typename Accessors::PrimitiveGetter sharedGetter)
      : PropertyImplBase(name, std::move(description), std::move(detailedDescription), direction,
                         requirement),
        command(owner),
        commandSetter(setter),
        commandGetter(getter),
        primitiveSetter(sharedSetter),
        primitiveGetter(sharedGetter),
        isPrimitive(true) {}

  PropertyImpl(const std::string& name, WideString description, WideString detailedDescription,
               PropertyBase::InOutType direction, PropertyBase::ArgRequirement requirement,
               CommandBase* owner, typename Accessors::CommandSetter setter,
               typename Accessors::CommandGetter getter,
               typename Accessors::ObjectSetter sharedSetter,
               typename Accessors::ObjectGetter sharedGetter)
      : PropertyImplBase(name, std::move(description), std::move(detailedDescription), direction,
                         requirement),
        command(owner),
        commandSetter(setter),
        commandGetter(getter),
        objectSetter(sharedSetter),
        objectGetter(sharedGetter),
        isPrimitive(false) {}

  ~PropertyImpl() override = default;

  // An empty value converts to nothing.
  bool CanExtract(const std::shared_ptr<const WeakValue>& value) const override {
    T scratch{};
    return value && Tag::Extract(*value, scratch);
  }

  // Throws std::logic_error, touching nothing, when `other` has no implementation or one of
  // another value type.
  void CopyValueFrom(const PropertyBase& other) override;

  // False, with the command unchanged, for an empty value or one that does not convert.
  bool SetFromWeakValue(const std::shared_ptr<const WeakValue>& value) override {
    T scratch{};
    if (!value || !Tag::Extract(*value, scratch)) return false;
    SetValue(scratch);
    return true;
  }

  void GetWeakValue(std::shared_ptr<WeakValue>& out) const override {
    out = Tag::CreateWeakValue(GetValue());
  }

  const StrongTypeBase& GetType() const override { return Tag::GetInstance(); }

  const void* GetSharedGetter() const override {
    return isPrimitive ? reinterpret_cast<const void*>(primitiveGetter)
                       : reinterpret_cast<const void*>(objectGetter);
  }

  const void* GetSharedSetter() const override {
    return isPrimitive ? reinterpret_cast<const void*>(primitiveSetter)
                       : reinterpret_cast<const void*>(objectSetter);
  }

  bool IsPrimitive() const override { return isPrimitive; }

  VekCommandsNamespace::StrongTypePropertyBase CreateOptionsProperty() const override {
    using namespace VekCommandsNamespace;
    StrongTypePropertyBase owner(new StrongTypeOptionsPropertyImpl<T>(GetName(), GetDescription()));
    StrongTypeProperty<std::shared_ptr<CommandBase>, T> typed(owner);
    return StrongTypePropertyBase(typed);
  }

  T GetValue() const { return commandGetter(command); }
  void SetValue(const T& value) { commandSetter(command, value); }

  CommandBase* const command;
  const typename Accessors::CommandSetter commandSetter;
  const typename Accessors::CommandGetter commandGetter;
  const typename Accessors::PrimitiveSetter primitiveSetter = nullptr;
  const typename Accessors::PrimitiveGetter primitiveGetter = nullptr;
  const typename Accessors::ObjectSetter objectSetter = nullptr;
  const typename Accessors::ObjectGetter objectGetter = nullptr;
  const bool isPrimitive;
};

template <typename T, typename Tag>
class Property : public PropertyBase {
 public:
  using Impl = PropertyImpl<T, Tag>;
  using Accessors = PropertyAccessors<T>;

  // Declaring constructor, primitive form.
  Property(const std::string& name, WideString description, WideString detailedDescription,
           InOutType direction, ArgRequirement requirement, CommandBase* command,
           typename Accessors::CommandSetter commandSetter,
           typename Accessors::CommandGetter commandGetter,
           typename Accessors::PrimitiveSetter sharedSetter,
           typename Accessors::PrimitiveGetter sharedGetter)
      : PropertyBase(new Impl(name, std::move(description), std::move(detailedDescription),
                              direction, requirement, command, commandSetter, commandGetter,
                              sharedSetter, sharedGetter)) {}

  // Declaring constructor, object form.
  Property(const std::string& name, WideString description, WideString detailedDescription,
           InOutType direction, ArgRequirement requirement, CommandBase* command,
           typename Accessors::CommandSetter commandSetter,
           typename Accessors::CommandGetter commandGetter,
           typename Accessors::ObjectSetter sharedSetter,
           typename Accessors::ObjectGetter sharedGetter)
      : PropertyBase(new Impl(name, std::move(description), std::move(detailedDescription),
                              direction, requirement, command, commandSetter, commandGetter,
                              sharedSetter, sharedGetter)) {}

  explicit Property(std::shared_ptr<PropertyImplBase> impl) : PropertyBase(std::move(impl)) {}
  Property(const PropertyBase& other) : PropertyBase(other) {}  // NOLINT: shares, as a copy does
  ~Property() override = default;

  // A typed handle onto `other`'s implementation, which the caller knows to be an Impl.
  // Throws std::logic_error when `other` has none.
  static Property DownCast(const PropertyBase& other) {
    std::shared_ptr<PropertyImplBase> impl = GetImplsPtr(other);
    if (!impl) throw std::logic_error("Unset Impl while attempting to down-cast.");
    return Property(std::move(impl));
  }

  // Throws std::logic_error for a handle without an implementation.
  Impl* GetImpl() const {
    const std::shared_ptr<PropertyImplBase> impl = GetImplsPtr(*this);
    if (!impl) throw std::logic_error("Null impl pointer.");
    return static_cast<Impl*>(impl.get());
  }

  T GetValue() const { return GetImpl()->GetValue(); }
};

template <typename T, typename Tag>
void PropertyImpl<T, Tag>::CopyValueFrom(const PropertyBase& other) {
  const Property<T, Tag> typed = Property<T, Tag>::DownCast(other);
  // The handle's static type says nothing of the implementation behind it: a property of another
  // value type would be read as this one's memory.
  const PropertyImplBase* source = PropertyBase::GetImplsPtr(typed).get();
  if (dynamic_cast<const PropertyImpl*>(source) == nullptr) {
    throw std::logic_error("Cannot copy property (" + source->GetName() + ") of type " +
                           source->GetType().GetTypeName() + " into property (" + GetName() +
                           ") of type " + GetType().GetTypeName() + ".");
  }
  SetValue(typed.GetValue());
}
