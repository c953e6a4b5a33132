// The property machinery as a host drives it: forms, accessor pointers, conversions, copies and
// options views, on a command with properties of all four value types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "properties/Declaration.h"
#include "tests/support/TestCommands.h"
#include "tests/support/ThrowWhat.h"

namespace {

using KeloTest::BareCommand;
using KeloTest::ScalarsCommand;
using VekCommandsNamespace::StrongTypePropertyBase;

// Returns a reference into the command's own property set, so it must not outlive the command. An
// unknown name throws with that name in the text instead of leading to a null dereference.
PropertyImplBase& PropertyOf(CommandBase& command, const std::string& name) {
  PropertyImplBase* property = command.GetReflectionInfo().GetProperties().Find(name);
  if (property == nullptr) throw std::logic_error("no property " + name);
  return *property;
}

// The type of the literal decides the kind of value: Value(3) holds an int, Value(3.0) a double
// and Value(true) a bool. The conversion tests depend on that difference.
template <typename T>
std::shared_ptr<const WeakValue> Value(T value) {
  return std::make_shared<WeakValue>(value);
}

class Properties : public ::testing::Test {
 protected:
  // Two views of one object: shared accessors need the address of the owner, while the checks read
  // the fields through the typed reference. The owner must be declared first because the reference
  // is bound to what it points to.
  std::shared_ptr<CommandBase> owner = std::make_shared<ScalarsCommand>();
  ScalarsCommand& command = static_cast<ScalarsCommand&>(*owner);
};

// An untyped accessor as the function type written out here, independently of the host's
// declaration of it.
template <typename Function>
Function As(const void* accessor) {
  // Nothing checks the cast. Calling through a type other than the accessor's real one is
  // undefined behaviour, so each use below has to spell the signature exactly.
  return reinterpret_cast<Function>(const_cast<void*>(accessor));
}

// The host's one declaration of the shared accessors' signatures is the one a module hands out.
using Owner = const std::shared_ptr<CommandBase>*;
// Scalars are passed and returned by value. Vectors go in by const reference and come out as a
// pointer, the form the returnValue part of the next test uses.
static_assert(std::is_same_v<Vek::SharedAccessors<int>::Setter, void (*)(Owner, int)>);
static_assert(std::is_same_v<Vek::SharedAccessors<bool>::Getter, bool (*)(Owner)>);
static_assert(std::is_same_v<Vek::SharedAccessors<std::vector<double>>::Setter,
                             void (*)(Owner, const std::vector<double>&)>);
static_assert(std::is_same_v<Vek::SharedAccessors<std::vector<double>>::Getter,
                             std::vector<double>* (*)(Owner)>);
static_assert(std::is_same_v<decltype(&SharedGet<&ScalarsCommand::GetScale>),
                             PropertyAccessors<double>::Getter>);

TEST_F(Properties, SharedAccessorsHaveTheSignatureTheirFormSays) {
  // The tag is held by reference, so the test can check that a property uses that very object and
  // not merely an equal one.
  struct Row {
    const char* name;
    bool primitive;
    const StrongTypeBase& type;
  };
  for (const Row& row :
       {Row{"count", true, IntType::GetInstance()}, Row{"scale", true, DoubleType::GetInstance()},
        Row{"flag", true, BoolType::GetInstance()},
        Row{"returnValue", false, VectorOfDoubleType::GetInstance()}}) {
    const PropertyImplBase& property = PropertyOf(command, row.name);
    EXPECT_EQ(property.IsPrimitive(), row.primitive) << row.name;
    EXPECT_EQ(&property.GetType(), &row.type) << row.name;
    EXPECT_NE(property.GetSharedGetter(), nullptr) << row.name;
    EXPECT_NE(property.GetSharedSetter(), nullptr) << row.name;
  }

  auto setCount = As<void (*)(Owner, int)>(PropertyOf(command, "count").GetSharedSetter());
  auto getCount = As<int (*)(Owner)>(PropertyOf(command, "count").GetSharedGetter());
  setCount(&owner, 41);
  // Read back through the getter and then from the command itself, because a getter and setter
  // that agreed on the wrong field would pass the first check alone.
  EXPECT_EQ(getCount(&owner), 41);
  EXPECT_EQ(command.GetCount(), 41);

  auto setScale = As<void (*)(Owner, double)>(PropertyOf(command, "scale").GetSharedSetter());
  // 0.25 has an exact binary form, so comparing with == is reliable.
  setScale(&owner, 0.25);
  EXPECT_EQ(command.GetScale(), 0.25);

  auto setResult = As<void (*)(Owner, const std::vector<double>&)>(
      PropertyOf(command, "returnValue").GetSharedSetter());
  auto getResult =
      As<std::vector<double>* (*)(Owner)>(PropertyOf(command, "returnValue").GetSharedGetter());
  setResult(&owner, {1.0, 2.0});
  // The getter allocates a new vector and hands it over, so the unique_ptr takes ownership and
  // deletes it.
  std::unique_ptr<std::vector<double>> copy(getResult(&owner));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy, (std::vector<double>{1.0, 2.0}));
  // Changing the command afterwards shows whether the returned vector shares storage with the
  // field.
  command.SetReturnValue({9.0});
  EXPECT_EQ(*copy, (std::vector<double>{1.0, 2.0})) << "the caller's copy is its own";
}

TEST_F(Properties, RefusedConversionsChangeNothing) {
  // A value other than the default, so a refused conversion that reset the count to zero would be
  // noticed.
  command.SetCount(5);
  PropertyImplBase& count = PropertyOf(command, "count");
  // An int property takes neither a double nor a bool, although C++ would convert both silently,
  // nor a vector or a null pointer. Refusal is a false result and not an exception.
  for (const auto& refused : {Value(1.5), Value(true), Value(std::vector<double>{1.0}),
                              std::shared_ptr<const WeakValue>()}) {
    EXPECT_FALSE(count.CanExtract(refused));
    EXPECT_FALSE(count.SetFromWeakValue(refused));
    EXPECT_EQ(command.GetCount(), 5);
  }
  EXPECT_TRUE(count.CanExtract(Value(8)));
  EXPECT_EQ(command.GetCount(), 5) << "CanExtract only asks";
  EXPECT_TRUE(count.SetFromWeakValue(Value(8)));
  EXPECT_EQ(command.GetCount(), 8);

  // The opposite direction is allowed: an int goes into a double property and arrives as 3.0.
  EXPECT_TRUE(PropertyOf(command, "scale").SetFromWeakValue(Value(3)));
  EXPECT_EQ(command.GetScale(), 3.0);
}

TEST_F(Properties, VectorValueReplacesWhateverTheOutputHeld) {
  // The output starts with two elements, so appending to it, or skipping the write for an empty
  // vector, would leave something other than "[]".
  std::shared_ptr<WeakValue> out = std::make_shared<WeakValue>(std::vector<double>{7.0, 8.0});
  command.SetReturnValue({});
  PropertyOf(command, "returnValue").GetWeakValue(out);
  EXPECT_EQ(out->ToString(), "[]");
  command.SetReturnValue({0.5});
  PropertyOf(command, "returnValue").GetWeakValue(out);
  EXPECT_EQ(out->ToString(), "[0.5]");
}

TEST_F(Properties, CopyValueFromAnotherCommandOfTheSameType) {
  ScalarsCommand other;
  // The two commands start with different scales, so the copy must change the target and leave the
  // source at 6.5.
  other.SetScale(6.5);
  command.SetScale(1.0);
  const PropertyBase source = other.GetReflectionInfo().GetProperties().GetProperty("scale");
  PropertyOf(command, "scale").CopyValueFrom(source);
  EXPECT_EQ(command.GetScale(), 6.5);
  EXPECT_EQ(other.GetScale(), 6.5);
}

TEST_F(Properties, CopyValueFromRefusesAnotherValueTypeOrAnEmptyHandle) {
  ScalarsCommand other;
  other.SetCount(3);
  command.SetScale(1.0);
  // Copying compares the declared types and does not convert. An int value can be set on scale, as
  // an earlier test does with 3, but an int property cannot be copied into it.
  const PropertyBase intProperty = other.GetReflectionInfo().GetProperties().GetProperty("count");
  EXPECT_THROW_WHAT(
      std::logic_error,
      "Cannot copy property (count) of type int into property (scale) of type double.",
      PropertyOf(command, "scale").CopyValueFrom(intProperty));
  EXPECT_EQ(command.GetScale(), 1.0);

  // An empty handle has no type to compare, so it fails with a different message, and again before
  // the target is written.
  const PropertyBase empty{std::shared_ptr<PropertyImplBase>()};
  EXPECT_THROW_WHAT(std::logic_error, "Unset Impl while attempting to down-cast.",
                    PropertyOf(command, "scale").CopyValueFrom(empty));
  EXPECT_EQ(command.GetScale(), 1.0);
}

TEST_F(Properties, TypedHandlesOnEmptyImplementationsThrow) {
  using DoubleProperty = Property<double, DoubleType>;
  // Building the typed handle over nothing succeeds; the throw comes only when its implementation
  // is asked for.
  const DoubleProperty empty{std::shared_ptr<PropertyImplBase>()};
  EXPECT_THROW_WHAT(std::logic_error, "Null impl pointer.", empty.GetImpl());
  const DoubleProperty typed =
      DoubleProperty::DownCast(command.GetReflectionInfo().GetProperties().GetProperty("scale"));
  // Set after the handle was made, so the read below shows that the handle looks at the live field
  // and holds no snapshot.
  command.SetScale(4.0);
  EXPECT_EQ(typed.GetValue(), 4.0);
}

TEST_F(Properties, OptionsPropertyServesAnyInstanceOfTheClass) {
  // The options property is created from this command's scale but is not tied to this command:
  // each call names the instance to work on.
  const StrongTypePropertyBase options = PropertyOf(command, "scale").CreateOptionsProperty();
  VekCommandsNamespace::StrongTypePropertyImplBase* impl = options.GetImpl();
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(impl->GetName(), "scale");
  EXPECT_EQ(impl->GetDescription(), Vek::ToWide("a double"));

  const std::shared_ptr<CommandBase> another = std::make_shared<ScalarsCommand>();
  EXPECT_TRUE(impl->SetOnCommand(&another, Value(2.5)));
  EXPECT_EQ(static_cast<ScalarsCommand&>(*another).GetScale(), 2.5);
  // The command it was created from keeps its initial 0.0, so the write went only to the instance
  // passed in.
  EXPECT_EQ(command.GetScale(), 0.0);
  // A value of the wrong kind gives false, not an exception, and the 2.5 read back below shows
  // that the earlier value survived.
  EXPECT_FALSE(impl->SetOnCommand(&another, Value(true))) << "the manager's answer";
  // Starts as a null pointer, so the call has to create the value itself.
  std::shared_ptr<WeakValue> out;
  impl->GetFromCommand(&another, out);
  EXPECT_EQ(out->ToString(), "2.5");

  // A command without that property: the manager answers false, nothing is read.
  const std::shared_ptr<CommandBase> bare = std::make_shared<BareCommand>();
  EXPECT_FALSE(impl->SetOnCommand(&bare, Value(1.0)));
}

TEST_F(Properties, OptionsPropertyWithoutACommand) {
  // Covers each of the four value types, since the typed implementations could differ in how they
  // treat a missing command.
  for (const char* name : {"count", "scale", "flag", "returnValue"}) {
    SCOPED_TRACE(name);
    const StrongTypePropertyBase options = PropertyOf(command, name).CreateOptionsProperty();
    auto* impl = options.GetImpl();
    EXPECT_FALSE(impl->FirstZeroQuery());
    EXPECT_FALSE(impl->SecondZeroQuery());
    EXPECT_EQ(impl->EmptyTextQuery(), "");

    const std::shared_ptr<CommandBase> empty;
    // A command can be missing in two ways: no owner at all, or an owner that holds nothing. The
    // cast gives both list elements the same pointer type, which the loop needs to deduce the
    // list.
    for (const std::shared_ptr<CommandBase>* missing :
         {static_cast<const std::shared_ptr<CommandBase>*>(nullptr), &empty}) {
      // An int does not suit the flag or the vector, yet the error is the same for all four names:
      // the missing command is reported before the value is looked at.
      EXPECT_THROW_WHAT(std::runtime_error, "Attempted to set property on NULL CommandBase pointer",
                        impl->SetOnCommand(missing, Value(1)));
      // Reading behaves differently from setting: it returns quietly. The comparison of addresses
      // shows that the caller's value was not replaced by a new one.
      std::shared_ptr<WeakValue> out = std::make_shared<WeakValue>(17);
      const WeakValue* before = out.get();
      impl->GetFromCommand(missing, out);
      EXPECT_EQ(out.get(), before);
    }
  }
}

}  // namespace
