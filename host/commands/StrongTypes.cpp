// Command host: type tag instances and the lossless conversions out of a WeakValue.
#include "host/commands/StrongTypes.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace {

// The lossless conversions: a value converts to its own type and to each type this table
// widens it to; every other pair is refused.
template <typename To, typename From>
constexpr bool kWidens = false;
template <>
constexpr bool kWidens<double, int> = true;  // exact for every int

template <typename T>
bool Convert(const WeakValue::Storage& stored, T& out) {
  return std::visit(
      [&out](const auto& value) {
        using From = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<From, T> || kWidens<T, From>) {
          out = value;
          return true;
        } else {
          return false;
        }
      },
      stored);
}

}  // namespace

StrongTypeBase::~StrongTypeBase() = default;

template <typename T>
const StrongType<T>& StrongType<T>::GetInstance() {
  static const StrongType instance;
  return instance;
}

template <typename T>
bool StrongType<T>::Extract(const WeakValue& value, T& out) {
  return Convert(value.GetStorage(), out);
}

template <typename T>
std::shared_ptr<WeakValue> StrongType<T>::CreateWeakValue(const T& value) {
  return std::make_shared<WeakValue>(value);
}

template <typename T>
std::shared_ptr<WeakValue> StrongType<T>::CreateWeakValue(T&& value) {
  return std::make_shared<WeakValue>(std::move(value));
}

template <typename T>
bool StrongType<T>::IsESPrimitive() const {
  return kIsPrimitive;
}

template <typename T>
Vek::ValueKind StrongType<T>::GetKind() const {
  return StrongTypeTraits<T>::kKind;
}

// One instantiation per row of the kinds' table, here and in StrongTypes.h.
static_assert(Vek::kValueKindCount == 4, "a new value kind needs its tag instantiated here");
template class StrongType<int>;
template class StrongType<double>;
template class StrongType<bool>;
template class StrongType<std::vector<double>>;
