// ToggleRubberband against a mock view object: the calls it makes, in order, and its quiet false.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "commands/ToggleRubberband.h"
#include "tests/commands/FakeViewer.h"
#include "tests/support/ThrowWhat.h"

namespace {

using namespace Kelo::ViewScriptCommands;
using namespace KeloTest;
using ::testing::InSequence;
using ::testing::Throw;

// The strict mock turns any call without an expectation into a failure, so each test lists all the
// mocked calls it allows. The view's collection owns the object; the raw pointer, taken before the
// move, only observes it.
class Rubberband : public ::testing::Test {
 protected:
  Rubberband() {
    auto object = std::make_unique<::testing::StrictMock<MockViewObject>>();
    rubberband = object.get();
    view.objects.Add(std::move(object));
    scope.session.view = &view;
  }
  FakeViewerScope scope;
  ObjectProvidingView view;
  ::testing::StrictMock<MockViewObject>* rubberband;
};

// The strict mock also proves that switching on calls neither SetEnabled nor OnCleared.
TEST_F(Rubberband, OnRendersItOnceAndNothingElse) {
  EXPECT_CALL(*rubberband, OnRendered()).Times(1);
  ToggleRubberband command;
  SetAndRun(command, {{"on", Value(true)}});
  EXPECT_EQ(Result(command), "true");
  EXPECT_EQ(rubberband->GetRenderCount(), 1);
}

// InSequence makes the order part of the test: clearing before disabling would fail.
TEST_F(Rubberband, OffDisablesThenClears) {
  InSequence order;
  EXPECT_CALL(*rubberband, SetEnabled(false));
  EXPECT_CALL(*rubberband, OnCleared());
  ToggleRubberband command;
  SetAndRun(command, {{"on", Value(false)}});
  EXPECT_EQ(Result(command), "true");
  EXPECT_EQ(rubberband->GetRenderCount(), 0);
}

TEST_F(Rubberband, ResultReportsTheLastRunAlone) {
  EXPECT_CALL(*rubberband, OnRendered());
  ToggleRubberband command;
  SetAndRun(command, {{"on", Value(true)}});
  EXPECT_EQ(Result(command), "true");
  // The removal ends the mock's life in the collection, so the rubberband pointer must not be used
  // after it.
  view.objects.Remove("Rubberband");
  // Runs again with "on" still set from before, so the missing object alone accounts for the false
  // result.
  command.RunImpl();
  EXPECT_EQ(Result(command), "false");
}

TEST_F(Rubberband, ViewObjectFailurePassesThroughWithResultFalse) {
  // OnCleared has no expectation, so carrying on after the throw would fail as well.
  EXPECT_CALL(*rubberband, SetEnabled(false)).WillOnce(Throw(std::runtime_error("object refused")));
  ToggleRubberband command;
  EXPECT_THROW_WHAT(std::runtime_error, "object refused",
                    SetAndRun(command, {{"on", Value(false)}}));
  EXPECT_EQ(Result(command), "false");
}

TEST(RubberbandDeclaration, OnStartsFalseAndIsTheOnlyArgument) {
  const ToggleRubberband command;
  EXPECT_FALSE(command.GetOn());
  EXPECT_EQ(command.GetArgumentNames(), (std::vector<std::string>{"on"}));
}

}  // namespace
