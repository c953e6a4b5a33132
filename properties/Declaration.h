// Typed properties: how a command declares its properties, and the accessors made for each.
//
// Every property gets an accessor quartet made from the command class and its getting/setting
// member: StaticGet/StaticSet (used by the property's implementation, plain command pointer) and
// SharedGet/SharedSet (handed to the host, pointer to the owning shared pointer). The shared pair
// is the boundary into the host: every std::exception leaves it as a plain std::exception with a
// text of at most 2010 bytes, and a MoxError* leaves it as the same pointer.
//
// A command declares each property in one line with DeclareArgument / DeclareReturnValue, which
// build the quartet and call the declaration functions below.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "host/commands/CommandBase.h"
#include "host/commands/MoxError.h"
#include "properties/Property.h"

// The longest failure text the shared accessors pass to the host.
inline constexpr int kLongestBoundaryText = 2010;

// The exception the shared accessors throw in place of any std::exception: a plain
// std::exception as far as a host can tell, carrying the cut text.
class BoundaryError final : public std::exception {
 public:
  explicit BoundaryError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// e.what(), cut to at most `limit` bytes without splitting a UTF-8 sequence: a longer text keeps
// its longest prefix of whole characters (for ASCII, its first `limit` characters). Nothing is
// appended.
std::string TruncateWhat(const std::exception& e, int limit);

namespace PropertyDetail {

template <typename Member>
struct MemberTraits;
template <typename C, typename R>
struct MemberTraits<R (C::*)() const> {
  using Class = C;
  using Value = R;
};
template <typename C, typename A>
struct MemberTraits<void (C::*)(A)> {
  using Class = C;
  using Value = std::decay_t<A>;
};

template <auto Member>
using ClassOf = typename MemberTraits<decltype(Member)>::Class;
template <auto Member>
using ValueOf = typename MemberTraits<decltype(Member)>::Value;

// The object form (vector of double) passes values by reference and returns new objects.
template <typename T>
inline constexpr bool kIsObjectForm = !Vek::SharedAccessors<T>::kIsPrimitive;
template <typename T>
using SharedGetResult = std::conditional_t<kIsObjectForm<T>, T*, T>;
template <typename T>
using SharedSetParameter = std::conditional_t<kIsObjectForm<T>, const T&, T>;

// dynamic_cast<Class*>(command). For a final class the dynamic type must be the class itself,
// so comparing type_info answers exactly and skips the cast's walk of the class hierarchy, which
// compares type names at every step: every run sets each argument through a command accessor.
template <typename Class, typename Base>
Class* CommandAs(Base* command) {
  if constexpr (std::is_final_v<Class>) {
    return typeid(*command) == typeid(Class) ? static_cast<Class*>(command) : nullptr;
  } else {
    return dynamic_cast<Class*>(command);
  }
}

template <typename Body>
decltype(auto) AcrossBoundary(Body&& body) {
  try {
    return body();
  } catch (MoxError*) {
    throw;  // the same error object, neither copied nor released
  } catch (const std::exception& e) {
    throw BoundaryError(TruncateWhat(e, kLongestBoundaryText));
  }
}

}  // namespace PropertyDetail

// Command getter for commands of class `Class` (by default the getting member's own; a command
// class that inherits the member names itself, so that the test is the exact one for its final
// class). Throws std::invalid_argument for a null command or one of another class.
template <auto Getter, typename Class = PropertyDetail::ClassOf<Getter>>
PropertyDetail::ValueOf<Getter> StaticGet(const CommandBase* command) {
  static_assert(std::is_base_of_v<PropertyDetail::ClassOf<Getter>, Class>,
                "StaticGet<Getter, Class>() needs a class that has the getting member");
  if (command == nullptr) throw std::invalid_argument("null command pointer in get static method");
  const auto* typed = PropertyDetail::CommandAs<const Class>(command);
  if (typed == nullptr) {
    throw std::invalid_argument("invalid command type pointer in get static method");
  }
  return (typed->*Getter)();
}

// Command setter for commands of class `Class`, as StaticGet. Throws std::invalid_argument,
// changing nothing, for a null command or one of another class.
template <auto Setter, typename Class = PropertyDetail::ClassOf<Setter>>
void StaticSet(CommandBase* command, const PropertyDetail::ValueOf<Setter>& value) {
  static_assert(std::is_base_of_v<PropertyDetail::ClassOf<Setter>, Class>,
                "StaticSet<Setter, Class>() needs a class that has the setting member");
  if (command == nullptr) throw std::invalid_argument("null command pointer in set static method");
  auto* typed = PropertyDetail::CommandAs<Class>(command);
  if (typed == nullptr) {
    throw std::invalid_argument("invalid command type pointer in set static method");
  }
  (typed->*Setter)(value);
}

// Shared getter. The object form returns a new copy of the value, owned by the caller.
template <auto Getter, typename Class = PropertyDetail::ClassOf<Getter>>
PropertyDetail::SharedGetResult<PropertyDetail::ValueOf<Getter>> SharedGet(
    const std::shared_ptr<CommandBase>* command) {
  using T = PropertyDetail::ValueOf<Getter>;
  if (command == nullptr) throw std::invalid_argument("null command pointer in get static method");
  return PropertyDetail::AcrossBoundary([command] {
    if constexpr (PropertyDetail::kIsObjectForm<T>) {
      return new T(StaticGet<Getter, Class>(command->get()));
    } else {
      return StaticGet<Getter, Class>(command->get());
    }
  });
}

// Shared setter.
template <auto Setter, typename Class = PropertyDetail::ClassOf<Setter>>
void SharedSet(const std::shared_ptr<CommandBase>* command,
               PropertyDetail::SharedSetParameter<PropertyDetail::ValueOf<Setter>> value) {
  if (command == nullptr) throw std::invalid_argument("null command pointer in set static method");
  PropertyDetail::AcrossBoundary([&] { StaticSet<Setter, Class>(command->get(), value); });
}

// Declares an input argument of primitive form. Throws std::logic_error when Tag says it is not
// primitive.
template <typename T, typename Tag>
void DeclarePrimitiveProperty(CommandBase* command, const std::string& name, WideString description,
                              WideString detailedDescription, PropertyBase::InOutType direction,
                              PropertyBase::ArgRequirement requirement,
                              typename PropertyAccessors<T>::CommandSetter commandSetter,
                              typename PropertyAccessors<T>::CommandGetter commandGetter,
                              typename PropertyAccessors<T>::PrimitiveSetter sharedSetter,
                              typename PropertyAccessors<T>::PrimitiveGetter sharedGetter) {
  static_assert(!PropertyDetail::kIsObjectForm<T>,
                "DeclarePrimitiveProperty() declares int, double or bool properties; a vector "
                "is an object-form value");
  if (!Tag::GetInstance().IsESPrimitive()) {
    throw std::logic_error("You have incorrectly defined a property (" + name +
                           ") of strong command (" + command->GetName() + ") as a primitive type.");
  }
  const Property<T, Tag> property(name, std::move(description), std::move(detailedDescription),
                                  direction, requirement, command, commandSetter, commandGetter,
                                  sharedSetter, sharedGetter);
  PropertyRegistrar::Register(*command, property);
}

namespace PropertyDetail {

// The return value "returnValue" in the form of T, registered after Tag has confirmed that form;
// DeclarePrimitiveReturnValue and DeclareObjectReturnValue differ only in the form they name.
template <typename T, typename Tag>
void DeclareResult(CommandBase* command, WideString description, WideString detailedDescription,
                   typename PropertyAccessors<T>::CommandSetter commandSetter,
                   typename PropertyAccessors<T>::CommandGetter commandGetter,
                   typename PropertyAccessors<T>::Setter sharedSetter,
                   typename PropertyAccessors<T>::Getter sharedGetter) {
  constexpr bool primitive = PropertyAccessors<T>::kIsPrimitive;
  if (Tag::GetInstance().IsESPrimitive() != primitive) {
    throw std::logic_error(std::string("You have incorrectly defined the return property ") +
                           " of strong command (" + command->GetName() + ") as a " +
                           (primitive ? "primitive" : "non-primitive") + " type.");
  }
  const Property<T, Tag> property(
      "returnValue", std::move(description), std::move(detailedDescription), CommandBase::Out,
      CommandBase::Required, command, commandSetter, commandGetter, sharedSetter, sharedGetter);
  command->GetReflectionInfo().RegisterReturnValue(property);
}

}  // namespace PropertyDetail

// Declares a return value of primitive form. Throws std::logic_error when Tag says it is not
// primitive.
template <typename T, typename Tag>
void DeclarePrimitiveReturnValue(CommandBase* command, WideString description,
                                 WideString detailedDescription,
                                 typename PropertyAccessors<T>::CommandSetter commandSetter,
                                 typename PropertyAccessors<T>::CommandGetter commandGetter,
                                 typename PropertyAccessors<T>::PrimitiveSetter sharedSetter,
                                 typename PropertyAccessors<T>::PrimitiveGetter sharedGetter) {
  static_assert(!PropertyDetail::kIsObjectForm<T>,
                "DeclarePrimitiveReturnValue() declares double or bool results; a vector result "
                "is declared with DeclareObjectReturnValue()");
  PropertyDetail::DeclareResult<T, Tag>(command, std::move(description),
                                        std::move(detailedDescription), commandSetter,
                                        commandGetter, sharedSetter, sharedGetter);
}

// Declares a return value of object form. Throws std::logic_error when Tag says it is primitive.
template <typename T, typename Tag>
void DeclareObjectReturnValue(CommandBase* command, WideString description,
                              WideString detailedDescription,
                              typename PropertyAccessors<T>::CommandSetter commandSetter,
                              typename PropertyAccessors<T>::CommandGetter commandGetter,
                              typename PropertyAccessors<T>::ObjectSetter sharedSetter,
                              typename PropertyAccessors<T>::ObjectGetter sharedGetter) {
  static_assert(PropertyDetail::kIsObjectForm<T>,
                "DeclareObjectReturnValue() declares vector results; scalars are declared with "
                "DeclarePrimitiveReturnValue()");
  PropertyDetail::DeclareResult<T, Tag>(command, std::move(description),
                                        std::move(detailedDescription), commandSetter,
                                        commandGetter, sharedSetter, sharedGetter);
}

// One required input argument bound to a command's setting and getting member, e.g.
//   DeclareArgument<&SetPickAperture::SetAperture, &SetPickAperture::GetAperture>(
//       this, "aperture", Vek::ToWide("The new aperture."));
// A command that inherits the members from a template base names its own (final) class as
// `Class`, so that its accessors test for exactly that class.
template <auto Setter, auto Getter, typename Class = PropertyDetail::ClassOf<Getter>,
          typename Tag = StrongType<PropertyDetail::ValueOf<Getter>>>
void DeclareArgument(CommandBase* command, const std::string& name, WideString description) {
  using T = PropertyDetail::ValueOf<Getter>;
  static_assert(
      std::is_same_v<T, PropertyDetail::ValueOf<Setter>> &&
          std::is_same_v<PropertyDetail::ClassOf<Getter>, PropertyDetail::ClassOf<Setter>>,
      "DeclareArgument() needs the setting and getting member of one field");
  DeclarePrimitiveProperty<T, Tag>(
      command, name, std::move(description), CommandBase::EMPTY_DETAILED_DESCRIPTION,
      CommandBase::In, CommandBase::Required, &StaticSet<Setter, Class>, &StaticGet<Getter, Class>,
      &SharedSet<Setter, Class>, &SharedGet<Getter, Class>);
}

// The command's return value "returnValue", in the form its value type takes; `Class` as for
// DeclareArgument.
template <auto Setter, auto Getter, typename Class = PropertyDetail::ClassOf<Getter>,
          typename Tag = StrongType<PropertyDetail::ValueOf<Getter>>>
void DeclareReturnValue(CommandBase* command, WideString description) {
  using T = PropertyDetail::ValueOf<Getter>;
  static_assert(
      std::is_same_v<T, PropertyDetail::ValueOf<Setter>> &&
          std::is_same_v<PropertyDetail::ClassOf<Getter>, PropertyDetail::ClassOf<Setter>>,
      "DeclareReturnValue() needs the setting and getting member of one field");
  if constexpr (PropertyDetail::kIsObjectForm<T>) {
    DeclareObjectReturnValue<T, Tag>(command, std::move(description),
                                     CommandBase::EMPTY_DETAILED_DESCRIPTION,
                                     &StaticSet<Setter, Class>, &StaticGet<Getter, Class>,
                                     &SharedSet<Setter, Class>, &SharedGet<Getter, Class>);
  } else {
    DeclarePrimitiveReturnValue<T, Tag>(command, std::move(description),
                                        CommandBase::EMPTY_DETAILED_DESCRIPTION,
                                        &StaticSet<Setter, Class>, &StaticGet<Getter, Class>,
                                        &SharedSet<Setter, Class>, &SharedGet<Getter, Class>);
  }
}

// A command's argument list, registered from names in argument order.
template <typename... Names>
ArgumentList MakeArgumentList(const Names&... names) {
  ArgumentList arguments;
  (arguments.AddArgument(names), ...);
  return arguments;
}
