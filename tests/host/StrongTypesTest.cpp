// Type tags: which WeakValues convert to which value type, without loss, and nothing else.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/commands/StrongTypes.h"

namespace {

using Vek::ValueKind;

// Whether a tag accepts a stored kind, and what Extract leaves behind.
template <typename T>
void ExpectExtract(const WeakValue& value, bool accepted, const T& expected) {
  // The target starts with a known value, so a refused conversion can be told apart from one that
  // wrote something. Numbers start at zero and bool at false.
  T out{};
  // A default vector is empty, which is also what the accepted empty-vector case expects. Starting
  // from {42.0} makes that case pass only if Extract really replaces the contents.
  if constexpr (std::is_same_v<T, std::vector<double>>) out = {42.0};
  const T before = out;
  EXPECT_EQ(StrongType<T>::Extract(value, out), accepted) << value.ToString();
  // When the conversion is refused, the expected argument is ignored and the target is compared
  // with its starting value, so callers may pass any placeholder there.
  EXPECT_EQ(out, accepted ? expected : before) << "refused conversions leave the target alone";
}

TEST(StrongTypes, ExtractTakesOnlyLosslessConversions) {
  const WeakValue anInt(-7), aDouble(2.5), aBool(true), aVector(std::vector<double>{1.0, 2.0});
  ExpectExtract<int>(anInt, true, -7);
  ExpectExtract<int>(aDouble, false, 0);
  ExpectExtract<int>(WeakValue(3.0), false, 0);  // not even a whole double
  ExpectExtract<int>(aBool, false, 0);
  ExpectExtract<int>(aVector, false, 0);

  ExpectExtract<double>(aDouble, true, 2.5);
  ExpectExtract<double>(anInt, true, -7.0);
  // A double has 53 bits of significand, so even the largest int, 2147483647, converts without
  // rounding. That is why int to double counts as lossless.
  ExpectExtract<double>(WeakValue(std::numeric_limits<int>::max()), true, 2147483647.0);
  ExpectExtract<double>(aBool, false, 0.0);
  ExpectExtract<double>(aVector, false, 0.0);

  ExpectExtract<bool>(aBool, true, true);
  ExpectExtract<bool>(anInt, false, false);
  ExpectExtract<bool>(WeakValue(0), false, false);
  ExpectExtract<bool>(aDouble, false, false);

  ExpectExtract<std::vector<double>>(aVector, true, {1.0, 2.0});
  ExpectExtract<std::vector<double>>(WeakValue(std::vector<double>{}), true, {});
  ExpectExtract<std::vector<double>>(aDouble, false, {});
}

// Each kind is the index of its type in the value's variant, so GetKind() is the variant's index.
template <ValueKind Kind, typename T>
constexpr bool kKindHoldsAt =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Kind), WeakValue::Storage>,
                   T>&& StrongType<T>::kIsPrimitive == Vek::ValueKindTraits<Kind>::kIsPrimitive;
// The enumerator's number is used as an index into the variant's alternatives, so reordering
// either the enumeration or the variant stops the build here instead of mislabelling values at run
// time.
static_assert(kKindHoldsAt<ValueKind::Int, int>);
static_assert(kKindHoldsAt<ValueKind::Double, double>);
static_assert(kKindHoldsAt<ValueKind::Bool, bool>);
static_assert(kKindHoldsAt<ValueKind::VectorOfDouble, std::vector<double>>);
// The four checks above would still hold if an alternative were appended to the variant. Comparing
// the counts catches that.
static_assert(std::variant_size_v<WeakValue::Storage> == Vek::kValueKindCount);

TEST(StrongTypes, EveryKindHasItsName) {
  const std::pair<ValueKind, const char*> names[] = {{ValueKind::Int, "int"},
                                                     {ValueKind::Double, "double"},
                                                     {ValueKind::Bool, "bool"},
                                                     {ValueKind::VectorOfDouble, "vector<double>"}};
  // A new kind without a row in this table fails to compile, so the loop below cannot silently
  // skip it.
  static_assert(std::size(names) == Vek::kValueKindCount);
  for (const auto& [kind, name] : names) EXPECT_STREQ(Vek::ValueKindName(kind), name);
  // The kinds are numbered from 0, so the count itself is the first number past the last kind and
  // must take the fallback name.
  EXPECT_STREQ(Vek::ValueKindName(static_cast<ValueKind>(Vek::kValueKindCount)), "unknown");
}

TEST(StrongTypes, TagsKnowTheirFormAndMakeWeakValuesOfTheirKind) {
  EXPECT_TRUE(IntType::GetInstance().IsESPrimitive());
  EXPECT_TRUE(DoubleType::GetInstance().IsESPrimitive());
  EXPECT_TRUE(BoolType::GetInstance().IsESPrimitive());
  EXPECT_FALSE(VectorOfDoubleType::GetInstance().IsESPrimitive());
  // Comparing addresses shows that repeated calls hand out the same tag object.
  EXPECT_EQ(&IntType::GetInstance(), &IntType::GetInstance());

  EXPECT_EQ(IntType::CreateWeakValue(3)->GetKind(), ValueKind::Int);
  EXPECT_EQ(DoubleType::CreateWeakValue(3.0)->GetKind(), ValueKind::Double);
  EXPECT_EQ(BoolType::CreateWeakValue(false)->GetKind(), ValueKind::Bool);
  // Empty braces make an empty vector. The kind follows the stored type, not the contents.
  EXPECT_EQ(VectorOfDoubleType::CreateWeakValue({})->GetKind(), ValueKind::VectorOfDouble);
  EXPECT_STREQ(VectorOfDoubleType::GetInstance().GetTypeName(), "vector<double>");
}

TEST(WeakValueText, ReadsBackExactly) {
  // Seventeen significant digits are enough to bring any double back exactly, which is why 0.1
  // prints with its rounding error instead of as "0.1".
  EXPECT_EQ(WeakValue(0.1).ToString(), "0.10000000000000001");
  // Widening a float keeps the float's coarser rounding, so the text differs from that of the
  // double 0.1 from the ninth decimal on.
  EXPECT_EQ(WeakValue(static_cast<double>(0.1f)).ToString(), "0.10000000149011612");
  EXPECT_EQ(WeakValue(std::vector<double>{1.0, -2.5}).ToString(), "[1, -2.5]");
  EXPECT_EQ(WeakValue(false).ToString(), "false");
}

}  // namespace
