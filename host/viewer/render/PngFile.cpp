// Rendering: PNG bytes through libpng, with a compression level and row filter fixed for speed.
#include "host/viewer/render/PngFile.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace KeloRender {
namespace {

// libpng reports errors by jumping out of the failed call; the jump lands in Encode, where no
// object with a destructor is created after the jump point.
struct PngErrors {
  char message[256];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp text) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", text);
  png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp /*png*/, png_const_charp /*text*/) {}

// The bytes go to the std::string behind libpng's I/O pointer.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
void NoFlush(png_structp /*png*/) {}

// Speed over size, chosen on a 1920x1080 snapshot of the default scene: deflate level 4 with the
// Sub filter on every row takes the whole snapshot from about 48 ms to about 26 ms for 8.7% more
// bytes than libpng's defaults (level 6, every filter tried on each row). Levels 1 to 3 are
// barely faster and double the size. Both are fixed, so the same picture gives the same bytes.
constexpr int kDeflateLevel = 4;
constexpr int kRowFilter = PNG_FILTER_SUB;

// Pixels as they are encoded: 3 (RGB) or 4 (RGBA) bytes each, rows from the top.
struct Pixels {
  int width;
  int height;
  int channels;
  const std::uint8_t* data;
};

// Encodes `image` into `bytes`; null on success, else libpng's reason (in `errors`).
const char* Encode(std::string& bytes, const Pixels& image, PngErrors& errors) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, &OnPngError, &IgnorePngWarning);
  if (png == nullptr) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return errors.message;
  }
  png_set_write_fn(png, &bytes, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_set_compression_level(png, kDeflateLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kRowFilter);
  png_write_info(png, info);
  const std::size_t stride =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
  for (int row = 0; row < image.height; ++row) {
    png_write_row(png, image.data + stride * static_cast<std::size_t>(row));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return nullptr;
}

}  // namespace

std::string EncodePng(const Image& image) {
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3 ||
      (!image.alpha.empty() &&
       image.alpha.size() != static_cast<std::size_t>(image.width) * image.height)) {
    throw std::invalid_argument("cannot encode PNG: the image buffer does not match its size");
  }
  // With alpha, interleaved here: Encode may be left by libpng's jump, so it owns nothing.
  std::vector<std::uint8_t> rgba;
  Pixels pixels{image.width, image.height, 3, image.rgb.data()};
  if (!image.alpha.empty()) {
    rgba.resize(image.alpha.size() * 4);
    for (std::size_t pixel = 0; pixel < image.alpha.size(); ++pixel) {
      std::memcpy(&rgba[pixel * 4], &image.rgb[pixel * 3], 3);
      rgba[pixel * 4 + 3] = image.alpha[pixel];
    }
    pixels = {image.width, image.height, 4, rgba.data()};
  }
  std::string bytes;
  PngErrors errors{};
  if (const char* failure = Encode(bytes, pixels, errors))
    throw std::runtime_error(std::string("cannot encode PNG: ") + failure);
  return bytes;
}

}  // namespace KeloRender
