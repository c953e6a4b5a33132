// SetClipPlane and UnSetClipPlane against a fake view.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "commands/SetClipPlane.h"
#include "commands/UnSetClipPlane.h"
#include "tests/commands/FakeViewer.h"
#include "tests/support/ThrowWhat.h"

namespace {

using namespace Kelo::ViewScriptCommands;
using namespace KeloTest;

// Checks the two clip plane commands against a plain view that the constructor puts on the
// session, where the commands find it. The view keeps the root and normal it was given and counts
// changes and removals, so a test sees both what a command passed on and whether it reached the
// view. Its throw flag makes either command's call fail.
class ClipPlane : public ::testing::Test {
 protected:
  ClipPlane() { scope.session.view = &view; }
  FakeViewerScope scope;
  PlainView view;
};

TEST_F(ClipPlane, PlacesRootThenNormalAsFloats) {
  SetClipPlane command;
  // The root's three values differ, so swapped axes would show, and x is given as an int to cover
  // its conversion.
  SetAndRun(command, {{"x", Value(1)},
                      {"y", Value(2.0)},
                      {"z", Value(3.0)},
                      {"nx", Value(0.0)},
                      {"ny", Value(0.1)},
                      {"nz", Value(0.0)}});
  EXPECT_EQ(Result(command), "true");
  EXPECT_EQ(view.placedRoot, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(view.placedNormal, (std::array<float, 3>{0.0f, 0.1f, 0.0f}));
}

TEST_F(ClipPlane, NewCommandHoldsThePlaneThroughTheOriginFacingUp) {
  SetClipPlane command;
  const std::vector<std::pair<const char*, const char*>> starts = {
      {"x", "0"}, {"y", "0"}, {"z", "0"}, {"nx", "0"}, {"ny", "0"}, {"nz", "1"}};
  std::shared_ptr<WeakValue> value;
  for (const auto& [name, start] : starts) {
    command.GetReflectionInfo().GetProperties().GetPropertyValue(name, value);
    EXPECT_EQ(value->ToString(), start) << name;
  }
  EXPECT_EQ(command.GetArgumentNames(),
            (std::vector<std::string>{"x", "y", "z", "nx", "ny", "nz"}));
  command.RunImpl();
  EXPECT_EQ(view.placedNormal, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
}

TEST_F(ClipPlane, ZeroNormalGoesThroughButFloatOverflowIsRefused) {
  SetClipPlane command;
  // Only nz is set. nx and ny still hold their starting 0, so replacing the starting 1 gives an
  // all-zero normal.
  SetAndRun(command, {{"nz", Value(0.0)}});
  EXPECT_EQ(view.placedNormal, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(view.changes, 1);
  EXPECT_THROW_WHAT(std::invalid_argument, testing::HasSubstr("\"nx\""),
                    SetAndRun(command, {{"nx", Value(1e39)}}));
  EXPECT_EQ(view.changes, 1);
}

TEST_F(ClipPlane, UnsetSucceedsWithoutAPlaneAndViewFailuresPassThrough) {
  UnSetClipPlane unset;
  unset.RunImpl();
  EXPECT_EQ(Result(unset), "true");
  EXPECT_EQ(view.removals, 1);

  view.throwOnChange = true;
  SetClipPlane set;
  EXPECT_THROW(set.RunImpl(), std::runtime_error);
  EXPECT_EQ(Result(set), "false");
  // A new command is needed because unset already holds true from its successful run, which would
  // hide the result of a failed one.
  UnSetClipPlane another;
  EXPECT_THROW(another.RunImpl(), std::runtime_error);
  EXPECT_EQ(Result(another), "false");
}

}  // namespace
