// Rendering tests: snapshots as PNG and JPEG bytes, the formats a name asks for, and the sizes
// they refuse. Where the bytes go is the program's concern (viewscript's safe writer has its own
// tests).
#include <cstddef>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <cstdlib>
#include <string>

#include "host/viewer/render/PictureFile.h"
#include "host/viewer/render/PngFile.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"
#include "tests/support/ThrowWhat.h"

namespace KeloRenderTest {
namespace {

// PNG is lossless, so the decoded pixels must equal a second render of the same view byte for
// byte; this also relies on two renders giving the same bytes.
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

// RenderTest already brings the googletest fixture base, so WithParamInterface adds just the
// parameter.
class SnapshotSizeTest : public RenderTest, public testing::WithParamInterface<BadSize> {};

TEST_P(SnapshotSizeTest, IsRefusedNamingTheSide) {
  EXPECT_THROW_WHAT(std::invalid_argument,
                    testing::AllOf(testing::HasSubstr(GetParam().named),
                                   testing::HasSubstr("between 1 and 8192")),
                    KeloRender::SnapshotPng(GetParam().width, GetParam().height));
}

// In each row one side is out of range and the other valid, so the message can name just one
// culprit. 8193 is one past the limit; 1 << 30 would ask for 10 * 2^30 pixels, so it has to be
// refused from the numbers alone.
INSTANTIATE_TEST_SUITE_P(Sizes, SnapshotSizeTest,
                         testing::Values(BadSize{"ZeroWidth", 0, 10, "width"},
                                         BadSize{"ZeroHeight", 10, 0, "height"},
                                         BadSize{"NegativeWidth", -640, 480, "width"},
                                         BadSize{"WidthBeyondTheLimit", 8193, 10, "width"},
                                         BadSize{"HeightBeyondTheLimit", 10, 1 << 30, "height"}),
                         KeloTest::RowName());

TEST_F(RenderTest, AnImageWhoseBufferDoesNotMatchItsSizeIsRefused) {
  Image image = KeloRender::RenderActiveView(8, 8);
  // 8 x 8 pixels take 192 bytes of RGB; dropping one leaves 191 while width and height still say
  // 8.
  image.rgb.pop_back();
  EXPECT_THROW(KeloRender::EncodePng(image), std::invalid_argument);
  EXPECT_THROW(KeloRender::EncodeJpeg(image), std::invalid_argument);
}

TEST_F(RenderTest, TransparentPngKeepsItsAlpha) {
  KeloRender::RenderOptions options;
  options.transparent = true;
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight, options);
  const std::string bytes = KeloRender::EncodePng(image);
  png_image png{};
  // libpng's simplified reader wants a zeroed struct with its version set before the first call.
  png.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()), 0);
  // The format must be chosen between begin and finish: it sets the layout libpng writes, and
  // PNG_IMAGE_SIZE on the next line computes the buffer from it, four bytes per pixel here.
  png.format = PNG_FORMAT_RGBA;
  std::string rgba(PNG_IMAGE_SIZE(png), '\0');
  // A row stride of 0 means tightly packed rows, which the index arithmetic below depends on.
  ASSERT_NE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr), 0);
  for (int y = 0; y < kHeight; y += 7) {
    for (int x = 0; x < kWidth; x += 5) {
      // Four bytes per pixel, row by row: x = 5, y = 0 gives 20, with red at 20 and alpha at 23.
      const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
      // The cast matters where char is signed: an alpha of 255 would otherwise read as -1.
      ASSERT_EQ(static_cast<std::uint8_t>(rgba[at + 3]), image.AlphaAt(x, y));
      // Colour is compared just where the pixel is at least partly visible, and by its red byte
      // alone.
      if (image.AlphaAt(x, y) != 0) {
        ASSERT_EQ(static_cast<std::uint8_t>(rgba[at]), image.At(x, y)[0]);
      }
    }
  }
}

// The pixels of JPEG `bytes` as 8-bit RGB, through libjpeg.
Image DecodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler has to be in place before the decompressor is created, since creation can
  // already report errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  // libjpeg reads straight from this memory, so `bytes` must stay alive until decompression ends.
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Reading the header sets the default output colour space, so the override goes after it and
  // before decompression starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  Image image;
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // jpeg_read_scanlines advances output_scanline itself, which ends the loop and moves the row
  // pointer: at width 8, scanline 2 starts at byte 48.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        image.rgb.data() + static_cast<std::size_t>(info.output_scanline) * image.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

// Mean absolute difference per channel byte: {10, 20, 30} against {12, 20, 29} gives 3 / 3 = 1.0.
// `b` must hold at least as many bytes as `a`, and `a` must not be empty.
double MeanDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
  return sum / static_cast<double>(a.rgb.size());
}

TEST_F(RenderTest, JpegIsThePictureWithinItsQuality) {
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight);
  const std::string good = KeloRender::EncodeJpeg(image);
  ASSERT_EQ(good.compare(0, 3, "\xff\xd8\xff"), 0);
  const Image decoded = DecodeJpeg(good);
  EXPECT_EQ(decoded.width, kWidth);
  EXPECT_EQ(decoded.height, kHeight);
  const double atDefault = MeanDifference(decoded, image);
  EXPECT_LT(atDefault, 2.0);
  EXPECT_EQ(KeloRender::EncodeJpeg(image), good);
  // Quality 10 must cost accuracy as well as save bytes, which shows the argument reaches the
  // encoder.
  const std::string poor = KeloRender::EncodeJpeg(image, 10);
  EXPECT_LT(poor.size(), good.size());
  EXPECT_GT(MeanDifference(DecodeJpeg(poor), image), atDefault);
  EXPECT_THROW_WHAT(std::invalid_argument, testing::HasSubstr("between 1 and 100"),
                    KeloRender::EncodeJpeg(image, 0));
}

TEST_F(RenderTest, JpegRefusesATransparentPicture) {
  KeloRender::RenderOptions options;
  options.transparent = true;
  EXPECT_THROW_WHAT(std::invalid_argument, testing::HasSubstr(".png"),
                    KeloRender::EncodeJpeg(KeloRender::RenderActiveView(8, 8, options)));
}

struct NamedFormat {
  const char* name;
  const char* path;
  KeloRender::PictureFormat format;
};

class PictureFormatTest : public testing::TestWithParam<NamedFormat> {};

TEST_P(PictureFormatTest, FollowsTheSuffix) {
  EXPECT_EQ(KeloRender::PictureFormatOf(GetParam().path), GetParam().format);
}

// Case is ignored, and a dot in a folder name or at the start of the file name begins no suffix,
// so "dir.d/.picture" falls back to PNG like a name without a dot.
INSTANTIATE_TEST_SUITE_P(
    Names, PictureFormatTest,
    testing::Values(NamedFormat{"Png", "out/view.png", KeloRender::PictureFormat::kPng},
                    NamedFormat{"UpperCasePng", "VIEW.PNG", KeloRender::PictureFormat::kPng},
                    NamedFormat{"NoSuffix", "/dev/stdout", KeloRender::PictureFormat::kPng},
                    NamedFormat{"HiddenFile", "dir.d/.picture", KeloRender::PictureFormat::kPng},
                    NamedFormat{"Jpg", "view.jpg", KeloRender::PictureFormat::kJpeg},
                    NamedFormat{"Jpeg", "a.b/view.JPEG", KeloRender::PictureFormat::kJpeg}),
    KeloTest::RowName());

struct RefusedName {
  const char* name;
  const char* path;
  const char* suffix;  // as the message must name it
};

class RefusedSuffixTest : public testing::TestWithParam<RefusedName> {};

TEST_P(RefusedSuffixTest, IsNamedInTheError) {
  // The quotes pin the suffix exactly: a lone "." would also match inside ".png", but "'.'" does
  // not.
  EXPECT_THROW_WHAT(std::invalid_argument,
                    testing::AllOf(testing::HasSubstr(std::string("'") + GetParam().suffix + "'"),
                                   testing::HasSubstr(".png, .jpg and .jpeg")),
                    KeloRender::PictureFormatOf(GetParam().path));
}

// The last dot decides, so "view.png.bak" is refused for ".bak", and the message keeps the
// spelling given, as in ".Tiff".
INSTANTIATE_TEST_SUITE_P(Names, RefusedSuffixTest,
                         testing::Values(RefusedName{"Gif", "view.gif", ".gif"},
                                         RefusedName{"Backup", "view.png.bak", ".bak"},
                                         RefusedName{"TrailingDot", "view.", "."},
                                         RefusedName{"Tiff", "dir/view.Tiff", ".Tiff"}),
                         KeloTest::RowName());

}  // namespace
}  // namespace KeloRenderTest
