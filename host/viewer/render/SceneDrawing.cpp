// Rendering: the OSMesa drawer with warm contexts, scene buffers and tiled supersampling.
#define GL_GLEXT_PROTOTYPES 1
#include "host/viewer/render/SceneDrawing.h"

#include <GL/osmesa.h>
// osmesa.h brings GL/gl.h.
#include <GL/glext.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/viewer/render/CameraBasis.h"

namespace KeloRender {
namespace {

// The largest side, in samples, of what one context draws: a picture whose samples do not fit
// is drawn in tiles. 4096 x 4096 samples take 128 MB (colour and depth).
constexpr int kMaxTileSamples = 4096;
// Contexts kept for sizes drawn before; the oldest goes first.
constexpr std::size_t kKeptSurfaces = 4;

void CheckSide(const char* which, int value) {
  if (value < 1 || value > kMaxImageSide) {
    throw std::invalid_argument(std::string("image ") + which + " must be between 1 and " +
                                std::to_string(kMaxImageSide) + " pixels, got " +
                                std::to_string(value));
  }
}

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

// A model's transform (row-major) as OpenGL takes it.
Matrix ModelMatrix(const KeloCore::Transform& transform) {
  Matrix m{};
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) m[4 * column + row] = transform[4 * row + column];
  }
  return m;
}

// The projection of `state`'s camera for a picture of `aspect` (width / height).
Matrix ProjectionMatrix(const ViewState& state, double aspect, const DepthRange& depth) {
  const double n = depth.nearPlane;
  const double f = depth.farPlane;
  Matrix m{};
  if (state.projection == KeloCore::Projection::kOrthographic) {
    const double halfHeight = OrthographicHalfHeight(state.frame, state.fieldOfView);
    m[0] = 1.0 / (aspect * halfHeight);
    m[5] = 1.0 / halfHeight;
    m[10] = 2.0 / (n - f);
    m[14] = (f + n) / (n - f);
    m[15] = 1.0;
    return m;
  }
  const double focal = FocalLength(state.fieldOfView);
  m[0] = focal / aspect;
  m[5] = focal;
  m[10] = (f + n) / (n - f);
  m[11] = -1.0;
  m[14] = 2.0 * f * n / (n - f);
  return m;
}

// A depth buffer's value in normalised device coordinates as a distance from the eye along the
// view direction: the inverse of ProjectionMatrix's depth.
double EyeDistance(double ndc, const DepthRange& range, KeloCore::Projection projection) {
  const double n = range.nearPlane;
  const double f = range.farPlane;
  if (projection == KeloCore::Projection::kOrthographic) return 0.5 * (ndc * (f - n) + f + n);
  return 2.0 * f * n / ((f + n) - ndc * (f - n));
}

// A part of the picture in its own pixels, rows from the top.
struct Tile {
  int left;
  int top;
  int width;
  int height;
};

// Scales and shifts clip space so that `tile` of a width x height picture fills the viewport.
Matrix TileMatrix(const Tile& tile, int width, int height) {
  const double sx = static_cast<double>(width) / tile.width;
  const double sy = static_cast<double>(height) / tile.height;
  // The tile's centre in normalised device coordinates.
  const double cx = -1.0 + (2.0 * tile.left + tile.width) / width;
  const double cy = 1.0 - (2.0 * tile.top + tile.height) / height;
  Matrix m{};
  m[0] = sx;
  m[5] = sy;
  m[10] = 1.0;
  m[12] = -sx * cx;
  m[13] = -sy * cy;
  m[15] = 1.0;
  return m;
}

// A lighting as its lights: directions towards each light in eye coordinates (x right, y up, z
// towards the eye), as unit vectors, which the lighting shader takes them to be, and their
// strengths. Ambient and the lights a surface can face at once sum to about 1, so that a lit
// surface is drawn in its own colour at most and no channel saturates on its own.
struct LightRig {
  GLfloat ambient;
  struct Light {
    GLfloat direction[3];
    GLfloat strength;
  } lights[3];
};

constexpr LightRig kLightRigs[] = {
    // kDefault: a headlight, and a key light from the upper left, (-0.45, 0.65, 0.6) made unit.
    {0.20f, {{{0.0f, 0.0f, 1.0f}, 0.55f}, {{-0.453413f, 0.654930f, 0.604551f}, 0.25f}, {}}},
    // kHeadlight: from the eye alone, flat on whatever faces the camera.
    {0.25f, {{{0.0f, 0.0f, 1.0f}, 0.75f}, {}, {}}},
    // kStudio: a key light from the upper left front, (-0.45, 0.5, 0.74) made unit; a weaker fill
    // from the right, (0.6, -0.1, 0.79); a rim light from behind and above, (0, 0.55, -0.83),
    // which brightens the outline.
    {0.15f,
     {{{-0.449978f, 0.499975f, 0.739963f}, 0.60f},
      {{0.601778f, -0.100296f, 0.792341f}, 0.30f},
      {{0.0f, 0.552380f, -0.833592f}, 0.30f}}},
    // kFlat: no light, every surface in its own colour.
    {1.0f, {{}, {}, {}}},
};

void SetUpLights(KeloCore::Lighting lighting) {
  // Lights are placed with an identity model-view, so they move with the eye.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const LightRig& rig = kLightRigs[static_cast<std::size_t>(lighting)];
  const GLfloat ambient[4] = {rig.ambient, rig.ambient, rig.ambient, 1.0f};
  const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (GLenum light = 0; light < 3; ++light) {
    const LightRig::Light& placed = rig.lights[light];
    const GLfloat position[4] = {placed.direction[0], placed.direction[1], placed.direction[2],
                                 0.0f};
    const GLfloat colour[4] = {placed.strength, placed.strength, placed.strength, 1.0f};
    glLightfv(GL_LIGHT0 + light, GL_POSITION, position);
    glLightfv(GL_LIGHT0 + light, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT0 + light, GL_SPECULAR, none);
  }
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
}

// The triangles' lighting: OpenGL's fixed-function lighting as SetUpLights() sets it (the
// colour as ambient and diffuse material, normals normalised, no specular, three directional
// lights, some of strength 0), with both sides of
// a triangle lit alike. Written as shaders because llvmpipe gives fixed-function two-sided
// lighting a per-triangle stage in C on the drawing thread, which took two thirds of a picture
// of a million triangles; here each vertex carries both sides' colours and the fragment picks
// by its facing. ftransform() keeps the triangles' depth exactly that of the unlit guides drawn
// without shaders, which are tested against it.
constexpr const char* kLitVertexShader = R"(#version 120
varying vec4 frontColour;
varying vec4 backColour;
varying vec2 texCoord;
void main() {
  gl_Position = ftransform();
  gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
  vec3 normal = gl_NormalMatrix * gl_Normal;
  float length = length(normal);
  if (length > 0.0) normal /= length;
  // The lights' directions are unit vectors (SetUpLights): one dot product each serves both
  // sides.
  vec3 front = gl_LightModel.ambient.rgb;
  vec3 back = front;
  for (int light = 0; light < 3; ++light) {
    float facing = dot(normal, gl_LightSource[light].position.xyz);
    front += max(facing, 0.0) * gl_LightSource[light].diffuse.rgb;
    back += max(-facing, 0.0) * gl_LightSource[light].diffuse.rgb;
  }
  frontColour = vec4(clamp(front * gl_Color.rgb, 0.0, 1.0), gl_Color.a);
  backColour = vec4(clamp(back * gl_Color.rgb, 0.0, 1.0), gl_Color.a);
  texCoord = gl_MultiTexCoord0.xy;
}
)";

constexpr const char* kLitFragmentShader = R"(#version 120
uniform sampler2D picture;
uniform bool textured;
varying vec4 frontColour;
varying vec4 backColour;
varying vec2 texCoord;
void main() {
  vec4 colour = gl_FrontFacing ? frontColour : backColour;
  if (textured) colour *= texture2D(picture, texCoord);
  gl_FragColor = colour;
}
)";

// Throws, with OpenGL's own log, unless `object`'s `status` (read by `getStatus`, the log by
// `getLog`: the shader or the program functions) says the step succeeded.
template <typename GetStatus, typename GetLog>
void ThrowUnlessDone(GLuint object, GLenum status, GetStatus getStatus, GetLog getLog,
                     const char* failure) {
  GLint done = GL_FALSE;
  getStatus(object, status, &done);
  if (done != GL_FALSE) return;
  char log[1024] = {};
  getLog(object, sizeof log, nullptr, log);
  throw std::runtime_error(std::string(failure) + log);
}

GLuint CompiledShader(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  try {
    ThrowUnlessDone(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog,
                    "OSMesa cannot compile the lighting shader: ");
  } catch (...) {
    glDeleteShader(shader);
    throw;
  }
  return shader;
}

// The program of the two shaders above, made in the root context and shared by every other.
struct LitProgram {
  GLuint program = 0;
  GLint textured = -1;

  void Make() {
    const GLuint vertex = CompiledShader(GL_VERTEX_SHADER, kLitVertexShader);
    const GLuint fragment = CompiledShader(GL_FRAGMENT_SHADER, kLitFragmentShader);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    ThrowUnlessDone(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog,
                    "OSMesa cannot link the lighting shaders: ");
    textured = glGetUniformLocation(program, "textured");
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUseProgram(0);
  }
};

// Must run while the model-view matrix is the view matrix: OpenGL keeps the plane in eye space.
void SetUpClipPlane(const std::optional<KeloCore::ClipPlane>& plane) {
  glDisable(GL_CLIP_PLANE0);
  if (!plane || !ClipPlaneClips(*plane)) return;
  const Vec3d normal = Widen(plane->normal);
  const GLdouble equation[4] = {normal[0], normal[1], normal[2], -Dot(normal, Widen(plane->root))};
  glClipPlane(GL_CLIP_PLANE0, equation);
  glEnable(GL_CLIP_PLANE0);
}

// What drawing needs of a scene once its arrays are OpenGL's: their sizes, the meshes and the
// bounds.
struct SceneShape {
  std::size_t triangles = 0;  // vertices, three per triangle
  std::size_t triangleColours = 0;
  std::size_t texCoords = 0;
  std::size_t lines = 0;
  std::size_t points = 0;
  std::size_t guides = 0;
  bool hasTextures = false;
  std::vector<KeloCore::SceneMesh> meshes;
  // Measured once per scene: walking a million-triangle scene's vertices each picture costs a
  // tenth of its drawing.
  KeloCore::Bounds bounds;
};

// The bounds of every vertex of `array`, whose values T start with their position and lie
// unaligned.
template <typename T>
void IncludeAll(const SceneInPlace::Array& array, KeloCore::Bounds& bounds) {
  for (std::size_t i = 0; i < array.count; ++i) {
    KeloCore::Vec3 position;
    std::memcpy(&position, array.bytes + i * sizeof(T), sizeof position);
    bounds.Include(position);
  }
}

SceneShape ShapeOf(const SceneInPlace& scene) {
  static_assert(offsetof(KeloCore::SceneVertex, position) == 0 &&
                    offsetof(KeloCore::GuideVertex, position) == 0,
                "vertices start with their positions");
  SceneShape shape;
  shape.triangles = scene.triangles.count;
  shape.triangleColours = scene.triangleColours.count;
  shape.texCoords = scene.texCoords.count;
  shape.lines = scene.lines.count;
  shape.points = scene.points.count;
  shape.guides = scene.guides.count;
  shape.hasTextures = !scene.textures.empty();
  shape.meshes = scene.meshes;
  IncludeAll<KeloCore::SceneVertex>(scene.triangles, shape.bounds);
  IncludeAll<KeloCore::GuideVertex>(scene.lines, shape.bounds);
  IncludeAll<KeloCore::GuideVertex>(scene.points, shape.bounds);
  IncludeAll<KeloCore::GuideVertex>(scene.guides, shape.bounds);
  return shape;
}

// The scene's textures as objects of the root context, which every other context shares, and
// its arrays where they lie in the mapping of its memfd: drawn from there, a scene is never
// copied in the worker (llvmpipe reads client arrays in place, as fast as buffer objects).
class SceneObjects {
 public:
  SceneObjects(SharedMapping mapping, const SceneInPlace& scene)
      : mapping_(std::move(mapping)),
        triangles_(scene.triangles.bytes),
        colours_(scene.triangleColours.bytes),
        texCoords_(scene.texCoords.bytes),
        lines_(scene.lines.bytes),
        points_(scene.points.bytes),
        guides_(scene.guides.bytes) {
    UploadTextures(scene.textures);
    glFinish();
  }
  ~SceneObjects() {
    if (!textures_.empty())
      glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  }
  SceneObjects(const SceneObjects&) = delete;
  SceneObjects& operator=(const SceneObjects&) = delete;

  const std::uint8_t* triangles() const { return triangles_; }
  const std::uint8_t* colours() const { return colours_; }
  const std::uint8_t* texCoords() const { return texCoords_; }
  const std::uint8_t* lines() const { return lines_; }
  const std::uint8_t* points() const { return points_; }
  const std::uint8_t* guides() const { return guides_; }
  // The OpenGL name of texture `index`, or 0 for none or one OpenGL cannot hold.
  GLuint Texture(std::size_t index) const {
    return index < textures_.size() ? textures_[index] : 0;
  }

 private:
  void UploadTextures(const std::vector<SceneInPlace::Texture>& textures) {
    if (textures.empty()) return;
    textures_.assign(textures.size(), 0);
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    glGenTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (std::size_t i = 0; i < textures.size(); ++i) {
      const SceneInPlace::Texture& texture = textures[i];
      // A texture OpenGL cannot hold leaves its meshes in their colour.
      if (texture.width > maxSide || texture.height > maxSide) {
        glDeleteTextures(1, &textures_[i]);
        textures_[i] = 0;
        continue;
      }
      glBindTexture(GL_TEXTURE_2D, textures_[i]);
      // No mipmaps: making them costs more than the rest of a picture (50 ms for 2048 x 2048),
      // and supersampling smooths most of what they would.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture.width, texture.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, texture.rgba);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  SharedMapping mapping_;
  const std::uint8_t* triangles_;
  const std::uint8_t* colours_;
  const std::uint8_t* texCoords_;
  const std::uint8_t* lines_;
  const std::uint8_t* points_;
  const std::uint8_t* guides_;
  std::vector<GLuint> textures_;
};

// The scene's triangles [first, last), in the order of the arrays: in their own colours and
// textures, or all in `colour`.
void DrawTriangles(const SceneShape& scene, const SceneObjects& objects, const LitProgram& lit,
                   std::size_t first, std::size_t last, const std::optional<Rgb8>& colour) {
  if (first >= last) return;
  constexpr GLsizei stride = sizeof(KeloCore::SceneVertex);
  glUseProgram(lit.program);
  glUniform1i(lit.textured, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride,
                  objects.triangles() + offsetof(KeloCore::SceneVertex, position));
  glNormalPointer(GL_SHORT, stride, objects.triangles() + offsetof(KeloCore::SceneVertex, normal));
  if (colour) {
    glColor3ub((*colour)[0], (*colour)[1], (*colour)[2]);
    glDrawArrays(GL_TRIANGLES, VertexCount(3 * first), VertexCount(3 * (last - first)));
    glDisableClientState(GL_NORMAL_ARRAY);
    glUseProgram(0);
    return;
  }
  const bool colourPerVertex = scene.triangleColours == scene.triangles;
  if (colourPerVertex) {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, objects.colours());
  }
  const bool textured = scene.hasTextures && scene.texCoords == scene.triangles;
  if (colourPerVertex && !textured) {
    glDrawArrays(GL_TRIANGLES, VertexCount(3 * first), VertexCount(3 * (last - first)));
  } else {
    if (textured) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, objects.texCoords());
    }
    for (const KeloCore::SceneMesh& mesh : scene.meshes) {
      const std::size_t from = std::max<std::size_t>(first, mesh.triangles.first);
      const std::size_t to =
          std::min<std::size_t>(last, mesh.triangles.first + mesh.triangles.count);
      if (from >= to) continue;
      if (!colourPerVertex) glColor3fv(mesh.colour.data());
      const GLuint texture = textured ? objects.Texture(mesh.texture) : 0;
      glUniform1i(lit.textured, texture != 0 ? 1 : 0);
      if (texture != 0) glBindTexture(GL_TEXTURE_2D, texture);
      glDrawArrays(GL_TRIANGLES, VertexCount(3 * from), VertexCount(3 * (to - from)));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glUseProgram(0);
}

// The edges of the scene's triangles [first, last), unlit in the edge colour.
void DrawEdges(const SceneObjects& objects, std::size_t first, std::size_t last) {
  if (first >= last) return;
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, sizeof(KeloCore::SceneVertex),
                  objects.triangles() + offsetof(KeloCore::SceneVertex, position));
  glColor3ub(kEdgeColour[0], kEdgeColour[1], kEdgeColour[2]);
  glDrawArrays(GL_TRIANGLES, VertexCount(3 * first), VertexCount(3 * (last - first)));
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// The scene's triangles [first, last) as `mode` draws them.
void DrawStyledTriangles(const SceneShape& scene, const SceneObjects& objects,
                         const LitProgram& lit, std::size_t first, std::size_t last,
                         KeloCore::DrawMode mode, const std::optional<Rgb8>& colour) {
  switch (mode) {
    case KeloCore::DrawMode::kSurface:
      DrawTriangles(scene, objects, lit, first, last, colour);
      return;
    case KeloCore::DrawMode::kWireframe:
    case KeloCore::DrawMode::kPoints:
      glPolygonMode(GL_FRONT_AND_BACK, mode == KeloCore::DrawMode::kWireframe ? GL_LINE : GL_POINT);
      DrawTriangles(scene, objects, lit, first, last, colour);
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      return;
    case KeloCore::DrawMode::kSurfaceWithEdges:
      // The surface a little behind its edges, so that they win the depth test where they lie on
      // it.
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(1.0f, 1.0f);
      DrawTriangles(scene, objects, lit, first, last, colour);
      glDisable(GL_POLYGON_OFFSET_FILL);
      DrawEdges(objects, first, last);
      return;
  }
}

// Unlit vertices, `count` KeloCore::GuideVertex values at `vertices`, in their colours or all in
// `colour`.
void DrawColoured(const std::uint8_t* vertices, std::size_t count, GLenum mode,
                  const std::optional<Rgb8>& colour = std::nullopt) {
  if (count == 0) return;
  constexpr GLsizei stride = sizeof(KeloCore::GuideVertex);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, stride, vertices + offsetof(KeloCore::GuideVertex, position));
  if (colour) {
    glColor3ub((*colour)[0], (*colour)[1], (*colour)[2]);
  } else {
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, stride, vertices + offsetof(KeloCore::GuideVertex, colour));
  }
  glDrawArrays(mode, 0, VertexCount(count));
  glDisableClientState(GL_COLOR_ARRAY);
}

// Guides are tested against the triangles' depth but never write it, nor the model's id: they
// do not hide each other, so later ones (the axes) show over earlier ones (the grid lines they
// lie on).
void DrawGuides(const SceneShape& scene, const SceneObjects& objects) {
  if (scene.guides == 0) return;
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_STENCIL_TEST);
  DrawColoured(objects.guides(), scene.guides, GL_LINES);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
}

// The rubber band overlay: the outline of the rectangle inset by a quarter of the picture,
// placed in the final picture's pixels, then scaled to the drawn tile's.
void DrawRubberband(int width, int height, int scale, const Tile& tile) {
  glDisable(GL_CLIP_PLANE0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Rows from the bottom, as OpenGL counts them.
  const int tileBottom = height - tile.top - tile.height;
  glOrtho(static_cast<double>(tile.left) * scale,
          static_cast<double>(tile.left + tile.width) * scale,
          static_cast<double>(tileBottom) * scale,
          static_cast<double>(tileBottom + tile.height) * scale, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Filled bars rather than lines: a bar covers exactly the samples whose centres it holds, with
  // no line-rasterisation rules in between.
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
  glEnable(GL_DEPTH_TEST);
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

// What one drawn tile holds: scale x scale RGBA samples per pixel, rows from the bottom, and
// where its pixels go in the picture.
struct DrawnTile {
  const std::uint8_t* samples;
  // Window depth per sample as OSMesa keeps it (24 bits in 32, rows from the bottom), or null.
  const std::uint32_t* depth;
  int width;  // in picture pixels
  int height;
  int scale;
  std::size_t Stride() const { return static_cast<std::size_t>(width) * scale * 4; }
  // The first sample of picture row `row` of the tile (counted from its top), sub-row `dy`.
  std::size_t SampleRow(int row, int dy) const {
    return static_cast<std::size_t>(height) * scale - 1 -
           (static_cast<std::size_t>(row) * scale + dy);
  }
};

// Opaque pictures: each channel the rounded mean of its Scale x Scale samples. The Scale drawn
// rows of one picture row are first summed column by column into `sums` (a loop the compiler
// vectorises), then each pixel's Scale columns are added.
template <int Scale>
void AverageOpaqueRows(const DrawnTile& tile, int first, int last, std::uint8_t* rgb,
                       std::size_t rgbStride) {
  static_assert(Scale * Scale * 255 <= 0xffff, "the sums must fit in 16 bits");
  constexpr unsigned kSamples = Scale * Scale;
  const std::size_t stride = tile.Stride();
  std::vector<std::uint16_t> sums(stride);
  for (int row = first; row < last; ++row) {
    for (int dy = 0; dy < Scale; ++dy) {
      const std::uint8_t* source = tile.samples + tile.SampleRow(row, dy) * stride;
      if (dy == 0) {
        for (std::size_t i = 0; i < stride; ++i) sums[i] = source[i];
      } else {
        for (std::size_t i = 0; i < stride; ++i)
          sums[i] = static_cast<std::uint16_t>(sums[i] + source[i]);
      }
    }
    std::uint8_t* out = rgb + static_cast<std::size_t>(row) * rgbStride;
    const std::uint16_t* sample = sums.data();
    for (int column = 0; column < tile.width;
         ++column, sample += std::ptrdiff_t{4} * Scale, out += 3) {
      for (int channel = 0; channel < 3; ++channel) {
        unsigned sum = 0;
        for (int dx = 0; dx < Scale; ++dx) sum += sample[4 * dx + channel];
        out[channel] = static_cast<std::uint8_t>((sum + kSamples / 2) / kSamples);
      }
    }
  }
}

#if defined(__SSE2__)
// The 4 x 4 case with SSE2, which every x86-64 processor has: one picture pixel is 16 bytes of
// each of four drawn rows. The sums are exact (16 x 255 fits in 16 bits), so the bytes are those
// of the plain loop above.
template <>
void AverageOpaqueRows<4>(const DrawnTile& tile, int first, int last, std::uint8_t* rgb,
                          std::size_t rgbStride) {
  const std::size_t stride = tile.Stride();
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(8);
  for (int row = first; row < last; ++row) {
    const std::uint8_t* rows[4];
    for (int dy = 0; dy < 4; ++dy) rows[dy] = tile.samples + tile.SampleRow(row, dy) * stride;
    std::uint8_t* out = rgb + static_cast<std::size_t>(row) * rgbStride;
    for (int column = 0; column < tile.width; ++column, out += 3) {
      const std::size_t at = static_cast<std::size_t>(column) * 16;
      __m128i low = zero;   // drawn pixels 0 and 1, RGBA in 16 bits
      __m128i high = zero;  // drawn pixels 2 and 3
      for (const std::uint8_t* drawnRow : rows) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drawnRow + at));
        low = _mm_add_epi16(low, _mm_unpacklo_epi8(bytes, zero));
        high = _mm_add_epi16(high, _mm_unpackhi_epi8(bytes, zero));
      }
      __m128i sum = _mm_add_epi16(low, high);
      sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 4);
      const auto packed =
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero)));
      out[0] = static_cast<std::uint8_t>(packed);
      out[1] = static_cast<std::uint8_t>(packed >> 8);
      out[2] = static_cast<std::uint8_t>(packed >> 16);
    }
  }
}
#endif

// Transparent pictures: alpha is the mean of the samples' alpha, and colours are averaged
// weighted by it, so that the background's colour does not bleed into the edges.
void AverageTransparentRows(const DrawnTile& tile, const Rgb8& background, int first, int last,
                            std::uint8_t* rgb, std::uint8_t* alpha, std::size_t pictureWidth) {
  const auto samples = static_cast<unsigned>(tile.scale * tile.scale);
  for (int row = first; row < last; ++row) {
    for (int column = 0; column < tile.width; ++column) {
      unsigned alphaSum = 0;
      unsigned weighted[3] = {0, 0, 0};
      for (int dy = 0; dy < tile.scale; ++dy) {
        const std::uint8_t* sample = tile.samples + tile.SampleRow(row, dy) * tile.Stride() +
                                     static_cast<std::size_t>(column) * tile.scale * 4;
        for (int dx = 0; dx < tile.scale; ++dx, sample += 4) {
          alphaSum += sample[3];
          for (int channel = 0; channel < 3; ++channel)
            weighted[channel] += unsigned{sample[channel]} * sample[3];
        }
      }
      const std::size_t at = static_cast<std::size_t>(row) * pictureWidth + column;
      for (int channel = 0; channel < 3; ++channel) {
        rgb[at * 3 + channel] = static_cast<std::uint8_t>(
            alphaSum == 0 ? background[channel] : (weighted[channel] + alphaSum / 2) / alphaSum);
      }
      alpha[at] = static_cast<std::uint8_t>((alphaSum + samples / 2) / samples);
    }
  }
}

// The cleared depth (1.0) in OSMesa's 24-bit depth buffer, whose values share 32 bits with the
// stencil's 8 above them: there a picture that asks for ids keeps the id of the model drawn plus
// one (0: none).
constexpr std::uint32_t kFarDepth = 0xffffff;
constexpr int kStencilShift = 24;

// Depth: the nearest of a pixel's samples, as a distance from the eye along the view direction,
// +inf where none was drawn; the index of the model drawn in that sample, else -1.
void DepthRows(const DrawnTile& tile, const DepthRange& range, KeloCore::Projection projection,
               int first, int last, float* depth, std::int32_t* ids, std::size_t pictureWidth) {
  const std::size_t sampleWidth = static_cast<std::size_t>(tile.width) * tile.scale;
  for (int row = first; row < last; ++row) {
    for (int column = 0; column < tile.width; ++column) {
      std::uint32_t nearest = kFarDepth;
      std::uint32_t stencil = 0;
      for (int dy = 0; dy < tile.scale; ++dy) {
        const std::uint32_t* sample = tile.depth + tile.SampleRow(row, dy) * sampleWidth +
                                      static_cast<std::size_t>(column) * tile.scale;
        for (int dx = 0; dx < tile.scale; ++dx) {
          if ((sample[dx] & kFarDepth) < nearest) {
            nearest = sample[dx] & kFarDepth;
            stencil = sample[dx] >> kStencilShift;
          }
        }
      }
      const std::size_t at = static_cast<std::size_t>(row) * pictureWidth + column;
      const bool drawn = nearest < kFarDepth;
      if (depth != nullptr) {
        const double ndc = 2.0 * (nearest / static_cast<double>(kFarDepth)) - 1.0;
        depth[at] = drawn ? static_cast<float>(EyeDistance(ndc, range, projection))
                          : std::numeric_limits<float>::infinity();
      }
      if (ids != nullptr) ids[at] = drawn ? static_cast<std::int32_t>(stencil) - 1 : -1;
    }
  }
}

// Samples per side for a picture: 4 x 4 with anti-aliasing, else 1.
int SamplesPerSide(const RenderOptions& options) { return options.antialias ? 4 : 1; }

// The picture cut into equal tiles (up to a pixel) whose samples fit one context.
std::vector<Tile> TilesOf(int width, int height, int scale) {
  const int maxSide = kMaxTileSamples / scale;
  const int columns = (width + maxSide - 1) / maxSide;
  const int rows = (height + maxSide - 1) / maxSide;
  std::vector<Tile> tiles;
  for (int row = 0; row < rows; ++row) {
    const int top = static_cast<int>(long{height} * row / rows);
    const int bottom = static_cast<int>(long{height} * (row + 1) / rows);
    for (int column = 0; column < columns; ++column) {
      const int left = static_cast<int>(long{width} * column / columns);
      const int right = static_cast<int>(long{width} * (column + 1) / columns);
      tiles.push_back({left, top, right - left, bottom - top});
    }
  }
  return tiles;
}

}  // namespace

// One context drawing into a buffer of one size, kept for the next picture of that size.
struct Surface {
  int width = 0;  // in samples
  int height = 0;
  // Written whole by every picture (the clear), so never filled on allocation.
  std::unique_ptr<std::uint8_t[]> pixels;
  OSMesaContext context = nullptr;
  // Contexts of the same size that draw parts of a large scene's triangles on threads of their
  // own, each with its buffer; made on the first such picture.
  struct Part {
    std::unique_ptr<std::uint8_t[]> pixels;
    OSMesaContext context = nullptr;
  };
  std::vector<Part> parts;
  // The nearest depth of all parts, when a picture with parts asks for depth.
  std::vector<std::uint32_t> mergedDepth;
};

void DestroyContexts(Surface& surface) {
  for (Surface::Part& part : surface.parts) OSMesaDestroyContext(part.context);
  OSMesaDestroyContext(surface.context);
}

// A large scene's triangles are drawn in parts, each by its own context on its own thread:
// llvmpipe runs a context's vertex shading, clipping and binning on the thread that draws, which
// bounds a picture of a million triangles. Each part draws at least kTrianglesPerPart triangles,
// and the part contexts' buffers (ours, and llvmpipe's colour and depth: 12 bytes a sample)
// stay under kMaxPartsBytes a size; each part context also bins its triangles in memory of its
// own (a worker drawing a million triangles at 640 x 480 in three parts peaks at about 610 MB,
// against 275 MB drawing them whole). Three parts drew as fast as four on a 15-processor
// machine. Lines, points, guides and the overlay are drawn over the triangles' depth, which the
// parts do not share, so a picture whose models have them is drawn whole. The triangles of
// several models are cut into parts as if they were one array, model after model. The number
// of parts depends on the models and the size alone, never on the machine.
constexpr std::size_t kTrianglesPerPart = 250000;
constexpr std::size_t kMaxParts = 3;
constexpr std::size_t kMaxPartsBytes = std::size_t{200} << 20;

// A visible model as one picture draws it.
struct DrawnModel {
  const SceneShape* shape;
  const SceneObjects* objects;
  Matrix modelView;
  std::optional<Rgb8> colour;
  GLint stencil;          // its id plus one
  std::size_t first = 0;  // its first triangle among all the models' triangles
};

std::size_t PartsFor(const std::vector<DrawnModel>& models, bool rubberbandShown,
                     std::size_t samples) {
  std::size_t triangles = 0;
  for (const DrawnModel& model : models) {
    const SceneShape& shape = *model.shape;
    if (shape.lines != 0 || shape.points != 0 || shape.guides != 0) return 1;
    triangles += shape.triangles / 3;
  }
  if (rubberbandShown) return 1;
  std::size_t parts = std::clamp<std::size_t>(triangles / kTrianglesPerPart, 1, kMaxParts);
  while (parts > 1 && (parts - 1) * samples * 12 > kMaxPartsBytes) --parts;
  return parts;
}

// Makes `model` the one drawn next: its place, and its id where ids are kept.
void Place(const DrawnModel& model) {
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(model.modelView.data());
  glStencilFunc(GL_ALWAYS, model.stencil, 0xff);
}

// The triangles [first, last) of all the models together, each drawn as `mode` draws them.
void DrawModelTriangles(const std::vector<DrawnModel>& models, const LitProgram& lit,
                        std::size_t first, std::size_t last, KeloCore::DrawMode mode) {
  for (const DrawnModel& model : models) {
    const std::size_t count = model.shape->triangles / 3;
    const std::size_t from = std::max(first, model.first);
    const std::size_t to = std::min(last, model.first + count);
    if (from >= to) continue;
    Place(model);
    DrawStyledTriangles(*model.shape, *model.objects, lit, from - model.first, to - model.first,
                        mode, model.colour);
  }
}

// An OpenGL context with 24 bits of depth and 8 of stencil, sharing the objects of `root`.
OSMesaContext NewContext(OSMesaContext root) {
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, root);
  if (context == nullptr)
    throw std::runtime_error("OSMesa cannot create an off-screen OpenGL context");
  return context;
}

// Samples [first, last) of the parts merged into part 0's colour: each sample takes the colour of
// the part nearest there, the earliest part on a tie, as one context drawing the parts' triangles
// in turn with GL_LESS would have kept the earliest nearest triangle. `merged`, when not null,
// gets the nearest depth with its stencil.
void MergeParts(std::uint8_t* colour, const std::vector<const std::uint8_t*>& colours,
                const std::vector<const std::uint32_t*>& depths, std::uint32_t* merged,
                std::size_t first, std::size_t last) {
  constexpr std::uint32_t kDepthBits = 0xffffff;
  for (std::size_t i = first; i < last; ++i) {
    std::uint32_t nearest = depths[0][i] & kDepthBits;
    std::size_t winner = 0;
    for (std::size_t part = 1; part < depths.size(); ++part) {
      const std::uint32_t depth = depths[part][i] & kDepthBits;
      if (depth < nearest) {
        nearest = depth;
        winner = part;
      }
    }
    if (winner != 0) std::memcpy(colour + i * 4, colours[winner] + i * 4, 4);
    if (merged != nullptr) merged[i] = depths[winner][i];
  }
}

// The context's own depth buffer, read in place: copying it out through glReadPixels costs more
// than the rest of the picture.
const std::uint32_t* DepthBuffer(OSMesaContext context, const Surface& surface) {
  GLint width = 0;
  GLint height = 0;
  GLint bytesPerValue = 0;
  void* buffer = nullptr;
  if (OSMesaGetDepthBuffer(context, &width, &height, &bytesPerValue, &buffer) == GL_FALSE ||
      buffer == nullptr || bytesPerValue != 4 || width != surface.width || height != surface.height)
    throw std::runtime_error("OSMesa gives no 32-bit depth buffer to read");
  return static_cast<const std::uint32_t*>(buffer);
}

struct Drawer::Impl {
  OSMesaContext root = nullptr;
  std::uint8_t rootPixel[4] = {};
  std::list<Surface> surfaces;  // most recently used first
  // The scenes given, by id; their textures are the root context's.
  struct GivenScene {
    SceneShape shape;
    std::unique_ptr<SceneObjects> objects;
  };
  std::map<std::uint64_t, GivenScene> scenes;
  LitProgram lit;

  void MakeRootCurrent() {
    if (OSMesaMakeCurrent(root, rootPixel, GL_UNSIGNED_BYTE, 1, 1) == GL_FALSE)
      throw std::runtime_error("OSMesa cannot make its root context current");
  }

  Surface& SurfaceOf(int width, int height) {
    for (auto it = surfaces.begin(); it != surfaces.end(); ++it) {
      if (it->width == width && it->height == height) {
        surfaces.splice(surfaces.begin(), surfaces, it);
        return surfaces.front();
      }
    }
    if (surfaces.size() >= kKeptSurfaces) {
      DestroyContexts(surfaces.back());
      surfaces.pop_back();
    }
    Surface surface;
    surface.width = width;
    surface.height = height;
    const auto samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    surface.pixels.reset(new std::uint8_t[samples * 4]);
    surface.context = NewContext(root);
    surfaces.push_front(std::move(surface));
    return surfaces.front();
  }

  // Makes `surface` hold `count` - 1 part contexts besides its own.
  void EnsureParts(Surface& surface, std::size_t count) {
    const auto samples =
        static_cast<std::size_t>(surface.width) * static_cast<std::size_t>(surface.height);
    while (surface.parts.size() + 1 < count) {
      Surface::Part part;
      part.pixels.reset(new std::uint8_t[samples * 4]);
      part.context = NewContext(root);
      surface.parts.push_back(std::move(part));
    }
  }
};

Drawer::Drawer() : impl_(std::make_unique<Impl>()) {
  impl_->root = NewContext(nullptr);
  try {
    impl_->MakeRootCurrent();
    impl_->lit.Make();
  } catch (...) {
    OSMesaDestroyContext(impl_->root);
    throw;
  }
}

Drawer::~Drawer() {
  for (Surface& surface : impl_->surfaces) DestroyContexts(surface);
  impl_->MakeRootCurrent();
  impl_->scenes.clear();
  glDeleteProgram(impl_->lit.program);
  OSMesaDestroyContext(impl_->root);
}

void Drawer::AddScene(std::uint64_t id, SharedMapping mapping) {
  impl_->MakeRootCurrent();
  impl_->scenes.erase(id);
  const SceneInPlace scene = ReadScene(mapping.data(), mapping.size());
  Impl::GivenScene given{ShapeOf(scene), nullptr};
  given.objects = std::make_unique<SceneObjects>(std::move(mapping), scene);
  impl_->scenes.emplace(id, std::move(given));
}

namespace {

// Matrix product a b, both column-major.
Matrix Product(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[4 * k + row] * b[4 * column + k];
      m[4 * column + row] = sum;
    }
  }
  return m;
}

}  // namespace

void Drawer::Draw(const ViewState& state, const std::vector<PlacedScene>& models, int width,
                  int height, const RenderOptions& options, const PictureTarget& target) {
  CheckSide("width", width);
  CheckSide("height", height);
  if (models.size() > KeloCore::kMostModels)
    throw std::invalid_argument("a picture shows at most " + std::to_string(KeloCore::kMostModels) +
                                " models");
  const CameraBasis basis = MakeCameraBasis(state.frame);
  const Matrix view = ViewMatrix(basis);
  std::vector<DrawnModel> drawn;
  KeloCore::Bounds bounds;
  std::size_t triangles = 0;
  for (std::size_t index = 0; index < models.size(); ++index) {
    const PlacedScene& model = models[index];
    const auto given = impl_->scenes.find(model.scene);
    if (given == impl_->scenes.end())
      throw std::invalid_argument("the drawer was given no scene " + std::to_string(model.scene));
    if (!model.visible) continue;
    if (const std::optional<std::string> fault = KeloCore::TransformFault(model.transform))
      throw std::invalid_argument("a model's transform cannot place it: " + *fault);
    const SceneShape& shape = given->second.shape;
    drawn.push_back({&shape, given->second.objects.get(),
                     Product(view, ModelMatrix(model.transform)), model.colour,
                     static_cast<GLint>(index + 1), triangles});
    triangles += shape.triangles / 3;
    bounds.Include(KeloCore::PlacedBounds(model.transform, shape.bounds));
  }
  const int scale = SamplesPerSide(options);
  const DepthRange range = DepthRangeFor(basis, bounds);
  const Matrix projection = ProjectionMatrix(state, static_cast<double>(width) / height, range);
  const auto pictureWidth = static_cast<std::size_t>(width);
  const bool idsAsked = target.modelIds != nullptr;

  for (const Tile& tile : TilesOf(width, height, scale)) {
    const int drawnWidth = tile.width * scale;
    const int drawnHeight = tile.height * scale;
    Surface& surface = impl_->SurfaceOf(drawnWidth, drawnHeight);
    const std::size_t samples =
        static_cast<std::size_t>(drawnWidth) * static_cast<std::size_t>(drawnHeight);
    const std::size_t parts = PartsFor(drawn, state.rubberbandShown, samples);
    impl_->EnsureParts(surface, parts);
    const Matrix tileMatrix = TileMatrix(tile, width, height);
    // Everything a context needs to draw this tile, on the calling thread.
    const auto setUp = [&](OSMesaContext context, std::uint8_t* pixels) {
      if (OSMesaMakeCurrent(context, pixels, GL_UNSIGNED_BYTE, drawnWidth, drawnHeight) ==
          GL_FALSE) {
        throw std::runtime_error("OSMesa cannot draw into a " + std::to_string(drawnWidth) + " x " +
                                 std::to_string(drawnHeight) + " buffer");
      }
      glViewport(0, 0, drawnWidth, drawnHeight);
      const auto channel = [&](int index) {
        return static_cast<GLclampf>(options.background[index]) / 255.0f;
      };
      glClearColor(channel(0), channel(1), channel(2), options.transparent ? 0.0f : 1.0f);
      glClearDepth(1.0);
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LESS);
      glDepthMask(GL_TRUE);
      glClearStencil(0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      // Each sample drawn of a model keeps the model's id in the stencil.
      if (idsAsked) {
        glEnable(GL_STENCIL_TEST);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      } else {
        glDisable(GL_STENCIL_TEST);
      }

      glMatrixMode(GL_PROJECTION);
      glLoadMatrixd(tileMatrix.data());
      glMultMatrixd(projection.data());
      SetUpLights(state.lighting);
      glMatrixMode(GL_MODELVIEW);
      glLoadMatrixd(view.data());
      SetUpClipPlane(state.clipPlane);
      // Widths are in the final picture's pixels.
      const KeloCore::DrawStyle& style = state.style;
      glLineWidth((style.lineWidth > 0.0f ? style.lineWidth : LineWidth(width, height)) *
                  static_cast<GLfloat>(scale));
      glPointSize((style.pointSize > 0.0f ? style.pointSize : PointSize(width, height)) *
                  static_cast<GLfloat>(scale));
    };
    const auto partStart = [&](std::size_t part) { return triangles * part / parts; };
    const bool depthAsked = target.depth != nullptr || target.modelIds != nullptr;

    std::vector<const std::uint8_t*> colours(parts, surface.pixels.get());
    std::vector<const std::uint32_t*> depths(parts, nullptr);
    std::vector<std::exception_ptr> failures(parts);
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      threads.emplace_back([&, part] {
        Surface::Part& mine = surface.parts[part - 1];
        try {
          setUp(mine.context, mine.pixels.get());
          DrawModelTriangles(drawn, impl_->lit, partStart(part), partStart(part + 1),
                             state.style.mode);
          glFinish();
          colours[part] = mine.pixels.get();
          depths[part] = DepthBuffer(mine.context, surface);
        } catch (...) {
          failures[part] = std::current_exception();
        }
        // Let go of the context, which the next picture may make current on another thread.
        OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
      });
    }
    try {
      setUp(surface.context, surface.pixels.get());
      DrawModelTriangles(drawn, impl_->lit, 0, partStart(1), state.style.mode);
      for (const DrawnModel& model : drawn) {
        Place(model);
        DrawColoured(model.objects->lines(), model.shape->lines, GL_LINES, model.colour);
        DrawColoured(model.objects->points(), model.shape->points, GL_POINTS, model.colour);
      }
      for (const DrawnModel& model : drawn) {
        Place(model);
        DrawGuides(*model.shape, *model.objects);
      }
      // The overlay draws no depth, so the depth buffer holds the model's alone.
      if (state.rubberbandShown) DrawRubberband(width, height, scale, tile);
      glFinish();
      if (depthAsked || parts > 1) depths[0] = DepthBuffer(surface.context, surface);
    } catch (...) {
      failures[0] = std::current_exception();
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);

    const std::uint32_t* depth = depthAsked ? depths[0] : nullptr;
    if (parts > 1) {
      std::uint32_t* merged = nullptr;
      if (depthAsked) {
        surface.mergedDepth.resize(samples);
        merged = surface.mergedDepth.data();
        depth = merged;
      }
      const auto sampleRow = static_cast<std::size_t>(drawnWidth);
      ForRowBands(drawnHeight, sampleRow * 8 * parts, [&](int first, int last) {
        MergeParts(surface.pixels.get(), colours, depths, merged, sampleRow * first,
                   sampleRow * last);
      });
    }

    const DrawnTile drawn{surface.pixels.get(), depth, tile.width, tile.height, scale};
    const std::size_t origin = static_cast<std::size_t>(tile.top) * pictureWidth + tile.left;
    const std::size_t bytesPerRow = drawn.Stride() * scale;
    ForRowBands(tile.height, bytesPerRow, [&](int first, int last) {
      if (options.transparent) {
        AverageTransparentRows(drawn, options.background, first, last, target.rgb + origin * 3,
                               target.alpha + origin, pictureWidth);
      } else if (scale == 4) {
        AverageOpaqueRows<4>(drawn, first, last, target.rgb + origin * 3, pictureWidth * 3);
      } else {
        AverageOpaqueRows<1>(drawn, first, last, target.rgb + origin * 3, pictureWidth * 3);
      }
      if (depthAsked) {
        DepthRows(drawn, range, state.projection, first, last,
                  target.depth != nullptr ? target.depth + origin : nullptr,
                  target.modelIds != nullptr ? target.modelIds + origin : nullptr, pictureWidth);
      }
    });
  }
  ForgetScenesBut(models);
}

void Drawer::ForgetScenesBut(const std::vector<PlacedScene>& models) {
  for (auto it = impl_->scenes.begin(); it != impl_->scenes.end();) {
    const bool named = std::any_of(models.begin(), models.end(), [&](const PlacedScene& model) {
      return model.scene == it->first;
    });
    if (named) {
      ++it;
    } else {
      impl_->MakeRootCurrent();  // whose textures they are
      it = impl_->scenes.erase(it);
    }
  }
}

}  // namespace KeloRender
