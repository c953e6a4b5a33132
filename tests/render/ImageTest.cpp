// Rendering tests: what pictures of the headless view must show as the camera, the clip plane
// and the rubber band change.
#include <cmath>
#include <limits>
#include <string>

#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"

namespace KeloRenderTest {
namespace {

using KeloCore::CameraFrame;
using KeloCore::Vec3;
using KeloRender::RenderActiveView;

Vec3 Plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// --- the silhouette follows the camera ------------------------------------------------------

struct CameraMove {
  const char* name;
  Vec3 pan;        // added to position and target
  Vec3 dolly;      // added to position only
  int columnSign;  // expected sign of the silhouette's horizontal shift (0: stays)
  int rowSign;     // expected sign of its vertical shift, rows counted downwards (0: stays)
  int areaSign;    // expected sign of its change in size (0: not checked)
};

class SilhouetteMoveTest : public RenderTest, public testing::WithParamInterface<CameraMove> {};

TEST_P(SilhouetteMoveTest, MovesAgainstTheCamera) {
  const CameraMove& move = GetParam();
  ShowCubeFaceOn();
  // Measured before SetFrame, because both silhouettes come from the same view and the second is
  // judged against this one.
  const Silhouette before = SilhouetteOf(RenderActiveView(kWidth, kHeight));
  ASSERT_GT(before.count, 0);

  // Read back after the cube is shown, so that each move is relative to the framing in use and not
  // to fixed coordinates.
  const CameraFrame frame = View().GetCamera()->GetCameraFrame();
  // A pan shifts position and target alike, which keeps the view direction; a dolly shifts the
  // position alone, which changes the distance to the target.
  SetFrame(
      {Plus(Plus(frame.position, move.pan), move.dolly), Plus(frame.target, move.pan), frame.up});
  const Silhouette after = SilhouetteOf(RenderActiveView(kWidth, kHeight));
  ASSERT_GT(after.count, 0);

  // A zero sign allows less than one pixel of drift. Otherwise the shift must be over five pixels
  // in the expected direction: for PanRight (-1) a shift of -20 gives 20 and passes, while +20
  // gives -20 and fails.
  const auto expectShift = [](double shift, int sign, const char* what) {
    if (sign == 0) {
      EXPECT_LT(std::abs(shift), 1.0) << what;
    } else {
      EXPECT_GT(shift * sign, 5.0) << what;
    }
  };
  expectShift(after.centreX - before.centreX, move.columnSign, "column");
  expectShift(after.centreY - before.centreY, move.rowSign, "row");
  if (move.areaSign != 0) {
    // The size must change by more than a tenth of the first count. With 10000 pixels before and
    // 8000 after, MoveAway gives -2000 * -1 = 2000, above the 1000 needed.
    EXPECT_GT(static_cast<double>(after.count - before.count) * move.areaSign, 0.1 * before.count);
  }
}

// The signs are those of the picture, not of the camera: when the camera goes up the cube sinks,
// and as rows count downwards its row grows, hence +1 for PanUp.
INSTANTIATE_TEST_SUITE_P(Moves, SilhouetteMoveTest,
                         testing::Values(CameraMove{"PanRight", {1, 0, 0}, {0, 0, 0}, -1, 0, 0},
                                         CameraMove{"PanLeft", {-1, 0, 0}, {0, 0, 0}, 1, 0, 0},
                                         CameraMove{"PanUp", {0, 0, 1}, {0, 0, 0}, 0, 1, 0},
                                         CameraMove{"PanDown", {0, 0, -1}, {0, 0, 0}, 0, -1, 0},
                                         CameraMove{"MoveCloser", {0, 0, 0}, {0, 2, 0}, 0, 0, 1},
                                         CameraMove{"MoveAway", {0, 0, 0}, {0, -4, 0}, 0, 0, -1}),
                         KeloTest::RowName());

// The up vector turns the picture: with an off-centre target the cube sits to one side.
TEST_F(RenderTest, UpsideDownUpMirrorsThePicture) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  SetFrame({{1.5f, -6.0f, 1.0f}, {1.5f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}});
  const Silhouette upright = SilhouetteOf(RenderActiveView(kWidth, kHeight));
  // Only the sign of up differs from the first frame, so the picture is turned by half a turn
  // about the view axis, which reverses both columns and rows.
  SetFrame({{1.5f, -6.0f, 1.0f}, {1.5f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}});
  const Silhouette flipped = SilhouetteOf(RenderActiveView(kWidth, kHeight));

  // Upright, the cube lies left of and below the centre; upside down, right of and above it.
  EXPECT_LT(upright.centreX, kWidth / 2.0 - 5);
  EXPECT_GT(upright.centreY, kHeight / 2.0 + 5);
  // Pixel indices run from 0 to kWidth - 1, so column c lands on kWidth - 1 - c. In a picture 100
  // wide, 30 becomes 69.
  EXPECT_NEAR(flipped.centreX, kWidth - 1 - upright.centreX, 1.0);
  EXPECT_NEAR(flipped.centreY, kHeight - 1 - upright.centreY, 1.0);
}

// --- near and far follow the scene ----------------------------------------------------------

struct Distance {
  const char* name;
  float y;  // camera on the -y axis (or inside the cube), looking at the origin along +y
  bool fillsThePicture;
};

class DepthRangeTest : public RenderTest, public testing::WithParamInterface<Distance> {};

TEST_P(DepthRangeTest, TheModelStaysInView) {
  KeloRender::LoadScene(ModelPath("cube.obj"));
  const float y = GetParam().y;
  // The target is one unit ahead of the camera instead of at the origin, so the view direction is
  // +y in every row, even where the camera itself sits at the origin.
  SetFrame({{0.0f, y, 0.0f}, {0.0f, y + 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  // One sample per pixel: far away the cube is smaller than a pixel, and only the sample at the
  // pixel's centre, on the view axis, is sure to fall on it.
  KeloRender::RenderOptions oneSample;
  oneSample.antialias = false;
  const Image image = RenderActiveView(kWidth, kHeight, oneSample);
  // Fails when the near or far plane cuts the cube away at this distance.
  EXPECT_NE(image.At(kWidth / 2, kHeight / 2), KeloRender::kBackground);
  if (GetParam().fillsThePicture) {
    EXPECT_EQ(SilhouetteOf(image).count, long{kWidth} * kHeight);
  }
}

// The rows reach from the origin to 20000 units away, so a fixed far plane that suits the near
// rows would lose the cube in the last one.
INSTANTIATE_TEST_SUITE_P(Distances, DepthRangeTest,
                         testing::Values(Distance{"InsideTheModel", 0.0f, true},
                                         Distance{"CloseToAFace", -1.5f, true},
                                         Distance{"FarAway", -300.0f, false},
                                         Distance{"VeryFarAway", -20000.0f, false}),
                         KeloTest::RowName());

// --- the clip plane removes the side its normal points away from ------------------------------

enum class KeptHalf { kRight, kLeft, kTop, kBottom };

struct ClipCase {
  const char* name;
  Vec3 normal;
  KeptHalf kept;
};

class ClipPlaneImageTest : public RenderTest, public testing::WithParamInterface<ClipCase> {};

TEST_P(ClipPlaneImageTest, ThroughTheCentreRemovesOneHalf) {
  ShowCubeFaceOn();
  // The whole cube is measured before the plane is placed, since the plane stays in the view for
  // the renders that follow.
  const Silhouette whole = SilhouetteOf(RenderActiveView(kWidth, kHeight));
  const float root[3] = {0.0f, 0.0f, 0.0f};
  View().PlaceClipPlane(root, GetParam().normal.data());
  const Silhouette cut = SilhouetteOf(RenderActiveView(kWidth, kHeight));

  // About half must remain; the margin of a tenth either way leaves room for the pixels along the
  // cut.
  EXPECT_GT(cut.count, 0.4 * whole.count);
  EXPECT_LT(cut.count, 0.6 * whole.count);
  const int middleColumn = kWidth / 2;
  const int middleRow = kHeight / 2;
  // The count alone would accept the wrong half, so the silhouette's edge nearest the cut must
  // also lie on the kept side of the middle. Rows count downwards, which is why the top half is
  // bounded by maxY and the bottom half by minY.
  switch (GetParam().kept) {
    case KeptHalf::kRight: EXPECT_GE(cut.minX, middleColumn); break;
    case KeptHalf::kLeft: EXPECT_LE(cut.maxX, middleColumn); break;
    case KeptHalf::kTop: EXPECT_LE(cut.maxY, middleRow); break;
    case KeptHalf::kBottom: EXPECT_GE(cut.minY, middleRow); break;
  }
}

// The last row repeats the +z case with a normal of length 50 and expects the same half, so
// callers need not normalise.
INSTANTIATE_TEST_SUITE_P(
    Normals, ClipPlaneImageTest,
    testing::Values(ClipCase{"PlusXKeepsTheRight", {1, 0, 0}, KeptHalf::kRight},
                    ClipCase{"MinusXKeepsTheLeft", {-1, 0, 0}, KeptHalf::kLeft},
                    ClipCase{"PlusZKeepsTheTop", {0, 0, 1}, KeptHalf::kTop},
                    ClipCase{"MinusZKeepsTheBottom", {0, 0, -1}, KeptHalf::kBottom},
                    ClipCase{"LongNormalActsAsUnit", {0, 0, 50}, KeptHalf::kTop}),
    KeloTest::RowName());

TEST_F(RenderTest, ClipPlaneThatClipsNothingOrIsRemovedLeavesThePictureWhole) {
  ShowCubeFaceOn();
  const Image whole = RenderActiveView(kWidth, kHeight);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Plane {
    const char* name;
    Vec3 root;
    Vec3 normal;
  };
  // The first three planes have no usable normal or root and must clip nothing. The last one is
  // valid, but it keeps everything with y above -3, where the whole cube lies.
  for (const Plane& plane :
       {Plane{"zero normal", {0, 0, 0}, {0, 0, 0}}, Plane{"NaN normal", {0, 0, 0}, {nan, 0, 1}},
        Plane{"NaN root", {nan, 0, 0}, {1, 0, 0}},
        Plane{"behind the model, facing it", {0, -3, 0}, {0, 1, 0}}}) {
    SCOPED_TRACE(plane.name);
    // Each plane is placed over the one before, without a removal in between.
    View().PlaceClipPlane(plane.root.data(), plane.normal.data());
    EXPECT_EQ(RenderActiveView(kWidth, kHeight).rgb, whole.rgb);
  }
  const float root[3] = {0.0f, 0.0f, 0.0f};
  const float normal[3] = {1.0f, 0.0f, 0.0f};
  View().PlaceClipPlane(root, normal);
  // Shows that this plane does cut the picture; without that, the equality after RemoveClipPlane
  // would prove nothing.
  ASSERT_NE(RenderActiveView(kWidth, kHeight).rgb, whole.rgb);
  View().RemoveClipPlane();
  EXPECT_EQ(RenderActiveView(kWidth, kHeight).rgb, whole.rgb);
}

// --- the rubber band's overlay --------------------------------------------------------------

long CountColour(const Image& image, const KeloRender::Rgb8& colour) {
  long count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) count += image.At(x, y) == colour ? 1 : 0;
  }
  return count;
}

// Runs of `colour` along a row (or column): an outlined rectangle crosses the middle twice.
int RunsAlong(const Image& image, bool row, int at) {
  // `at` is the fixed row when `row` is true and the fixed column otherwise; `i` walks along the
  // other axis.
  int runs = 0;
  bool inRun = false;
  const int length = row ? image.width : image.height;
  for (int i = 0; i < length; ++i) {
    const bool hit = (row ? image.At(i, at) : image.At(at, i)) == KeloRender::kRubberbandColour;
    // Only a hit that follows a miss starts a run, so an outline several pixels thick counts once.
    // inRun starts false, so a run touching the picture's edge is counted too.
    if (hit && !inRun) ++runs;
    inRun = hit;
  }
  return runs;
}

// The call order is the behaviour here: Render() shows the band, SetEnabled(false) and Clear()
// hide it, Render() shows it again.
TEST_F(RenderTest, RubberbandOverlayAppearsOnlyWhileShown) {
  KeloCore::AViewObject* rubberband =
      View().GetViewObjects()->FindByName(KeloCore::kRubberbandName);
  ASSERT_NE(rubberband, nullptr);
  // Taken before the first Render() of the band; it is the reference for every later check that
  // the band is gone.
  const Image hidden = RenderActiveView(kWidth, kHeight);
  EXPECT_EQ(CountColour(hidden, KeloRender::kRubberbandColour), 0);

  rubberband->Render();
  const Image shown = RenderActiveView(kWidth, kHeight);
  // Two runs mean an outline: a filled rectangle would give one run, a missing one none.
  EXPECT_EQ(RunsAlong(shown, true, kHeight / 2), 2);
  EXPECT_EQ(RunsAlong(shown, false, kWidth / 2), 2);
  // Steps one pixel, three bytes, at a time. The signed type is what iterator offsets use.
  for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(shown.rgb.size()); i += 3) {
    if (std::equal(shown.rgb.begin() + i, shown.rgb.begin() + i + 3, hidden.rgb.begin() + i))
      continue;
    // A changed pixel must have the band's colour. i / 3 is the pixel's index in rows stored
    // without padding, so byte 3 * (kWidth + 2) is column 2 of row 1. ASSERT stops at the first
    // bad pixel instead of reporting thousands.
    ASSERT_EQ(shown.At(static_cast<int>(i / 3) % kWidth, static_cast<int>(i / 3) / kWidth),
              KeloRender::kRubberbandColour)
        << "the overlay changed a pixel outside its outline";
  }

  rubberband->SetEnabled(false);
  rubberband->Clear();
  EXPECT_EQ(RenderActiveView(kWidth, kHeight).rgb, hidden.rgb);

  // No SetEnabled(true) comes before this, so Render() alone has to bring the band back after it
  // was disabled, and with the same pixels as the first time.
  rubberband->Render();
  EXPECT_EQ(RenderActiveView(kWidth, kHeight).rgb, shown.rgb);
  rubberband->Clear();
  EXPECT_EQ(RenderActiveView(kWidth, kHeight).rgb, hidden.rgb) << "cleared but still enabled";
}

TEST_F(RenderTest, RubberbandOverlayIsNotClipped) {
  View().GetViewObjects()->FindByName(KeloCore::kRubberbandName)->Render();
  // Counted before the plane is placed, as the number that must not change.
  const long unclipped =
      CountColour(RenderActiveView(kWidth, kHeight), KeloRender::kRubberbandColour);
  const float root[3] = {0.0f, 0.0f, 0.0f};
  const float normal[3] = {1.0f, 0.0f, 0.0f};
  // This plane passes through the origin and keeps the +x side. If it applied to the overlay as
  // well, part of the outline would vanish and the count would fall.
  View().PlaceClipPlane(root, normal);
  EXPECT_EQ(CountColour(RenderActiveView(kWidth, kHeight), KeloRender::kRubberbandColour),
            unclipped);
}

// --- degenerate frames ----------------------------------------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct DegenerateFrame {
  const char* name;
  CameraFrame frame;
  // The fallback makes it the default frame's picture: the default position and target, or the
  // default view direction with world +z up.
  bool sameAsDefaultPicture;
};

class DegenerateFrameTest : public RenderTest,
                            public testing::WithParamInterface<DegenerateFrame> {};

TEST_P(DegenerateFrameTest, StillWritesAValidPicture) {
  SetFrame(GetParam().frame);
  // Goes through the PNG and back, so the encoded file is checked too, not just the rendered
  // pixels.
  const Image image = DecodePng(KeloRender::SnapshotPng(kWidth, kHeight));
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  EXPECT_GT(SilhouetteOf(image).count, 0) << "the picture shows nothing of the scene";
  if (GetParam().sameAsDefaultPicture) {
    // The reset comes after the picture was taken, so the next render supplies the default picture
    // to compare with. That compares the decoded snapshot with a direct render, so both ways must
    // give identical pixels.
    KeloCore::SessionMgr::Instance().ResetViewer();
    EXPECT_EQ(image.rgb, RenderActiveView(kWidth, kHeight).rgb);
  }
}

// The rows marked true differ from the default frame only in the part that is degenerate, so
// replacing that part must give the default picture. The up (-4, 6, -3) is exactly target minus
// position, and (4, -6, 3) its opposite. StraightDownWithZUp looks along -z, where world +z is
// itself parallel to the view and cannot serve as the replacement up. The rows marked false have
// their own positions, so they only need to show something.
INSTANTIATE_TEST_SUITE_P(
    Frames, DegenerateFrameTest,
    testing::Values(
        DegenerateFrame{"ZeroUp", {{4, -6, 3}, {0, 0, 0}, {0, 0, 0}}, true},
        DegenerateFrame{"UpAlongTheView", {{4, -6, 3}, {0, 0, 0}, {-4, 6, -3}}, true},
        DegenerateFrame{"UpAgainstTheView", {{4, -6, 3}, {0, 0, 0}, {4, -6, 3}}, true},
        DegenerateFrame{"InfiniteUp", {{4, -6, 3}, {0, 0, 0}, {kInfinity, 0, 0}}, true},
        DegenerateFrame{"NaNPosition", {{kNaN, -6, 3}, {0, 0, 0}, {0, 0, 1}}, true},
        DegenerateFrame{"InfiniteTarget", {{4, -6, 3}, {0, -kInfinity, 0}, {0, 0, 1}}, true},
        DegenerateFrame{"PositionAtTarget", {{0, -4, 1}, {0, -4, 1}, {0, 0, 1}}, false},
        DegenerateFrame{"StraightDownWithZUp", {{0, 0, 12}, {0, 0, 0}, {0, 0, 1}}, false},
        DegenerateFrame{
            "EverythingAtOnePointInsideTheCube", {{0, 0, 1}, {0, 0, 1}, {0, 0, 0}}, false}),
    KeloTest::RowName());

// --- determinism ----------------------------------------------------------------------------

TEST_F(RenderTest, TheSameStateGivesTheSameBytes) {
  KeloRender::LoadScene(ModelPath("cube.ply"));
  SetFrame({{2.5f, -4.0f, 1.5f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  // A slanted plane, an off-axis camera and a visible band bring clipping, shading and overlay
  // into the compared bytes together.
  const float root[3] = {0.0f, 0.0f, 0.3f};
  const float normal[3] = {0.3f, 0.2f, -1.0f};
  View().PlaceClipPlane(root, normal);
  View().GetViewObjects()->FindByName(KeloCore::kRubberbandName)->Render();

  const std::string first = KeloRender::SnapshotPng(320, 240);
  // A picture of another size in between: anything it left behind in the renderer would show up as
  // a difference in the last snapshot.
  EXPECT_FALSE(KeloRender::SnapshotPng(97, 61).empty());
  // Two empty results would compare equal, so an empty snapshot has to fail first.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, KeloRender::SnapshotPng(320, 240));
}

}  // namespace
}  // namespace KeloRenderTest
