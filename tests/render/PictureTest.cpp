// Rendering tests: what anti-aliasing gives an edge, and pictures through a render worker that
// dies or cannot start.
#include <cmath>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <utility>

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

// A height field of 2 (side - 1)^2 flat-shaded triangles over [-2, 2]^2, as a file without
// normals loads.
std::shared_ptr<const KeloCore::Scene> HeightField(int side) {
  KeloCore::Scene scene;
  scene.name = "height field";
  const auto at = [side](int i, int j) {
    const float x = static_cast<float>(i) / static_cast<float>(side - 1) * 4.0f - 2.0f;
    const float y = static_cast<float>(j) / static_cast<float>(side - 1) * 4.0f - 2.0f;
    return KeloCore::Vec3{x, y, 0.3f * std::sin(3.0f * x) * std::cos(2.0f * y)};
  };
  const auto add = [&scene](const KeloCore::Vec3& a, const KeloCore::Vec3& b,
                            const KeloCore::Vec3& c) {
    const KeloCore::Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const KeloCore::Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    KeloCore::Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                     u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& value : n) value /= length;
    for (const KeloCore::Vec3* corner : {&a, &b, &c})
      scene.triangles.push_back({*corner, KeloCore::PackNormal(n)});
  };
  for (int j = 0; j + 1 < side; ++j) {
    for (int i = 0; i + 1 < side; ++i) {
      add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  KeloCore::SceneMesh mesh;
  mesh.triangles = {0, scene.TriangleCount()};
  scene.meshes.push_back(mesh);
  return std::make_shared<const KeloCore::Scene>(std::move(scene));
}

// A scene of many triangles is drawn in parts by several contexts and merged by depth, unless
// something must be drawn over the triangles' depth, such as the overlay: with the overlay shown
// the picture is drawn whole. Both must show the triangles alike, to the byte, and give the same
// depth and ids (the overlay draws no depth), at a size drawn in one tile and one drawn in four.
// A second model, a small cube over the field, falls in the last part.
TEST_F(RenderTest, ALargeSceneDrawnInPartsIsThePictureDrawnWhole) {
  View().SetScene(HeightField(560));  // 625 058 triangles
  KeloCore::Model cube;
  cube.name = "cube";
  cube.scene = std::make_shared<const KeloCore::Scene>(
      KeloRender::LoadSceneFile(ModelPath("cube.obj")).scene);
  cube.transform = {0.4, 0, 0, 0, 0, 0.4, 0, 0, 0, 0, 0.4, 0.8, 0, 0, 0, 1};
  View().AddModel(cube);
  SetFrame({{3.0f, -4.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  KeloCore::AViewObject* rubberband =
      View().GetViewObjects()->FindByName(KeloCore::kRubberbandName);
  ASSERT_NE(rubberband, nullptr);
  KeloRender::RenderOptions options;
  options.depthAndIds = true;
  for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{1100, 700}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    rubberband->Clear();
    const Image parts = KeloRender::RenderActiveView(width, height, options);
    rubberband->Render();
    const Image whole = KeloRender::RenderActiveView(width, height, options);
    rubberband->Clear();
    EXPECT_EQ(parts.depth, whole.depth);
    EXPECT_EQ(parts.modelIds, whole.modelIds);
    long shown = 0;
    long cubeShown = 0;
    long differing = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::int32_t id = parts.modelIds[static_cast<std::size_t>(y) * width + x];
        if (id == 0) ++shown;
        if (id == 1) ++cubeShown;
        if (whole.At(x, y) != KeloRender::kRubberbandColour && whole.At(x, y) != parts.At(x, y))
          ++differing;
      }
    }
    EXPECT_GT(shown + cubeShown, long{width} * height / 4) << "the models must fill much of it";
    EXPECT_GT(cubeShown, long{width} * height / 200) << "the cube must show over the field";
    EXPECT_EQ(differing, 0) << "pixels outside the overlay differ between parts and whole";
  }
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
