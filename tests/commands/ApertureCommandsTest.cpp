// The pick aperture commands: the bound on new values and what the viewer core holds.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "commands/GetPickAperture.h"
#include "commands/SetPickAperture.h"
#include "tests/commands/FakeViewer.h"
#include "tests/support/ThrowWhat.h"

namespace {

using namespace Kelo::ViewScriptCommands;
using KeloCore::ViewOpRayPick;
using KeloTest::Result;
using KeloTest::SetAndRun;
using KeloTest::Value;

// Runs the two pick aperture commands against ViewOpRayPick::APERTURE, the static that the setter
// writes and the getter reads. The parameterised suites meet at the bound, with 5 the smallest
// value taken and 4 the largest refused. Because a static outlives the test that wrote it, the
// fixture's destructor calls ResetViewer after each case, even one whose assertions failed.
class ApertureCommands : public ::testing::TestWithParam<int> {
 protected:
  ~ApertureCommands() override { KeloCore::SessionMgr::Instance().ResetViewer(); }
};

TEST(ApertureCommandsRead, ReportsWhateverTheCoreHoldsWithoutBound) {
  GetPickAperture get;
  EXPECT_EQ(Result(get), "0") << "before its first run";
  // -3 and INT_MIN lie below what the setter takes, so reading them back shows that the getter
  // applies no bound. A double holds each of these ints exactly, so plain equality is enough.
  for (int aperture : {5, -3, INT_MIN, INT_MAX}) {
    ViewOpRayPick::APERTURE = aperture;
    get.RunImpl();
    EXPECT_EQ(get.GetReturnValue(), static_cast<double>(aperture));
  }
  KeloCore::SessionMgr::Instance().ResetViewer();
}

using Accepted = ApertureCommands;
TEST_P(Accepted, IsStoredUnchanged) {
  SetPickAperture set;
  SetAndRun(set, {{"aperture", Value(GetParam())}});
  EXPECT_EQ(Result(set), "true");
  EXPECT_EQ(ViewOpRayPick::APERTURE, GetParam());
  GetPickAperture get;
  get.RunImpl();
  EXPECT_EQ(get.GetReturnValue(), static_cast<double>(GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Bounds, Accepted, ::testing::Values(5, 6, INT_MAX));

using Refused = ApertureCommands;
TEST_P(Refused, LeavesApertureAndResultAlone) {
  // No refused case passes 9, so a write by the command would show.
  ViewOpRayPick::APERTURE = 9;
  SetPickAperture set;
  EXPECT_THROW_WHAT(std::invalid_argument, "Please provide a value greater than 4.",
                    SetAndRun(set, {{"aperture", Value(GetParam())}}));
  EXPECT_EQ(ViewOpRayPick::APERTURE, 9);
  EXPECT_EQ(Result(set), "false");
}
INSTANTIATE_TEST_SUITE_P(Bounds, Refused, ::testing::Values(4, 1, 0, -1, INT_MIN));

TEST(ApertureCommandsSet, UnsetArgumentStartsAtZeroAndIsRefused) {
  SetPickAperture set;
  EXPECT_EQ(set.GetAperture(), 0);
  EXPECT_THROW(set.RunImpl(), std::invalid_argument);
  EXPECT_EQ(set.GetArgumentNames(), (std::vector<std::string>{"aperture"}));
}

}  // namespace
