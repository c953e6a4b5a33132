// Command host: type tag instances and the lossless conversions out of a WeakValue.
#include "host/commands/StrongTypes.h"

#include <utility>

namespace {

// The conversion table: which stored alternatives each value type accepts.
bool Convert(const WeakValue::Storage& stored, int& out) {
  if (const int* value = std::get_if<int>(&stored)) return out = *value, true;
  return false;
}
bool Convert(const WeakValue::Storage& stored, double& out) {
  if (const double* value = std::get_if<double>(&stored)) return out = *value, true;
  if (const int* value = std::get_if<int>(&stored))
    return out = *value, true;  // exact for every int
  return false;
}
bool Convert(const WeakValue::Storage& stored, bool& out) {
  if (const bool* value = std::get_if<bool>(&stored)) return out = *value, true;
  return false;
}
bool Convert(const WeakValue::Storage& stored, std::vector<double>& out) {
  if (const auto* value = std::get_if<std::vector<double>>(&stored)) return out = *value, true;
  return false;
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

template class StrongType<int>;
template class StrongType<double>;
template class StrongType<bool>;
template class StrongType<std::vector<double>>;
