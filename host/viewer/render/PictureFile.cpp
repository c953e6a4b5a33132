// Rendering: the file format by suffix, and JPEG bytes through libjpeg-turbo.
#include "host/viewer/render/PictureFile.h"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "host/viewer/render/PngFile.h"

namespace KeloRender {
namespace {

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// libjpeg reports errors through a callback that must not return: it jumps back to EncodeInto,
// which holds nothing with a destructor after the jump point.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr /*info*/) {}

// Null on success with the file in `*out` (malloc'ed, `*size` bytes), else the library's reason.
const char* EncodeInto(const Image& image, int quality, unsigned char** out, unsigned long* size,
                       JpegErrors& errors) {
  jpeg_compress_struct info{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &OnJpegError;
  errors.manager.output_message = &IgnoreJpegMessage;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return errors.message;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (info.next_scanline < info.image_height) {
    // libjpeg's row pointer is not const, but it only reads the rows.
    auto* row = const_cast<JSAMPLE*>(image.rgb.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return nullptr;
}

}  // namespace

PictureFormat PictureFormatOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not a suffix.
  if (dot == std::string::npos || dot == 0) return PictureFormat::kPng;
  const std::string suffix = Lowered(name.substr(dot));
  if (suffix == ".png") return PictureFormat::kPng;
  if (suffix == ".jpg" || suffix == ".jpeg") return PictureFormat::kJpeg;
  throw std::invalid_argument("cannot write a picture as '" + name.substr(dot) +
                              "': the formats are .png, .jpg and .jpeg");
}

std::string EncodeJpeg(const Image& image, int quality) {
  if (quality < 1 || quality > 100)
    throw std::invalid_argument("JPEG quality must be between 1 and 100, got " +
                                std::to_string(quality));
  if (!image.alpha.empty())
    throw std::invalid_argument("JPEG has no transparency: write a transparent picture as .png");
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    throw std::invalid_argument("cannot encode JPEG: the image buffer does not match its size");
  unsigned char* data = nullptr;
  unsigned long size = 0;
  JpegErrors errors{};
  const char* failure = EncodeInto(image, quality, &data, &size, errors);
  // The memory destination allocates with malloc, even when the encoding failed half-way.
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
  if (failure != nullptr) throw std::runtime_error(std::string("cannot encode JPEG: ") + failure);
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string EncodePicture(const Image& image, PictureFormat format, int quality) {
  return format == PictureFormat::kJpeg ? EncodeJpeg(image, quality) : EncodePng(image);
}

}  // namespace KeloRender
