// Rendering: the OSMesa renderer.
#include "host/viewer/render/OffscreenRenderer.h"

#include <GL/osmesa.h>
// osmesa.h brings GL/gl.h.

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace KeloRender {
namespace {

constexpr double kPi = 3.14159265358979323846;

void CheckSide(const char* which, int value) {
  if (value < 1 || value > kMaxImageSide) {
    throw std::invalid_argument(std::string("image ") + which + " must be between 1 and " +
                                std::to_string(kMaxImageSide) + " pixels, got " +
                                std::to_string(value));
  }
}

// One context per picture: nothing carries over from one picture to the next, which is what makes
// pictures depend on their inputs alone.
class OffscreenContext {
 public:
  OffscreenContext(int width, int height) : pixels_(static_cast<std::size_t>(width) * height * 4) {
    context_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (context_ == nullptr)
      throw std::runtime_error("OSMesa cannot create an off-screen OpenGL context");
    if (OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width, height) == GL_FALSE) {
      OSMesaDestroyContext(context_);
      throw std::runtime_error("OSMesa cannot draw into a " + std::to_string(width) + " x " +
                               std::to_string(height) + " buffer");
    }
  }
  ~OffscreenContext() { OSMesaDestroyContext(context_); }
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  // RGBA, rows from bottom to top, as OpenGL leaves them.
  const std::vector<std::uint8_t>& Pixels() const { return pixels_; }

 private:
  std::vector<std::uint8_t> pixels_;
  OSMesaContext context_ = nullptr;
};

GLsizei VertexCount(std::size_t count) {
  if (count > static_cast<std::size_t>(INT_MAX))
    throw std::runtime_error("the scene has too many vertices to draw");
  return static_cast<GLsizei>(count);
}

// Column-major, as glLoadMatrixd takes them.
using Matrix = std::array<double, 16>;

Matrix ViewMatrix(const CameraBasis& basis) {
  const Vec3d& r = basis.right;
  const Vec3d& u = basis.up;
  const Vec3d& f = basis.forward;
  const Vec3d& e = basis.eye;
  return {r[0], u[0], -f[0], 0.0, r[1],       u[1],       -f[1],     0.0,
          r[2], u[2], -f[2], 0.0, -Dot(r, e), -Dot(u, e), Dot(f, e), 1.0};
}

Matrix PerspectiveMatrix(double aspect, const DepthRange& depth) {
  const double focal = 1.0 / std::tan(kVerticalFieldOfViewDegrees * kPi / 360.0);
  const double n = depth.nearPlane;
  const double f = depth.farPlane;
  return {focal / aspect,
          0.0,
          0.0,
          0.0,
          0.0,
          focal,
          0.0,
          0.0,
          0.0,
          0.0,
          (f + n) / (n - f),
          -1.0,
          0.0,
          0.0,
          2.0 * f * n / (n - f),
          0.0};
}

void SetUpLights() {
  // Lights are placed with an identity model-view, so they move with the eye.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const GLfloat headlight[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  const GLfloat headlightColour[4] = {0.60f, 0.60f, 0.60f, 1.0f};
  const GLfloat keyLight[4] = {-0.45f, 0.65f, 0.60f, 0.0f};
  const GLfloat keyLightColour[4] = {0.30f, 0.30f, 0.30f, 1.0f};
  const GLfloat ambient[4] = {0.22f, 0.22f, 0.22f, 1.0f};
  const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, headlight);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, headlightColour);
  glLightfv(GL_LIGHT0, GL_SPECULAR, none);
  glLightfv(GL_LIGHT1, GL_POSITION, keyLight);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, keyLightColour);
  glLightfv(GL_LIGHT1, GL_SPECULAR, none);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHT1);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_NORMALIZE);
}

// Must run while the model-view matrix is the view matrix: OpenGL keeps the plane in eye space.
void SetUpClipPlane(const std::optional<KeloCore::ClipPlane>& plane) {
  if (!plane) return;
  const Vec3d normal = Widen(plane->normal);
  const GLdouble equation[4] = {normal[0], normal[1], normal[2], -Dot(normal, Widen(plane->root))};
  const bool usable =
      Length(normal) > 0.0 && std::all_of(std::begin(equation), std::end(equation),
                                          [](double value) { return std::isfinite(value); });
  if (!usable) return;
  glClipPlane(GL_CLIP_PLANE0, equation);
  glEnable(GL_CLIP_PLANE0);
}

void DrawTriangles(const std::vector<KeloCore::SceneVertex>& triangles) {
  if (triangles.empty()) return;
  constexpr GLsizei stride = sizeof(KeloCore::SceneVertex);
  glEnable(GL_LIGHTING);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride, triangles.front().position.data());
  glNormalPointer(GL_FLOAT, stride, triangles.front().normal.data());
  glColorPointer(3, GL_FLOAT, stride, triangles.front().colour.data());
  glDrawArrays(GL_TRIANGLES, 0, VertexCount(triangles.size()));
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisable(GL_LIGHTING);
}

void DrawGuides(const std::vector<KeloCore::GuideVertex>& guides) {
  if (guides.empty()) return;
  constexpr GLsizei stride = sizeof(KeloCore::GuideVertex);
  // Tested against the triangles' depth but never written: guides do not hide each other, so
  // later ones (the axes) show over earlier ones (the grid lines they lie on).
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_LEQUAL);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride, guides.front().position.data());
  glColorPointer(3, GL_FLOAT, stride, guides.front().colour.data());
  glDrawArrays(GL_LINES, 0, VertexCount(guides.size()));
  glDepthMask(GL_TRUE);
}

void DrawRubberband(int width, int height) {
  glDisable(GL_CLIP_PLANE0);
  glDisable(GL_DEPTH_TEST);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Filled bars rather than lines: a bar covers exactly the pixels whose centres it holds, with
  // no line-rasterisation rules in between.
  const int left = width / 4;
  const int right = width - width / 4;
  const int bottom = height / 4;
  const int top = height - height / 4;
  const int thickness = std::max(1, std::min(width, height) / 160);
  glColor3ub(kRubberbandColour[0], kRubberbandColour[1], kRubberbandColour[2]);
  glRecti(left, bottom, right, bottom + thickness);
  glRecti(left, top - thickness, right, top);
  glRecti(left, bottom, left + thickness, top);
  glRecti(right - thickness, bottom, right, top);
}

}  // namespace

Rgb8 Image::At(int x, int y) const {
  const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

DepthRange DepthRangeFor(const CameraBasis& basis, const KeloCore::Bounds& bounds) {
  const Vec3d centre = bounds.empty ? basis.eye : Widen(bounds.Centre());
  const double distance = Length(centre - basis.eye);
  // A scene shrunk to a point still needs a sphere with room for depth.
  const double radius =
      std::max(bounds.empty ? 1.0 : bounds.Radius(), 1e-6 * std::max(1.0, distance));
  const double farPlane = 1.01 * (distance + radius);
  return {std::max(0.5 * (distance - radius), farPlane * 1e-4), farPlane};
}

Image RenderImage(const ViewState& state, int width, int height) {
  CheckSide("width", width);
  CheckSide("height", height);
  if (state.scene == nullptr) throw std::invalid_argument("RenderImage: the scene is null");
  const KeloCore::Scene& scene = *state.scene;
  const CameraBasis basis = MakeCameraBasis(state.frame);

  OffscreenContext context(width, height);
  glViewport(0, 0, width, height);
  glClearColor(kBackground[0] / 255.0f, kBackground[1] / 255.0f, kBackground[2] / 255.0f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glMatrixMode(GL_PROJECTION);
  const Matrix projection = PerspectiveMatrix(static_cast<double>(width) / height,
                                              DepthRangeFor(basis, scene.GetBounds()));
  glLoadMatrixd(projection.data());
  SetUpLights();
  glMatrixMode(GL_MODELVIEW);
  const Matrix view = ViewMatrix(basis);
  glLoadMatrixd(view.data());
  SetUpClipPlane(state.clipPlane);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  DrawTriangles(scene.triangles);
  DrawGuides(scene.guides);
  if (state.rubberbandShown) DrawRubberband(width, height);
  glFinish();

  Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const std::vector<std::uint8_t>& pixels = context.Pixels();
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* from =
        pixels.data() + static_cast<std::size_t>(height - 1 - row) * width * 4;
    std::uint8_t* to = image.rgb.data() + static_cast<std::size_t>(row) * width * 3;
    for (std::size_t column = 0; column < static_cast<std::size_t>(width); ++column) {
      std::copy(from + column * 4, from + column * 4 + 3, to + column * 3);
    }
  }
  return image;
}

}  // namespace KeloRender
