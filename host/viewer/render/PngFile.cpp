// Rendering: PNG bytes written chunk by chunk, the image data deflated by libdeflate.
#include "host/viewer/render/PngFile.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace KeloRender {
namespace {

// Chosen on a 1920 x 1080 picture of the default scene (docs/performance.md): the Sub filter on
// every row with libdeflate's level 6 gives 5% fewer bytes than libpng's defaults (zlib level 6,
// a filter picked per row) in a sixth of their time; picking a filter per row here costs more
// time than deflating and saves nothing. Both are fixed, so the same picture gives the same
// bytes.
constexpr int kDeflateLevel = 6;
constexpr std::uint8_t kSubFilter = 1;

// The image as PNG's filtered scanlines: each row the Sub filter's byte, then each byte less the
// one a pixel to its left (a loop the compiler vectorises).
// Both buffers below are written whole, so they are not filled when made.
std::unique_ptr<std::uint8_t[]> FilteredRows(const Image& image, int channels) {
  const std::size_t length = static_cast<std::size_t>(image.width) * channels;
  const auto height = static_cast<std::size_t>(image.height);
  const auto pixel = static_cast<std::size_t>(channels);
  std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[(length + 1) * height]);
  std::vector<std::uint8_t> rgba(channels == 4 ? length : 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = image.rgb.data() + y * length;
    if (channels == 4) {
      const std::uint8_t* rgb = image.rgb.data() + y * image.width * 3;
      const std::uint8_t* alpha = image.alpha.data() + y * image.width;
      for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
        rgba[4 * x] = rgb[3 * x];
        rgba[4 * x + 1] = rgb[3 * x + 1];
        rgba[4 * x + 2] = rgb[3 * x + 2];
        rgba[4 * x + 3] = alpha[x];
      }
      row = rgba.data();
    }
    std::uint8_t* out = filtered.get() + y * (length + 1);
    out[0] = kSubFilter;
    ++out;
    for (std::size_t i = 0; i < pixel; ++i) out[i] = row[i];
    for (std::size_t i = pixel; i < length; ++i)
      out[i] = static_cast<std::uint8_t>(row[i] - row[i - pixel]);
  }
  return filtered;
}

void AppendUint32(std::string& bytes, std::uint32_t value) {
  const char big[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  bytes.append(big, 4);
}

void AppendChunk(std::string& bytes, const char type[4], const std::uint8_t* data,
                 std::size_t length) {
  AppendUint32(bytes, static_cast<std::uint32_t>(length));
  const std::size_t typeAt = bytes.size();
  bytes.append(type, 4);
  if (length > 0) bytes.append(reinterpret_cast<const char*>(data), length);
  AppendUint32(bytes, libdeflate_crc32(0, bytes.data() + typeAt, length + 4));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

}  // namespace

std::string EncodePng(const Image& image) {
  const auto pixels =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.width < 1 || image.height < 1 || image.rgb.size() != pixels * 3 ||
      (!image.alpha.empty() && image.alpha.size() != pixels)) {
    throw std::invalid_argument("cannot encode PNG: the image buffer does not match its size");
  }
  const int channels = image.alpha.empty() ? 3 : 4;
  const std::size_t filteredSize = (static_cast<std::size_t>(image.width) * channels + 1) *
                                   static_cast<std::size_t>(image.height);
  const std::unique_ptr<std::uint8_t[]> filtered = FilteredRows(image, channels);

  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (compressor == nullptr) throw std::runtime_error("cannot encode PNG: out of memory");
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredSize);
  const std::unique_ptr<std::uint8_t[]> deflated(new std::uint8_t[bound]);
  const std::size_t deflatedSize = libdeflate_zlib_compress(compressor.get(), filtered.get(),
                                                            filteredSize, deflated.get(), bound);
  if (deflatedSize == 0) throw std::runtime_error("cannot encode PNG: the data did not deflate");

  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.reserve(8 + 25 + 13 + 12 + deflatedSize + 12);
  std::uint8_t header[13] = {};
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;                      // bits per channel
  header[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
  // Compression, filter method and interlacing: 0 each (deflate, adaptive, none).
  AppendChunk(bytes, "IHDR", header, sizeof header);
  const std::uint8_t perceptual = 0;
  AppendChunk(bytes, "sRGB", &perceptual, 1);
  // One IDAT chunk holds up to 2^31 - 1 bytes; larger data is split across several.
  constexpr std::size_t kMaxChunk = 0x7fffffff;
  for (std::size_t at = 0; at < deflatedSize; at += kMaxChunk)
    AppendChunk(bytes, "IDAT", deflated.get() + at, std::min(kMaxChunk, deflatedSize - at));
  AppendChunk(bytes, "IEND", nullptr, 0);
  return bytes;
}

}  // namespace KeloRender
