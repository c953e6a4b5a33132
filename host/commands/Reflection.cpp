// Command host: property records of a command.
#include "host/commands/Reflection.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {
// Room for the properties and arguments a command declares at once, rather than growing one at
// a time: every command object declares them again.
constexpr std::size_t kTypicalCount = 8;
}  // namespace

ArgumentList::ArgumentList() = default;
ArgumentList::~ArgumentList() = default;
void ArgumentList::AddArgument(const std::string& name) {
  // A list emptied by TakeNames makes this reservation again on its next name.
  if (names_.empty()) names_.reserve(kTypicalCount);
  names_.push_back(name);
}

PropertyManager::PropertyManager() = default;
PropertyManager::~PropertyManager() = default;

// Scans in declaration order, so the first of two properties with one name would win. The pointer
// shares no ownership, and the by-name calls below must handle null.
PropertyImplBase* PropertyManager::Find(const std::string& name) const {
  for (const auto& property : properties_) {
    if (property->GetName() == name) return property.get();
  }
  return nullptr;
}

bool PropertyManager::GetPropertyValue(const std::string& name,
                                       std::shared_ptr<WeakValue>& out) const {
  PropertyImplBase* property = Find(name);
  if (property == nullptr) return false;
  property->GetWeakValue(out);
  return true;
}

bool PropertyManager::SetPropertyFrom(const std::string& name,
                                      const std::shared_ptr<const WeakValue>& value) {
  PropertyImplBase* property = Find(name);
  // The null test comes first, so an unknown name never reaches the conversion. Both failures give
  // the same false, which is why SetNamedArguments checks names beforehand.
  return property != nullptr && property->SetFromWeakValue(value);
}

// Repeats the scan of Find because the handle must share ownership, which needs the stored
// shared_ptr and not a raw pointer.
PropertyBase PropertyManager::GetProperty(const std::string& name) const {
  for (const auto& property : properties_) {
    if (property->GetName() != name) continue;
    if (!anchor_) return PropertyBase(property);
    // The holder lets go of the property before the anchor, so the implementation's code is
    // still mapped while it is destroyed.
    auto holder =
        std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<PropertyImplBase>>>(
            anchor_, property);
    // The aliasing constructor points at the property but counts references on the holder, so the
    // last copy of the handle frees the pair: second, the property, then first, the anchor.
    return PropertyBase(std::shared_ptr<PropertyImplBase>(holder, property.get()));
  }
  return PropertyBase(std::shared_ptr<PropertyImplBase>());
}

VekCommandsNamespace::StrongTypePropertyBase PropertyManager::GetOptionsProperty(
    const std::string& name) const {
  using VekCommandsNamespace::StrongTypePropertyBase;
  using VekCommandsNamespace::StrongTypePropertyImplBase;
  PropertyImplBase* property = Find(name);
  if (property == nullptr)
    return StrongTypePropertyBase(std::shared_ptr<StrongTypePropertyImplBase>());
  const StrongTypePropertyBase made = property->CreateOptionsProperty();
  std::shared_ptr<StrongTypePropertyImplBase> impl = StrongTypePropertyBase::GetImplsPtr(made);
  // With no library to hold, or no view to protect, wrapping would add nothing.
  if (!anchor_ || !impl) return made;
  // The view must stay second in the pair: members are destroyed in reverse order, so it goes
  // while the anchor still holds the library.
  auto holder = std::make_shared<
      std::pair<std::shared_ptr<const void>, std::shared_ptr<StrongTypePropertyImplBase>>>(anchor_,
                                                                                           impl);
  return StrongTypePropertyBase(std::shared_ptr<StrongTypePropertyImplBase>(holder, impl.get()));
}

void PropertyManager::Add(const PropertyBase& property) {
  std::shared_ptr<PropertyImplBase> impl = PropertyBase::GetImplsPtr(property);
  // Keeps null out of properties_, as the loops here dereference each entry unchecked.
  if (!impl) throw std::logic_error("Cannot register an empty property handle.");
  if (properties_.empty()) properties_.reserve(kTypicalCount);
  properties_.push_back(std::move(impl));
}

ReflectionInfo::ReflectionInfo() = default;
ReflectionInfo::~ReflectionInfo() = default;

void ReflectionInfo::RegisterReturnValue(const PropertyBase& property) {
  if (returnValue_ != nullptr) throw std::logic_error("A return value is already registered.");
  properties_.Add(property);
  // The return value is also an ordinary property, so two arguments and a result make three
  // entries. The raw pointer survives growth of the vector, which moves the shared_ptrs but not
  // the objects they own.
  returnValue_ = properties_.GetAll().back().get();
}

bool ReflectionInfo::ContainsOptionalProperties() const {
  const auto& all = properties_.GetAll();
  // The return property is tested too, and a command without properties gives false.
  return std::any_of(all.begin(), all.end(), [](const auto& property) {
    return property->GetRequirement() == PropertyBase::kOptional;
  });
}
