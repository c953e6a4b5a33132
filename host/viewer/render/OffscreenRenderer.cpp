// Rendering: the OSMesa renderer.
#include "host/viewer/render/OffscreenRenderer.h"

#include <GL/osmesa.h>
// osmesa.h brings GL/gl.h.

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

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

Matrix PerspectiveMatrix(double aspect, double fieldOfView, const DepthRange& depth) {
  const double focal = FocalLength(fieldOfView);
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
  // Ambient + headlight + key light = 1: a surface facing both lights in full is drawn in its own
  // colour, never brighter, so no colour channel saturates on its own.
  const GLfloat headlight[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  const GLfloat headlightColour[4] = {0.55f, 0.55f, 0.55f, 1.0f};
  const GLfloat keyLight[4] = {-0.45f, 0.65f, 0.60f, 0.0f};
  const GLfloat keyLightColour[4] = {0.25f, 0.25f, 0.25f, 1.0f};
  const GLfloat ambient[4] = {0.20f, 0.20f, 0.20f, 1.0f};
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
  if (!plane || !ClipPlaneClips(*plane)) return;
  const Vec3d normal = Widen(plane->normal);
  const GLdouble equation[4] = {normal[0], normal[1], normal[2], -Dot(normal, Widen(plane->root))};
  glClipPlane(GL_CLIP_PLANE0, equation);
  glEnable(GL_CLIP_PLANE0);
}

// The scene's textures as OpenGL texture objects, for the life of one context.
class TextureObjects {
 public:
  explicit TextureObjects(const std::vector<KeloCore::SceneTexture>& textures)
      : names_(textures.size(), 0) {
    if (textures.empty()) return;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    glGenTextures(static_cast<GLsizei>(names_.size()), names_.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (std::size_t i = 0; i < textures.size(); ++i) {
      const KeloCore::SceneTexture& texture = textures[i];
      // A texture OpenGL cannot hold leaves its meshes in their colour.
      if (texture.width > maxSide || texture.height > maxSide) {
        names_[i] = 0;
        continue;
      }
      glBindTexture(GL_TEXTURE_2D, names_[i]);
      // No mipmaps: making them costs more than the rest of a snapshot (50 ms for 2048 x 2048),
      // and supersampling smooths most of what they would.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture.width, texture.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, texture.rgba.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  TextureObjects(const TextureObjects&) = delete;
  TextureObjects& operator=(const TextureObjects&) = delete;
  // Deleted with the context.
  ~TextureObjects() = default;

  // The OpenGL name of texture `index`, or 0 for none.
  GLuint Name(std::size_t index) const { return index < names_.size() ? names_[index] : 0; }

 private:
  std::vector<GLuint> names_;
};

void DrawTriangles(const KeloCore::Scene& scene) {
  const auto& triangles = scene.triangles;
  if (triangles.empty()) return;
  constexpr GLsizei stride = sizeof(KeloCore::SceneVertex);
  glEnable(GL_LIGHTING);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride, triangles.front().position.data());
  glNormalPointer(GL_SHORT, stride, triangles.front().normal.data());
  const bool colourPerVertex = scene.triangleColours.size() == triangles.size();
  if (colourPerVertex) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, scene.triangleColours.front().data());
  }
  const bool textured = !scene.textures.empty() && scene.texCoords.size() == triangles.size();
  if (colourPerVertex && !textured) {
    glDrawArrays(GL_TRIANGLES, 0, VertexCount(triangles.size()));
  } else {
    static const std::vector<KeloCore::SceneTexture> kNone;
    // Bound by reference: a conditional of the two would copy every texture's pixels.
    const TextureObjects textures(textured ? scene.textures : kNone);
    if (textured) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, scene.texCoords.front().data());
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    for (const KeloCore::SceneMesh& mesh : scene.meshes) {
      if (mesh.triangles.count == 0) continue;
      if (!colourPerVertex) glColor3fv(mesh.colour.data());
      const GLuint texture = textures.Name(mesh.texture);
      if (texture != 0) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
      }
      glDrawArrays(GL_TRIANGLES, VertexCount(3 * mesh.triangles.first),
                   VertexCount(3 * mesh.triangles.count));
      glDisable(GL_TEXTURE_2D);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisable(GL_LIGHTING);
}

// The model's own lines and points: unlit, and they hide what lies behind them.
void DrawPlain(const std::vector<KeloCore::GuideVertex>& vertices, GLenum mode) {
  if (vertices.empty()) return;
  constexpr GLsizei stride = sizeof(KeloCore::GuideVertex);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride, vertices.front().position.data());
  glColorPointer(3, GL_FLOAT, stride, vertices.front().colour.data());
  glDrawArrays(mode, 0, VertexCount(vertices.size()));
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

void DrawRubberband(int width, int height, int scale) {
  glDisable(GL_CLIP_PLANE0);
  glDisable(GL_DEPTH_TEST);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width * scale, 0.0, height * scale, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Filled bars rather than lines: a bar covers exactly the pixels whose centres it holds, with
  // no line-rasterisation rules in between.
  // Placed in the final picture's pixels, then scaled to the drawn one's.
  const int left = width / 4 * scale;
  const int right = (width - width / 4) * scale;
  const int bottom = height / 4 * scale;
  const int top = (height - height / 4) * scale;
  const int thickness = std::max(1, std::min(width, height) / 160) * scale;
  glColor3ub(kRubberbandColour[0], kRubberbandColour[1], kRubberbandColour[2]);
  glRecti(left, bottom, right, bottom + thickness);
  glRecti(left, top - thickness, right, top);
  glRecti(left, bottom, left + thickness, top);
  glRecti(right - thickness, bottom, right, top);
}

// Runs `rows(first, last)` over [0, count) in bands on up to four threads when the work is
// large enough to pay for them; each band writes only its own rows.
template <typename Rows>
void ForRowBands(int count, std::size_t bytesPerRow, const Rows& rows) {
  constexpr std::size_t kBytesPerThread = std::size_t{8} << 20;
  const std::size_t total = bytesPerRow * static_cast<std::size_t>(count);
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const int bands = static_cast<int>(
      std::min<std::size_t>({4, hardware, std::max<std::size_t>(1, total / kBytesPerThread),
                             static_cast<std::size_t>(count)}));
  if (bands <= 1) {
    rows(0, count);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(bands) - 1);
  const auto bandStart = [&](int band) { return static_cast<int>(long{count} * band / bands); };
  for (int band = 1; band < bands; ++band)
    threads.emplace_back([&, band] { rows(bandStart(band), bandStart(band + 1)); });
  rows(0, bandStart(1));
  for (std::thread& thread : threads) thread.join();
}

// Opaque pictures: each channel the rounded mean of its Scale x Scale samples. The Scale drawn
// rows of one picture row are first summed column by column into `sums` (a loop the compiler
// vectorises), then each pixel's Scale columns are added.
template <int Scale>
void AverageOpaqueRows(const std::uint8_t* drawn, int width, int height, int first, int last,
                       std::uint8_t* rgb) {
  static_assert(Scale * Scale * 255 <= 0xffff, "the sums must fit in 16 bits");
  constexpr unsigned kSamples = Scale * Scale;
  const std::size_t drawnStride = static_cast<std::size_t>(width) * Scale * 4;
  const std::size_t drawnHeight = static_cast<std::size_t>(height) * Scale;
  std::vector<std::uint16_t> sums(drawnStride);
  for (int row = first; row < last; ++row) {
    for (int dy = 0; dy < Scale; ++dy) {
      // OpenGL's rows run from the bottom.
      const std::uint8_t* source =
          drawn + (drawnHeight - 1 - (static_cast<std::size_t>(row) * Scale + dy)) * drawnStride;
      if (dy == 0) {
        for (std::size_t i = 0; i < drawnStride; ++i) sums[i] = source[i];
      } else {
        for (std::size_t i = 0; i < drawnStride; ++i)
          sums[i] = static_cast<std::uint16_t>(sums[i] + source[i]);
      }
    }
    std::uint8_t* out = rgb + static_cast<std::size_t>(row) * width * 3;
    const std::uint16_t* sample = sums.data();
    for (int column = 0; column < width; ++column, sample += 4 * Scale, out += 3) {
      for (int channel = 0; channel < 3; ++channel) {
        unsigned sum = 0;
        for (int dx = 0; dx < Scale; ++dx) sum += sample[4 * dx + channel];
        out[channel] = static_cast<std::uint8_t>((sum + kSamples / 2) / kSamples);
      }
    }
  }
}

// Transparent pictures: alpha is the mean of the samples' alpha, and colours are averaged
// weighted by it, so that the background's colour does not bleed into the edges.
void AverageTransparentRows(const std::uint8_t* drawn, int width, int height, int scale,
                            const Rgb8& background, int first, int last, std::uint8_t* rgb,
                            std::uint8_t* alpha) {
  const std::size_t drawnWidth = static_cast<std::size_t>(width) * scale;
  const std::size_t drawnHeight = static_cast<std::size_t>(height) * scale;
  const auto samples = static_cast<unsigned>(scale * scale);
  for (int row = first; row < last; ++row) {
    for (int column = 0; column < width; ++column) {
      unsigned alphaSum = 0;
      unsigned weighted[3] = {0, 0, 0};
      for (int dy = 0; dy < scale; ++dy) {
        const std::size_t drawnRow = drawnHeight - 1 - (static_cast<std::size_t>(row) * scale + dy);
        const std::uint8_t* sample =
            drawn + (drawnRow * drawnWidth + static_cast<std::size_t>(column) * scale) * 4;
        for (int dx = 0; dx < scale; ++dx, sample += 4) {
          alphaSum += sample[3];
          for (int channel = 0; channel < 3; ++channel)
            weighted[channel] += unsigned{sample[channel]} * sample[3];
        }
      }
      const std::size_t at = static_cast<std::size_t>(row) * width + column;
      for (int channel = 0; channel < 3; ++channel) {
        rgb[at * 3 + channel] = static_cast<std::uint8_t>(
            alphaSum == 0 ? background[channel] : (weighted[channel] + alphaSum / 2) / alphaSum);
      }
      alpha[at] = static_cast<std::uint8_t>((alphaSum + samples / 2) / samples);
    }
  }
}

// The drawn picture (scale x scale samples per pixel, RGBA rows from the bottom) averaged into
// the final one.
Image Downsample(const std::vector<std::uint8_t>& pixels, int width, int height, int scale,
                 const RenderOptions& options) {
  Image image;
  image.width = width;
  image.height = height;
  const auto pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.rgb.resize(pixelCount * 3);
  const std::uint8_t* drawn = pixels.data();
  const std::size_t bytesPerRow = static_cast<std::size_t>(width) * scale * scale * 4;
  if (options.transparent) {
    image.alpha.resize(pixelCount);
    ForRowBands(height, bytesPerRow, [&](int first, int last) {
      AverageTransparentRows(drawn, width, height, scale, options.background, first, last,
                             image.rgb.data(), image.alpha.data());
    });
    return image;
  }
  ForRowBands(height, bytesPerRow, [&](int first, int last) {
    switch (scale) {
      case 1: AverageOpaqueRows<1>(drawn, width, height, first, last, image.rgb.data()); break;
      case 2: AverageOpaqueRows<2>(drawn, width, height, first, last, image.rgb.data()); break;
      default: AverageOpaqueRows<4>(drawn, width, height, first, last, image.rgb.data()); break;
    }
  });
  return image;
}

// 2 when anti-aliasing is asked for and the picture is small enough, else 1.
int SamplesPerSide(int width, int height, const RenderOptions& options) {
  const long pixels = static_cast<long>(width) * height;
  return options.antialias && pixels <= kMaxAntialiasedPixels ? 2 : 1;
}

}  // namespace

bool ClipPlaneClips(const KeloCore::ClipPlane& plane) {
  const Vec3d normal = Widen(plane.normal);
  const Vec3d root = Widen(plane.root);
  return IsFinite(normal) && IsFinite(root) && Length(normal) > 0.0 &&
         std::isfinite(Dot(normal, root));
}

double FocalLength(double fieldOfViewDegrees) {
  return 1.0 / std::tan(fieldOfViewDegrees * kPi / 360.0);
}

Rgb8 Image::At(int x, int y) const {
  const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[offset], rgb[offset + 1], rgb[offset + 2]};
}

std::uint8_t Image::AlphaAt(int x, int y) const {
  if (alpha.empty()) return 255;
  return alpha[static_cast<std::size_t>(y) * width + x];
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

Image RenderImage(const ViewState& state, int width, int height, const RenderOptions& options) {
  CheckSide("width", width);
  CheckSide("height", height);
  if (state.scene == nullptr) throw std::invalid_argument("RenderImage: the scene is null");
  const KeloCore::Scene& scene = *state.scene;
  const CameraBasis basis = MakeCameraBasis(state.frame);
  const int scale = SamplesPerSide(width, height, options);
  const int drawnWidth = width * scale;
  const int drawnHeight = height * scale;

  OffscreenContext context(drawnWidth, drawnHeight);
  glViewport(0, 0, drawnWidth, drawnHeight);
  const auto channel = [&](int index) {
    return static_cast<GLclampf>(options.background[index]) / 255.0f;
  };
  glClearColor(channel(0), channel(1), channel(2), options.transparent ? 0.0f : 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glMatrixMode(GL_PROJECTION);
  const Matrix projection =
      PerspectiveMatrix(static_cast<double>(width) / height, state.fieldOfView,
                        DepthRangeFor(basis, scene.GetBounds()));
  glLoadMatrixd(projection.data());
  SetUpLights();
  glMatrixMode(GL_MODELVIEW);
  const Matrix view = ViewMatrix(basis);
  glLoadMatrixd(view.data());
  SetUpClipPlane(state.clipPlane);

  // Widths are in the final picture's pixels.
  glLineWidth(static_cast<GLfloat>(scale));
  glPointSize(kPointSize * static_cast<GLfloat>(scale));
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  DrawTriangles(scene);
  DrawPlain(scene.lines, GL_LINES);
  DrawPlain(scene.points, GL_POINTS);
  DrawGuides(scene.guides);
  if (state.rubberbandShown) DrawRubberband(width, height, scale);
  glFinish();
  return Downsample(context.Pixels(), width, height, scale, options);
}

}  // namespace KeloRender
