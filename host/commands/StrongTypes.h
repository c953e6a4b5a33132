// Command host: the type tags of the four property value types.
//
// A tag names a value type to the host and converts between it and a WeakValue. The four tags
// are one template over the value type; what differs per type is the row of the kinds' table
// (WeakValue.h) and its lossless conversions (StrongTypes.cpp). IsESPrimitive() tells the
// property form: scalars are primitive, the vector is an object.
#pragma once

#include <memory>
#include <vector>

#include "kelo/commands/Export.h"
#include "kelo/commands/WeakValue.h"

class VEK_COMMANDS_EXPORT StrongTypeBase {
 public:
  virtual ~StrongTypeBase();
  StrongTypeBase(const StrongTypeBase&) = delete;
  StrongTypeBase& operator=(const StrongTypeBase&) = delete;

  virtual bool IsESPrimitive() const = 0;
  virtual Vek::ValueKind GetKind() const = 0;
  const char* GetTypeName() const { return Vek::ValueKindName(GetKind()); }

 protected:
  StrongTypeBase() = default;
};

// What a tag knows of its value type, read from the kinds' table (WeakValue.h).
template <typename T>
struct StrongTypeTraits {
  static_assert(Vek::kIsValueType<T>,
                "StrongType<T> needs one of the value types of the kinds' table in WeakValue.h "
                "(int, double, bool, std::vector<double>)");
  static constexpr Vek::ValueKind kKind = Vek::kKindOf<T>;
  static constexpr bool kIsPrimitive = Vek::ValueKindTraits<kKind>::kIsPrimitive;
};

template <typename T>
class VEK_COMMANDS_EXPORT StrongType final : public StrongTypeBase {
 public:
  using ValueType = T;
  static constexpr bool kIsPrimitive = StrongTypeTraits<T>::kIsPrimitive;

  static const StrongType& GetInstance();

  // True, with `out` set, only when the value converts without loss: a double takes an int
  // exactly, an int takes no double, a bool takes only a bool, a vector takes only a vector.
  // `out` is untouched when the answer is false.
  static bool Extract(const WeakValue& value, T& out);
  static std::shared_ptr<WeakValue> CreateWeakValue(const T& value);
  // Moves a value read for the purpose (a getter's copy of a vector) instead of copying it again.
  static std::shared_ptr<WeakValue> CreateWeakValue(T&& value);

  bool IsESPrimitive() const override;
  Vek::ValueKind GetKind() const override;

 private:
  StrongType() = default;
};

// The instances live in the host library only, so every module sees the same tag objects.
extern template class StrongType<int>;
extern template class StrongType<double>;
extern template class StrongType<bool>;
extern template class StrongType<std::vector<double>>;

using IntType = StrongType<int>;
using DoubleType = StrongType<double>;
using BoolType = StrongType<bool>;
using VectorOfDoubleType = StrongType<std::vector<double>>;
