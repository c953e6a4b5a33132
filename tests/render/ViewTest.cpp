// Rendering tests: framing and named views, the field of view, anti-aliasing, backgrounds,
// picking, and the warning for a clip plane that clips nothing.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "host/viewer/render/Framing.h"
#include "tests/render/RenderTestSupport.h"

namespace KeloRenderTest {
namespace {

using KeloRender::Rgb8;

KeloRender::RenderOptions OneSample() {
  KeloRender::RenderOptions options;
  options.antialias = false;
  return options;
}

// --- framing --------------------------------------------------------------------------------

class NamedViewTest : public RenderTest, public testing::WithParamInterface<const char*> {};

// The cube seen from every named view fills about 90 % of the picture's height (or of a square
// picture's width), centred: its box's corners are fitted, not a sphere around them (which left
// it 45-60 %). The corner that binds reaches 90 % of its half; in perspective the far side of the
// box reaches less of its own.
TEST_P(NamedViewTest, FramedModelFillsThePicture) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  SetFrame({{100.0f, 50.0f, -20.0f}, {90.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  KeloRender::ShowNamedView(GetParam());
  const Silhouette silhouette = SilhouetteOf(KeloRender::RenderActiveView(kWidth, kHeight));
  ASSERT_GT(silhouette.count, 0);
  const int height = silhouette.maxY - silhouette.minY + 1;
  const int width = silhouette.maxX - silhouette.minX + 1;
  EXPECT_GT(std::max(height, width), 0.78 * kHeight);
  EXPECT_LT(std::max(height, width), 0.91 * kHeight);
  EXPECT_GT(silhouette.minX, 0);
  EXPECT_LT(silhouette.maxX, kWidth - 1);
  EXPECT_GT(silhouette.minY, 0);
  EXPECT_LT(silhouette.maxY, kHeight - 1);
  EXPECT_NEAR(silhouette.centreX, kWidth / 2.0, 3.0);
  EXPECT_NEAR(silhouette.centreY, kHeight / 2.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Views, NamedViewTest,
                         testing::Values("front", "back", "left", "right", "top", "bottom", "iso"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The model's own vertices are framed, not its box: an octahedron seen from the corner of its
// box (whose corners lie sqrt(3) times as far out as its own) fills the picture as the cube does.
TEST_F(RenderTest, FramingFitsTheModelNotItsBox) {
  const ScratchFolder folder;
  std::ofstream(folder.File("octahedron.obj"))
      << "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
         "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";
  KeloRender::LoadScene(folder.File("octahedron.obj"));
  KeloRender::ShowNamedView("iso");
  const Silhouette silhouette = SilhouetteOf(KeloRender::RenderActiveView(kWidth, kHeight));
  const int height = silhouette.maxY - silhouette.minY + 1;
  const int width = silhouette.maxX - silhouette.minX + 1;
  EXPECT_GT(std::max(height, width), 0.75 * kHeight);  // its box's corners give 0.4
  EXPECT_LT(std::max(height, width), 0.91 * kHeight);
}

TEST_F(RenderTest, NamedViewsLookAlongTheirAxes) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  struct Expected {
    const char* name;
    KeloCore::Vec3 eyeSide;  // the sign of the eye's offset from the centre per axis
  };
  for (const Expected& expected :
       {Expected{"front", {0, -1, 0}}, Expected{"back", {0, 1, 0}}, Expected{"left", {-1, 0, 0}},
        Expected{"right", {1, 0, 0}}, Expected{"top", {0, 0, 1}}, Expected{"bottom", {0, 0, -1}},
        Expected{"iso", {1, -1, 1}}}) {
    SCOPED_TRACE(expected.name);
    KeloRender::ShowNamedView(expected.name);
    const KeloCore::CameraFrame frame = View().GetCamera()->GetCameraFrame();
    EXPECT_EQ(frame.target, (KeloCore::Vec3{0, 0, 0}));
    for (int axis = 0; axis < 3; ++axis) {
      const float offset = frame.position[axis] - frame.target[axis];
      if (expected.eyeSide[axis] == 0) {
        EXPECT_NEAR(offset, 0.0f, 1e-5f);
      } else {
        EXPECT_GT(offset * expected.eyeSide[axis], 1.0f);
      }
    }
  }
  EXPECT_THROW(KeloRender::ShowNamedView("sideways"), std::invalid_argument);
}

TEST_F(RenderTest, FrameSceneKeepsDirectionAndUpAndCentresTheScene) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  SetFrame({{30.0f, 7.0f, 5.0f}, {40.0f, 7.0f, 5.0f}, {0.0f, 0.3f, 1.0f}});
  KeloRender::FrameScene();
  const KeloCore::CameraFrame frame = View().GetCamera()->GetCameraFrame();
  EXPECT_EQ(frame.target, (KeloCore::Vec3{0, 0, 0}));
  EXPECT_EQ(frame.up, (KeloCore::Vec3{0.0f, 0.3f, 1.0f}));
  EXPECT_LT(frame.position[0], -1.0f) << "still looking along +x";
  EXPECT_NEAR(frame.position[1], 0.0f, 1e-5f);
  EXPECT_NEAR(frame.position[2], 0.0f, 1e-5f);
  // The nearest corners reach 90 % of the half field of view: across the view a corner lies at
  // most 1.3 / |up| (up made perpendicular to +x), one unit nearer than the centre.
  EXPECT_NEAR(-frame.position[0],
              1.3 / std::sqrt(1.09) / (0.9 * std::tan(22.5 * 3.14159265358979 / 180)) + 1.0, 1e-4);
}

TEST_F(RenderTest, WiderFieldOfViewFramesCloserAndIsRefusedOutsideItsRange) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  KeloRender::ShowNamedView("front");
  const float narrowDistance = -View().GetCamera()->GetCameraFrame().position[1];
  View().GetCamera()->SetFieldOfView(90.0);
  KeloRender::ShowNamedView("front");
  // The cube's near face at 90 % of the half field of view: 1 / (0.9 tan(fov / 2)) + 1.
  EXPECT_NEAR(narrowDistance, 1.0 / (0.9 * std::tan(22.5 * 3.14159265358979 / 180)) + 1.0, 1e-4);
  EXPECT_NEAR(-View().GetCamera()->GetCameraFrame().position[1], 1.0 / 0.9 + 1.0, 1e-4);
  const Silhouette framed = SilhouetteOf(KeloRender::RenderActiveView(kWidth, kHeight));
  EXPECT_GT(framed.maxY - framed.minY, 0.45 * kHeight) << "framing follows the field of view";

  for (const double bad : {0.5, 171.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(View().GetCamera()->SetFieldOfView(bad), std::invalid_argument);
    EXPECT_EQ(View().GetCamera()->GetFieldOfView(), 90.0);
  }
  KeloCore::SessionMgr::Instance().ResetViewer();
  EXPECT_EQ(View().GetCamera()->GetFieldOfView(), KeloCore::Camera::kDefaultFieldOfView);
}

// --- anti-aliasing --------------------------------------------------------------------------

// Pixels that are neither the background nor any colour the picture drawn without
// anti-aliasing has: blends along the edges.
long BlendedPixels(const Image& smooth, const Image& sharp) {
  std::vector<Rgb8> palette;
  for (int y = 0; y < sharp.height; ++y) {
    for (int x = 0; x < sharp.width; ++x) {
      if (std::find(palette.begin(), palette.end(), sharp.At(x, y)) == palette.end())
        palette.push_back(sharp.At(x, y));
    }
  }
  long blended = 0;
  for (int y = 0; y < smooth.height; ++y) {
    for (int x = 0; x < smooth.width; ++x) {
      if (std::find(palette.begin(), palette.end(), smooth.At(x, y)) == palette.end()) ++blended;
    }
  }
  return blended;
}

TEST_F(RenderTest, AntialiasedEdgesHaveIntermediateValuesAndTheSameBytesEveryTime) {
  ShowCubeFaceOn();
  const Image sharp = KeloRender::RenderActiveView(kWidth, kHeight, OneSample());
  const Image smooth = KeloRender::RenderActiveView(kWidth, kHeight);
  // A face-on square's outline is about 4 x 50 pixels long; most of its pixels are blends.
  EXPECT_GT(BlendedPixels(smooth, sharp), 100);
  EXPECT_EQ(BlendedPixels(sharp, sharp), 0);
  EXPECT_EQ(KeloRender::RenderActiveView(kWidth, kHeight).rgb, smooth.rgb);
  // Away from the edges the pictures agree.
  EXPECT_EQ(smooth.At(kWidth / 2, kHeight / 2), sharp.At(kWidth / 2, kHeight / 2));
  EXPECT_EQ(smooth.At(2, 2), sharp.At(2, 2));
}

// --- backgrounds ----------------------------------------------------------------------------

TEST_F(RenderTest, BackgroundColourAndTransparentBackground) {
  ShowCubeFaceOn();
  KeloRender::RenderOptions options;
  options.background = {255, 255, 255};
  const Image white = KeloRender::RenderActiveView(kWidth, kHeight, options);
  EXPECT_EQ(white.At(2, 2), (Rgb8{255, 255, 255}));
  EXPECT_TRUE(white.alpha.empty());

  options.transparent = true;
  const Image clear = KeloRender::RenderActiveView(kWidth, kHeight, options);
  ASSERT_EQ(clear.alpha.size(), static_cast<std::size_t>(kWidth) * kHeight);
  EXPECT_EQ(clear.AlphaAt(2, 2), 0);
  EXPECT_EQ(clear.AlphaAt(kWidth / 2, kHeight / 2), 255);
  EXPECT_EQ(clear.At(kWidth / 2, kHeight / 2), white.At(kWidth / 2, kHeight / 2));
  long partial = 0;
  for (const std::uint8_t alpha : clear.alpha) partial += alpha != 0 && alpha != 255 ? 1 : 0;
  EXPECT_GT(partial, 50) << "anti-aliased edges are partly transparent";

  const ScratchFolder folder;
  std::ofstream(folder.File("clear.png"), std::ios::binary)
      << KeloRender::SnapshotPng(kWidth, kHeight, options);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&png, folder.File("clear.png").c_str()), 0);
  EXPECT_NE(png.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "an RGBA PNG";
  png_image_free(&png);
}

// --- picking --------------------------------------------------------------------------------

TEST_F(RenderTest, PickHitsTheFaceUnderThePixelAndMissesBesideTheModel) {
  ShowCubeFaceOn();
  const std::optional<KeloRender::PickHit> hit =
      KeloRender::PickActiveView(kWidth, kHeight, kWidth / 2, kHeight / 2);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, KeloRender::PrimitiveKind::kTriangle);
  EXPECT_EQ(hit->mesh, 0u);
  EXPECT_NEAR(hit->distance, 5.0, 0.05) << "the face at y = -1, the eye at y = -6";
  EXPECT_NEAR(hit->point[1], -1.0, 1e-6);
  EXPECT_LT(hit->primitive, 12u);
  EXPECT_FALSE(KeloRender::PickActiveView(kWidth, kHeight, 2, 2).has_value());
  EXPECT_THROW(KeloRender::PickActiveView(kWidth, kHeight, kWidth, 0), std::invalid_argument);
  EXPECT_THROW(KeloRender::PickActiveView(kWidth, kHeight, 0, -1), std::invalid_argument);
}

TEST_F(RenderTest, PickIgnoresWhatTheClipPlaneRemoves) {
  ShowCubeFaceOn();
  const float root[3] = {0.0f, 0.0f, 0.0f};
  const float normal[3] = {0.0f, 1.0f, 0.0f};  // keeps y >= 0: the front face is gone
  View().PlaceClipPlane(root, normal);
  const std::optional<KeloRender::PickHit> hit =
      KeloRender::PickActiveView(kWidth, kHeight, kWidth / 2, kHeight / 2);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->point[1], 1.0, 1e-6) << "the back face, seen from inside";
}

// A thin line and a point are picked when they pass within the aperture.
TEST_F(RenderTest, WiderApertureHitsAThinLineANarrowerOneMisses) {
  KeloRender::LoadScene(ModelPath("polyline.obj"));
  SetFrame({{0.0f, -6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight, OneSample());
  // The left side of the outline on the middle row, and a pixel four columns right of it.
  int lineColumn = -1;
  for (int x = 0; x < kWidth && lineColumn < 0; ++x) {
    if (image.At(x, kHeight / 2) != KeloRender::kBackground) lineColumn = x;
  }
  ASSERT_GE(lineColumn, 0);
  const int beside = lineColumn + 4;

  KeloCore::ViewOpRayPick::APERTURE = 1;
  const auto onTheLine = KeloRender::PickActiveView(kWidth, kHeight, lineColumn, kHeight / 2);
  ASSERT_TRUE(onTheLine.has_value());
  EXPECT_EQ(onTheLine->kind, KeloRender::PrimitiveKind::kLine);
  EXPECT_NEAR(onTheLine->point[0], -1.0, 0.05);
  EXPECT_FALSE(KeloRender::PickActiveView(kWidth, kHeight, beside, kHeight / 2).has_value());
  KeloCore::ViewOpRayPick::APERTURE = 11;
  const auto wide = KeloRender::PickActiveView(kWidth, kHeight, beside, kHeight / 2);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->kind, KeloRender::PrimitiveKind::kLine);
  EXPECT_EQ(wide->primitive, 3u) << "the fourth segment, from (-1, 0, 1) down to the start";
}

TEST_F(RenderTest, PointIsPickedWithinTheAperture) {
  KeloRender::LoadScene(ModelPath("points.ply"));
  SetFrame({{0.0f, -6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  KeloCore::ViewOpRayPick::APERTURE = 1;
  const auto centre = KeloRender::PickActiveView(kWidth, kHeight, kWidth / 2, kHeight / 2);
  ASSERT_TRUE(centre.has_value());
  EXPECT_EQ(centre->kind, KeloRender::PrimitiveKind::kPoint);
  EXPECT_EQ(centre->primitive, 2u);
  EXPECT_NEAR(centre->distance, 6.0, 1e-5);
  EXPECT_FALSE(KeloRender::PickActiveView(kWidth, kHeight, kWidth / 2, kHeight / 2 + 3));
  KeloCore::ViewOpRayPick::APERTURE = 9;
  EXPECT_TRUE(KeloRender::PickActiveView(kWidth, kHeight, kWidth / 2, kHeight / 2 + 3));
}

// --- the clip plane that clips nothing ------------------------------------------------------

TEST_F(RenderTest, ClipPlaneThatClipsNothingIsReported) {
  EXPECT_FALSE(KeloRender::ActiveClipPlaneWarning());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float root[3] = {0.0f, 0.0f, 0.0f};
  for (const KeloCore::Vec3& normal : {KeloCore::Vec3{0, 0, 0}, KeloCore::Vec3{nan, 0, 1}}) {
    View().PlaceClipPlane(root, normal.data());
    ASSERT_TRUE(KeloRender::ActiveClipPlaneWarning());
    const std::string text = KeloRender::ReportActiveCamera().ToText();
    EXPECT_NE(text.find("warning: the clip plane's normal is zero or not finite"),
              std::string::npos)
        << text;
  }
  const float normal[3] = {1.0f, 0.0f, 0.0f};
  View().PlaceClipPlane(root, normal);
  EXPECT_FALSE(KeloRender::ActiveClipPlaneWarning());
  EXPECT_FALSE(KeloRender::ReportActiveCamera().clipPlaneWarning);
}

}  // namespace
}  // namespace KeloRenderTest
