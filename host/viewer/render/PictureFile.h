// Rendering: pictures as the bytes of an image file, in the format a file name's suffix asks for.
//
// The render library only makes the bytes; the program that asked for the picture decides where
// and how they are written (viewscript's safe writer). Encoding is deterministic: the same
// picture, format and quality always give the same bytes.
#pragma once

#include <string>

#include "kelo/render/Export.h"
#include "kelo/render/OffscreenRenderer.h"

namespace KeloRender {

enum class PictureFormat { kPng, kJpeg };

inline constexpr int kDefaultJpegQuality = 92;

// The format for a file at `path`, from its suffix (letter case aside): ".png" (or no suffix at
// all, as for a device such as /dev/stdout) is PNG, ".jpg" and ".jpeg" JPEG. Throws
// std::invalid_argument naming any other suffix and the ones known.
KELO_RENDER_EXPORT PictureFormat PictureFormatOf(const std::string& path);

// `image` as a baseline JPEG file (libjpeg-turbo) of the given quality, 1..100. Throws
// std::invalid_argument for a quality outside that range, an image with alpha (JPEG has none) or
// a buffer that does not match its size; std::runtime_error with the library's reason.
KELO_RENDER_EXPORT std::string EncodeJpeg(const Image& image, int quality = kDefaultJpegQuality);

// `image` in `format` (the quality is JPEG's). Throws as EncodePng() and EncodeJpeg().
KELO_RENDER_EXPORT std::string EncodePicture(const Image& image, PictureFormat format,
                                             int quality = kDefaultJpegQuality);

}  // namespace KeloRender
