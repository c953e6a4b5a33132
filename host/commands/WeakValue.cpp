// Command host: WeakValue text forms.
#include "host/commands/WeakValue.h"

#include <cstdio>

namespace Vek {

// Turns value kinds and stored values into text. The name table is built at compile time from the
// kind traits, and a number outside the enum yields "unknown". ToString visits the variant, so
// Formatter needs an overload for each value type.
const char* ValueKindName(ValueKind kind) {
  static constexpr auto kNames =
      ValueKindDetail::NamesOf(std::make_index_sequence<kValueKindCount>{});
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : "unknown";
}

}  // namespace Vek

namespace {

std::string FormatDouble(double value) {
  char buffer[32];
  // Seventeen significant digits let a double read back exactly, so 0.1 prints as
  // 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

struct Formatter {
  std::string operator()(int value) const { return std::to_string(value); }
  std::string operator()(double value) const { return FormatDouble(value); }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  std::string operator()(const std::vector<double>& values) const {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text += ", ";
      text += FormatDouble(values[i]);
    }
    return text + "]";
  }
};

}  // namespace

std::string WeakValue::ToString() const { return std::visit(Formatter{}, storage_); }
