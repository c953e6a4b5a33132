// Scene reader: texture images, decoded by stb_image (PNG, JPEG, TGA, BMP, GIF, PSD, HDR, PIC,
// PNM).
//
// A texture comes from an image file beside a model or from bytes a model file embeds. Only
// regular files are read (a FIFO or a device named as a texture would block or never end), and
// images beyond kMaxTextureSide on a side are refused before they are decoded.
#pragma once

#include <cstddef>
#include <string>

#include "host/viewer/Scene.h"

namespace KeloRender {

// 8192 x 8192 RGBA is 256 MB decoded.
inline constexpr int kMaxTextureSide = 8192;

// The image in the file at `path`, rows from bottom to top (as texture coordinates count them).
// Throws std::runtime_error with the reason (no such file, not a regular file, not an image the
// decoder reads, too large); `name` becomes the texture's name.
KeloCore::SceneTexture ReadTextureFile(const std::string& path, const std::string& name);

// The image encoded in `size` bytes at `data`; throws as ReadTextureFile().
KeloCore::SceneTexture DecodeTexture(const std::string& name, const unsigned char* data,
                                     std::size_t size);

// The bytes the image encoded at `data` takes decoded (RGBA8), or 0 when it is no image the
// decoder knows; throws nothing.
std::size_t DecodedTextureBytes(const unsigned char* data, std::size_t size);

}  // namespace KeloRender
