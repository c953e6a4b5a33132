// Every view command against every way the viewer can lack what it needs: the failure text or
// quiet result each command owes, and that nothing in the viewer was touched.
#include <gtest/gtest.h>

#include <functional>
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
#include "commands/SetClipPlane.h"
#include "commands/ToggleRubberband.h"
#include "commands/UnSetClipPlane.h"
#include "tests/commands/FakeViewer.h"
#include "tests/support/RowName.h"
#include "tests/support/ThrowWhat.h"

namespace {

using namespace Kelo::ViewScriptCommands;
using namespace KeloTest;

// The links form a chain from session to view, which then forks: camera provider and camera on one
// side, view object provider and rubberband on the other. Cutting one link hides what lies behind
// it and leaves the other branch whole.
enum class Link {
  None,
  NoSession,
  NoView,
  NoCameraProvider,
  ProviderWithoutCamera,
  NoViewObjectProvider,
  NoRubberband
};

// The fake viewer, built with the given link missing.
struct Viewer {
  // Wires a complete viewer first and then cuts one link, so each case differs from Link::None in
  // a single point.
  explicit Viewer(Link missing) {
    // Both views that provide objects get a rubberband of their own, so swapping in the objects
    // view hides the camera without also losing the rubberband.
    objects.objects.Add(std::make_unique<KeloCore::AViewObject>("Rubberband"));
    full.objects.Add(std::make_unique<KeloCore::AViewObject>("Rubberband"));
    cameraOnly.camera = &camera;
    full.camera = &camera;
    scope.session.view = &full;
    switch (missing) {
      case Link::None: break;
      // The scope member has already made its session active by the time this body runs, so the
      // session has to be taken out again here.
      case Link::NoSession: KeloCore::SessionMgr::Instance().SetActiveSession(nullptr); break;
      case Link::NoView: scope.session.view = nullptr; break;
      case Link::NoCameraProvider: scope.session.view = &objects; break;
      case Link::ProviderWithoutCamera: full.camera = nullptr; break;
      case Link::NoViewObjectProvider: scope.session.view = &cameraOnly; break;
      case Link::NoRubberband: full.objects.Remove("Rubberband"); break;
    }
  }

  // Sums the traces a command could leave in any of the three views, installed or not, so a write
  // that reaches the wrong view is counted too. An untouched viewer gives 0.
  int Changes() const {
    int changes = camera.changes + full.changes + objects.changes + cameraOnly.changes;
    for (auto* view : {&full.objects, &objects.objects}) {
      // Inside this const method the collections are const, and the cast lifts that for the
      // lookup. After NoRubberband the lookup in full finds null, which adds nothing.
      if (auto* rubberband =
              const_cast<KeloCore::ViewObjectCollection*>(view)->FindByName("Rubberband")) {
        // Each render counts, and being disabled counts once more: a rubberband rendered twice and
        // then disabled adds 3.
        changes += rubberband->GetRenderCount() + (rubberband->IsEnabled() ? 0 : 1);
      }
    }
    return changes;
  }

  FakeViewerScope scope;
  FakeCamera camera;
  FullView full;
  ObjectProvidingView objects;
  CameraProvidingView cameraOnly;
};

// Holds a factory instead of a command, because every scenario needs a new instance whose result
// is still the initial one.
struct CommandCase {
  const char* name;
  std::function<std::unique_ptr<CommandBase>()> make;
  std::vector<std::pair<std::string, std::shared_ptr<const WeakValue>>> arguments;
  std::string resultBefore;  // what a new instance holds
};

template <typename T>
std::function<std::unique_ptr<CommandBase>()> Make() {
  return [] { return std::make_unique<T>(); };
}

// Three different numbers, given as doubles. The setters for target, position and up share them.
const std::vector<std::pair<std::string, std::shared_ptr<const WeakValue>>> kXyz = {
    {"x", Value(1.0)}, {"y", Value(2.0)}, {"z", Value(3.0)}};

// The getters start with an empty list and the setters with "false". ExpectOutcome relies on these
// texts both ways: success must change them and failure must keep them.
const std::vector<CommandCase>& CameraCommands() {
  static const std::vector<CommandCase> commands = {
      {"GetCameraPosition", Make<GetCameraPosition>(), {}, "[]"},
      {"GetCameraTarget", Make<GetCameraTarget>(), {}, "[]"},
      {"GetCameraUpVector", Make<GetCameraUp>(), {}, "[]"},
      {"SetCameraAnimate", Make<SetCameraAnimate>(), {{"on", Value(true)}}, "false"},
      {"SetCameraTarget", Make<SetCameraTarget>(), kXyz, "false"},
      {"SetCameraPosition", Make<SetCameraPosition>(), kXyz, "false"},
      {"SetCameraUp", Make<SetCameraUp>(), kXyz, "false"},
  };
  return commands;
}

// No arguments are given, so SetClipPlane runs on the property values a new instance starts with.
const std::vector<CommandCase>& ViewCommands() {
  static const std::vector<CommandCase> commands = {
      {"SetClipPlane", Make<SetClipPlane>(), {}, "false"},
      {"UnSetClipPlane", Make<UnSetClipPlane>(), {}, "false"},
  };
  return commands;
}

// Three separate flags are needed because one missing link may hide only part of the viewer:
// without a camera provider, cameraFound is false while the other two stay true.
struct Scenario {
  const char* name;
  Link missing;
  bool cameraFound;
  bool viewFound;
  bool rubberbandFound;
};

class MissingViewer : public ::testing::TestWithParam<Scenario> {};

// Builds a new viewer and a new command on each call, so counts and results cannot carry over from
// one command to the next in the callers' loops.
void ExpectOutcome(const CommandCase& command, Link missing, bool found,
                   const std::string& missingText) {
  SCOPED_TRACE(command.name);
  Viewer viewer(missing);
  const std::unique_ptr<CommandBase> instance = command.make();
  if (found) {
    SetAndRun(*instance, command.arguments);
    // On success only the result is compared. Changes() is not checked here, since the getters run
    // through this branch as well and need not change anything.
    EXPECT_NE(Result(*instance), command.resultBefore);
    return;
  }
  EXPECT_THROW_WHAT(std::runtime_error, missingText, SetAndRun(*instance, command.arguments));
  EXPECT_EQ(Result(*instance), command.resultBefore);
  EXPECT_EQ(viewer.Changes(), 0);
}

TEST_P(MissingViewer, CameraCommandsNeedTheCamera) {
  for (const CommandCase& command : CameraCommands()) {
    ExpectOutcome(command, GetParam().missing, GetParam().cameraFound, "Camera is missing");
  }
}

// These commands depend on the view alone, so they must still succeed when the camera or the
// rubberband is missing.
TEST_P(MissingViewer, ClipPlaneCommandsNeedTheView) {
  for (const CommandCase& command : ViewCommands()) {
    ExpectOutcome(command, GetParam().missing, GetParam().viewFound, "3D View is missing");
  }
}

// Unlike the other commands, this one must not throw when a link is missing; its result alone
// tells. The change count is checked only when nothing was found, because a successful run renders
// the rubberband.
TEST_P(MissingViewer, RubberbandReportsQuietlyWhetherItFoundIt) {
  Viewer viewer(GetParam().missing);
  ToggleRubberband command;
  SetAndRun(command, {{"on", Value(true)}});
  EXPECT_EQ(Result(command), GetParam().rubberbandFound ? "true" : "false");
  if (!GetParam().rubberbandFound) {
    EXPECT_EQ(viewer.Changes(), 0);
  }
}

// A value beyond float's range is refused only once the camera or the view is found: without
// it, the missing link is what the user is told.
TEST_P(MissingViewer, TheLookupComesBeforeTheRangeCheck) {
  // Only x is out of range: 1e39 fits a double but exceeds float's maximum of about 3.4e38. The
  // expected message shows it with 17 significant digits, hence 9.9999999999999994e+38.
  const std::vector<std::pair<std::string, std::shared_ptr<const WeakValue>>> beyond = {
      {"x", Value(1e39)}, {"y", Value(2.0)}, {"z", Value(3.0)}};
  struct Row {
    CommandCase command;
    bool found;
    const char* missingText;
  };
  const bool cameraFound = GetParam().cameraFound;
  const bool viewFound = GetParam().viewFound;
  for (const Row& row : {
           Row{{"SetCameraTarget", Make<SetCameraTarget>(), beyond, "false"},
               cameraFound,
               "Camera is missing"},
           Row{{"SetCameraPosition", Make<SetCameraPosition>(), beyond, "false"},
               cameraFound,
               "Camera is missing"},
           Row{{"SetCameraUp", Make<SetCameraUp>(), beyond, "false"},
               cameraFound,
               "Camera is missing"},
           Row{{"SetClipPlane", Make<SetClipPlane>(), beyond, "false"},
               viewFound,
               "3D View is missing"},
       }) {
    SCOPED_TRACE(row.command.name);
    Viewer viewer(GetParam().missing);
    const std::unique_ptr<CommandBase> instance = row.command.make();
    if (row.found) {
      EXPECT_THROW_WHAT(std::invalid_argument,
                        "Argument \"x\" is beyond the range of float: 9.9999999999999994e+38 (the "
                        "largest float is 3.40282347e+38)",
                        SetAndRun(*instance, row.command.arguments));
    } else {
      EXPECT_THROW_WHAT(std::runtime_error, row.missingText,
                        SetAndRun(*instance, row.command.arguments));
    }
    // Holds for both branches: whether the lookup or the range check refuses, it must do so before
    // anything is written and before the result turns true.
    EXPECT_EQ(Result(*instance), "false");
    EXPECT_EQ(viewer.Changes(), 0);
  }
}

// The flags stand in the order camera, view, rubberband and must agree with what the Viewer
// constructor leaves reachable for that link.
INSTANTIATE_TEST_SUITE_P(
    Links, MissingViewer,
    ::testing::Values(
        Scenario{"Complete", Link::None, true, true, true},
        Scenario{"NoSession", Link::NoSession, false, false, false},
        Scenario{"NoView", Link::NoView, false, false, false},
        Scenario{"NoCameraProvider", Link::NoCameraProvider, false, true, true},
        Scenario{"ProviderWithoutCamera", Link::ProviderWithoutCamera, false, true, true},
        Scenario{"NoViewObjectProvider", Link::NoViewObjectProvider, true, true, false},
        Scenario{"NoRubberband", Link::NoRubberband, true, true, false}),
    KeloTest::RowName());

// Uses one command throughout: it first meets a session without a view and gets null from both
// lookups, then must find the view set afterwards. A command that remembered its first answer
// would fail here.
TEST(Lookups, WalkTheViewerAfreshOnEveryCall) {
  FakeViewerScope scope;
  FakeCamera camera;
  CameraProvidingView view;
  view.camera = &camera;
  GetCameraTarget command;
  EXPECT_EQ(command.FindCamera(), nullptr);
  EXPECT_EQ(command.FindView3D(), nullptr);
  scope.session.view = &view;
  EXPECT_EQ(command.FindCamera(), &camera);
  EXPECT_EQ(command.FindView3D(), &view);
}

}  // namespace
