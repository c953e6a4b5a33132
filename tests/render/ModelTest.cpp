// Rendering tests: what real model files need to look right: their up axis, their colours and
// textures, their points and lines, and lighting that does not depend on how their normals were
// written.
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/viewer/Scene.h"
#include "tests/render/RenderTestSupport.h"

namespace KeloRenderTest {
namespace {

// The files these tests write give their coordinates with z up, as the viewer's world has it.
constexpr KeloRender::UpAxis kWrittenZUp = KeloRender::UpAxis::kPlusZ;

using KeloRender::Rgb8;

KeloRender::RenderOptions OneSample() {
  KeloRender::RenderOptions options;
  options.antialias = false;
  return options;
}

int Difference(const Rgb8& a, const Rgb8& b) {
  int largest = 0;
  for (int channel = 0; channel < 3; ++channel)
    largest = std::max(largest, std::abs(int{a[channel]} - int{b[channel]}));
  return largest;
}

// Seen from -y, x to the right, z up, after framing.
void ShowFromTheFront() { KeloRender::ShowNamedView("front"); }

// --- up axis --------------------------------------------------------------------------------

struct UpCase {
  const char* name;
  const char* file;  // a box 1 x 3 x 1 along the file's y, standing on y = 0
  KeloRender::UpAxis up;
  int tallAxis;            // the world axis the box's long side lies along after loading
  bool standsOnTheGround;  // its base at z = 0, the rest above (only for tallAxis 2)
};

class UpAxisTest : public RenderTest, public testing::WithParamInterface<UpCase> {};

TEST_P(UpAxisTest, TurnsTheFilesUpToTheViewersZ) {
  KeloRender::LoadScene(ModelPath(GetParam().file), GetParam().up);
  const KeloCore::Bounds bounds = View().GetScene()->GetBounds();
  for (int axis = 0; axis < 3; ++axis) {
    const float extent = bounds.max[axis] - bounds.min[axis];
    EXPECT_NEAR(extent, axis == GetParam().tallAxis ? 3.0f : 1.0f, 1e-5f) << "axis " << axis;
  }
  if (GetParam().standsOnTheGround) {
    EXPECT_NEAR(bounds.min[2], 0.0f, 1e-5f);
    // And the picture shows it standing: taller than wide.
    ShowFromTheFront();
    const Silhouette silhouette = SilhouetteOf(KeloRender::RenderActiveView(kWidth, kHeight));
    EXPECT_GT(silhouette.maxY - silhouette.minY, 2 * (silhouette.maxX - silhouette.minX));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Axes, UpAxisTest,
    testing::Values(UpCase{"GltfIsYUp", "tall-box.gltf", KeloRender::UpAxis::kAuto, 2, true},
                    UpCase{"X3dIsYUp", "tall-box.x3d", KeloRender::UpAxis::kAuto, 2, true},
                    UpCase{"NamedYUp", "tall-box.gltf", KeloRender::UpAxis::kPlusY, 2, true},
                    UpCase{"NamedZUpKeepsTheFileAsItIs", "tall-box.gltf",
                           KeloRender::UpAxis::kPlusZ, 1, false},
                    UpCase{"NamedMinusYTurnsItUpsideDown", "tall-box.gltf",
                           KeloRender::UpAxis::kMinusY, 2, false},
                    UpCase{"NamedXUp", "tall-box.gltf", KeloRender::UpAxis::kPlusX, 0, false}),
    [](const testing::TestParamInfo<UpCase>& info) { return std::string(info.param.name); });

TEST_F(RenderTest, UpsideDownFileHangsBelowTheGround) {
  KeloRender::LoadScene(ModelPath("tall-box.gltf"), KeloRender::UpAxis::kMinusY);
  const KeloCore::Bounds bounds = View().GetScene()->GetBounds();
  EXPECT_NEAR(bounds.max[2], 0.0f, 1e-5f);
  EXPECT_NEAR(bounds.min[2], -3.0f, 1e-5f);
}

TEST_F(RenderTest, UpAxisNamesAreParsedAndOthersRefused) {
  EXPECT_EQ(KeloRender::ParseUpAxis("auto"), KeloRender::UpAxis::kAuto);
  EXPECT_EQ(KeloRender::ParseUpAxis("y"), KeloRender::UpAxis::kPlusY);
  EXPECT_EQ(KeloRender::ParseUpAxis("+y"), KeloRender::UpAxis::kPlusY);
  EXPECT_EQ(KeloRender::ParseUpAxis("-x"), KeloRender::UpAxis::kMinusX);
  for (const char* bad : {"", "Y", "up", "+-z", "w"}) {
    try {
      KeloRender::ParseUpAxis(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("\"") + bad + "\""), std::string::npos)
          << error.what();
    }
  }
}

// --- colours and textures -------------------------------------------------------------------

TEST_F(RenderTest, GltfBaseColourIsTheModelsColour) {
  KeloRender::LoadScene(ModelPath("tall-box.gltf"));
  ShowFromTheFront();
  const Rgb8 centre = KeloRender::RenderActiveView(kWidth, kHeight).At(kWidth / 2, kHeight / 2);
  // Orange (0.9, 0.5, 0.1), lit.
  EXPECT_GT(centre[0], centre[1] + 30);
  EXPECT_GT(centre[1], centre[2] + 30);
}

// textured-quad.obj and .dae show quadrants.png: red top left, green top right, blue bottom left,
// yellow bottom right. The COLLADA file's material names its coordinates by the file's set
// number, which assimp renumbers.
class TexturedQuadTest : public RenderTest, public testing::WithParamInterface<const char*> {};

TEST_P(TexturedQuadTest, ShowsItsTexturesColoursWhereTheyBelong) {
  const std::vector<std::string> warnings = KeloRender::LoadScene(ModelPath(GetParam()));
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  ASSERT_EQ(View().GetScene()->textures.size(), 1u);
  SetFrame({{0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight);
  const int dx = kWidth / 12;
  const int dy = kHeight / 8;
  struct Probe {
    const char* where;
    int x, y;
    int strongest;  // the channel that dominates; -1: red and green both (yellow)
  };
  for (const Probe& probe : {Probe{"top left", kWidth / 2 - dx, kHeight / 2 - dy, 0},
                             Probe{"top right", kWidth / 2 + dx, kHeight / 2 - dy, 1},
                             Probe{"bottom left", kWidth / 2 - dx, kHeight / 2 + dy, 2},
                             Probe{"bottom right", kWidth / 2 + dx, kHeight / 2 + dy, -1}}) {
    SCOPED_TRACE(probe.where);
    const Rgb8 colour = image.At(probe.x, probe.y);
    if (probe.strongest < 0) {
      EXPECT_GT(colour[0], 3 * colour[2]);
      EXPECT_GT(colour[1], 3 * colour[2]);
    } else {
      for (int channel = 0; channel < 3; ++channel) {
        if (channel != probe.strongest) {
          EXPECT_GT(colour[probe.strongest], 2 * colour[channel]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TexturedQuadTest,
                         testing::Values("textured-quad.obj", "textured-quad.dae"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(14);  // after "textured-quad."
                         });

TEST_F(RenderTest, MissingTextureIsAWarningNamingItAndTheModelKeepsItsColour) {
  const std::vector<std::string> warnings = KeloRender::LoadScene(ModelPath("missing-texture.obj"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("no-such-picture.png"), std::string::npos) << warnings[0];
  EXPECT_TRUE(View().GetScene()->textures.empty());
  SetFrame({{0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Rgb8 centre = KeloRender::RenderActiveView(kWidth, kHeight).At(kWidth / 2, kHeight / 2);
  EXPECT_GT(centre[1], 3 * centre[0]) << "the material's green";
  EXPECT_GT(centre[1], 3 * centre[2]);
}

// Each texture that is no picture (a FIFO, a folder, a missing file, text) is a warning naming
// it; the load goes on and its mesh keeps the material's colour.
TEST_F(RenderTest, TextureFilesThatAreNoPicturesAreWarningsNamingThem) {
  const ScratchFolder folder;
  ASSERT_EQ(mkfifo(folder.File("fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.File("folder.png").c_str(), 0700), 0);
  std::ofstream(folder.File("text.png")) << "these are not pixels\n";
  const char* const kNames[] = {"fifo.png", "folder.png", "missing.png", "text.png"};
  std::ofstream materials(folder.File("t.mtl"));
  std::ofstream model(folder.File("t.obj"));
  model << "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
  for (const char* name : kNames) {
    materials << "newmtl " << name << "\nKd 0 1 0\nmap_Kd " << name << "\n";
    model << "usemtl " << name << "\nf 1/1 2/2 3/3\n";
  }
  materials.close();
  model.close();
  const std::vector<std::string> warnings =
      KeloRender::LoadScene(folder.File("t.obj"), kWrittenZUp);
  ASSERT_EQ(warnings.size(), std::size(kNames));
  for (std::size_t i = 0; i < warnings.size(); ++i)
    EXPECT_NE(warnings[i].find(kNames[i]), std::string::npos) << warnings[i];
  EXPECT_TRUE(View().GetScene()->textures.empty());
  EXPECT_EQ(View().GetScene()->TriangleCount(), std::size(kNames));
}

// A texture whose meshes have no texture coordinates is left out with one warning naming it.
TEST_F(RenderTest, TextureOfMeshesWithoutCoordinatesIsOneWarningNamingIt) {
  const ScratchFolder folder;
  std::ofstream(folder.File("picture.png"), std::ios::binary)
      << std::ifstream(ModelPath("quadrants.png"), std::ios::binary).rdbuf();
  std::ofstream(folder.File("t.mtl")) << "newmtl shown\nKd 0 1 0\nmap_Kd picture.png\n";
  std::ofstream(folder.File("t.obj"))
      << "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl shown\ng a\nf 1 2 3\n"
         "g b\nf 1 3 4\n";
  const std::vector<std::string> warnings =
      KeloRender::LoadScene(folder.File("t.obj"), kWrittenZUp);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "texture 'picture.png' is left out (its mesh has no texture coordinates); its meshes "
            "are drawn in their colour");
  EXPECT_TRUE(View().GetScene()->textures.empty());
  EXPECT_EQ(View().GetScene()->TriangleCount(), 2u);
}

// No model is drawn as a black silhouette: a layer of vertex colours that are all black is an
// unused one (the mesh keeps its material's colour), and a material black in its own colour is
// drawn in its emissive colour or a share of its specular one.
struct NotBlack {
  const char* name;
  const char* model;      // the OBJ (or PLY) file's text
  const char* materials;  // the MTL file's, or null
  int strongest;          // the channel that dominates the lit centre, or -1 for grey
};

class NotBlackTest : public RenderTest, public testing::WithParamInterface<NotBlack> {};

TEST_P(NotBlackTest, ModelShowsInAColour) {
  const ScratchFolder folder;
  const bool ply = GetParam().materials == nullptr;
  const std::string path = folder.File(ply ? "m.ply" : "m.obj");
  std::ofstream(path) << GetParam().model;
  if (!ply) std::ofstream(folder.File("m.mtl")) << GetParam().materials;
  KeloRender::LoadScene(path, kWrittenZUp);
  SetFrame({{0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Rgb8 centre = KeloRender::RenderActiveView(kWidth, kHeight).At(kWidth / 2, kHeight / 2);
  EXPECT_GT(std::max({centre[0], centre[1], centre[2]}), 60) << "not a silhouette";
  if (GetParam().strongest >= 0) {
    for (int channel = 0; channel < 3; ++channel) {
      if (channel == GetParam().strongest) continue;
      EXPECT_GT(centre[GetParam().strongest], 2 * centre[channel]) << "channel " << channel;
    }
  }
}

constexpr const char* kSquareObj =
    "mtllib m.mtl\nusemtl black\nv -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nf 1 2 3 4\n";

INSTANTIATE_TEST_SUITE_P(
    Materials, NotBlackTest,
    testing::Values(
        NotBlack{"AllBlackVertexColours",
                 "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                 "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                 "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                 "-1 0 -1 0 0 0\n1 0 -1 0 0 0\n1 0 1 0 0 0\n-1 0 1 0 0 0\n4 0 1 2 3\n",
                 nullptr, -1},
        NotBlack{"BlackWithSpecular", kSquareObj, "newmtl black\nKd 0 0 0\nKs 1 1 1\n", -1},
        NotBlack{"BlackWithEmissive", kSquareObj, "newmtl black\nKd 0 0 0\nKe 0 0.9 0\n", 1}),
    [](const testing::TestParamInfo<NotBlack>& info) { return std::string(info.param.name); });

// --- points and lines -----------------------------------------------------------------------

TEST_F(RenderTest, PointCloudLoadsAndEveryPointShows) {
  KeloRender::LoadScene(ModelPath("points.ply"));
  const KeloCore::Scene& scene = *View().GetScene();
  EXPECT_EQ(scene.PointCount(), 5u);
  EXPECT_EQ(scene.TriangleCount(), 0u);
  ASSERT_EQ(scene.meshes.size(), 1u);
  EXPECT_EQ(scene.meshes[0].points.count, 5u);
  // Five points along x at z = 0: seen from the front, five blobs on the middle row.
  SetFrame({{0.0f, -6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight, OneSample());
  int blobs = 0;
  bool inBlob = false;
  for (int x = 0; x < kWidth; ++x) {
    const bool lit = image.At(x, kHeight / 2) != KeloRender::kBackground;
    if (lit && !inBlob) ++blobs;
    inBlob = lit;
  }
  EXPECT_EQ(blobs, 5);
  const Silhouette silhouette = SilhouetteOf(image);
  EXPECT_LE(silhouette.maxY - silhouette.minY,
            static_cast<int>(KeloRender::PointSize(kWidth, kHeight)));
}

// Points and lines grow with the picture: 1 % of its shorter side (at least 3 px) and 1/480 of
// it (at least 1 px).
TEST_F(RenderTest, PointsAndLinesGrowWithThePicture) {
  EXPECT_EQ(KeloRender::PointSize(640, 480), 5.0f);
  EXPECT_EQ(KeloRender::PointSize(160, 120), 3.0f);
  EXPECT_EQ(KeloRender::LineWidth(640, 480), 1.0f);
  EXPECT_EQ(KeloRender::LineWidth(1920, 1080), 2.0f);
  KeloRender::LoadScene(ModelPath("points.ply"));
  SetFrame({{0.0f, -6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  constexpr int kLarge = 1200;
  const Silhouette silhouette =
      SilhouetteOf(KeloRender::RenderActiveView(kLarge, kLarge, OneSample()));
  EXPECT_EQ(silhouette.maxY - silhouette.minY + 1, 12) << "1 % of 1200 pixels";
}

TEST_F(RenderTest, PolylineLoadsAsLinesAndItsOutlineShows) {
  KeloRender::LoadScene(ModelPath("polyline.obj"));
  const KeloCore::Scene& scene = *View().GetScene();
  EXPECT_EQ(scene.LineCount(), 4u);
  SetFrame({{0.0f, -6.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight, OneSample());
  // An outline: the centre is empty, the middle row crosses the outline twice.
  EXPECT_EQ(image.At(kWidth / 2, kHeight / 2), KeloRender::kBackground);
  int crossings = 0;
  bool inLine = false;
  for (int x = 0; x < kWidth; ++x) {
    const bool lit = image.At(x, kHeight / 2) != KeloRender::kBackground;
    if (lit && !inLine) ++crossings;
    inLine = lit;
  }
  EXPECT_EQ(crossings, 2);
}

TEST_F(RenderTest, MixedFileKeepsTrianglesLinesAndPointsInTheirMeshes) {
  const ScratchFolder folder;
  const std::string path = folder.File("mixed.obj");
  std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 0 0 1\nv 2 0 0\nv 3 0 0\n"
                         "f 1 2 3\nl 4 5\np 1\n";
  KeloRender::LoadScene(path, kWrittenZUp);
  const KeloCore::Scene& scene = *View().GetScene();
  EXPECT_EQ(scene.TriangleCount(), 1u);
  EXPECT_EQ(scene.LineCount(), 1u);
  EXPECT_EQ(scene.PointCount(), 1u);
  std::size_t triangles = 0, lines = 0, points = 0;
  for (const KeloCore::SceneMesh& mesh : scene.meshes) {
    triangles += mesh.triangles.count;
    lines += mesh.lines.count;
    points += mesh.points.count;
  }
  EXPECT_EQ(triangles, 1u);
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(points, 1u);
}

// Big enough for its vertex array to be mapped in huge pages (kLargeArrayBytes and more).
TEST_F(RenderTest, LargeModelLoadsWhole) {
  const ScratchFolder folder;
  const std::string path = folder.File("grid.obj");
  constexpr int kCells = 200;
  {
    std::ofstream file(path);
    for (int y = 0; y <= kCells; ++y) {
      for (int x = 0; x <= kCells; ++x) file << "v " << x << " " << y << " 0\n";
    }
    const auto at = [](int x, int y) { return y * (kCells + 1) + x + 1; };
    for (int y = 0; y < kCells; ++y) {
      for (int x = 0; x < kCells; ++x)
        file << "f " << at(x, y) << " " << at(x + 1, y) << " " << at(x + 1, y + 1) << " "
             << at(x, y + 1) << "\n";
    }
  }
  KeloRender::LoadScene(path, kWrittenZUp);
  const KeloCore::Scene& scene = *View().GetScene();
  ASSERT_EQ(scene.TriangleCount(), 2u * kCells * kCells);
  ASSERT_GE(scene.triangles.size() * sizeof(KeloCore::SceneVertex), KeloCore::kLargeArrayBytes);
  EXPECT_EQ(scene.GetBounds().max, (KeloCore::Vec3{kCells, kCells, 0}));
  const KeloCore::Scene copy = scene;
  EXPECT_EQ(copy.triangles.back().position, scene.triangles.back().position);
  KeloRender::ShowNamedView("top");
  const Silhouette silhouette = SilhouetteOf(KeloRender::RenderActiveView(kWidth, kHeight));
  EXPECT_GT(silhouette.count, kHeight * kHeight / 3) << "the grid's square fills the middle";
}

// A scan big enough to be converted on several threads while its faces are freed behind them:
// every triangle arrives, in file order, with its vertices' colours when the file has them. A scan
// whose vertices are all finite is handed over in pieces, one a thread; one with vertices that are
// not finite (scattered over every thread's share) is not, and what they touch is left out with
// one warning.
struct LargeScan {
  const char* name;
  bool someNotFinite;
  bool coloured;
};

class LargeScanTest : public RenderTest, public testing::WithParamInterface<LargeScan> {};

TEST_P(LargeScanTest, LoadsInFileOrderLeavingOutWhatIsNotFinite) {
  const ScratchFolder folder;
  const std::string path = folder.File("scan.ply");
  constexpr int kCells = 400;  // 320 000 triangles
  const auto at = [](int x, int y) { return y * (kCells + 1) + x; };
  std::vector<KeloCore::Vec3> vertices;
  for (int y = 0; y <= kCells; ++y) {
    for (int x = 0; x <= kCells; ++x)
      vertices.push_back({static_cast<float>(x), static_cast<float>(y),
                          static_cast<float>((x * 7 + y * 13) % 5) * 0.1f});
  }
  const auto colourOf = [](std::size_t vertex) {
    return std::array<unsigned char, 3>{static_cast<unsigned char>(vertex % 251),
                                        static_cast<unsigned char>(vertex % 253), 200};
  };
  if (GetParam().someNotFinite) {
    for (const int vertex : {at(3, 2), at(150, 101), at(200, 250), at(399, 399)})
      vertices[static_cast<std::size_t>(vertex)][1] = NAN;
  }
  std::vector<std::array<int, 3>> faces;
  for (int y = 0; y < kCells; ++y) {
    for (int x = 0; x < kCells; ++x) {
      faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
      faces.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  }
  {
    std::ofstream file(path, std::ios::binary);
    file << "ply\nformat binary_little_endian 1.0\nelement vertex " << vertices.size()
         << "\nproperty float x\nproperty float y\nproperty float z\n";
    if (GetParam().coloured)
      file << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    file << "element face " << faces.size()
         << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      file.write(reinterpret_cast<const char*>(vertices[i].data()), sizeof vertices[i]);
      if (GetParam().coloured) file.write(reinterpret_cast<const char*>(colourOf(i).data()), 3);
    }
    for (const auto& face : faces) {
      file.put(3);
      file.write(reinterpret_cast<const char*>(face.data()), sizeof face);
    }
  }
  std::vector<std::size_t> expected;  // the vertex each corner shows, in order
  std::size_t leftOut = 0;
  for (const auto& face : faces) {
    bool finite = true;
    for (const int corner : face)
      finite = finite && std::isfinite(vertices[static_cast<std::size_t>(corner)][1]);
    if (!finite) {
      ++leftOut;
      continue;
    }
    for (const int corner : face) expected.push_back(static_cast<std::size_t>(corner));
  }
  ASSERT_EQ(leftOut > 0, GetParam().someNotFinite);

  const std::vector<std::string> warnings = KeloRender::LoadScene(path, kWrittenZUp);
  if (GetParam().someNotFinite) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              std::to_string(leftOut) + " primitives have a vertex that is not finite; left out");
  } else {
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
  const KeloCore::Scene& scene = *View().GetScene();
  ASSERT_EQ(scene.triangles.size(), expected.size());
  ASSERT_EQ(scene.triangleColours.size(), GetParam().coloured ? expected.size() : 0u);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::array<unsigned char, 3> colour = colourOf(expected[i]);
    const bool right = scene.triangles[i].position == vertices[expected[i]] &&
                       (!GetParam().coloured || (scene.triangleColours[i][0] == colour[0] &&
                                                 scene.triangleColours[i][1] == colour[1] &&
                                                 scene.triangleColours[i][2] == colour[2]));
    if (!right && wrong++ < 3) ADD_FAILURE() << "vertex " << i << " is not the file's";
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scans, LargeScanTest,
                         testing::Values(LargeScan{"InPieces", false, false},
                                         LargeScan{"ColouredInPieces", false, true},
                                         LargeScan{"SomeNotFinite", true, false},
                                         LargeScan{"ColouredSomeNotFinite", true, true}),
                         [](const testing::TestParamInfo<LargeScan>& info) {
                           return std::string(info.param.name);
                         });

// --- shading --------------------------------------------------------------------------------

struct Twin {
  const char* name;
  const char* file;
};

class LightingTwinTest : public RenderTest, public testing::WithParamInterface<Twin> {};

// The cube, whatever its file says about normals, is lit as the OBJ cube (which has none).
TEST_P(LightingTwinTest, IsLitLikeTheObjCube) {
  const KeloCore::CameraFrame threeFaces{{4.0f, -6.0f, 3.0f}, {0, 0, 0}, {0, 0, 1}};
  KeloRender::LoadScene(ModelPath("cube.obj"));
  SetFrame(threeFaces);
  const Image twin = KeloRender::RenderActiveView(kWidth, kHeight, OneSample());
  KeloRender::LoadScene(ModelPath(GetParam().file));
  SetFrame(threeFaces);
  const Image image = KeloRender::RenderActiveView(kWidth, kHeight, OneSample());
  for (const KeloCore::SceneVertex& vertex : View().GetScene()->triangles) {
    const KeloCore::Vec3 normal = KeloCore::UnpackNormal(vertex.normal);
    const float length =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    ASSERT_NEAR(length, 1.0f, 1e-5f);
  }
  int worst = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      worst = std::max(worst, Difference(image.At(x, y), twin.At(x, y)));
  }
  EXPECT_LE(worst, 3);
}

INSTANTIATE_TEST_SUITE_P(Normals, LightingTwinTest,
                         testing::Values(Twin{"ZeroNormalStl", "cube-zero-normals.stl"},
                                         Twin{"InwardNormalStl", "cube-inward-normals.stl"},
                                         Twin{"OutwardNormalStl", "cube-binary.stl"}),
                         [](const testing::TestParamInfo<Twin>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RenderTest, WhiteModelFacingTheLightsIsNotOverExposed) {
  const ScratchFolder folder;
  const std::string path = folder.File("white.obj");
  std::ofstream(folder.File("white.mtl")) << "newmtl white\nKd 1 1 1\n";
  std::ofstream(path) << "mtllib white.mtl\nusemtl white\n"
                         "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nf 1 2 3 4\n";
  KeloRender::LoadScene(path, kWrittenZUp);
  SetFrame({{0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Rgb8 centre = KeloRender::RenderActiveView(kWidth, kHeight).At(kWidth / 2, kHeight / 2);
  EXPECT_LT(centre[0], 250) << "ambient + headlight + key light stays below full white";
  EXPECT_GT(centre[0], 150);
  // Both sides alike: from behind the square looks the same.
  SetFrame({{0.0f, 4.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}});
  const Rgb8 back = KeloRender::RenderActiveView(kWidth, kHeight).At(kWidth / 2, kHeight / 2);
  EXPECT_LE(Difference(centre, back), 2);
}

}  // namespace
}  // namespace KeloRenderTest
