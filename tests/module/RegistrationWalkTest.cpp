// The registration walk over a command list, driven with test commands through the same
// template the module uses: order, factories, and options constructors over fresh instances.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/Registration.h"
#include "properties/Declaration.h"

namespace {

using ::testing::ElementsAre;
using namespace Kelo::ViewScriptCommands;

// The three globals are shared by the commands and the tests. The test that compares the log
// clears the list and the counter first, because its expected lines contain exact instance
// numbers.
std::vector<std::string> events;
// Also the switch for logging: while it is null, Log records nothing.
const VekStrongModule* moduleUnderTest = nullptr;
int instanceCount = 0;

// Logs its life, numbered per instance, with the registrations made so far.
template <typename Derived>
class LoggedCommand : public CommandBase {
 public:
  // The derived part is already gone when this runs. Log still works because it reads only the
  // static kName and the base's own id.
  ~LoggedCommand() override { Log("destroy"); }
  void RunImpl() override {}
  std::string GetCommandName() const override {
    // Logged so that the test can see when the walk asks an instance for its name.
    Log("name asked");
    return CommandBase::GetCommandName();
  }
  double GetValue() const { return value; }
  void SetValue(double newValue) { value = newValue; }

 protected:
  // Counting up before use makes the first instance #1. The line is logged before the derived
  // constructor declares any property.
  LoggedCommand() : id(++instanceCount) { Log("construct"); }

  void Log(const std::string& what) const {
    if (moduleUnderTest == nullptr) return;
    // For the first command this gives "construct WithOptional#1 after 0": no registration had
    // been made when it was built.
    events.push_back(what + " " + Derived::kName + "#" + std::to_string(id) + " after " +
                     std::to_string(moduleUnderTest->GetRegistrations().size()));
  }

 private:
  const int id;
  double value = 0.0;
};

class WithOptional final : public LoggedCommand<WithOptional> {
 public:
  static constexpr const char* kName = "WithOptional";
  WithOptional() {
    RegisterCommandInfo(kName, Vek::ToWide("has an optional argument"));
    using Self = LoggedCommand<WithOptional>;
    // Optional is what gives this command a second registration, the options constructor. The
    // argument is spelled out with all four accessors, two for a plain command pointer and two for
    // a shared owner.
    DeclarePrimitiveProperty<double, DoubleType>(
        this, "scale", Vek::ToWide("optional"), EMPTY_DETAILED_DESCRIPTION, In, Optional,
        &StaticSet<&Self::SetValue>, &StaticGet<&Self::GetValue>, &SharedSet<&Self::SetValue>,
        &SharedGet<&Self::GetValue>);
    ArgumentList arguments = MakeArgumentList("scale");
    RegisterArgList(arguments, nullptr);
  }
};

class WithoutOptional final : public LoggedCommand<WithoutOptional> {
 public:
  static constexpr const char* kName = "WithoutOptional";
  WithoutOptional() {
    RegisterCommandInfo(kName, Vek::ToWide("has a required argument"));
    using Self = LoggedCommand<WithoutOptional>;
    // This shorter declaration makes a required argument, so the command gets a single
    // registration.
    DeclareArgument<&Self::SetValue, &Self::GetValue>(this, "size", Vek::ToWide("required"));
    ArgumentList arguments = MakeArgumentList("size");
    RegisterArgList(arguments, nullptr);
  }
};

// Serves both as the routine the module calls during Initialize and, in the last test, as a direct
// second walk.
void RegisterTestCommands(VekStrongModule& module) {
  RegisterCommands(module, CommandList<WithOptional, WithoutOptional>{});
}

TEST(RegistrationWalk, OptionsConstructorWrapsAFreshInstanceBeforeTheNextEntry) {
  events.clear();
  instanceCount = 0;
  VekStrongModule module("Test", Vek::ToWide("test"), "T", &RegisterTestCommands, nullptr);
  // Set before Initialize, since the commands to be logged are built during that call.
  moduleUnderTest = &module;
  module.Initialize();

  const auto& registrations = module.GetRegistrations();
  // Two entries for WithOptional and one for WithoutOptional. The assertion stops the test before
  // the indexing below could run past the end.
  ASSERT_EQ(registrations.size(), 3u);
  EXPECT_EQ(registrations[0].name, "WithOptional");
  EXPECT_FALSE(registrations[0].isOptionsConstructor);
  EXPECT_TRUE(registrations[0].factory.Is(&CreateCommand<WithOptional>));
  EXPECT_EQ(registrations[1].name, "WithOptional");
  EXPECT_TRUE(registrations[1].isOptionsConstructor);
  EXPECT_TRUE(registrations[1].factory.Is(&CreateOptionsConstructor<WithOptional>));
  EXPECT_EQ(registrations[2].name, "WithoutOptional");
  EXPECT_FALSE(registrations[2].isOptionsConstructor);
  EXPECT_TRUE(registrations[2].factory.Is(&CreateCommand<WithoutOptional>));

  // The counts show the interleaving. Prototype #1 is registered, raising the count from 0 to 1,
  // before #2 is built for the options constructor. Both are destroyed at count 2, the prototype
  // last, and only then is #3 built.
  EXPECT_THAT(
      events,
      ElementsAre("construct WithOptional#1 after 0",
                  "name asked WithOptional#1 after 0",  // the prototype
                  "construct WithOptional#2 after 1",   // a fresh instance
                  "name asked WithOptional#2 after 1",  // wrapped: its name
                  "destroy WithOptional#2 after 2", "destroy WithOptional#1 after 2",
                  "construct WithoutOptional#3 after 2", "name asked WithoutOptional#3 after 2",
                  "destroy WithoutOptional#3 after 3"));

  // The registered factories make working commands; the options factory wraps one.
  const std::shared_ptr<CommandBase> options = registrations[1].factory();
  // Must hold before the next line, because static_cast does not check the type.
  ASSERT_TRUE(options->IsAConstructor());
  const auto& wrapped = static_cast<CommandOptionsConstructor&>(*options);
  ASSERT_EQ(wrapped.GetOptions().size(), 1u);
  EXPECT_EQ(wrapped.GetOptions()[0].GetImpl()->GetName(), "scale");
  // Turns logging off while the module is still alive; the command held by options is destroyed
  // after this without reading the pointer.
  moduleUnderTest = nullptr;
}

TEST(RegistrationWalk, RunningTheRoutineAgainRegistersNothingTwice) {
  VekStrongModule module("Test", Vek::ToWide("test"), "T", &RegisterTestCommands, nullptr);
  moduleUnderTest = &module;
  module.Initialize();
  // The second Initialize has no effect and does not throw, unlike the direct walk below, which
  // reaches registration again and is refused.
  module.Initialize();
  EXPECT_EQ(module.GetRegistrations().size(), 3u);
  // A second walk of the same list into the same module is refused, not duplicated.
  EXPECT_THROW(RegisterTestCommands(module), std::logic_error);
  EXPECT_EQ(module.GetRegistrations().size(), 3u);
  moduleUnderTest = nullptr;
}

}  // namespace
