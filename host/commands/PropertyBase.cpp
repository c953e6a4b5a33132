// Command host: property handles and the base parts of property implementations.
#include "host/commands/PropertyBase.h"

// Starts a new reference count for `impl`. Passing the same raw pointer to a second handle would
// delete it twice; copy the handle or use the shared_ptr overload to share it.
PropertyBase::PropertyBase(PropertyImplBase* impl) : impl_(impl) {}
PropertyBase::PropertyBase(std::shared_ptr<PropertyImplBase> impl) : impl_(std::move(impl)) {}
PropertyBase::~PropertyBase() = default;

// Hands out a further share, so the implementation stays alive even after `property` itself is
// destroyed.
std::shared_ptr<PropertyImplBase> PropertyBase::GetImplsPtr(const PropertyBase& property) {
  return property.impl_;
}

// Stores only the descriptive part, which has getters but no setters; the value itself is reached
// through the virtual operations of the derived class.
PropertyImplBase::PropertyImplBase(std::string name, WideString description,
                                   WideString detailedDescription,
                                   PropertyBase::InOutType direction,
                                   PropertyBase::ArgRequirement requirement)
    : name_(std::move(name)),
      description_(std::move(description)),
      detailedDescription_(std::move(detailedDescription)),
      direction_(direction),
      requirement_(requirement) {}

PropertyImplBase::~PropertyImplBase() = default;

namespace VekCommandsNamespace {

// Keeps no command: SetOnCommand and GetFromCommand receive the one to act on with each call.
StrongTypePropertyImplBase::StrongTypePropertyImplBase(std::string name, WideString description)
    : name_(std::move(name)), description_(std::move(description)) {}
StrongTypePropertyImplBase::~StrongTypePropertyImplBase() = default;

// As with PropertyBase, a raw pointer may be wrapped only once.
StrongTypePropertyBase::StrongTypePropertyBase(StrongTypePropertyImplBase* impl) : impl_(impl) {}
StrongTypePropertyBase::StrongTypePropertyBase(std::shared_ptr<StrongTypePropertyImplBase> impl)
    : impl_(std::move(impl)) {}
StrongTypePropertyBase::~StrongTypePropertyBase() = default;

}  // namespace VekCommandsNamespace
