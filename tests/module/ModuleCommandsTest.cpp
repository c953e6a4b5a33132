// The twelve view commands through the real loading path: what the host receives, in order,
// and every command run by name against the headless viewer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "host/viewer/ViewerCore.h"
#include "tests/support/TestPaths.h"
#include "tests/support/ThrowWhat.h"

namespace {

using Vek::ValueKind;

struct ExpectedProperty {
  std::string name;
  ValueKind kind;
  std::string description;
};

// The arguments are listed in the order in which the host must receive them, since the test
// compares them by index.
struct ExpectedCommand {
  std::string name;
  std::string description;
  std::vector<ExpectedProperty> arguments;
  ExpectedProperty result;
};

// Gives x, y and z as doubles. For "the vector." the first description reads "The x position of
// the vector.", so the caller's text has to bring its own full stop.
std::vector<ExpectedProperty> Coordinates(const std::string& of) {
  std::vector<ExpectedProperty> coordinates;
  for (const char* axis : {"x", "y", "z"}) {
    coordinates.push_back(
        {axis, ValueKind::Double, std::string("The ") + axis + " position of " + of});
  }
  return coordinates;
}

// Six arguments: the root as x, y, z, then the normal as nx, ny, nz. The order matters because the
// comparison goes by index.
std::vector<ExpectedProperty> ClipPlaneArguments() {
  std::vector<ExpectedProperty> arguments = Coordinates("root of clip plane.");
  for (const char* axis : {"x", "y", "z"}) {
    arguments.push_back({std::string("n") + axis, ValueKind::Double,
                         std::string("The ") + axis + " position of the normal of clip plane."});
  }
  return arguments;
}

// The two results differ only in the final full stop. Descriptions are compared exactly, so they
// cannot be merged.
const ExpectedProperty kSuccess{"returnValue", ValueKind::Bool, "Success or failure."};
const ExpectedProperty kSuccessNoStop{"returnValue", ValueKind::Bool, "Success or failure"};

// The position in this list is part of the expectation: entry i is compared with registration i.
// The list is built on the first call and then shared by reference.
const std::vector<ExpectedCommand>& ExpectedCommands() {
  static const std::vector<ExpectedCommand> commands = {
      {"GetCameraPosition",
       "Gets the camera's position vector.",
       {},
       {"returnValue", ValueKind::VectorOfDouble, "The camera position vector."}},
      {"GetCameraTarget",
       "Gets the camera's target vector.",
       {},
       {"returnValue", ValueKind::VectorOfDouble, "The camera target vector."}},
      {"GetCameraUpVector",
       "Gets the camera's up vector.",
       {},
       {"returnValue", ValueKind::VectorOfDouble, "The camera up vector."}},
      {"GetPickAperture",
       "Returns the pick aperture.",
       {},
       {"returnValue", ValueKind::Double, "The pick aperture."}},
      {"SetCameraAnimate",
       "Turns camera animation on or off.",
       {{"on", ValueKind::Bool, "An on/off value"}},
       kSuccess},
      {"SetCameraTarget", "Sets the camera target.", Coordinates("the vector."), kSuccess},
      {"SetCameraPosition", "Sets the camera position.", Coordinates("the vector."),
       kSuccessNoStop},
      {"SetCameraUp", "Sets the camera up.", Coordinates("the vector."), kSuccess},
      {"SetPickAperture",
       "Sets a new pick aperture.",
       {{"aperture", ValueKind::Int, "The new aperture."}},
       kSuccess},
      {"ToggleRubberband",
       "Enables/disables a Rubberband.",
       {{"on", ValueKind::Bool, "Boolean true/false"}},
       {"returnValue", ValueKind::Bool, "Boolean true/false"}},
      {"SetClipPlane", "Sets the clip plane of the view.", ClipPlaneArguments(), kSuccessNoStop},
      {"UnSetClipPlane", "Unsets/removes the clip plane of the view.", {}, kSuccessNoStop},
  };
  return commands;
}

// The primitive flag is not listed in the expectations but derived from the kind: only a vector of
// doubles is not primitive. Properties are expected to be required without exception, so an
// optional one would need a new field in ExpectedProperty.
void ExpectProperty(const Vek::PropertyRecord& actual, const ExpectedProperty& expected,
                    PropertyBase::InOutType direction) {
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.kind, expected.kind) << expected.name;
  EXPECT_EQ(Vek::ToUtf8(actual.description), expected.description) << expected.name;
  EXPECT_EQ(actual.isPrimitive, expected.kind != ValueKind::VectorOfDouble) << expected.name;
  EXPECT_EQ(actual.direction, direction) << expected.name;
  EXPECT_EQ(actual.requirement, PropertyBase::kRequired) << expected.name;
}

// The viewer belongs to a process-wide session manager, so a camera moved or a session dropped by
// one test would be seen by the next. Resetting before and after keeps the tests independent of
// their order.
class ViewModule : public ::testing::Test {
 protected:
  void SetUp() override { KeloCore::SessionMgr::Instance().ResetViewer(); }
  void TearDown() override { KeloCore::SessionMgr::Instance().ResetViewer(); }

  // Goes through the headless session instead of the active one, so the view can still be
  // inspected after a test has set the active session to null.
  KeloCore::HeadlessView& View() {
    return KeloCore::SessionMgr::Instance().GetHeadlessSession().GetHeadlessView();
  }

  std::shared_ptr<WeakValue> Run(const std::string& name,
                                 const std::vector<Vek::NamedValue>& arguments = {}) {
    return module->Run(name, arguments);
  }

  // GoogleTest builds a new fixture object for each test, so each test loads the module anew, and
  // does so before SetUp resets the viewer.
  std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
};

// The stored kind follows from the type of the literal: Arg("y", 2) carries an int, Arg("y", 2.0)
// a double. Tests rely on this to pass a value of another kind on purpose.
template <typename T>
Vek::NamedValue Arg(const std::string& name, T value) {
  return {name, std::make_shared<WeakValue>(value)};
}

TEST_F(ViewModule, HostReceivesTheTwelveCommandsInOrderEachOnce) {
  const auto& registrations = module->GetRegistrations();
  const auto& expected = ExpectedCommands();
  // Stops the test on a mismatch, because the loop below indexes the registrations by the expected
  // count.
  ASSERT_EQ(registrations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Adds the command's name to failures inside this pass, which would otherwise show only
    // values.
    SCOPED_TRACE(expected[i].name);
    const Vek::CommandRecord& record = registrations[i];
    EXPECT_EQ(record.name, expected[i].name);
    EXPECT_EQ(Vek::ToUtf8(record.description), expected[i].description);
    EXPECT_FALSE(record.isOptionsConstructor);
    // Must stop here when the counts differ, since the inner loop reads both lists with one index.
    ASSERT_EQ(record.arguments.size(), expected[i].arguments.size());
    for (std::size_t a = 0; a < record.arguments.size(); ++a) {
      ExpectProperty(record.arguments[a], expected[i].arguments[a], PropertyBase::kIn);
    }
    ASSERT_TRUE(record.hasReturnValue);
    ExpectProperty(record.returnValue, expected[i].result, PropertyBase::kOut);
    // The return value is a property, never an argument.
    EXPECT_EQ(record.properties.size(), record.arguments.size() + 1);
    EXPECT_EQ(record.FindArgument("returnValue"), nullptr);
  }
}

TEST_F(ViewModule, CameraCommandsMoveAndReadTheHeadlessCamera) {
  // The y value is an int on purpose: it is accepted for a double argument because that conversion
  // loses nothing.
  EXPECT_EQ(Run("SetCameraTarget", {Arg("x", 1.0), Arg("y", 2), Arg("z", 3.0)})->ToString(),
            "true");
  // Given as z, x, y: arguments are matched by name, so the caller's order has no effect on the
  // position read back below.
  EXPECT_EQ(Run("SetCameraPosition", {Arg("z", 5.0), Arg("x", -1.0), Arg("y", 0.1)})->ToString(),
            "true");
  EXPECT_EQ(Run("SetCameraUp", {Arg("x", 0.0), Arg("y", 1.0), Arg("z", 0.0)})->ToString(), "true");

  // Read after all three setters have run, so it also shows that setting one vector leaves the
  // other two as they were.
  const KeloCore::CameraFrame frame = View().GetCamera()->GetCameraFrame();
  EXPECT_EQ(frame.position, (KeloCore::Vec3{-1.0f, 0.1f, 5.0f}));
  EXPECT_EQ(frame.target, (KeloCore::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(frame.up, (KeloCore::Vec3{0.0f, 1.0f, 0.0f}));
  // The camera holds floats. The 0.1 passed in is narrowed to 0.1f and widened again on the way
  // out, giving 0.10000000149011612, while -1 and 5 are exact in both types.
  EXPECT_EQ(Run("GetCameraPosition")->ToString(), "[-1, 0.10000000149011612, 5]");
  EXPECT_EQ(Run("GetCameraTarget")->ToString(), "[1, 2, 3]");
  EXPECT_EQ(Run("GetCameraUpVector")->ToString(), "[0, 1, 0]");

  EXPECT_EQ(Run("SetCameraAnimate", {Arg("on", true)})->ToString(), "true");
  EXPECT_TRUE(View().GetCamera()->IsAnimated());
  EXPECT_EQ(Run("SetCameraAnimate", {Arg("on", false)})->ToString(), "true");
  EXPECT_FALSE(View().GetCamera()->IsAnimated());
}

TEST_F(ViewModule, ApertureClipPlaneAndRubberbandReachTheViewer) {
  EXPECT_EQ(Run("GetPickAperture")->ToString(), "5");
  EXPECT_EQ(Run("SetPickAperture", {Arg("aperture", 12)})->ToString(), "true");
  EXPECT_EQ(KeloCore::ViewOpRayPick::APERTURE, 12);
  EXPECT_EQ(Run("GetPickAperture")->ToString(), "12");
  // The refusal must reach the caller as std::invalid_argument and leave the aperture at 12, which
  // the next line checks on the viewer itself.
  EXPECT_THROW(Run("SetPickAperture", {Arg("aperture", 4)}), std::invalid_argument);
  EXPECT_EQ(KeloCore::ViewOpRayPick::APERTURE, 12);

  EXPECT_EQ(Run("SetClipPlane", {Arg("x", 1.0), Arg("y", 2.0), Arg("z", 3.0), Arg("nx", 0.0),
                                 Arg("ny", 1.0), Arg("nz", 0.0)})
                ->ToString(),
            "true");
  // The placed plane is read right after this, so the test stops if there is none.
  ASSERT_TRUE(View().HasClipPlane());
  EXPECT_EQ(View().GetPlacedClipPlane().root, (KeloCore::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(View().GetPlacedClipPlane().normal, (KeloCore::Vec3{0.0f, 1.0f, 0.0f}));
  // A host that knows only the view interface reads the same plane.
  const VekVizCore::IView3D& view = View();
  float root[3] = {};
  float normal[3] = {};
  // The interface reports the plane through two caller-owned arrays of three floats, and its
  // return value tells whether there is a plane at all.
  ASSERT_TRUE(view.GetClipPlane(root, normal));
  EXPECT_EQ((KeloCore::Vec3{root[0], root[1], root[2]}), (KeloCore::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ((KeloCore::Vec3{normal[0], normal[1], normal[2]}), (KeloCore::Vec3{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(Run("UnSetClipPlane")->ToString(), "true");
  EXPECT_FALSE(View().HasClipPlane());
  // Without a plane the answer is false, so a host has to test the result before it uses the
  // arrays.
  EXPECT_FALSE(view.GetClipPlane(root, normal));

  // The viewer's own object is watched directly, because the command's answer does not tell
  // whether the rubberband is shown.
  KeloCore::AViewObject* rubberband = View().GetViewObjects()->FindByName("Rubberband");
  ASSERT_NE(rubberband, nullptr);
  EXPECT_EQ(Run("ToggleRubberband", {Arg("on", true)})->ToString(), "true");
  EXPECT_TRUE(rubberband->IsShown());
  // Switching off answers "true" as well: the result means success, not the new state.
  EXPECT_EQ(Run("ToggleRubberband", {Arg("on", false)})->ToString(), "true");
  EXPECT_FALSE(rubberband->IsShown());
  EXPECT_FALSE(rubberband->IsEnabled());
}

TEST_F(ViewModule, MissingViewerPartsFailWithTheCommandsOwnTexts) {
  // The commands reach the viewer through the active session, so clearing it makes the camera and
  // the view missing for them, while View() still works for the checks.
  KeloCore::SessionMgr::Instance().SetActiveSession(nullptr);
  const KeloCore::CameraFrame before = View().GetCamera()->GetCameraFrame();
  EXPECT_THROW_WHAT(std::runtime_error, "Camera is missing", Run("GetCameraPosition"));
  EXPECT_THROW_WHAT(std::runtime_error, "Camera is missing",
                    Run("SetCameraAnimate", {Arg("on", true)}));
  EXPECT_THROW_WHAT(std::runtime_error, "3D View is missing", Run("UnSetClipPlane"));
  // Unlike the commands above, this one reports the missing viewer through its result instead of
  // throwing.
  EXPECT_EQ(Run("ToggleRubberband", {Arg("on", true)})->ToString(), "false");
  // The camera is looked up before a value is found beyond float's range.
  EXPECT_THROW_WHAT(std::runtime_error, "Camera is missing",
                    Run("SetCameraPosition", {Arg("x", 1e39), Arg("y", 2.0), Arg("z", 3.0)}));
  // 1e39 is above float's maximum of about 3.4e38. The failed call must leave the camera as it was
  // before.
  EXPECT_EQ(View().GetCamera()->GetCameraFrame().position, before.position);
  EXPECT_FALSE(View().GetViewObjects()->FindByName("Rubberband")->IsShown());
}

// One instance run twice holds the camera's position twice over; run by name (a fresh instance
// per run) and prepared (one instance, its result set back before each run), every run answers
// with the position once.
TEST_F(ViewModule, CameraQueryAppendsOnOneInstanceAndEachCallAnswersOnce) {
  // These three values are exact in float, so the expected text needs no rounded digits.
  Run("SetCameraPosition", {Arg("x", 1.5), Arg("y", -2.0), Arg("z", 0.25)});
  const std::string once = "[1.5, -2, 0.25]";
  const Vek::CommandRecord& record = *module->FindCommand("GetCameraPosition");
  const std::shared_ptr<CommandBase> instance = module->CreateInstance(record);
  // Running the instance directly skips the step that sets the result back, so the second run
  // appends three more numbers to the first three.
  instance->RunImpl();
  instance->RunImpl();
  EXPECT_EQ(instance->GetWeakReturnValue()->ToString(), "[1.5, -2, 0.25, 1.5, -2, 0.25]");
  const Vek::PreparedCall call = module->Prepare(record);
  // One run could not show a leftover result in the prepared call. From the second run on, a
  // result that was not set back would hold six numbers.
  for (int run = 1; run <= 3; ++run) {
    EXPECT_EQ(Run("GetCameraPosition")->ToString(), once) << run;
    // The command takes no arguments, so a null array with a count of zero is a valid call.
    EXPECT_EQ(call.Run(nullptr, 0)->ToString(), once) << run;
  }
}

// With z of the wrong type and x and y missing, both ways of running refuse the missing x: the
// arguments are taken in argument-list order.
TEST_F(ViewModule, BothWaysRefuseTheFirstArgumentInListOrder) {
  const Vek::CommandRecord& record = *module->FindCommand("SetCameraPosition");
  const std::string expected = "SetCameraPosition: missing required argument \"x\" (double)";
  EXPECT_THROW_WHAT(Vek::CommandCallError, expected, Run("SetCameraPosition", {Arg("z", true)}));
  const WeakValue z(true);
  // A prepared call takes values by position in the argument list, here x, y, z, and a null
  // pointer stands for an argument not given.
  const WeakValue* values[] = {nullptr, nullptr, &z};
  // The text must match the run by name exactly: x is reported, although the bool given for z
  // would be refused for a double as well.
  EXPECT_THROW_WHAT(Vek::CommandCallError, expected, module->Prepare(record).Run(values, 3));
}

}  // namespace
