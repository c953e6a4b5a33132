// The host's prepared call: runs by argument index on the spare instance the module object keeps,
// fresh instances for nested and concurrent runs, and nothing of a refused run seen by the next.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/VekStrongModule.h"
#include "module/Registration.h"
#include "tests/support/TestCommands.h"

namespace {

using Kelo::ViewScriptCommands::CreateCommand;
using KeloTest::ScalarsCommand;
using Reason = Vek::CommandCallError::Reason;

// How many instances a factory made, per command class.
template <typename T>
struct Made {
  static inline int count = 0;
  static std::shared_ptr<CommandBase> Factory() {
    ++count;
    return CreateCommand<T>();
  }
};

// An optional argument besides a required one: its runs cannot share an instance.
class OffsetCommand final : public CommandBase {
 public:
  OffsetCommand() {
    RegisterCommandInfo("Offset", Vek::ToWide("value plus by (0 unless given)"));
    DeclareArgument<&OffsetCommand::SetValue, &OffsetCommand::GetValue>(this, "value",
                                                                        Vek::ToWide("a double"));
    DeclarePrimitiveProperty<double, DoubleType>(
        this, "by", Vek::ToWide("optional"), EMPTY_DETAILED_DESCRIPTION, In, Optional,
        &StaticSet<&OffsetCommand::SetBy>, &StaticGet<&OffsetCommand::GetBy>,
        &SharedSet<&OffsetCommand::SetBy>, &SharedGet<&OffsetCommand::GetBy>);
    DeclareReturnValue<&OffsetCommand::SetReturnValue, &OffsetCommand::GetReturnValue>(
        this, Vek::ToWide("the sum"));
    ArgumentList arguments = MakeArgumentList("value", "by");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { returnValue = value + by; }
  double GetValue() const { return value; }
  void SetValue(double given) { value = given; }
  double GetBy() const { return by; }
  void SetBy(double given) { by = given; }
  double GetReturnValue() const { return returnValue; }
  void SetReturnValue(double given) { returnValue = given; }

 private:
  double value = 0.0;
  double by = 0.0;
  double returnValue = 0.0;
};

// An input property the argument list leaves out: a run cannot reach it, so no instance is
// shared either.
class HiddenInputCommand final : public CommandBase {
 public:
  HiddenInputCommand() {
    RegisterCommandInfo("HiddenInput", Vek::ToWide(""));
    DeclareArgument<&HiddenInputCommand::SetValue, &HiddenInputCommand::GetValue>(this, "value",
                                                                                  Vek::ToWide(""));
    DeclareArgument<&HiddenInputCommand::SetValue, &HiddenInputCommand::GetValue>(this, "hidden",
                                                                                  Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("value");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override {}
  double GetValue() const { return value; }
  void SetValue(double given) { value = given; }

 private:
  double value = 0.0;
};

class NestingCommand;
// The prepared call of NestingCommand, for its own runs to call again.
const Vek::PreparedCall* nestedCall = nullptr;

// depth -> depth * 10 + its own run of depth - 1 (0 at depth 0): each level must see its own
// argument although the same command runs inside it. A negative depth throws.
class NestingCommand final : public CommandBase {
 public:
  NestingCommand() {
    RegisterCommandInfo("Nesting", Vek::ToWide(""));
    DeclareArgument<&NestingCommand::SetDepth, &NestingCommand::GetDepth>(this, "depth",
                                                                          Vek::ToWide(""));
    DeclareReturnValue<&NestingCommand::SetReturnValue, &NestingCommand::GetReturnValue>(
        this, Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("depth");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override {
    if (depth < 0) throw std::invalid_argument("Nesting: the depth must not be negative");
    int inner = 0;
    if (depth > 0) {
      const WeakValue less(depth - 1);
      const WeakValue* values[] = {&less};
      inner = std::get<int>(nestedCall->Run(values, 1)->GetStorage());
    }
    returnValue = depth * 10 + inner;
  }
  int GetDepth() const { return depth; }
  void SetDepth(int given) { depth = given; }
  int GetReturnValue() const { return returnValue; }
  void SetReturnValue(int given) { returnValue = given; }

 private:
  int depth = 0;
  int returnValue = 0;
};

// value -> value, for runs on two threads at once.
class EchoCommand final : public CommandBase {
 public:
  EchoCommand() {
    RegisterCommandInfo("Echo", Vek::ToWide(""));
    DeclareArgument<&EchoCommand::SetValue, &EchoCommand::GetValue>(this, "value", Vek::ToWide(""));
    DeclareReturnValue<&EchoCommand::SetReturnValue, &EchoCommand::GetReturnValue>(this,
                                                                                   Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("value");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { returnValue = value; }
  int GetValue() const { return value; }
  void SetValue(int given) { value = given; }
  int GetReturnValue() const { return returnValue; }
  void SetReturnValue(int given) { returnValue = given; }

 private:
  int value = 0;
  int returnValue = 0;
};

// value -> its result with value appended: the result grows with every run of one instance, as
// a camera query's does.
class AppendCommand final : public CommandBase {
 public:
  AppendCommand() {
    RegisterCommandInfo("Append", Vek::ToWide(""));
    DeclareArgument<&AppendCommand::SetValue, &AppendCommand::GetValue>(this, "value",
                                                                        Vek::ToWide(""));
    DeclareReturnValue<&AppendCommand::SetReturnValue, &AppendCommand::GetReturnValue>(
        this, Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("value");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { returnValue.push_back(value); }
  double GetValue() const { return value; }
  void SetValue(double given) { value = given; }
  std::vector<double> GetReturnValue() const { return returnValue; }
  void SetReturnValue(const std::vector<double>& given) { returnValue = given; }

 private:
  double value = 0.0;
  std::vector<double> returnValue{-1.0};  // a fresh instance's result is not empty
};

// value -> its result plus value, starting from 100: a scalar result that carries over.
class TallyCommand final : public CommandBase {
 public:
  TallyCommand() {
    RegisterCommandInfo("Tally", Vek::ToWide(""));
    DeclareArgument<&TallyCommand::SetValue, &TallyCommand::GetValue>(this, "value",
                                                                      Vek::ToWide(""));
    DeclareReturnValue<&TallyCommand::SetReturnValue, &TallyCommand::GetReturnValue>(
        this, Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("value");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { returnValue += value; }
  int GetValue() const { return value; }
  void SetValue(int given) { value = given; }
  int GetReturnValue() const { return returnValue; }
  void SetReturnValue(int given) { returnValue = given; }

 private:
  int value = 0;
  int returnValue = 100;
};

// value -> value, with a result that cannot be read before the first run.
class LateResultCommand final : public CommandBase {
 public:
  LateResultCommand() {
    RegisterCommandInfo("LateResult", Vek::ToWide(""));
    DeclareArgument<&LateResultCommand::SetValue, &LateResultCommand::GetValue>(this, "value",
                                                                                Vek::ToWide(""));
    DeclareReturnValue<&LateResultCommand::SetReturnValue, &LateResultCommand::GetReturnValue>(
        this, Vek::ToWide(""));
    ArgumentList arguments = MakeArgumentList("value");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override {
    ran = true;
    returnValue = value;
  }
  int GetValue() const { return value; }
  void SetValue(int given) { value = given; }
  int GetReturnValue() const {
    if (!ran) throw std::logic_error("LateResult: no result before a run");
    return returnValue;
  }
  void SetReturnValue(int given) { returnValue = given; }

 private:
  int value = 0;
  int returnValue = 0;
  bool ran = false;
};

void RegisterCounted(VekStrongModule& module) {
  module.Register(EchoCommand(), &CreateCommand<EchoCommand>);
  module.Register(ScalarsCommand(), &Made<ScalarsCommand>::Factory);
  module.Register(OffsetCommand(), &Made<OffsetCommand>::Factory);
  module.Register(HiddenInputCommand(), &Made<HiddenInputCommand>::Factory);
  module.Register(NestingCommand(), &Made<NestingCommand>::Factory);
  module.Register(KeloTest::BareCommand(), &Made<KeloTest::BareCommand>::Factory);
  module.Register(AppendCommand(), &Made<AppendCommand>::Factory);
  module.Register(TallyCommand(), &Made<TallyCommand>::Factory);
  module.Register(LateResultCommand(), &Made<LateResultCommand>::Factory);
}

class PreparedCall : public ::testing::Test {
 protected:
  PreparedCall() : module("Test", Vek::ToWide("test"), "Test", &RegisterCounted, nullptr) {
    module.Initialize();
    Made<ScalarsCommand>::count = 0;
    Made<OffsetCommand>::count = 0;
    Made<NestingCommand>::count = 0;
    Made<AppendCommand>::count = 0;
    Made<TallyCommand>::count = 0;
    Made<LateResultCommand>::count = 0;
  }
  Vek::PreparedCall Prepare(const std::string& name) const {
    return module.Prepare(*module.FindCommand(name));
  }
  // count, scale, flag as the Scalars command returns them.
  static std::string RunScalars(const Vek::PreparedCall& call, int count, double scale, bool flag) {
    const WeakValue values[] = {WeakValue(count), WeakValue(scale), WeakValue(flag)};
    const WeakValue* pointers[] = {&values[0], &values[1], &values[2]};
    return call.Run(pointers, 3)->ToString();
  }
  VekStrongModule module;
};

TEST_F(PreparedCall, RecordSaysWhichCommandsMayShareAnInstance) {
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Scalars", true}, {"Offset", false}, {"HiddenInput", false},
      {"Nesting", true}, {"Bare", true},    {"Append", true}};
  for (const auto& [name, reusable] : expected) {
    EXPECT_EQ(module.FindCommand(name)->reusable, reusable) << name;
  }
}

TEST_F(PreparedCall, RunsByIndexOnOneInstanceMadeOnFirstUse) {
  const Vek::PreparedCall call = Prepare("Scalars");
  EXPECT_EQ(Made<ScalarsCommand>::count, 0);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(RunScalars(call, i, 0.5 * i, i % 2 == 0),
              WeakValue(std::vector<double>{1.0 * i, 0.5 * i, i % 2 == 0 ? 1.0 : 0.0}).ToString());
  }
  EXPECT_EQ(Made<ScalarsCommand>::count, 1);
  // A second preparation of the same command shares the spare.
  RunScalars(Prepare("Scalars"), 1, 1.0, true);
  EXPECT_EQ(Made<ScalarsCommand>::count, 1);
  EXPECT_FALSE(Prepare("Bare").Run(nullptr, 0).has_value());
}

// A command that builds on its own result answers the same on the reused instance as run by
// name on a fresh one, run after run.
TEST_F(PreparedCall, ReusedInstanceAnswersAsAFreshOneWhateverTheCommandDoesToItsResult) {
  struct Row {
    const char* command;
    std::shared_ptr<const WeakValue> value;
    std::string fresh;  // what run by name gives
  };
  for (const Row& row : {Row{"Append", std::make_shared<WeakValue>(2.5), "[-1, 2.5]"},
                         Row{"Tally", std::make_shared<WeakValue>(7), "107"},
                         Row{"LateResult", std::make_shared<WeakValue>(5), "5"}}) {
    SCOPED_TRACE(row.command);
    const Vek::PreparedCall call = Prepare(row.command);
    const WeakValue* values[] = {row.value.get()};
    for (int run = 1; run <= 3; ++run) {
      EXPECT_EQ(module.Run(row.command, {{"value", row.value}})->ToString(), row.fresh) << run;
      EXPECT_EQ(call.Run(values, 1)->ToString(), row.fresh) << run;
    }
  }
  // Run by name made one instance per run; the prepared runs shared one.
  EXPECT_EQ(Made<AppendCommand>::count, 3 + 1);
  EXPECT_EQ(Made<TallyCommand>::count, 3 + 1);
  // A result that cannot be read on a fresh instance cannot be set back to it: after the one
  // instance that showed it, every prepared run had its own.
  EXPECT_EQ(Made<LateResultCommand>::count, 3 + 1 + 3);
}

// The same call refused by name and prepared: the same argument, reason and text either way,
// the first in argument-list order (count, scale, flag) whatever the order the names are given.
TEST_F(PreparedCall, BothWaysRefuseACallForTheSameArgument) {
  struct Row {
    const char* name;
    std::vector<std::shared_ptr<const WeakValue>> values;  // by index; null: not given
    std::string message;
  };
  const auto flagAsInt = std::make_shared<WeakValue>(1);
  const auto scaleAsBool = std::make_shared<WeakValue>(true);
  for (const Row& row : {
           Row{"WrongLastAndMissingFirst",
               {nullptr, nullptr, flagAsInt},
               "Scalars: missing required argument \"count\" (int)"},
           Row{"WrongMiddleAndMissingLast",
               {std::make_shared<WeakValue>(3), scaleAsBool, nullptr},
               "Scalars: argument \"scale\" expects double, got bool true"},
           Row{"MissingMiddleAndWrongLast",
               {std::make_shared<WeakValue>(3), nullptr, flagAsInt},
               "Scalars: missing required argument \"scale\" (double)"},
       }) {
    SCOPED_TRACE(row.name);
    const char* names[] = {"count", "scale", "flag"};
    std::vector<Vek::NamedValue> named;
    std::vector<const WeakValue*> indexed;
    for (std::size_t i = 3; i-- > 0;) {  // by name, last argument first
      if (row.values[i]) named.push_back({names[i], row.values[i]});
    }
    for (const auto& value : row.values) indexed.push_back(value.get());
    std::string byName;
    std::string prepared;
    try {
      module.Run("Scalars", named);
    } catch (const Vek::CommandCallError& error) {
      byName = error.what();
    }
    try {
      Prepare("Scalars").Run(indexed.data(), indexed.size());
    } catch (const Vek::CommandCallError& error) {
      prepared = error.what();
    }
    EXPECT_EQ(byName, row.message);
    EXPECT_EQ(prepared, row.message);
  }
}

TEST_F(PreparedCall, OptionalArgumentsLeftOutStayUnsetOnFreshInstances) {
  const Vek::PreparedCall call = Prepare("Offset");
  const WeakValue value(1.5);
  const WeakValue by(2.0);
  const WeakValue* both[] = {&value, &by};
  const WeakValue* valueOnly[] = {&value, nullptr};
  EXPECT_EQ(call.Run(both, 2)->ToString(), "3.5");
  EXPECT_EQ(call.Run(valueOnly, 2)->ToString(), "1.5");
  EXPECT_EQ(Made<OffsetCommand>::count, 2);
}

struct Refusal {
  const char* name;
  std::vector<std::shared_ptr<const WeakValue>> values;  // null: not given
  Reason reason;
  std::string message;
};

class PreparedCallRefusal : public PreparedCall, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PreparedCallRefusal, NamesTheArgumentAndLeavesNothingForTheNextRun) {
  const Vek::PreparedCall call = Prepare("Scalars");
  RunScalars(call, 5, 5.0, true);
  ScalarsCommand::runs = 0;
  std::vector<const WeakValue*> pointers;
  for (const auto& value : GetParam().values) pointers.push_back(value.get());
  try {
    call.Run(pointers.data(), pointers.size());
    FAIL() << "ran";
  } catch (const Vek::CommandCallError& error) {
    EXPECT_EQ(error.GetReason(), GetParam().reason);
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  EXPECT_EQ(ScalarsCommand::runs, 0);
  // The refused run's values went with its instance; the next run has a new one.
  EXPECT_EQ(RunScalars(call, 2, 0.25, false), "[2, 0.25, 0]");
  EXPECT_EQ(Made<ScalarsCommand>::count, 2);
}

std::shared_ptr<const WeakValue> V(int value) { return std::make_shared<WeakValue>(value); }
std::shared_ptr<const WeakValue> V(double value) { return std::make_shared<WeakValue>(value); }

INSTANTIATE_TEST_SUITE_P(
    Refusals, PreparedCallRefusal,
    ::testing::Values(Refusal{"MissingLast",
                              {V(1), V(1.0), nullptr},
                              Reason::MissingArgument,
                              "Scalars: missing required argument \"flag\" (bool)"},
                      Refusal{"WrongTypeAfterOthersWereSet",
                              {V(1), V(1.0), V(1)},
                              Reason::WrongType,
                              "Scalars: argument \"flag\" expects bool, got int 1"},
                      Refusal{"DoubleForInt",
                              {V(1.5), V(1.0), nullptr},
                              Reason::WrongType,
                              "Scalars: argument \"count\" expects int, got double 1.5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreparedCall, ACommandThatThrowsLeavesNothingForTheNextRun) {
  const Vek::PreparedCall call = Prepare("Nesting");
  const WeakValue negative(-1);
  const WeakValue zero(0);
  const WeakValue* refused[] = {&negative};
  const WeakValue* valid[] = {&zero};
  EXPECT_THROW(call.Run(refused, 1), std::invalid_argument);
  EXPECT_EQ(call.Run(valid, 1)->ToString(), "0");
  EXPECT_EQ(Made<NestingCommand>::count, 2);
  EXPECT_EQ(call.Run(valid, 1)->ToString(), "0");
  EXPECT_EQ(Made<NestingCommand>::count, 2);
}

TEST_F(PreparedCall, NestedRunsOfOneCommandEachSeeTheirOwnArgument) {
  const Vek::PreparedCall call = Prepare("Nesting");
  nestedCall = &call;
  const WeakValue three(3);
  const WeakValue* values[] = {&three};
  EXPECT_EQ(call.Run(values, 1)->ToString(), "60");  // 30 + 20 + 10 + 0
  // The outer run held the spare; the three inner ones were fresh.
  EXPECT_EQ(Made<NestingCommand>::count, 4);
  EXPECT_EQ(call.Run(values, 1)->ToString(), "60");
  EXPECT_EQ(Made<NestingCommand>::count, 7);
  nestedCall = nullptr;
}

// In suite Threads, which the tsan preset runs under ThreadSanitizer: the spare is taken by one
// thread while the other runs on fresh instances, and the two swap back and forth.
TEST(Threads, PreparedRunsOfOneCommandOnTwoThreadsEachGetTheirOwnResult) {
  VekStrongModule module("Test", Vek::ToWide("test"), "Test", &RegisterCounted, nullptr);
  module.Initialize();
  const Vek::PreparedCall call = module.Prepare(*module.FindCommand("Echo"));
  constexpr int kRuns = 5000;
  const auto runMany = [&](int sign, int* wrong) {
    for (int i = 1; i <= kRuns; ++i) {
      const WeakValue value(sign * i);
      const WeakValue* values[] = {&value};
      if (std::get<int>(call.Run(values, 1)->GetStorage()) != sign * i) ++*wrong;
    }
  };
  int wrongA = 0;
  int wrongB = 0;
  std::thread a(runMany, 1, &wrongA);
  std::thread b(runMany, -1, &wrongB);
  a.join();
  b.join();
  EXPECT_EQ(wrongA, 0);
  EXPECT_EQ(wrongB, 0);
}

TEST_F(PreparedCall, RefusesAValueCountOtherThanTheArgumentCount) {
  const WeakValue one(1);
  const WeakValue* values[] = {&one};
  EXPECT_THROW(Prepare("Scalars").Run(values, 1), std::logic_error);
  EXPECT_EQ(Made<ScalarsCommand>::count, 0);
}

}  // namespace
