// Rendering: PNG files through libpng's simplified interface, which keeps libpng's error jumps
// inside libpng.
#include "host/viewer/render/PngFile.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace KeloRender {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw std::runtime_error("cannot write PNG '" + path + "': " + reason);
}

// Writes the whole file at `partial`; returns the reason on failure, empty on success.
std::string WriteFile(const std::string& partial, const Image& image) {
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);

  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_stdio(&png, file, 0, image.rgb.data(), 0, nullptr) != 0;
  std::string reason = written ? "" : png.message;
  png_image_free(&png);
  // fclose flushes: a full disk shows here.
  if (std::fclose(file) != 0 && reason.empty()) reason = std::strerror(errno);
  return reason;
}

}  // namespace

void WritePng(const std::string& path, const Image& image) {
  if (path.empty()) throw std::invalid_argument("cannot write PNG: the path is empty");
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw std::invalid_argument("cannot write PNG '" + path +
                                "': the image buffer does not match its size");
  }
  const std::string partial = path + ".partial";
  const std::string reason = WriteFile(partial, image);
  if (!reason.empty()) {
    std::remove(partial.c_str());
    Fail(path, reason);
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string renameReason = std::strerror(errno);
    std::remove(partial.c_str());
    Fail(path, renameReason);
  }
}

}  // namespace KeloRender
