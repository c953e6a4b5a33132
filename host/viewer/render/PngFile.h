// Rendering: writing pictures as PNG files through libpng.
//
// The file is written beside its final name and renamed into place only when complete, so a write
// that fails (a full disk, a bad folder) leaves whatever file was there before untouched. No time
// stamp or other varying chunk is written: the same picture always gives the same bytes.
#pragma once

#include <string>

#include "host/viewer/render/Export.h"
#include "host/viewer/render/OffscreenRenderer.h"

namespace KeloRender {

// Writes `image` (8-bit RGB) to `path`. Throws std::invalid_argument for an empty path or an
// image whose buffer does not match its size, std::runtime_error naming the path and the
// operating system's or libpng's reason when the file cannot be written.
KELO_RENDER_EXPORT void WritePng(const std::string& path, const Image& image);

}  // namespace KeloRender
