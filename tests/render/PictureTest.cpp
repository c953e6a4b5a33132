// Rendering tests: what anti-aliasing gives an edge, and pictures through a render worker that
// dies or cannot start.
#include <cmath>
#include <csignal>
#include <set>
#include <string>

#include "tests/render/RenderTestSupport.h"
#include "tests/support/ThrowWhat.h"

namespace KeloRenderTest {
namespace {

// The cube face-on with the camera rolled by 10 degrees: each pixel along an edge finds it at
// another fraction of a sample across (a slope such as 1 in 4 would repeat four fractions), so
// its pixels take every coverage a 4 x 4 grid of samples can give.
Image TiltedFace(bool antialias) {
  const double roll = 10.0 * std::acos(-1.0) / 180.0;
  KeloRender::LoadScene(ModelPath("cube.obj"));
  SetFrame({{0.0f, -6.0f, 0.0f},
            {0.0f, 0.0f, 0.0f},
            {static_cast<float>(std::sin(roll)), 0.0f, static_cast<float>(std::cos(roll))}});
  KeloRender::RenderOptions options;
  options.antialias = antialias;
  options.background = {0, 0, 0};
  return KeloRender::RenderActiveView(kWidth, kHeight, options);
}

// The red values strictly between the background's (0) and the face's own.
std::set<int> EdgeLevels(const Image& image) {
  const int face = image.At(kWidth / 2, kHeight / 2)[0];
  std::set<int> levels;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int red = image.At(x, y)[0];
      if (red > 0 && red < face) levels.insert(red);
    }
  }
  return levels;
}

TEST_F(RenderTest, AnEdgeTakesSixteenCoverageLevelsWithAntialiasing) {
  const Image sharp = TiltedFace(false);
  ASSERT_GT(sharp.At(kWidth / 2, kHeight / 2)[0], 60) << "the face must stand out to count levels";
  EXPECT_TRUE(EdgeLevels(sharp).empty());
  // 0 and 16 of 16 samples are the background and the face; 1 to 15 lie between.
  EXPECT_GE(EdgeLevels(TiltedFace(true)).size(), 15u);
}

TEST_F(RenderTest, AKilledWorkerIsReplacedAndThePictureIsTheSame) {
  const Image before = KeloRender::RenderActiveView(kWidth, kHeight);
  // Another picture in between, so that the one asked again is not the one the library kept.
  KeloRender::RenderActiveView(kWidth / 2, kHeight / 2);
  const int first = KeloRender::RenderWorkerProcess();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  const Image after = KeloRender::RenderActiveView(kWidth, kHeight);
  EXPECT_EQ(after.rgb, before.rgb);
  EXPECT_NE(KeloRender::RenderWorkerProcess(), first);
  EXPECT_GT(KeloRender::RenderWorkerProcess(), 0);
}

// The picture asked again of an unchanged view is the kept one: no worker draws it (the killed
// one is not even noticed), and any change draws again.
TEST_F(RenderTest, TheSamePictureAgainIsNotDrawnAgain) {
  KeloRender::RenderOptions withDepth;
  withDepth.depthAndIds = true;
  const Image before = KeloRender::RenderActiveView(kWidth, kHeight, withDepth);
  const int first = KeloRender::RenderWorkerProcess();
  ASSERT_EQ(kill(first, SIGKILL), 0);
  const Image again = KeloRender::RenderActiveView(kWidth, kHeight, withDepth);
  EXPECT_EQ(KeloRender::RenderWorkerProcess(), first);
  EXPECT_EQ(again.rgb, before.rgb);
  EXPECT_EQ(again.depth, before.depth);
  EXPECT_EQ(again.modelIds, before.modelIds);

  SetFrame({{0.0f, -6.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Image moved = KeloRender::RenderActiveView(kWidth, kHeight, withDepth);
  EXPECT_NE(KeloRender::RenderWorkerProcess(), first);
  EXPECT_NE(moved.rgb, before.rgb);
  // Each of these asks for another picture of the moved view.
  KeloRender::RenderOptions other = withDepth;
  other.depthAndIds = false;
  other.background = {1, 2, 3};
  EXPECT_NE(KeloRender::RenderActiveView(kWidth, kHeight, other).rgb, moved.rgb);
  KeloRender::LoadScene(ModelPath("cube.obj"));
  EXPECT_NE(KeloRender::RenderActiveView(kWidth, kHeight, withDepth).rgb, moved.rgb);
}

// Restores the installed worker when a test that replaced it ends.
class WorkerProgramTest : public RenderTest {
 protected:
  void TearDown() override {
    KeloRender::SetRenderWorkerProgram("");
    RenderTest::TearDown();
  }
  // Ends the running worker, so that the next picture starts `program`.
  static void Use(const std::string& program) {
    KeloRender::RenderActiveView(4, 4);
    KeloRender::SetRenderWorkerProgram(program);
    kill(KeloRender::RenderWorkerProcess(), SIGKILL);
  }
};

TEST_F(WorkerProgramTest, AWorkerThatDiesAgainIsAnErrorSayingHowItEnded) {
  Use("/bin/true");
  EXPECT_THROW_WHAT(std::runtime_error,
                    testing::AllOf(testing::HasSubstr("render worker died twice"),
                                   testing::HasSubstr("exited with status 0")),
                    KeloRender::RenderActiveView(kWidth, kHeight));
  KeloRender::SetRenderWorkerProgram("");
  EXPECT_EQ(KeloRender::RenderActiveView(8, 8).width, 8);
}

TEST_F(WorkerProgramTest, AWorkerThatCannotStartIsNamed) {
  Use("/nonexistent/kelo-render-worker");
  EXPECT_THROW_WHAT(std::runtime_error,
                    testing::HasSubstr("cannot start the render worker '/nonexistent/"),
                    KeloRender::RenderActiveView(kWidth, kHeight));
}

}  // namespace
}  // namespace KeloRenderTest
