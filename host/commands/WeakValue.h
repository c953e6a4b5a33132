// Command host: WeakValue, the untyped value that travels between a host and a command.
//
// A WeakValue holds exactly one int, double, bool or vector of double. Type tags (StrongTypes.h)
// turn it into a property's typed value and back; the host never converts it otherwise.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kelo/commands/Export.h"

namespace Vek {

enum class ValueKind { Int, Double, Bool, VectorOfDouble };

// "int", "double", "bool" or "vector<double>": the name used in every message and listing.
VEK_COMMANDS_EXPORT const char* ValueKindName(ValueKind kind);

}  // namespace Vek

class VEK_COMMANDS_EXPORT WeakValue {
 public:
  using Storage = std::variant<int, double, bool, std::vector<double>>;

  explicit WeakValue(int value) : storage_(value) {}
  explicit WeakValue(double value) : storage_(value) {}
  explicit WeakValue(bool value) : storage_(value) {}
  explicit WeakValue(std::vector<double> value) : storage_(std::move(value)) {}
  // Anything else (a float, a long, a pointer) would be converted silently: say which you mean.
  template <typename Other>
  explicit WeakValue(Other) = delete;

  Vek::ValueKind GetKind() const { return static_cast<Vek::ValueKind>(storage_.index()); }
  const Storage& GetStorage() const { return storage_; }

  // The value as a script author would write it: 3, 1.5, true, [1, 2, 3]. Doubles read back
  // exactly.
  std::string ToString() const;

 private:
  Storage storage_;
};
