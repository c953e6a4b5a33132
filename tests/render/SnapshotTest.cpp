// Rendering tests: snapshots as PNG bytes, and the sizes they refuse. Where the bytes go is the
// program's concern (viewscript's safe writer has its own tests).
#include <string>

#include "host/viewer/render/PngFile.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"
#include "tests/support/ThrowWhat.h"

namespace KeloRenderTest {
namespace {

TEST_F(RenderTest, SnapshotIsThePictureAsPng) {
  const Image written = DecodePng(KeloRender::SnapshotPng(kWidth, kHeight));
  EXPECT_EQ(written.width, kWidth);
  EXPECT_EQ(written.height, kHeight);
  EXPECT_EQ(written.rgb, KeloRender::RenderActiveView(kWidth, kHeight).rgb);
}

struct BadSize {
  const char* name;
  int width;
  int height;
  const char* named;  // the side the message must name
};

class SnapshotSizeTest : public RenderTest, public testing::WithParamInterface<BadSize> {};

TEST_P(SnapshotSizeTest, IsRefusedNamingTheSide) {
  EXPECT_THROW_WHAT(std::invalid_argument,
                    testing::AllOf(testing::HasSubstr(GetParam().named),
                                   testing::HasSubstr("between 1 and 8192")),
                    KeloRender::SnapshotPng(GetParam().width, GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SnapshotSizeTest,
                         testing::Values(BadSize{"ZeroWidth", 0, 10, "width"},
                                         BadSize{"ZeroHeight", 10, 0, "height"},
                                         BadSize{"NegativeWidth", -640, 480, "width"},
                                         BadSize{"WidthBeyondTheLimit", 8193, 10, "width"},
                                         BadSize{"HeightBeyondTheLimit", 10, 1 << 30, "height"}),
                         KeloTest::RowName());

TEST_F(RenderTest, AnImageWhoseBufferDoesNotMatchItsSizeIsRefused) {
  Image image = KeloRender::RenderActiveView(8, 8);
  image.rgb.pop_back();
  EXPECT_THROW(KeloRender::EncodePng(image), std::invalid_argument);
}

}  // namespace
}  // namespace KeloRenderTest
