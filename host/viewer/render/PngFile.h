// Rendering: pictures as PNG bytes, deflated by libdeflate.
//
// The render library only makes the bytes; the program that asked for the picture decides where
// and how they are written (viewscript's safe writer). No time stamp or other varying chunk is
// written: the same picture always gives the same bytes.
#pragma once

#include <string>

#include "kelo/render/Export.h"
#include "kelo/render/OffscreenRenderer.h"

namespace KeloRender {

// `image` as the bytes of a PNG file: 8-bit RGB, or RGBA when the image has alpha. Throws
// std::invalid_argument for an image whose buffer does not match its size, std::runtime_error with
// the reason when it cannot be encoded.
KELO_RENDER_EXPORT std::string EncodePng(const Image& image);

}  // namespace KeloRender
