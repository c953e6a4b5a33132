// The camera queries, placements and animation switch against a fake camera: which third they
// read or replace, exact float narrowing and widening, and failures that change nothing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands/GetCameraPosition.h"
#include "commands/GetCameraTarget.h"
#include "commands/GetCameraUp.h"
#include "commands/SetCameraAnimate.h"
#include "commands/SetCameraPosition.h"
#include "commands/SetCameraTarget.h"
#include "commands/SetCameraUp.h"
#include "tests/commands/FakeViewer.h"
#include "tests/support/RowName.h"
#include "tests/support/ThrowWhat.h"

namespace {

using namespace Kelo::ViewScriptCommands;
using namespace KeloTest;
using KeloCore::CameraFrame;
using KeloCore::Vec3;

// Drives the camera commands through the session: the constructor hangs a fake camera on a view
// and the view on the session, where the commands find it. A test seeds the frame with Place, runs
// a command through SetAndRun or Query, then checks the frame, the command's result or the
// camera's change count. The three placement commands share one parameterised suite, whose rows
// say which third of the frame each replaces. Nulling view.camera or setting one of the camera's
// throw flags makes a run fail.
class CameraCommands : public ::testing::Test {
 protected:
  CameraCommands() {
    view.camera = &camera;
    scope.session.view = &view;
  }
  void Place(const Vec3& position, const Vec3& target, const Vec3& up) {
    // The qualified name calls the base class's SetFrame directly, past the fake's own counting,
    // so seeding a frame leaves camera.changes at 0 and a later count belongs to the command
    // alone.
    camera.KeloCore::Camera::SetFrame(position.data(), target.data(), up.data());
  }
  std::vector<double> Query(CommandBase& command) {
    command.RunImpl();
    std::shared_ptr<WeakValue> value = command.GetWeakReturnValue();
    // get_if gives null when the value holds another type, so Query is only for commands that
    // return a vector of double. The caller gets a copy.
    return *std::get_if<std::vector<double>>(&value->GetStorage());
  }

  FakeViewerScope scope;
  FakeCamera camera;
  CameraProvidingView view;
};

TEST_F(CameraCommands, QueriesReadTheirThirdOfTheFrame) {
  Place({1.5f, -2.0f, 0.25f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
  GetCameraPosition position;
  GetCameraTarget target;
  GetCameraUp up;
  EXPECT_EQ(Query(position), (std::vector<double>{1.5, -2.0, 0.25}));
  EXPECT_EQ(Query(target), (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(Query(up), (std::vector<double>{0.0, 0.0, 1.0}));
  EXPECT_EQ(up.GetName(), "GetCameraUpVector");
  EXPECT_EQ(up.SizeOfImpl(), sizeof(GetCameraUp));
  EXPECT_EQ(camera.changes, 0);
}

TEST_F(CameraCommands, QueryWidensTheFloatExactly) {
  Place({0.1f, 0.0f, 0.0f}, {}, {});
  GetCameraPosition position;
  const double x = Query(position)[0];
  // This is the exact decimal value of the float 0.1f. A query that rounded on the way would give
  // a different double, such as 0.1 itself.
  EXPECT_EQ(x, 0.100000001490116119384765625);
  EXPECT_NE(x, 0.1);
}

// One command object runs twice, and the second run adds its three numbers after the first three
// instead of replacing them. A caller who wants a single target therefore needs a new command.
TEST_F(CameraCommands, RepeatedQueryAppendsToItsResult) {
  GetCameraTarget target;
  Place({}, {1.0f, 2.0f, 3.0f}, {});
  EXPECT_EQ(Query(target).size(), 3u);
  Place({}, {4.0f, 5.0f, 6.0f}, {});
  EXPECT_EQ(Query(target), (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
}

// Both ways to fail, a camera that throws and a view without one, must leave the three numbers of
// the first run: nothing cleared and nothing appended.
TEST_F(CameraCommands, FailedQueryLeavesTheLastResult) {
  GetCameraUp up;
  Place({}, {}, {0.0f, 1.0f, 0.0f});
  Query(up);
  camera.throwOnGet = true;
  EXPECT_THROW(up.RunImpl(), std::runtime_error);
  view.camera = nullptr;
  EXPECT_THROW(up.RunImpl(), std::runtime_error);
  EXPECT_EQ(up.GetReturnValue(), (std::vector<double>{0.0, 1.0, 0.0}));
}

// Floats whose bits a careless copy would change: negative zero, a subnormal, a NaN payload.
float Bits(std::uint32_t bits) {
  float value;
  // Copying the bytes keeps the pattern; a cast would convert the number instead, turning 1u into
  // 1.0f.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Compares bytes because == would call -0.0f equal to 0.0f and a NaN unequal to itself.
bool SameBits(const Vec3& a, const Vec3& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// make builds a new command on every call, so no argument or result passes from one test to the
// next. third indexes the arrays that the tests fill in the order position, target, up.
struct Placement {
  const char* name;
  std::function<std::unique_ptr<CommandBase>()> make;
  int third;  // 0 position, 1 target, 2 up
};

class Placements : public CameraCommands, public ::testing::WithParamInterface<Placement> {};

TEST_P(Placements, ReplaceOneThirdAndReturnTheOthersBitForBit) {
  const Vec3 odd[3] = {{-0.0f, Bits(0x00000001u), Bits(0x7FC00123u)},
                       {FLT_MAX, -FLT_MIN, Bits(0xFFC0ABCDu)},
                       {std::numeric_limits<float>::infinity(), 1e-40f, -0.0f}};
  Place(odd[0], odd[1], odd[2]);
  const std::unique_ptr<CommandBase> command = GetParam().make();
  EXPECT_EQ(Result(*command), "false");
  // -2 is passed as an int and must arrive as -2.0f, while 0.1 and 1e30 have no exact float and
  // must become the nearest one.
  SetAndRun(*command, {{"x", Value(0.1)}, {"y", Value(-2)}, {"z", Value(1e30)}});
  EXPECT_EQ(Result(*command), "true");
  // A single write covers the whole frame, so the two kept thirds go back together with the new
  // one.
  EXPECT_EQ(camera.changes, 1);

  const CameraFrame frame = camera.GetCameraFrame();
  const Vec3 thirds[3] = {frame.position, frame.target, frame.up};
  for (int third = 0; third < 3; ++third) {
    if (third == GetParam().third) {
      EXPECT_EQ(thirds[third], (Vec3{0.1f, -2.0f, 1e30f}));
      EXPECT_EQ(static_cast<double>(thirds[third][0]), 0.100000001490116119384765625);
    } else {
      EXPECT_TRUE(SameBits(thirds[third], odd[third])) << "third " << third << " changed";
    }
  }
}

TEST_P(Placements, ValuesBeyondFloatAreRefusedBeforeTheCameraIsTouched) {
  Place({1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}, {0.0f, 0.0f, 1.0f});
  const CameraFrame before = camera.GetCameraFrame();
  const std::unique_ptr<CommandBase> command = GetParam().make();
  // x is valid and comes before the refused y, so the change count of 0 below shows that x was not
  // written on its own first.
  EXPECT_THROW_WHAT(
      std::invalid_argument, testing::HasSubstr("\"y\""),
      SetAndRun(*command, {{"x", Value(1.0)}, {"y", Value(-1e300)}, {"z", Value(0.0)}}));
  EXPECT_EQ(camera.changes, 0);
  EXPECT_EQ(Result(*command), "false");
  EXPECT_TRUE(SameBits(camera.GetCameraFrame().target, before.target));
}

TEST_P(Placements, ValuesThatRoundToTheLargestFloatAreItsNearestFloat) {
  const std::unique_ptr<CommandBase> command = GetParam().make();
  // This is the midpoint between FLT_MAX and 2^128, and a tie rounds to even, here upwards. The
  // next double towards zero still rounds to FLT_MAX, as does 3.4028235e38, which lies slightly
  // above FLT_MAX; 3.4028236e38 is past the midpoint and is refused.
  const double halfUlpAbove = 0x1.ffffffp+127;  // rounds to infinity
  SetAndRun(*command, {{"x", Value(3.4028235e38)},
                       {"y", Value(-std::nextafter(halfUlpAbove, 0.0))},
                       {"z", Value(static_cast<double>(FLT_MAX))}});
  const CameraFrame frame = camera.GetCameraFrame();
  const Vec3 thirds[3] = {frame.position, frame.target, frame.up};
  EXPECT_EQ(thirds[GetParam().third], (Vec3{FLT_MAX, -FLT_MAX, FLT_MAX}));
  for (const double beyond : {halfUlpAbove, -halfUlpAbove, 3.4028236e38, 1e39}) {
    // Only z is set here. x and y keep their accepted values from the run above, so the refusal
    // can come only from z.
    EXPECT_THROW(SetAndRun(*command, {{"z", Value(beyond)}}), std::invalid_argument) << beyond;
  }
}

// An infinity that is given as such is accepted, unlike a finite value that would become one. A
// zero vector is neither refused nor normalised, even as the up vector.
TEST_P(Placements, InfinityNanAndZeroVectorsGoThroughAsGiven) {
  const std::unique_ptr<CommandBase> command = GetParam().make();
  const double inf = std::numeric_limits<double>::infinity();
  SetAndRun(
      *command,
      {{"x", Value(inf)}, {"y", Value(std::nan(""))}, {"z", Value(static_cast<double>(FLT_MAX))}});
  const CameraFrame frame = camera.GetCameraFrame();
  const Vec3 thirds[3] = {frame.position, frame.target, frame.up};
  EXPECT_TRUE(std::isinf(thirds[GetParam().third][0]));
  EXPECT_TRUE(std::isnan(thirds[GetParam().third][1]));
  EXPECT_EQ(thirds[GetParam().third][2], FLT_MAX);

  SetAndRun(*command, {{"x", Value(0.0)}, {"y", Value(0.0)}, {"z", Value(0.0)}});
  const CameraFrame zero = camera.GetCameraFrame();
  const Vec3 zeroThirds[3] = {zero.position, zero.target, zero.up};
  EXPECT_EQ(zeroThirds[GetParam().third], (Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(Result(*command), "true");
}

TEST_P(Placements, CameraFailurePassesThroughAndKeepsTheResult) {
  const std::unique_ptr<CommandBase> command = GetParam().make();
  camera.throwOnSet = true;
  EXPECT_THROW_WHAT(std::runtime_error, "camera write failed",
                    SetAndRun(*command, {{"x", Value(1.0)}, {"y", Value(2.0)}, {"z", Value(3.0)}}));
  EXPECT_EQ(Result(*command), "false");
  // Success is not taken back by a later failure.
  camera.throwOnSet = false;
  // Runs again with the arguments set before the failed attempt, which turns the result to true
  // for the check after the next failure.
  command->RunImpl();
  view.camera = nullptr;
  EXPECT_THROW(command->RunImpl(), std::runtime_error);
  EXPECT_EQ(Result(*command), "true");
}

TEST_P(Placements, ArgumentsStartAtZeroAndThePrototypeListsThem) {
  const std::unique_ptr<CommandBase> command = GetParam().make();
  EXPECT_EQ(command->GetArgumentNames(), (std::vector<std::string>{"x", "y", "z"}));
  std::shared_ptr<WeakValue> value;
  for (const char* axis : {"x", "y", "z"}) {
    command->GetReflectionInfo().GetProperties().GetPropertyValue(axis, value);
    EXPECT_EQ(value->ToString(), "0") << axis;
  }
}

template <typename T>
std::function<std::unique_ptr<CommandBase>()> Make() {
  return [] { return std::make_unique<T>(); };
}

INSTANTIATE_TEST_SUITE_P(Thirds, Placements,
                         ::testing::Values(Placement{"SetCameraPosition", Make<SetCameraPosition>(),
                                                     0},
                                           Placement{"SetCameraTarget", Make<SetCameraTarget>(), 1},
                                           Placement{"SetCameraUp", Make<SetCameraUp>(), 2}),
                         KeloTest::RowName());

TEST_F(CameraCommands, AnimateHandsOnToTheCameraEveryTime) {
  SetCameraAnimate animate;
  EXPECT_EQ(animate.GetOn(), false);
  // The repeated true must reach the camera as well: three runs make three changes, so an
  // unchanged setting is not filtered out.
  for (bool on : {true, true, false}) {
    SetAndRun(animate, {{"on", Value(on)}});
    EXPECT_EQ(camera.lastAnimation, on);
    EXPECT_EQ(Result(animate), "true");
  }
  EXPECT_EQ(camera.changes, 3);
}

}  // namespace
