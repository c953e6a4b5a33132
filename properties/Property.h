// Typed properties: Property<T, Tag>, the handle a command declares for each argument and for
// its return value, and PropertyImpl<T, Tag>, the implementation the host drives.
//
// The implementation binds one command object to its four accessor functions. Its form is a
// compile-time trait of the value type, as its tag states it (StrongType<T>::kIsPrimitive):
// primitive (int, double, bool: the shared accessors pass the value) or object (vector of
// double: the shared getter returns a new object the caller owns). The form fixes the shared
// accessors' signatures, so a pair of the other form does not compile. Everything else is one
// template for all four value types. Descriptions are taken by value and moved down to the
// base, so a declaration's converted text is stored, not copied.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "host/commands/CommandBase.h"
#include "properties/OptionsProperty.h"

// The accessor signatures of a property of value type T: the command pair of this module's own,
// and the shared pair as the host declares it (host/commands/PropertyBase.h), in both forms and
// as the form of T chooses (Setter, Getter).
template <typename T>
struct PropertyAccessors : Vek::SharedAccessors<T> {
  using CommandSetter = void (*)(CommandBase*, const T&);
  using CommandGetter = T (*)(const CommandBase*);
};

template <typename T, typename Tag>
class PropertyImpl final : public PropertyImplBase {
 public:
  using Accessors = PropertyAccessors<T>;
  // The form of the value type the tag names (StrongType<T>::kIsPrimitive): it fixes the shared
  // accessors' signatures at compile time.
  static constexpr bool kIsPrimitive = Accessors::kIsPrimitive;

  PropertyImpl(const std::string& name, WideString description, WideString detailedDescription,
               PropertyBase::InOutType direction, PropertyBase::ArgRequirement requirement,
               CommandBase* owner, typename Accessors::CommandSetter setter,
               typename Accessors::CommandGetter getter, typename Accessors::Setter hostSetter,
               typename Accessors::Getter hostGetter)
      : PropertyImplBase(name, std::move(description), std::move(detailedDescription), direction,
                         requirement),
        command(owner),
        commandSetter(setter),
        commandGetter(getter),
        sharedSetter(hostSetter),
        sharedGetter(hostGetter) {}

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
    return reinterpret_cast<const void*>(sharedGetter);
  }
  const void* GetSharedSetter() const override {
    return reinterpret_cast<const void*>(sharedSetter);
  }
  bool IsPrimitive() const override { return kIsPrimitive; }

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
  // The shared pair, of the signatures the form gives (IsPrimitive()).
  const typename Accessors::Setter sharedSetter;
  const typename Accessors::Getter sharedGetter;
};

template <typename T, typename Tag>
class Property : public PropertyBase {
 public:
  using Impl = PropertyImpl<T, Tag>;
  using Accessors = PropertyAccessors<T>;

  // Declaring constructor; the shared pair has the signatures of the tag's form.
  Property(const std::string& name, WideString description, WideString detailedDescription,
           InOutType direction, ArgRequirement requirement, CommandBase* command,
           typename Accessors::CommandSetter commandSetter,
           typename Accessors::CommandGetter commandGetter, typename Accessors::Setter sharedSetter,
           typename Accessors::Getter sharedGetter)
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
