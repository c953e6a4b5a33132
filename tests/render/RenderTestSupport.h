// Rendering tests: reading pictures back, measuring what they show, and a viewer that starts
// from its default state with the default scene for every test.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "host/viewer/ViewerCore.h"
#include "host/viewer/render/ViewRendering.h"
#include "tests/support/ScratchFolder.h"

namespace KeloRenderTest {

using KeloRender::Image;
using KeloTest::ScratchFolder;

inline std::string ModelPath(const std::string& name) {
  return std::string(KELO_MODEL_DIR) + "/" + name;
}

inline KeloCore::HeadlessView& View() {
  return KeloCore::SessionMgr::Instance().GetHeadlessSession().GetHeadlessView();
}

inline void SetFrame(const KeloCore::CameraFrame& frame) {
  View().GetCamera()->SetFrame(frame.position.data(), frame.target.data(), frame.up.data());
}

// The pixels of PNG `bytes` as 8-bit RGB, through libpng; throws when libpng does not accept
// them.
inline Image DecodePng(const std::string& bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0)
    throw std::runtime_error(std::string("libpng refuses the picture: ") + png.message);
  png.format = PNG_FORMAT_RGB;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) == 0) {
    const std::string message = png.message;
    png_image_free(&png);
    throw std::runtime_error("libpng cannot read the picture: " + message);
  }
  return image;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Where the picture differs from the background: the model's silhouette (with its guides); or any
// set of pixels, each Add()ed, then Finish()ed.
struct Silhouette {
  long count = 0;
  double centreX = 0.0;  // mean column of the silhouette's pixels
  double centreY = 0.0;  // mean row, rows counted from the top
  int minX = std::numeric_limits<int>::max(), maxX = -1;
  int minY = std::numeric_limits<int>::max(), maxY = -1;

  void Add(int x, int y) {
    ++count;
    centreX += x;
    centreY += y;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  void Finish() {
    if (count == 0) return;
    centreX /= static_cast<double>(count);
    centreY /= static_cast<double>(count);
  }
};

inline Silhouette SilhouetteOf(const Image& image) {
  Silhouette silhouette;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.At(x, y) != KeloRender::kBackground) silhouette.Add(x, y);
    }
  }
  silhouette.Finish();
  return silhouette;
}

// Every test starts and ends with the viewer in its starting state and the default scene.
class RenderTest : public testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }

  static void Restore() {
    KeloCore::SessionMgr::Instance().ResetViewer();
    KeloRender::ResetScene();
  }

  // The cube of tests/fixtures/models, seen face on from -y at distance 6 (x to the right, z up).
  static void ShowCubeFaceOn() {
    KeloRender::LoadScene(ModelPath("cube.obj"));
    SetFrame({{0.0f, -6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  }
};

// Odd sizes, so that the view axis falls on a pixel centre.
inline constexpr int kWidth = 161;
inline constexpr int kHeight = 121;

}  // namespace KeloRenderTest
