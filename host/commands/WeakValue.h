// Command host: WeakValue, the untyped value that travels between a host and a command.
//
// A WeakValue holds exactly one value of one of the four value kinds: int, double, bool or vector
// of double. The kinds are one table (ValueKindTraits, below): the enumerator, its C++ type, its
// form and the name every message uses. The variant is built from that table in the enum's
// order, so a kind and its variant index are one number by construction. Type tags
// (StrongTypes.h) turn a WeakValue into a property's typed value and back; the host never
// converts it otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kelo/commands/Export.h"

namespace Vek {

// Every kind has a row in ValueKindTraits; kValueKindCount follows the last enumerator.
enum class ValueKind { Int, Double, Bool, VectorOfDouble };
inline constexpr std::size_t kValueKindCount = 4;

// The table of the kinds. `Type` is the value type; `kIsPrimitive` the property form (scalars
// pass by value, the vector is an object); `kName` the name used in every message and listing.
template <ValueKind Kind>
struct ValueKindTraits;
template <>
struct ValueKindTraits<ValueKind::Int> {
  using Type = int;
  static constexpr bool kIsPrimitive = true;
  static constexpr const char* kName = "int";
};
template <>
struct ValueKindTraits<ValueKind::Double> {
  using Type = double;
  static constexpr bool kIsPrimitive = true;
  static constexpr const char* kName = "double";
};
template <>
struct ValueKindTraits<ValueKind::Bool> {
  using Type = bool;
  static constexpr bool kIsPrimitive = true;
  static constexpr const char* kName = "bool";
};
template <>
struct ValueKindTraits<ValueKind::VectorOfDouble> {
  using Type = std::vector<double>;
  static constexpr bool kIsPrimitive = false;
  static constexpr const char* kName = "vector<double>";
};

namespace ValueKindDetail {

template <std::size_t... Index>
std::variant<typename ValueKindTraits<static_cast<ValueKind>(Index)>::Type...> StorageOf(
    std::index_sequence<Index...>);

template <typename T, std::size_t... Index>
constexpr std::size_t IndexOf(std::index_sequence<Index...>) {
  constexpr bool matches[] = {
      std::is_same_v<T, typename ValueKindTraits<static_cast<ValueKind>(Index)>::Type>...};
  for (std::size_t i = 0; i < sizeof...(Index); ++i) {
    if (matches[i]) return i;
  }
  return sizeof...(Index);
}

template <std::size_t... Index>
constexpr std::array<const char*, sizeof...(Index)> NamesOf(std::index_sequence<Index...>) {
  return {ValueKindTraits<static_cast<ValueKind>(Index)>::kName...};
}

}  // namespace ValueKindDetail

// The variant of the four value types, in the enum's order.
using ValueStorage =
    decltype(ValueKindDetail::StorageOf(std::make_index_sequence<kValueKindCount>{}));
static_assert(std::variant_size_v<ValueStorage> == kValueKindCount);

// The kind whose type is T; only the four value types have one.
template <typename T>
inline constexpr bool kIsValueType =
    ValueKindDetail::IndexOf<T>(std::make_index_sequence<kValueKindCount>{}) < kValueKindCount;
template <typename T>
inline constexpr ValueKind kKindOf = static_cast<ValueKind>(
    ValueKindDetail::IndexOf<T>(std::make_index_sequence<kValueKindCount>{}));

// "int", "double", "bool" or "vector<double>": the name used in every message and listing.
VEK_COMMANDS_EXPORT const char* ValueKindName(ValueKind kind);

}  // namespace Vek

class VEK_COMMANDS_EXPORT WeakValue {
 public:
  using Storage = Vek::ValueStorage;

  explicit WeakValue(int value) : storage_(value) {}
  explicit WeakValue(double value) : storage_(value) {}
  explicit WeakValue(bool value) : storage_(value) {}
  explicit WeakValue(std::vector<double> value) : storage_(std::move(value)) {}
  // Anything else (a float, a long, a pointer) would be converted silently: say which you mean.
  template <typename Other>
  explicit WeakValue(Other) = delete;

  // The variant holds its alternatives in the enum's order (ValueStorage), so its index is the
  // kind. Throws std::logic_error for a value that an assignment which threw left without one.
  Vek::ValueKind GetKind() const {
    const std::size_t index = storage_.index();
    if (index >= Vek::kValueKindCount)
      throw std::logic_error("The value was lost by a failed copy.");
    return static_cast<Vek::ValueKind>(index);
  }
  const Storage& GetStorage() const { return storage_; }

  // The value as a script author would write it: 3, 1.5, true, [1, 2, 3]. Doubles read back
  // exactly.
  std::string ToString() const;

 private:
  Storage storage_;
};
