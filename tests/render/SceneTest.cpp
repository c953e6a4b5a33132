// Rendering tests: scenes from files, the default scene, and what a file that cannot be loaded
// leaves behind.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "host/viewer/Scene.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"
#include "tests/support/ThrowWhat.h"

namespace KeloRenderTest {
namespace {

struct ModelFile {
  const char* name;
  const char* file;
  bool hasRedVertices;
};

class ModelFormatTest : public RenderTest, public testing::WithParamInterface<ModelFile> {};

TEST_P(ModelFormatTest, LoadsTheCubeAndShowsIt) {
  const std::string path = ModelPath(GetParam().file);
  ShowCubeFaceOn();  // from the OBJ fixture; replaced below by the file under test
  KeloRender::LoadScene(path);

  const KeloCore::Scene& scene = *View().GetScene();
  EXPECT_EQ(scene.name, path);
  EXPECT_EQ(scene.TriangleCount(), 12u);
  EXPECT_TRUE(scene.guides.empty());
  const KeloCore::Bounds bounds = scene.GetBounds();
  EXPECT_EQ(bounds.min, (KeloCore::Vec3{-1, -1, -1}));
  EXPECT_EQ(bounds.max, (KeloCore::Vec3{1, 1, 1}));

  const Image image = KeloRender::RenderActiveView(kWidth, kHeight);
  const KeloRender::Rgb8 centre = image.At(kWidth / 2, kHeight / 2);
  EXPECT_NE(centre, KeloRender::kBackground);
  if (GetParam().hasRedVertices) {
    EXPECT_GT(centre[0], 2 * centre[1]);
    EXPECT_GT(centre[0], 2 * centre[2]);
  } else {
    EXPECT_NEAR(centre[0], centre[1], 8) << "an uncoloured model is grey";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ModelFormatTest,
                         testing::Values(ModelFile{"WavefrontObj", "cube.obj", false},
                                         ModelFile{"AsciiStl", "cube.stl", false},
                                         ModelFile{"AsciiPlyWithVertexColours", "cube.ply", true},
                                         ModelFile{"BinaryStl", "cube-binary.stl", false},
                                         ModelFile{"BinaryPly", "cube-binary.ply", false}),
                         KeloTest::RowName());

struct BadFile {
  const char* name;
  const char* fileName;  // under the scratch folder; null: the folder itself
  const char* content;   // null: the file is not created
  std::size_t contentSize;
  const char* reasonPart;  // what the reason must say; null: any reason
};

constexpr char kTruncatedBinaryStl[84 + 20] =
    "binary STL whose header promises more triangles than it "
    "holds\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff";

class BadSceneFileTest : public RenderTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadSceneFileTest, IsRefusedByNameAndLeavesTheSceneAsItWas) {
  const BadFile& bad = GetParam();
  const ScratchFolder folder;
  const std::string path = bad.fileName == nullptr ? folder.Path() : folder.File(bad.fileName);
  if (bad.content != nullptr) {
    std::ofstream(path, std::ios::binary)
        .write(bad.content, static_cast<std::streamsize>(bad.contentSize));
  }
  ShowCubeFaceOn();
  const std::shared_ptr<const KeloCore::Scene> before = View().GetScene();
  const Image pictureBefore = KeloRender::RenderActiveView(kWidth, kHeight);

  try {
    KeloRender::LoadScene(path);
    FAIL() << "loaded " << path;
  } catch (const KeloRender::SceneLoadError& error) {
    EXPECT_EQ(error.GetPath(), path);
    EXPECT_FALSE(error.GetDetail().empty());
    EXPECT_EQ(std::string(error.what()), "cannot load scene '" + path + "': " + error.GetDetail());
    if (bad.reasonPart != nullptr) {
      EXPECT_NE(error.GetDetail().find(bad.reasonPart), std::string::npos) << error.GetDetail();
    }
  }
  EXPECT_EQ(View().GetScene(), before);
  EXPECT_EQ(KeloRender::RenderActiveView(kWidth, kHeight).rgb, pictureBefore.rgb);
}

#define TEXT(s) s, sizeof(s) - 1
INSTANTIATE_TEST_SUITE_P(
    Files, BadSceneFileTest,
    testing::Values(
        BadFile{"Missing", "missing.obj", nullptr, 0, "no such file"},
        BadFile{"Directory", nullptr, nullptr, 0, "directory"},
        BadFile{"EmptyObj", "empty.obj", TEXT(""), nullptr},
        BadFile{"ObjWithFaceBeyondItsVertices", "bad-index.obj",
                TEXT("v 0 0 0\nv 1 0 0\nf 1 2 9\n"), nullptr},
        BadFile{"TruncatedBinaryStl", "truncated.stl", kTruncatedBinaryStl,
                sizeof kTruncatedBinaryStl, nullptr},
        BadFile{
            "AsciiStlCutInAFacet", "cut.stl",
            TEXT("solid cut\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0\n"),
            nullptr},
        BadFile{"PlyWithBrokenHeader", "broken.ply",
                TEXT("ply\nformat ascii 1.0\nelement vertex lots\nend_header\n"), nullptr},
        BadFile{"UnknownFormat", "notes.xyz",
                TEXT("these are not the triangles you are looking for\n"), nullptr},
        BadFile{"PlyWithoutVertices", "no-vertices.ply",
                TEXT("ply\nformat ascii 1.0\nend_header\n-1 -1 -1\n"), "declares no vertices"},
        BadFile{"PlyDeclaringAnElementTwice", "twice.ply",
                TEXT("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                     "element vertex 2\nproperty float x\nend_header\n0\n0\n0\n"),
                "declares element 'vertex' twice"},
        BadFile{"PlyHeaderCutShort", "cut.ply", TEXT("ply\nformat binary_little_endian 1.0\nc"),
                "without an end_header line"},
        BadFile{"PlyDeclaringFarMoreVerticesThanItHolds", "huge.ply",
                TEXT("ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                     "property float x\nproperty float y\nproperty float z\nend_header\n"
                     "0123456789ab0123456789ab0123456789ab0123456789ab0123456789ab0123456789ab"
                     "0123456789ab0123456789ab0123456789ab0123456789ab0123456789ab0123456789ab"),
                nullptr},
        BadFile{"BinaryPlyWithAListBeyondTheFile", "long-list.ply",
                TEXT("ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
                     "property uchar x\nelement face 2\n"
                     "property list uchar int vertex_indices\nend_header\n"
                     "\x07\x01\x00\x00\x00\x00\xff\x00\x00\x00\x00"),
                nullptr}),
    KeloTest::RowName());
#undef TEXT

// assimp reads these, so they load: a primitive with a vertex that is not finite is left out
// with a warning, and a PLY face cut short at the end of the file is assimp's to read.
TEST_F(RenderTest, FilesAssimpReadsLoadEvenWhenTheyAreOdd) {
  const ScratchFolder folder;
  const std::string nan = folder.File("nan.obj");
  std::ofstream(nan) << "v nan 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";
  const std::vector<std::string> warnings = KeloRender::LoadScene(nan);
  EXPECT_EQ(View().GetScene()->TriangleCount(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "1 primitive has a vertex that is not finite; left out");

  const std::string cut = folder.File("short-face.ply");
  std::ofstream(cut) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                        "property float y\nproperty float z\nelement face 1\n"
                        "property list uchar int vertex_indices\nend_header\n"
                        "0 0 0\n1 0 0\n0 1 0\n3 0 1\n";
  KeloRender::LoadScene(cut);
  EXPECT_EQ(View().GetScene()->name, cut);
}

// A FIFO would block the load until a writer came, a device would be read for ever: both are
// refused before they are opened.
TEST_F(RenderTest, AFileThatIsNotRegularIsRefusedBeforeItIsOpened) {
  const ScratchFolder folder;
  struct Node {
    const char* name;
    mode_t mode;
    dev_t device;
    const char* reason;
  };
  for (const Node& node :
       {Node{"scene.ply", S_IFIFO | 0644, 0, "it is a FIFO, not a regular file"},
        Node{"zero.obj", S_IFCHR | 0644, makedev(1, 5), "it is a character device"}}) {
    SCOPED_TRACE(node.name);
    const std::string path = folder.File(node.name);
    if (mknod(path.c_str(), node.mode, node.device) != 0) {
      ASSERT_EQ(errno, EPERM) << "mknod " << path;
      continue;  // device nodes need privileges this run lacks
    }
    try {
      KeloRender::LoadScene(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const KeloRender::SceneLoadError& error) {
      EXPECT_NE(error.GetDetail().find(node.reason), std::string::npos) << error.GetDetail();
    }
  }
  EXPECT_EQ(View().GetScene()->name, "default scene");
}

// Every prefix of every fixture loads or is refused with a SceneLoadError, soon: an alarm ends
// the whole program if one hangs.
TEST_F(RenderTest, EveryPrefixOfEveryModelLoadsOrIsRefused) {
  const ScratchFolder folder;
  for (const char* name :
       {"cube.obj", "cube.stl", "cube-binary.stl", "cube.ply", "cube-binary.ply"}) {
    const std::string whole = FileBytes(ModelPath(name));
    ASSERT_FALSE(whole.empty()) << name;
    const std::string path = folder.File(name);
    for (std::size_t length = 0; length <= whole.size(); ++length) {
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(whole.data(), static_cast<std::streamsize>(length));
      alarm(20);
      try {
        KeloRender::LoadSceneFile(path);
      } catch (const KeloRender::SceneLoadError&) {
        // refused by name: fine
      }
      alarm(0);
    }
    EXPECT_EQ(KeloRender::LoadSceneFile(path).scene.TriangleCount(), 12u) << name;
  }
}

// The scene readers among this process's children, zombies included (other children, such as
// the render worker earlier tests started, are not counted).
int ReaderChildren() {
  int readers = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so read from the last ')'.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && comm.rfind("kelo-scene-read", 0) == 0) ++readers;
  }
  return readers;
}

// The program's interrupt check is asked while the load waits for the reader: a load that
// would never end (this SMD file loops assimp's reader for ever) stops at the first "stop", the
// reader is gone at once, and the scene stays.
TEST_F(RenderTest, AnInterruptStopsAHangingLoadAndItsReader) {
  const ScratchFolder folder;
  const std::string path = folder.File("hang.smd");
  std::ofstream(path, std::ios::binary) << "version 1\n\nnodes";
  static int calls = 0;
  KeloRender::SetLoadInterruptCheck([] { return ++calls >= 3; });
  const std::shared_ptr<const KeloCore::Scene> before = View().GetScene();
  EXPECT_THROW(KeloRender::LoadScene(path), KeloRender::SceneLoadInterrupted);
  KeloRender::SetLoadInterruptCheck(nullptr);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(View().GetScene(), before);
  EXPECT_EQ(ReaderChildren(), 0) << "no reader is left, not even a zombie";
}

TEST_F(RenderTest, ResetSceneGivesTheDefaultSceneBack) {
  const Image defaultPicture = KeloRender::RenderActiveView(kWidth, kHeight);
  KeloRender::LoadScene(ModelPath("cube.stl"));
  ASSERT_NE(KeloRender::RenderActiveView(kWidth, kHeight).rgb, defaultPicture.rgb);
  KeloCore::SessionMgr::Instance().ResetViewer();
  EXPECT_EQ(View().GetScene()->name, ModelPath("cube.stl")) << "resetting the view keeps its scene";

  KeloRender::ResetScene();
  EXPECT_EQ(View().GetScene()->name, "default scene");
  EXPECT_EQ(KeloRender::RenderActiveView(kWidth, kHeight).rgb, defaultPicture.rgb);
}

TEST_F(RenderTest, ATakenViewStateKeepsItsSceneWhenTheViewGetsAnother) {
  // What a threaded host does to draw without the viewer lock: take the state under it, let go,
  // draw; meanwhile another thread may give the view another scene.
  KeloRender::LoadScene(ModelPath("cube.stl"));
  std::optional<KeloRender::ViewState> state;
  Image expected;
  {
    const auto lock = KeloCore::LockViewer();
    state = KeloRender::ViewStateOf(View());
    expected = KeloRender::RenderImage(*state, kWidth, kHeight);
  }
  {
    const auto lock = KeloCore::LockViewer();
    KeloRender::ResetScene();
  }
  EXPECT_EQ(KeloRender::RenderImage(*state, kWidth, kHeight).rgb, expected.rgb);
  EXPECT_NE(KeloRender::RenderActiveView(kWidth, kHeight).rgb, expected.rgb);
}

TEST_F(RenderTest, DefaultSceneIsACubeOnAGridWithAxes) {
  const KeloCore::Scene& scene = *View().GetScene();
  EXPECT_EQ(scene.TriangleCount(), 12u);
  EXPECT_EQ(scene.guides.size(), 2u * (2 * 11 + 3)) << "11 grid lines each way and 3 axes";
  const KeloCore::Bounds bounds = scene.GetBounds();
  EXPECT_EQ(bounds.min, (KeloCore::Vec3{-5, -5, 0}));
  EXPECT_EQ(bounds.max, (KeloCore::Vec3{5, 5, 3}));
  // Every face's normal points away from the cube's centre (0, 0, 0.75).
  for (std::size_t i = 0; i < scene.triangles.size(); ++i) {
    const KeloCore::SceneVertex& vertex = scene.triangles[i];
    const KeloCore::Vec3 normal = KeloCore::UnpackNormal(vertex.normal);
    const float outward = (vertex.position[0] - 0) * normal[0] +
                          (vertex.position[1] - 0) * normal[1] +
                          (vertex.position[2] - 0.75f) * normal[2];
    EXPECT_GT(outward, 0.0f) << "vertex " << i;
  }
}

TEST_F(RenderTest, ViewRefusesANullScene) {
  const std::shared_ptr<const KeloCore::Scene> before = View().GetScene();
  EXPECT_THROW(View().SetScene(nullptr), std::invalid_argument);
  EXPECT_EQ(View().GetScene(), before);
}

// A 3D view of some other viewer: it has no scene to draw.
class OtherView : public VekVizCore::IView3D {
 public:
  std::string GetViewName() const override { return "Other View"; }
  void Redraw() override {}
  void PlaceClipPlane(const float[3], const float[3]) override {}
  void RemoveClipPlane() override {}
  bool GetClipPlane(float[3], float[3]) const override { return false; }
};

TEST_F(RenderTest, RenderingNeedsTheHeadlessViewActive) {
  KeloCore::SessionMgr& viewer = KeloCore::SessionMgr::Instance();
  static OtherView otherView;
  struct Missing {
    const char* name;
    void (*remove)();
    const char* message;
  };
  for (const Missing& missing :
       {Missing{"no session", [] { KeloCore::SessionMgr::Instance().SetActiveSession(nullptr); },
                "the viewer has no active session"},
        Missing{"no view",
                [] { KeloCore::SessionMgr::Instance().GetHeadlessSession().SetView3D(nullptr); },
                "the active session has no 3D view"},
        Missing{"another view",
                [] { KeloCore::SessionMgr::Instance().GetHeadlessSession().SetView3D(&otherView); },
                "the active 3D view 'Other View' is not the headless view"}}) {
    SCOPED_TRACE(missing.name);
    missing.remove();
    for (const auto& call : std::initializer_list<void (*)()>{
             [] { KeloRender::RenderActiveView(8, 8); },
             [] { KeloRender::LoadScene(ModelPath("cube.obj")); }, [] { KeloRender::ResetScene(); },
             [] { KeloRender::ReportActiveCamera(); }}) {
      EXPECT_THROW_WHAT(std::runtime_error, missing.message, call());
    }
    viewer.ResetViewer();
  }
  EXPECT_EQ(View().GetScene()->name, "default scene");
}

}  // namespace
}  // namespace KeloRenderTest
