// Benchmarks: one picture's cost, part by part, against llvmpipe's own floor.
//
// The floor is a bare OSMesa program: one warm context at the picture's size, the default
// scene's triangles and guide lines from client arrays, glFinish, nothing else. Against it: a
// warm RenderImage through the render worker (4 x 4 samples, and one sample), and the encoders.
// Prints the median of `--rounds` pictures of each, in milliseconds, and the multiples.
#include <GL/osmesa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/viewer/Scene.h"
#include "host/viewer/render/OffscreenRenderer.h"
#include "host/viewer/render/PictureFile.h"
#include "host/viewer/render/PngFile.h"

namespace {

double MedianMilliseconds(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  work();  // warm
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The bare program's picture: the scene's triangles and guides, flat, no lights.
class BareOsmesa {
 public:
  BareOsmesa(int width, int height, int scale)
      : width_(width * scale),
        height_(height * scale),
        pixels_(static_cast<std::size_t>(width_) * height_ * 4) {
    context_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width_, height_);
  }
  ~BareOsmesa() { OSMesaDestroyContext(context_); }
  BareOsmesa(const BareOsmesa&) = delete;
  BareOsmesa& operator=(const BareOsmesa&) = delete;

  void Draw(const KeloCore::Scene& scene) {
    glViewport(0, 0, width_, height_);
    glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.55, 0.55, -0.31, 0.31, 1.0, 30.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0.0, 0.0, -8.0);
    glRotated(-60.0, 1.0, 0.0, 0.0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(KeloCore::SceneVertex),
                    scene.triangles.front().position.data());
    glColor3f(0.7f, 0.7f, 0.7f);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(scene.triangles.size()));
    glVertexPointer(3, GL_FLOAT, sizeof(KeloCore::GuideVertex),
                    scene.guides.front().position.data());
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(scene.guides.size()));
    glFinish();
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
  OSMesaContext context_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  int width = 1920;
  int height = 1080;
  int rounds = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size") == 0) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  KeloRender::ViewState state;
  KeloCore::Model model;
  model.name = "default";
  model.scene = std::make_shared<const KeloCore::Scene>(KeloCore::MakeDefaultScene());
  state.models = {model};
  KeloRender::RenderOptions smooth;
  KeloRender::RenderOptions sharp;
  sharp.antialias = false;
  KeloRender::RenderOptions arrays;
  arrays.depthAndIds = true;

  double bare = 0.0;
  double bare16 = 0.0;
  {
    BareOsmesa floor(width, height, 1);
    bare = MedianMilliseconds(rounds, [&] { floor.Draw(*model.scene); });
  }
  {
    BareOsmesa floor(width, height, 4);
    bare16 = MedianMilliseconds(rounds, [&] { floor.Draw(*model.scene); });
  }
  // Each picture from a camera a little to one side or the other of the last one's: the library
  // does not draw the same view twice in a row.
  const float position = state.frame.position[0];
  bool nudged = false;
  const auto drawn = [&](const KeloRender::RenderOptions& options) {
    nudged = !nudged;
    state.frame.position[0] = position + (nudged ? 1e-3f : 0.0f);
    return KeloRender::RenderImage(state, width, height, options);
  };
  KeloRender::Image image;
  const double antialiased = MedianMilliseconds(rounds, [&] { image = drawn(smooth); });
  const double withArrays = MedianMilliseconds(rounds, [&] { drawn(arrays); });
  const double oneSample = MedianMilliseconds(rounds, [&] { drawn(sharp); });
  const double again =
      MedianMilliseconds(rounds, [&] { KeloRender::RenderImage(state, width, height, sharp); });
  std::size_t pngBytes = 0;
  const double png =
      MedianMilliseconds(rounds, [&] { pngBytes = KeloRender::EncodePng(image).size(); });
  const double jpeg = MedianMilliseconds(rounds, [&] { KeloRender::EncodeJpeg(image); });
  std::printf("%d x %d, median of %d warm pictures, ms\n", width, height, rounds);
  std::printf("bare OSMesa, 1 sample per pixel            %8.1f\n", bare);
  std::printf("bare OSMesa, 16 samples per pixel          %8.1f\n", bare16);
  std::printf("RenderImage, 4 x 4 samples                 %8.1f  (%.2fx the 16-sample floor)\n",
              antialiased, antialiased / bare16);
  std::printf("RenderImage, 4 x 4 samples, depth and ids  %8.1f\n", withArrays);
  std::printf("RenderImage, 1 sample                      %8.1f  (%.2fx the 1-sample floor)\n",
              oneSample, oneSample / bare);
  std::printf("RenderImage, 1 sample, the same view again %8.1f\n", again);
  std::printf("EncodePng                                  %8.1f  (%zu bytes)\n", png, pngBytes);
  std::printf("EncodeJpeg, quality 92                     %8.1f\n", jpeg);
  return 0;
}
