// Unloading for real: the library stays mapped while anything that came from it is alive, in
// whatever order the pieces are released, and is gone afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "host/viewer/ViewerCore.h"
#include "tests/support/RowName.h"
#include "tests/support/TestPaths.h"

namespace {

using KeloTest::IsLoaded;
using KeloTest::ModulePath;

// What a host may hold on to: the module, a copy of a record's factory, a command instance, and a
// property handle and an options property of it.
struct Holdings {
  // The members start out empty, and Release puts each one back to that state, so an empty member
  // means "already released" to UseRemaining.
  std::shared_ptr<VekStrongModule> module;
  Vek::LibraryFunction<std::shared_ptr<CommandBase>> factory;
  std::shared_ptr<CommandBase> instance;
  // A handle over a null implementation refers to no property; this is the released state that
  // UseRemaining tests for before it calls through the handle.
  PropertyBase property{std::shared_ptr<PropertyImplBase>()};
  VekCommandsNamespace::StrongTypePropertyBase options{
      std::shared_ptr<VekCommandsNamespace::StrongTypePropertyImplBase>()};
};

// The pieces come from one another in sequence: module, record, factory and instance, then handles
// on that instance. The property is "x" and the options property is "z", while UseRemaining sets
// "y" by name on the instance, so the ways of writing do not overwrite each other's argument
// there.
Holdings LoadAndTake() {
  Holdings held;
  held.module = KeloTest::LoadModule();
  // This pointer leads into the module's own data and stays local. What survives the module is the
  // copy of the factory taken on the next line.
  const Vek::CommandRecord* record = held.module->FindCommand("SetCameraPosition");
  held.factory = record->factory;
  held.instance = held.module->CreateInstance(*record);
  held.property = held.instance->GetReflectionInfo().GetProperties().GetProperty("x");
  held.options = held.instance->GetReflectionInfo().GetProperties().GetOptionsProperty("z");
  return held;
}

// Uses what is still held, so that code from the library runs after the other releases.
void UseRemaining(Holdings& held) {
  // The test calls this after each release, including the last. By then every member is empty, so
  // each branch is skipped and no code of the unmapped library is entered.
  if (held.module) {
    EXPECT_TRUE(WeakValue(true).ToString() == "true");
    held.module->Run("GetPickAperture", {});
  }
  if (held.factory) {
    // The new command dies with this block, so it cannot keep the library mapped until the next
    // check in the test.
    const std::shared_ptr<CommandBase> made = held.factory();
    made->GetReflectionInfo().GetProperties().SetPropertyFrom("x",
                                                              std::make_shared<WeakValue>(4.0));
    made->RunImpl();
  }
  if (held.instance) {
    held.instance->GetReflectionInfo().GetProperties().SetPropertyFrom(
        "y", std::make_shared<WeakValue>(2.0));
    held.instance->RunImpl();
  }
  auto impl = PropertyBase::GetImplsPtr(held.property);
  if (impl) {
    EXPECT_TRUE(impl->IsPrimitive());  // the implementation's own code
  }
  // A property reaches its command's fields, so only while the command lives.
  if (impl && held.instance) {
    // A failed ASSERT here returns from this helper only; the test that called it carries on with
    // its next step.
    ASSERT_TRUE(impl->SetFromWeakValue(std::make_shared<WeakValue>(1.5)));
    std::shared_ptr<WeakValue> value;
    impl->GetWeakValue(value);
    EXPECT_EQ(value->ToString(), "1.5");
  }
  // An empty options handle has to answer with a null pointer here rather than throw, since this
  // line also runs after the 'o' release.
  if (auto* options = held.options.GetImpl()) {
    EXPECT_FALSE(options->FirstZeroQuery());  // the options property's own code
    // The options property holds no command of its own. It works on the one whose owner pointer is
    // passed in, so this step needs a live instance while the query above does not.
    if (held.instance) {
      EXPECT_TRUE(options->SetOnCommand(&held.instance, std::make_shared<WeakValue>(3.0)));
    }
  }
}

// The letters match those of the order strings. Each case drops just one reference and leaves the
// other four alone; a letter without a case changes nothing.
void Release(Holdings& held, char which) {
  switch (which) {
    case 'm': held.module.reset(); break;
    case 'f': held.factory = {}; break;
    case 'i': held.instance.reset(); break;
    case 'p': held.property = PropertyBase(std::shared_ptr<PropertyImplBase>()); break;
    case 'o':
      held.options = VekCommandsNamespace::StrongTypePropertyBase(
          std::shared_ptr<VekCommandsNamespace::StrongTypePropertyImplBase>());
      break;
  }
}

class ReleaseOrder : public ::testing::TestWithParam<std::string> {
 protected:
  // The session manager is a singleton that outlives each test, so without the reset one order's
  // viewer would be carried into the next.
  void TearDown() override { KeloCore::SessionMgr::Instance().ResetViewer(); }
};

// For "fimop" the steps release factory, instance, module, options and property. Before the fifth
// step only the property is left, and it alone must still keep the library mapped.
TEST_P(ReleaseOrder, LibraryStaysUntilTheLastPieceGoes) {
  const std::string order = GetParam();
  Holdings held = LoadAndTake();
  for (const char step : order) {
    // Checked before the release and not after it, because after the last letter the opposite must
    // hold.
    ASSERT_TRUE(IsLoaded(ModulePath())) << "unloaded before releasing '" << step << "'";
    Release(held, step);
    UseRemaining(held);
  }
  EXPECT_FALSE(IsLoaded(ModulePath()));
}

// Every order of releasing module (m), factory (f), instance (i), property (p) and options
// property (o).
std::vector<std::string> AllReleaseOrders() {
  // The letters have to start in ascending order: next_permutation returns false once it wraps
  // round, so a later start would skip the orders before it. From "fimop" to "pomif" this gives 5!
  // = 120 orders.
  std::string order = "fimop";
  std::vector<std::string> orders;
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

INSTANTIATE_TEST_SUITE_P(AllOrders, ReleaseOrder, ::testing::ValuesIn(AllReleaseOrders()),
                         KeloTest::RowName());

TEST(ModuleUnload, CopiedRecordMakesWorkingCommandsAfterTheModuleIsReleased) {
  {
    std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
    // Dereferencing copies the whole record, factory included. A pointer or reference would dangle
    // after the reset on the next line.
    const Vek::CommandRecord copy = *module->FindCommand("GetPickAperture");
    module.reset();
    ASSERT_TRUE(IsLoaded(ModulePath())) << "the copied record's factory keeps the library";
    std::shared_ptr<CommandBase> command = copy.factory();
    command->RunImpl();
    // The value expected is the default aperture, so tests that change it have to reset the viewer
    // when they finish.
    EXPECT_EQ(command->GetWeakReturnValue()->ToString(),
              std::to_string(KeloCore::ViewOpRayPick::APERTURE));
    // Dropping the command first leaves the record's factory as the one remaining holder, which
    // the next check then tests alone.
    command.reset();
    EXPECT_TRUE(IsLoaded(ModulePath())) << "the record itself is still held";
  }
  EXPECT_FALSE(IsLoaded(ModulePath()));
}

TEST(ModuleUnload, CommandMadeByACopiedFactoryKeepsTheLibraryAfterTheFactoryGoes) {
  // Declared outside the block so that it outlives the factory and the module, which are both
  // destroyed at the closing brace.
  std::shared_ptr<CommandBase> command;
  {
    const std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
    const Vek::LibraryFunction<std::shared_ptr<CommandBase>> factory =
        module->FindCommand("SetCameraAnimate")->factory;
    command = factory();
  }
  ASSERT_TRUE(IsLoaded(ModulePath()));
  ASSERT_TRUE(command->GetReflectionInfo().GetProperties().SetPropertyFrom(
      "on", std::make_shared<WeakValue>(true)));
  command->RunImpl();
  command.reset();
  EXPECT_FALSE(IsLoaded(ModulePath()));
  KeloCore::SessionMgr::Instance().ResetViewer();
}

TEST(ModuleUnload, ThousandCyclesOfLoadUseAndUnload) {
  for (int cycle = 0; cycle < 1000; ++cycle) {
    {
      const std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
      // The aperture runs through 7, 8, 9, 10, 11 and starts again, so successive cycles write
      // different values.
      module->Run("SetPickAperture", {{"aperture", std::make_shared<WeakValue>(7 + cycle % 5)}});
      // A call without its arguments fails on purpose: the error path must not leave a reference
      // that keeps the library mapped.
      EXPECT_THROW(module->Run("SetCameraUp", {}), Vek::CommandCallError);
      module->Run("GetCameraTarget", {});
    }
    ASSERT_FALSE(IsLoaded(ModulePath())) << "cycle " << cycle;
  }
  KeloCore::SessionMgr::Instance().ResetViewer();
}

// The spare instances of prepared calls belong to the module object and go with it.
TEST(ModuleUnload, PreparedCallsLeaveNothingBehind) {
  {
    const std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
    // Both prepared calls are declared after the module and therefore destroyed before it.
    const Vek::PreparedCall place = module->Prepare(*module->FindCommand("SetCameraPosition"));
    const Vek::PreparedCall read = module->Prepare(*module->FindCommand("GetCameraPosition"));
    const WeakValue x(1.0);
    const WeakValue y(2.0);
    const WeakValue z(3.0);
    const WeakValue* values[] = {&x, &y, &z};
    // The values are matched by position, not by name. Running three times also covers calls made
    // after the first one has finished.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(place.Run(values, 3)->ToString(), "true");
    EXPECT_EQ(read.Run(nullptr, 0)->ToString(), "[1, 2, 3]");
    // A finite double that the command refuses. Only the first slot is redirected to it, and the
    // failed call must release as much as a successful one.
    const WeakValue huge(1e300);
    values[0] = &huge;
    EXPECT_THROW(place.Run(values, 3), std::invalid_argument);
  }
  EXPECT_FALSE(IsLoaded(ModulePath()));
  KeloCore::SessionMgr::Instance().ResetViewer();
}

}  // namespace
