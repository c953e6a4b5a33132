// The host end to end with test commands: registration records, running by name, and every
// refusal named in its message before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/commands/MoxError.h"
#include "host/commands/VekStrongModule.h"
#include "module/Registration.h"
#include "tests/support/RowName.h"
#include "tests/support/TestCommands.h"
#include "tests/support/ThrowWhat.h"

namespace {

using KeloTest::BareCommand;
using KeloTest::ScalarsCommand;
using ::testing::HasSubstr;
using Reason = Vek::CommandCallError::Reason;

// The static type of the value picks the kind the host sees: Arg("count", 1) carries an int,
// Arg("count", 1.5) a double. The rows below rely on this, so 1 and 1.0 are not interchangeable in
// them.
template <typename T>
Vek::NamedValue Arg(const std::string& name, T value) {
  return {name, std::make_shared<WeakValue>(value)};
}

// The module calls this back to fill its registrations. The order of the list is the order of the
// records, so Bare is at index 0 and Scalars at index 1.
void RegisterTestCommands(VekStrongModule& module) {
  Kelo::ViewScriptCommands::RegisterCommands(
      module, Kelo::ViewScriptCommands::CommandList<BareCommand, ScalarsCommand>{});
}

// Gives each test its own initialized module with Bare and Scalars registered. The run counters
// are static members of the commands and outlive any one module, so they are set back to zero
// here; otherwise a count would include the runs of earlier tests in the same process.
class CommandHost : public ::testing::Test {
 protected:
  CommandHost()
      : module("Test", Vek::ToWide("test module"), "Test", &RegisterTestCommands, nullptr) {
    module.Initialize();
    BareCommand::runs = 0;
    ScalarsCommand::runs = 0;
  }
  VekStrongModule module;
};

TEST_F(CommandHost, RecordsEachRegistrationWithItsProperties) {
  const auto& registrations = module.GetRegistrations();
  // Fatal on purpose: the lines below index records 0 and 1, which must exist.
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].name, "Bare");
  EXPECT_EQ(Vek::ToUtf8(registrations[0].description), "Does nothing.");
  EXPECT_TRUE(registrations[0].arguments.empty());
  EXPECT_FALSE(registrations[0].hasReturnValue);

  // Must stay a reference: the FindCommand check at the end compares addresses, and a copy would
  // never be equal.
  const Vek::CommandRecord& scalars = registrations[1];
  ASSERT_EQ(scalars.arguments.size(), 3u);
  // In argument-list order, which is also the order in which the refusal messages list the names:
  // count, scale, flag.
  const std::vector<std::pair<std::string, Vek::ValueKind>> expected = {
      {"count", Vek::ValueKind::Int},
      {"scale", Vek::ValueKind::Double},
      {"flag", Vek::ValueKind::Bool}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(scalars.arguments[i].name, expected[i].first);
    EXPECT_EQ(scalars.arguments[i].kind, expected[i].second);
    EXPECT_TRUE(scalars.arguments[i].isPrimitive);
    EXPECT_EQ(scalars.arguments[i].direction, PropertyBase::kIn);
    EXPECT_EQ(scalars.arguments[i].requirement, PropertyBase::kRequired);
  }
  // Fatal, since the fields of returnValue are worth reading only when the record says there is
  // one.
  ASSERT_TRUE(scalars.hasReturnValue);
  EXPECT_EQ(scalars.returnValue.name, "returnValue");
  EXPECT_EQ(scalars.returnValue.kind, Vek::ValueKind::VectorOfDouble);
  EXPECT_FALSE(scalars.returnValue.isPrimitive);
  EXPECT_EQ(scalars.returnValue.direction, PropertyBase::kOut);
  // The lookup gives the address of the record in the module's own list, not a copy. Names are
  // matched with their case, so "scalars" finds nothing.
  EXPECT_EQ(module.FindCommand("Scalars"), &scalars);
  EXPECT_EQ(module.FindCommand("scalars"), nullptr);
}

TEST_F(CommandHost, RunsByNameWithArgumentsInAnyOrder) {
  // A command without a return value gives a null pointer, not an empty value.
  EXPECT_EQ(module.Run("Bare", {}), nullptr);
  EXPECT_EQ(BareCommand::runs, 1);
  // The names come as flag, count, scale, yet the result lists count, scale, flag, so values are
  // matched by name. The int 2 is accepted for the double scale; the reverse, a double for an int,
  // is refused in row DoubleForInt. The flag true comes back as 1 in the vector of doubles.
  const auto result = module.Run("Scalars", {Arg("flag", true), Arg("count", 3), Arg("scale", 2)});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ToString(), "[3, 2, 1]");
  EXPECT_EQ(ScalarsCommand::runs, 1);
}

// One call that must be refused, with all that the error has to report. The argument stays empty
// when the command itself is unknown, as there is no argument to blame.
struct BadCall {
  const char* name;
  std::string command;
  std::vector<Vek::NamedValue> arguments;
  Reason reason;
  std::string argument;
  std::string message;
};

// CommandHost already derives from Test, so only the parameter interface is added. Each row thus
// gets a fresh module and zeroed counters.
class CommandHostRefusal : public CommandHost, public ::testing::WithParamInterface<BadCall> {};

TEST_P(CommandHostRefusal, NamesCommandAndArgumentAndRunsNothing) {
  const BadCall& call = GetParam();
  try {
    module.Run(call.command, call.arguments);
    // Returns from the test body at once, so a call that was wrongly accepted is reported as "ran"
    // and the counter check below is skipped.
    FAIL() << "ran";
  } catch (const Vek::CommandCallError& error) {
    EXPECT_EQ(error.GetReason(), call.reason);
    EXPECT_EQ(error.GetCommand(), call.command);
    EXPECT_EQ(error.GetArgument(), call.argument);
    EXPECT_EQ(std::string(error.what()), call.message);
  }
  // Neither counter goes down, so a sum of zero shows that neither command ran.
  EXPECT_EQ(ScalarsCommand::runs + BareCommand::runs, 0);
}

// Several rows hold more than one mistake and so fix which is reported first. UnknownArgument also
// lacks scale and flag, but "size" is named; GivenTwice lacks flag, but the duplicate is named;
// NoValue lacks scale and flag, but the null count is named. Reordering the host's checks would
// change these messages.
INSTANTIATE_TEST_SUITE_P(
    BadCalls, CommandHostRefusal,
    ::testing::Values(
        BadCall{"UnknownCommand",
                "Scalar",
                {},
                Reason::UnknownCommand,
                "",
                "unknown command \"Scalar\""},
        BadCall{"UnknownArgument",
                "Scalars",
                {Arg("count", 1), Arg("size", 1)},
                Reason::UnknownArgument,
                "size",
                "Scalars: unknown argument \"size\" (expected one of: count scale flag)"},
        BadCall{"ArgumentForBare",
                "Bare",
                {Arg("x", 1)},
                Reason::UnknownArgument,
                "x",
                "Bare: unknown argument \"x\" (it takes none)"},
        BadCall{"ReturnValueIsNoArgument",
                "Scalars",
                {Arg("returnValue", 1)},
                Reason::UnknownArgument,
                "returnValue",
                "Scalars: unknown argument \"returnValue\" (expected one of: count scale flag)"},
        BadCall{"GivenTwice",
                "Scalars",
                {Arg("count", 1), Arg("scale", 1.0), Arg("count", 2)},
                Reason::DuplicateArgument,
                "count",
                "Scalars: argument \"count\" is given twice"},
        BadCall{"Missing",
                "Scalars",
                {Arg("count", 1), Arg("flag", false)},
                Reason::MissingArgument,
                "scale",
                "Scalars: missing required argument \"scale\" (double)"},
        BadCall{"DoubleForInt",
                "Scalars",
                {Arg("count", 1.5), Arg("scale", 1.0), Arg("flag", true)},
                Reason::WrongType,
                "count",
                "Scalars: argument \"count\" expects int, got double 1.5"},
        BadCall{"IntForBool",
                "Scalars",
                {Arg("count", 1), Arg("scale", 1.0), Arg("flag", 1)},
                Reason::WrongType,
                "flag",
                "Scalars: argument \"flag\" expects bool, got int 1"},
        BadCall{"VectorForDouble",
                "Scalars",
                {Arg("count", 1), Arg("scale", std::vector<double>{1.0}), Arg("flag", true)},
                Reason::WrongType,
                "scale",
                "Scalars: argument \"scale\" expects double, got vector<double> [1]"},
        BadCall{"NoValue",
                "Scalars",
                {{"count", nullptr}},
                Reason::WrongType,
                "count",
                "Scalars: argument \"count\" expects int, got no value"}),
    KeloTest::RowName());

// A command that throws the host's own error object.
class MoxThrowingCommand final : public CommandBase {
 public:
  MoxThrowingCommand() { RegisterCommandInfo("MoxThrowing", Vek::ToWide("")); }
  // Throws a pointer, not an object. The new error holds one reference, which passes to whoever
  // catches it.
  void RunImpl() override { throw MoxError::Create("host error text"); }
};

void RegisterMoxThrowing(VekStrongModule& module) {
  Kelo::ViewScriptCommands::RegisterCommands(
      module, Kelo::ViewScriptCommands::CommandList<MoxThrowingCommand>{});
}

// The handler must name the pointer type: a handler for MoxError by reference would not match. The
// catcher also has to release the error.
TEST(CommandHostErrors, MoxErrorFromACommandReachesTheCallerAsThePointer) {
  VekStrongModule module("Mox", {}, "Mox", &RegisterMoxThrowing, nullptr);
  module.Initialize();
  try {
    module.Run("MoxThrowing", {});
    FAIL() << "no error";
  } catch (MoxError* error) {
    EXPECT_EQ(error->GetMessage(), "host error text");
    // Zero shows that the host kept no reference of its own while the error passed through Run.
    EXPECT_EQ(error->Release(), 0u);
  }
}

// Declares a return value and no input, then puts the given name in its argument list. The name
// can therefore be wrong in two ways: declared nowhere, or declared as an output.
class BadArgumentListCommand final : public CommandBase {
 public:
  explicit BadArgumentListCommand(const char* argument) {
    RegisterCommandInfo("BadList", Vek::ToWide(""));
    DeclareReturnValue<&BadArgumentListCommand::SetReturnValue,
                       &BadArgumentListCommand::GetReturnValue>(this, Vek::ToWide("result"));
    ArgumentList arguments = MakeArgumentList(argument);
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override {}
  bool GetReturnValue() const { return false; }
  void SetReturnValue(bool) {}
};

// The argument list names "value" just once and correctly, so the second declaration is the only
// thing to refuse.
class TwiceDeclaredCommand final : public CommandBase {
 public:
  TwiceDeclaredCommand() {
    RegisterCommandInfo("Twice", Vek::ToWide(""));
    DeclareArgument<&TwiceDeclaredCommand::SetValue, &TwiceDeclaredCommand::GetValue>(
        this, "value", Vek::ToWide(""));
    DeclareArgument<&TwiceDeclaredCommand::SetValue, &TwiceDeclaredCommand::GetValue>(
        this, "value", Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("value");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override {}
  bool GetValue() const { return false; }
  void SetValue(bool) {}
};

// A declaration is checked once, when the command is registered; nothing is registered then.
TEST(CommandHostErrors, RegistrationRefusesBadDeclarations) {
  const struct {
    const char* argument;
    std::string message;
  } lists[] = {
      {"undeclared",
       "The argument list of command (BadList) names \"undeclared\", which is no declared input "
       "property."},
      {"returnValue",
       "The argument list of command (BadList) names \"returnValue\", which is no declared input "
       "property."},
  };
  // Without a registration function the module starts empty, and the test calls Register itself,
  // so each refusal comes straight to it.
  VekStrongModule module("M", {}, "M", nullptr, nullptr);
  for (const auto& list : lists) {
    // The command is built inside the checked statement, so the test accepts the error from the
    // constructor as well as from Register. The factory makes another command, but is not null, so
    // it gives no reason of its own for a refusal.
    EXPECT_THROW_WHAT(std::logic_error, list.message,
                      module.Register(BadArgumentListCommand(list.argument),
                                      &Kelo::ViewScriptCommands::CreateCommand<BareCommand>));
  }
  EXPECT_THROW_WHAT(std::logic_error, "Property \"value\" of command (Twice) is declared twice.",
                    module.Register(TwiceDeclaredCommand(),
                                    &Kelo::ViewScriptCommands::CreateCommand<BareCommand>));
  // Checked after three refusals: a refused command must not leave a partial record behind.
  EXPECT_TRUE(module.GetRegistrations().empty());
}

TEST(CommandHostErrors, RegistrationRefusesNamelessCommandsAndMissingFactories) {
  VekStrongModule module("M", {}, "M", nullptr, nullptr);
  // Never calls RegisterCommandInfo, so it has no name to be registered under. Its factory is
  // valid, which leaves the name as the only fault.
  class Nameless final : public CommandBase {
   public:
    void RunImpl() override {}
  } nameless;
  EXPECT_THROW(module.Register(nameless, &Kelo::ViewScriptCommands::CreateCommand<BareCommand>),
               std::logic_error);
  // The reverse case: a command that registers well in the fixture, here with a null factory.
  BareCommand bare;
  EXPECT_THROW(module.Register(bare, nullptr), std::logic_error);
  EXPECT_TRUE(module.GetRegistrations().empty());
}

// Create hands out the first reference, so the count goes 1, 2 on AddRef, then 1 and 0 on the two
// releases. The message is read while one reference is left; after the release that returns 0 the
// pointer must not be used.
TEST(MoxErrorObject, LivesUntilTheLastReferenceIsReleased) {
  MoxError* error = MoxError::Create("shared");
  EXPECT_EQ(error->AddRef(), 2u);
  EXPECT_EQ(error->Release(), 1u);
  EXPECT_EQ(error->GetMessage(), "shared");
  EXPECT_EQ(error->Release(), 0u);
}

WideString FixtureWideStrings() { return Vek::ToWide("wide strings"); }

// A module's function comes out wrapped in a LibraryFunction, which can be tested, compared with a
// function pointer by Is, and called. A module made without one gives a wrapper that tests false.
TEST(ModuleFunctions, ReachTheHostOnlyAsCallableCopies) {
  VekStrongModule with("With", Vek::ToWide("with"), "W", &RegisterTestCommands,
                       &FixtureWideStrings);
  with.Initialize();
  const Vek::LibraryFunction<WideString> function = with.GetWideStringFunction();
  ASSERT_TRUE(function);
  EXPECT_TRUE(function.Is(&FixtureWideStrings));
  EXPECT_EQ(Vek::ToUtf8(function()), "wide strings");

  VekStrongModule without("Without", Vek::ToWide("without"), "N", &RegisterTestCommands, nullptr);
  EXPECT_FALSE(without.GetWideStringFunction());
  // Calling an empty wrapper throws instead of jumping through a null pointer, so a caller that
  // skips the test gets an error it can catch.
  EXPECT_THROW_WHAT(std::logic_error, "No function to call.", without.GetWideStringFunction()());

  // A default-constructed wrapper acts like the one from a module without a function, here with
  // another return type.
  const Vek::LibraryFunction<std::shared_ptr<CommandBase>> unset;
  EXPECT_THROW_WHAT(std::logic_error, "No function to call.", unset());
}

}  // namespace
