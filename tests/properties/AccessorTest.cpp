// The accessor quartet and the declarations: what crosses into the host when something fails,
// the bounded failure text, and the refusals of wrongly declared properties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "host/commands/MoxError.h"
#include "properties/Declaration.h"
#include "tests/support/RowName.h"
#include "tests/support/TestCommands.h"
#include "tests/support/ThrowWhat.h"

namespace {

using KeloTest::BareCommand;
using KeloTest::ScalarsCommand;
using ::testing::HasSubstr;

// The failure a test wants a setter to raise.
struct Failure {
  // None is the default, so a fresh command's accessors work normally until a test assigns a
  // failure.
  enum Kind { None, Standard, InvalidArgument, Mox, Other } kind = None;
  std::string text;
  // A borrowed pointer: the command takes no reference and never releases it. The test that
  // creates the error does that.
  MoxError* mox = nullptr;
};

class FailingCommand final : public CommandBase {
 public:
  // One int property is enough, since both its getter and its setter go through Raise and can fail
  // on demand.
  FailingCommand() {
    RegisterCommandInfo("Failing", Vek::ToWide("fails as told"));
    DeclareArgument<&FailingCommand::SetLevel, &FailingCommand::GetLevel>(this, "level",
                                                                          Vek::ToWide("a level"));
  }
  void RunImpl() override {}
  int GetLevel() const {
    Raise();
    return level;
  }
  void SetLevel(int value) {
    // Raised before the assignment, so a failing setter leaves the old level in place.
    Raise();
    level = value;
  }
  Failure failure;

 private:
  // Const so that the getter can call it too. The kinds cover standard exceptions as well as two
  // throws that do not derive from std::exception: a pointer and an int.
  void Raise() const {
    switch (failure.kind) {
      case Failure::None: return;
      case Failure::Standard: throw std::runtime_error(failure.text);
      case Failure::InvalidArgument: throw std::invalid_argument(failure.text);
      // Throws the pointer itself, not a copy of the object, which lets the test compare addresses
      // at the other end.
      case Failure::Mox: throw failure.mox;
      case Failure::Other: throw 42;
    }
  }
  int level = 0;
};

using Owner = std::shared_ptr<CommandBase>;
// The accessor pair as plain function pointers. Each takes the address of the shared owner and
// finds the FailingCommand through it.
constexpr auto kSharedSetLevel = &SharedSet<&FailingCommand::SetLevel>;
constexpr auto kSharedGetLevel = &SharedGet<&FailingCommand::GetLevel>;

// What a host sees: the dynamic type and the text of what left the accessor.
struct Seen {
  // Stays null when the call threw nothing, so a test that dereferences it expects a throw.
  const std::type_info* type = nullptr;
  std::string text;
};

template <typename Call>
Seen Catch(Call&& call) {
  // Catching by reference keeps the dynamic type for typeid. The text is copied because it dies
  // with the exception, while a type_info lives as long as the program. Throws outside
  // std::exception, such as a MoxError pointer or an int, pass through.
  try {
    call();
  } catch (const std::exception& error) {
    return {&typeid(error), error.what()};
  }
  return {};
}

TEST(SharedAccessors, NullOwnerPointerIsAnInvalidArgumentOutsideTheGuard) {
  // Here the pointer to the owner is null. The specific exception type survives, in contrast to
  // the next test, where the failures happen one step further in.
  const Seen get = Catch([] { kSharedGetLevel(nullptr); });
  EXPECT_EQ(*get.type, typeid(std::invalid_argument));
  EXPECT_EQ(get.text, "null command pointer in get static method");
  const Seen set = Catch([] { kSharedSetLevel(nullptr, 1); });
  EXPECT_EQ(*set.type, typeid(std::invalid_argument));
  EXPECT_EQ(set.text, "null command pointer in set static method");
}

TEST(SharedAccessors, InsideTheGuardEveryStandardExceptionBecomesAPlainOne) {
  // A valid address of an owner that holds no command. The text is the same as for a null address,
  // but the type is now BoundaryError.
  const Owner empty;
  const Seen get = Catch([&] { kSharedGetLevel(&empty); });
  EXPECT_EQ(get.text, "null command pointer in get static method");
  EXPECT_EQ(*get.type, typeid(BoundaryError));

  // A live command of an unrelated class, so finding the FailingCommand in it has to fail.
  const Owner other = std::make_shared<BareCommand>();
  const Seen set = Catch([&] { kSharedSetLevel(&other, 1); });
  EXPECT_EQ(set.text, "invalid command type pointer in set static method");
  EXPECT_EQ(*set.type, typeid(BoundaryError));

  const Owner failing = std::make_shared<FailingCommand>();
  // The setter itself throws an invalid_argument here. Its text arrives unchanged and only its
  // type is replaced.
  static_cast<FailingCommand&>(*failing).failure = {Failure::InvalidArgument, "bad level"};
  const Seen raised = Catch([&] { kSharedSetLevel(&failing, 1); });
  EXPECT_EQ(raised.text, "bad level");
  EXPECT_EQ(*raised.type, typeid(BoundaryError));
}

TEST(SharedAccessors, BoundaryErrorIsNothingButAStdException) {
  // A host catching by standard type must see none of the specific kinds.
  try {
    // Handlers are tried from top to bottom, so the two specific ones come first: if BoundaryError
    // derived from either, that handler would take it and fail the test.
    throw BoundaryError("text");
  } catch (const std::logic_error&) {
    FAIL() << "caught as logic_error";
  } catch (const std::runtime_error&) {
    FAIL() << "caught as runtime_error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "text");
  }
}

TEST(SharedAccessors, ObjectFormGetterReleasesNothingWhenTheGetterFails) {
  const Owner other = std::make_shared<BareCommand>();
  // On success this getter returns a newly allocated vector that the caller must delete. A caller
  // that gets an exception has no pointer to delete, so nothing may be left allocated.
  const Seen get = Catch([&] { SharedGet<&ScalarsCommand::GetReturnValue>(&other); });
  EXPECT_EQ(get.text, "invalid command type pointer in get static method");
  EXPECT_EQ(*get.type, typeid(BoundaryError));  // and LeakSanitizer sees no lost vector
}

TEST(SharedAccessors, MoxErrorPassesAsTheSamePointerAndOtherThrowsUnchanged) {
  const Owner owner = std::make_shared<FailingCommand>();
  auto& command = static_cast<FailingCommand&>(*owner);
  // The test holds the one reference and has to give it back itself.
  MoxError* error = MoxError::Create("host says no");
  command.failure = {Failure::Mox, "", error};
  try {
    kSharedSetLevel(&owner, 1);
    // Reached only if the setter returned without throwing.
    FAIL();
  } catch (MoxError* caught) {
    EXPECT_EQ(caught, error);
  }
  // A result of zero means this was the last reference. An extra one taken on the way would leave
  // a count above zero.
  EXPECT_EQ(error->Release(), 0u) << "neither copied nor released on the way";

  // Replaces the whole failure, so the command no longer keeps the pointer to the error just
  // released. The int must come out as an int, not wrapped or translated.
  command.failure = {Failure::Other, ""};
  EXPECT_THROW(kSharedGetLevel(&owner), int);
}

TEST(SharedAccessors, FailedSetterLeavesTheCommandAlone) {
  const Owner owner = std::make_shared<ScalarsCommand>();
  const Owner other = std::make_shared<BareCommand>();
  // Stores 4 through the right owner first, so the final check can tell an untouched count from a
  // default one.
  SharedSet<&ScalarsCommand::SetCount>(&owner, 4);
  EXPECT_THROW(SharedSet<&ScalarsCommand::SetCount>(&other, 9), std::exception);
  EXPECT_EQ(SharedGet<&ScalarsCommand::GetCount>(&owner), 4);
}

// These accessors take a plain command pointer and translate nothing: a foreign command gives an
// invalid_argument here, where the shared form gives a BoundaryError.
TEST(StaticAccessors, RefuseNullAndForeignCommands) {
  BareCommand bare;
  // Each call is paired with the text it must produce. The lambdas that capture by reference use
  // bare, which outlives the list.
  const std::vector<std::pair<std::function<void()>, std::string>> calls = {
      {[] { StaticGet<&ScalarsCommand::GetScale>(nullptr); },
       "null command pointer in get static method"},
      {[&] { StaticGet<&ScalarsCommand::GetScale>(&bare); },
       "invalid command type pointer in get static method"},
      {[] { StaticSet<&ScalarsCommand::SetScale>(nullptr, 1.0); },
       "null command pointer in set static method"},
      {[&] { StaticSet<&ScalarsCommand::SetScale>(&bare, 1.0); },
       "invalid command type pointer in set static method"},
  };
  for (const auto& [call, text] : calls) {
    const Seen seen = Catch(call);
    // Stops before a null type is dereferenced, which would happen if a call did not throw.
    ASSERT_NE(seen.type, nullptr) << text;
    EXPECT_EQ(*seen.type, typeid(std::invalid_argument)) << text;
    EXPECT_EQ(seen.text, text);
  }
}

// One row: the text the setter throws and the part of it that must reach the caller.
struct Cut {
  const char* name;
  std::string text;
  std::string expected;
};

// Needed for characters of several bytes, because the string constructor can repeat only a single
// byte.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const std::string kEuro = "\xE2\x82\xAC";  // three bytes

class BoundedText : public ::testing::TestWithParam<Cut> {};

TEST_P(BoundedText, CrossesTheBoundaryCutToWholeCharacters) {
  const Owner owner = std::make_shared<FailingCommand>();
  // A Standard failure carries the row's text, so the cut is seen through the real accessor and
  // not by calling TruncateWhat directly.
  static_cast<FailingCommand&>(*owner).failure = {Failure::Standard, GetParam().text};
  const Seen seen = Catch([&] { kSharedSetLevel(&owner, 1); });
  // Compared first so that a mismatch shows up as two byte counts beside two very long strings.
  EXPECT_EQ(seen.text.size(), GetParam().expected.size());
  EXPECT_EQ(seen.text, GetParam().expected);
  EXPECT_NO_THROW(Vek::ToWide(seen.text)) << "the cut text is valid UTF-8";
}

// The limit is 2010 bytes. With 2009 letters and a euro sign the text has 2012 bytes; cutting at
// 2010 would keep one byte of three, so the result falls back to 2009. With 2007 letters the euro
// ends exactly at 2010 and stays, while a four-byte character there would need 2011 and is dropped
// whole. In the multibyte row 700 signs make 2100 bytes, and 2010 / 3 = 670 of them fit with
// nothing left over.
INSTANTIATE_TEST_SUITE_P(
    Lengths, BoundedText,
    ::testing::Values(
        Cut{"Short", "Camera is missing", "Camera is missing"},
        Cut{"Exactly2010", std::string(2010, 'a'), std::string(2010, 'a')},
        Cut{"Ascii2011", std::string(2010, 'a') + "b", std::string(2010, 'a')},
        Cut{"EuroAcrossTheCut", std::string(2009, 'a') + kEuro, std::string(2009, 'a')},
        Cut{"EuroEndsAtTheCut", std::string(2007, 'a') + kEuro + "tail",
            std::string(2007, 'a') + kEuro},
        Cut{"FourByteAcrossTheCut", std::string(2007, 'a') + "\xF0\x9F\x93\xB7",
            std::string(2007, 'a')},
        Cut{"TwoByteAcrossTheCut", std::string(2009, 'a') + "\xC3\xA9", std::string(2009, 'a')},
        Cut{"AllMultibyte", Repeat(kEuro, 700), Repeat(kEuro, 670)},
        // A continuation byte with no lead byte splits no character: the 2010
        // whole characters before it stay.
        Cut{"StrayContinuationAfterAscii", std::string(2010, 'a') + "\x80", std::string(2010, 'a')},
        Cut{"StrayContinuationAfterAWholeEuro", std::string(2007, 'a') + kEuro + "\x80",
            std::string(2007, 'a') + kEuro}),
    KeloTest::RowName());

TEST(TruncateWhatLimits, LimitsBelowTheLengthAndNonUtf8Bytes) {
  const std::runtime_error error("abcdef");
  // Below the length the text is cut, a limit of zero gives an empty string, and a limit equal to
  // the six bytes changes nothing.
  EXPECT_EQ(TruncateWhat(error, 3), "abc");
  EXPECT_EQ(TruncateWhat(error, 0), "");
  EXPECT_EQ(TruncateWhat(error, 6), "abcdef");
  // Continuation bytes without a leading byte are no UTF-8: cut where asked.
  const std::runtime_error garbage(std::string(8, '\x80'));
  // Stepping back to the start of a character finds none in these bytes. The result must then keep
  // the five bytes asked for instead of shrinking to nothing.
  EXPECT_EQ(TruncateWhat(garbage, 5).size(), 5u);
}

// Tags that misstate their form, to reach the declarations' own checks at run time (a wrong
// value type is already refused at compile time).
template <typename T, bool ClaimsPrimitive>
class MisstatedTag final : public StrongTypeBase {
 public:
  // A function-local static gives each instantiation one shared object, so the tag can be passed
  // around by reference.
  static const MisstatedTag& GetInstance() {
    static const MisstatedTag instance;
    return instance;
  }
  // Conversion is left to the real tag for T, so the value type is right and only the claimed form
  // can be wrong.
  static bool Extract(const WeakValue& value, T& out) { return StrongType<T>::Extract(value, out); }
  static std::shared_ptr<WeakValue> CreateWeakValue(const T& value) {
    return StrongType<T>::CreateWeakValue(value);
  }
  // The one misstated answer: the template argument decides it, whatever T is.
  bool IsESPrimitive() const override { return ClaimsPrimitive; }
  Vek::ValueKind GetKind() const override { return StrongType<T>::GetInstance().GetKind(); }
};

// Selects which single declaration the constructor below gets wrong.
enum class Mistake { ArgumentNotPrimitive, ReturnNotPrimitive, ObjectReturnPrimitive };

class MisdeclaredCommand final : public CommandBase {
 public:
  explicit MisdeclaredCommand(Mistake mistake) {
    // Comes before the faulty declaration because the expected messages contain the command's
    // name.
    RegisterCommandInfo("Misdeclared", Vek::ToWide("declares wrongly"));
    using NotPrimitiveDouble = MisstatedTag<double, false>;
    using PrimitiveVector = MisstatedTag<std::vector<double>, true>;
    // In each case the last template argument replaces the tag with one that contradicts the
    // accessors' form: a double that denies being primitive, or a vector that claims to be. The
    // declaration throws, so the constructor does not complete.
    switch (mistake) {
      case Mistake::ArgumentNotPrimitive:
        DeclareArgument<&MisdeclaredCommand::SetScale, &MisdeclaredCommand::GetScale,
                        MisdeclaredCommand, NotPrimitiveDouble>(this, "scale",
                                                                Vek::ToWide("a double"));
        break;
      case Mistake::ReturnNotPrimitive:
        DeclareReturnValue<&MisdeclaredCommand::SetScale, &MisdeclaredCommand::GetScale,
                           MisdeclaredCommand, NotPrimitiveDouble>(this, Vek::ToWide("a double"));
        break;
      case Mistake::ObjectReturnPrimitive:
        DeclareReturnValue<&MisdeclaredCommand::SetValues, &MisdeclaredCommand::GetValues,
                           MisdeclaredCommand, PrimitiveVector>(this, Vek::ToWide("values"));
        break;
    }
  }
  void RunImpl() override {}
  // The accessors exist to give the declarations matching signatures; their values play no part in
  // the test.
  double GetScale() const { return 0.0; }
  void SetScale(double) {}
  std::vector<double> GetValues() const { return {}; }
  void SetValues(const std::vector<double>&) {}
};

TEST(Declarations, WronglyDeclaredFormsFailConstructionWithTheCommandsName) {
  // Two messages call the property wrongly declared as primitive and the third as non-primitive,
  // depending on which kind of declaration was used. The double space after "return property" is
  // part of the expected text.
  const std::vector<std::pair<Mistake, std::string>> mistakes = {
      {Mistake::ArgumentNotPrimitive,
       "You have incorrectly defined a property (scale) of strong command (Misdeclared) as a "
       "primitive type."},
      {Mistake::ReturnNotPrimitive,
       "You have incorrectly defined the return property  of strong command (Misdeclared) as a "
       "primitive type."},
      {Mistake::ObjectReturnPrimitive,
       "You have incorrectly defined the return property  of strong command (Misdeclared) as a "
       "non-primitive type."},
  };
  for (const auto& mistake : mistakes) {
    EXPECT_THROW_WHAT(std::logic_error, mistake.second, MisdeclaredCommand command(mistake.first));
  }
}

TEST(Declarations, ArgumentListNamesArgumentsInOrderAndNeverTheResult) {
  const ScalarsCommand command;
  // The names follow the argument list, and returnValue is missing from it although it is a
  // property of the same command.
  EXPECT_EQ(command.GetArgumentNames(), (std::vector<std::string>{"count", "scale", "flag"}));
  const auto* result = command.GetReflectionInfo().GetReturnValue();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetName(), "returnValue");
  // The result is an output and counts as required, so it does not make the command one with
  // optional properties, as the last check confirms.
  EXPECT_EQ(result->GetDirection(), PropertyBase::kOut);
  EXPECT_EQ(result->GetRequirement(), PropertyBase::kRequired);
  EXPECT_FALSE(command.GetReflectionInfo().ContainsOptionalProperties());
}

}  // namespace
