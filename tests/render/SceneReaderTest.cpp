// Rendering tests: hostile scene files, read by the confined reader process. Each is refused with
// its reason and kind, the scene stays as it was, this process goes on (the next load works) and
// never takes the memory the file asks for; references out of the model's folder are refused;
// textures are read once per file and kept within their budget; files with nothing to draw load.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/viewer/Scene.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/support/RowName.h"

namespace KeloRenderTest {
namespace {

using KeloRender::SceneLoadErrorKind;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A regression file of the fuzz corpus: its first byte picks the format, the rest is the file.
std::string CorpusFile(const std::string& name) {
  return FileBytes(std::string(KELO_SCENE_CORPUS_DIR) + "/" + name).substr(1);
}

std::string Little(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
  return text;
}

// A zip archive (a 3MF file) whose one entry says it unpacks to 3 GiB: 100 bytes on disk.
std::string ArchiveBomb() {
  const std::string name = "3D/3dmodel.model";
  const std::string sizes = Little(0, 4) + Little(0, 4) + Little(std::uint64_t{3} << 30, 4);
  const std::string local = "PK\3\4" + Little(20, 2) + Little(0, 2) + Little(8, 2) + Little(0, 4) +
                            sizes + Little(name.size(), 2) + Little(0, 2) + name;
  const std::string central = "PK\1\2" + Little(20, 2) + Little(20, 2) + Little(0, 2) +
                              Little(8, 2) + Little(0, 4) + sizes + Little(name.size(), 2) +
                              Little(0, 2) + Little(0, 2) + Little(0, 2) + Little(0, 2) +
                              Little(0, 4) + Little(0, 4) + name;
  return local + central + "PK\5\6" + Little(0, 2) + Little(0, 2) + Little(1, 2) + Little(1, 2) +
         Little(central.size(), 4) + Little(local.size(), 4) + Little(0, 2);
}

// A glTF file of one triangle whose buffer is `uri`, under `nodes` nodes each the child of the
// one before.
std::string Gltf(const std::string& uri, int nodes = 1) {
  std::string chain;
  for (int node = 0; node + 1 < nodes; ++node)
    chain += "{\"children\":[" + std::to_string(node + 1) + "]},";
  return "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"uri\":\"" + uri +
         "\",\"byteLength\":36}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
         "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
         "\"min\":[0,0,0],\"max\":[1,1,0]}],\"meshes\":[{\"primitives\":[{\"attributes\":"
         "{\"POSITION\":0}}]}],\"nodes\":[" +
         chain + "{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0}";
}

// One triangle's buffer, as a data URI.
const char kTriangleBuffer[] =
    "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA";

struct HostileFile {
  const char* name;
  const char* file;  // in the scratch folder
  std::function<void(const ScratchFolder&, const std::string& path)> make;
  SceneLoadErrorKind kind;
  const char* reasonPart;
};

// A regression file of the corpus on which a reader of assimp's dies with `signal`.
HostileFile ReaderCrash(const char* name, const char* file, const char* corpusName,
                        const char* signal) {
  return {name, file,
          [corpusName](const ScratchFolder&, const std::string& p) {
            Write(p, CorpusFile(corpusName));
          },
          SceneLoadErrorKind::kReaderCrashed, signal};
}

class HostileFileTest : public RenderTest, public testing::WithParamInterface<HostileFile> {};

TEST_P(HostileFileTest, IsRefusedWithItsReasonAndTheProcessGoesOn) {
  const HostileFile& hostile = GetParam();
  const ScratchFolder folder;
  const std::string path = folder.File(hostile.file);
  hostile.make(folder, path);
  ShowCubeFaceOn();
  const std::shared_ptr<const KeloCore::Scene> before = View().GetScene();
  KeloRender::SceneReadLimits limits;
  limits.timeoutSeconds = 2;  // the hang's: no other file comes near it
  try {
    KeloRender::LoadScene(path, KeloRender::UpAxis::kAuto, limits);
    ADD_FAILURE() << "loaded " << path;
  } catch (const KeloRender::SceneLoadError& error) {
    EXPECT_EQ(error.GetPath(), path);
    EXPECT_STREQ(KeloRender::SceneLoadErrorKindName(error.GetKind()),
                 KeloRender::SceneLoadErrorKindName(hostile.kind))
        << error.what();
    EXPECT_NE(error.GetDetail().find(hostile.reasonPart), std::string::npos) << error.what();
  }
  EXPECT_EQ(View().GetScene(), before);
  // This process never held what the file asked for; the reader stayed within its limit.
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(self.ru_maxrss, 1L << 20) << "KiB";
  EXPECT_LT(children.ru_maxrss, (4L << 20) + (256L << 10)) << "KiB";
  KeloRender::LoadScene(ModelPath("cube.obj"));
  EXPECT_EQ(View().GetScene()->TriangleCount(), 12u);
}

void Text(const std::string& path, const std::string& bytes) { Write(path, bytes); }

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    testing::Values(
        ReaderCrash("MdlReaderCrash", "crash.mdl", "mdl-reader-crash", "(SIGSEGV)"),
        ReaderCrash("CobReaderAbort", "abort.cob", "cob-reader-abort", "(SIGABRT)"),
        ReaderCrash("LwsReaderCrash", "crash.lws", "lws-reader-crash", "(SIGSEGV)"),
        ReaderCrash("AseReaderCrash", "crash.ase", "ase-reader-crash", "(SIGSEGV)"),
        ReaderCrash("Md5ReaderCrash", "crash.md5mesh", "md5-reader-crash", "(SIGSEGV)"),
        ReaderCrash("OpenGexReaderCrash", "crash.ogex", "ogex-reader-crash", "(SIGSEGV)"),
        ReaderCrash("OffReaderCrash", "crash.off", "off-reader-crash", "(SIGSEGV)"),
        ReaderCrash("ThreeMfReaderAbort", "abort.3mf", "3mf-reader-abort", "(SIGABRT)"),
        HostileFile{
            "SmdThatNeverEnds", "hang.smd",
            [](const ScratchFolder&, const std::string& p) { Text(p, "version 1\n\nnodes"); },
            SceneLoadErrorKind::kTimedOut, "longer than the time limit of 2 s"},
        HostileFile{"OffDeclaringMoreThanMemory", "huge.off",
                    [](const ScratchFolder&, const std::string& p) {
                      Text(p, "OFF\n353535235358 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
                    },
                    SceneLoadErrorKind::kMemoryLimit, "more memory than its limit of 4 GiB"},
        HostileFile{"ArchiveBomb", "bomb.3mf",
                    [](const ScratchFolder&, const std::string& p) { Write(p, ArchiveBomb()); },
                    SceneLoadErrorKind::kTooLarge, "unpack to 3221225472 bytes"},
        HostileFile{"BufferOutsideTheFolder", "escape.gltf",
                    [](const ScratchFolder&, const std::string& p) {
                      Text(p, Gltf("../../../../../../../../../../../../etc/passwd"));
                    },
                    SceneLoadErrorKind::kOutsideFolder,
                    "../etc/passwd', outside the model's folder"},
        HostileFile{"BufferLinkedOutOfTheFolder", "link.gltf",
                    [](const ScratchFolder& folder, const std::string& p) {
                      ASSERT_EQ(symlink("/etc/passwd", folder.File("buffer.bin").c_str()), 0);
                      Text(p, Gltf("buffer.bin"));
                    },
                    SceneLoadErrorKind::kOutsideFolder, "'buffer.bin', outside"},
        HostileFile{"SparseHugeFile", "sparse.obj",
                    [](const ScratchFolder&, const std::string& p) {
                      Write(p, "v 0 0 0\n");
                      ASSERT_EQ(truncate(p.c_str(), off_t{1} << 40), 0);
                    },
                    SceneLoadErrorKind::kTooLarge, "larger than the scene size limit of 4 GiB"}),
    KeloTest::RowName());

// assimp walks node trees by recursion; the reader's stack holds a chain 20,000 nodes deep.
TEST_F(RenderTest, ADeepNodeChainLoads) {
  const ScratchFolder folder;
  const std::string path = folder.File("deep.gltf");
  Write(path, Gltf(kTriangleBuffer, 20000));
  KeloRender::LoadScene(path);
  EXPECT_EQ(View().GetScene()->TriangleCount(), 1u);
}

// A material library out of the folder is left out with a warning naming it; the geometry loads.
TEST_F(RenderTest, AMaterialLibraryOutOfTheFolderIsAWarningNamingIt) {
  const ScratchFolder folder;
  const std::string path = folder.File("model.obj");
  Write(path,
        "mtllib ../../../../../../../../../../etc/passwd\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::vector<std::string> warnings = KeloRender::LoadScene(path);
  EXPECT_EQ(View().GetScene()->TriangleCount(), 1u);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].find("etc/passwd', outside the model's folder"), std::string::npos)
      << warnings[0];
}

// One image under many spellings is read and decoded once: the scene holds one texture.
TEST_F(RenderTest, ATextureNamedManyWaysIsReadOnce) {
  const ScratchFolder folder;
  Write(folder.File("picture.png"), FileBytes(ModelPath("quadrants.png")));
  ASSERT_EQ(mkdir(folder.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("picture.png", folder.File("link.png").c_str()), 0);
  const char* const kSpellings[] = {"picture.png", "./picture.png", "sub/../picture.png",
                                    "link.png", "sub/picture.png"};
  std::string materials;
  std::string model = "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
  int index = 0;
  for (const char* spelling : kSpellings) {
    materials += "newmtl m" + std::to_string(index) + "\nKd 1 1 1\nmap_Kd " + spelling + "\n";
    model += "usemtl m" + std::to_string(index++) + "\nf 1/1 2/2 3/3\n";
  }
  Write(folder.File("t.mtl"), materials);
  Write(folder.File("t.obj"), model);
  const std::vector<std::string> warnings = KeloRender::LoadScene(folder.File("t.obj"));
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  const KeloCore::Scene& scene = *View().GetScene();
  ASSERT_EQ(scene.textures.size(), 1u);
  for (const KeloCore::SceneMesh& mesh : scene.meshes) EXPECT_EQ(mesh.texture, 0u);
}

// Textures beyond the budget are left out with one warning; their meshes keep their colour.
TEST_F(RenderTest, TexturesBeyondTheBudgetAreLeftOutWithOneWarning) {
  const ScratchFolder folder;
  std::string materials;
  std::string model = "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
  for (int index = 0; index < 4; ++index) {
    const std::string picture = "p" + std::to_string(index) + ".png";
    Write(folder.File(picture), FileBytes(ModelPath("quadrants.png")));
    materials += "newmtl m" + std::to_string(index) + "\nKd 0 1 0\nmap_Kd " + picture + "\n";
    model += "usemtl m" + std::to_string(index) + "\nf 1/1 2/2 3/3\n";
  }
  Write(folder.File("t.mtl"), materials);
  Write(folder.File("t.obj"), model);
  KeloRender::SceneReadLimits limits;
  limits.textureBytes = std::uint64_t{8} * 8 * 4;  // one 8 x 8 picture
  const std::vector<std::string> warnings =
      KeloRender::LoadScene(folder.File("t.obj"), KeloRender::UpAxis::kAuto, limits);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("textures beyond 256 bytes decoded are left out ('p1.png', "
                             "'p2.png', 'p3.png')"),
            std::string::npos)
      << warnings[0];
  const KeloCore::Scene& scene = *View().GetScene();
  ASSERT_EQ(scene.textures.size(), 1u);
  ASSERT_EQ(scene.meshes.size(), 4u);
  EXPECT_EQ(scene.meshes[0].texture, 0u);
  EXPECT_EQ(scene.meshes[3].texture, KeloCore::SceneMesh::kNoTexture);
  EXPECT_EQ(scene.meshes[3].colour, (KeloCore::Colour{0, 1, 0}));
}

struct EmptyFile {
  const char* name;
  const char* file;
  const char* content;
};

class EmptySceneTest : public RenderTest, public testing::WithParamInterface<EmptyFile> {};

// A file of cameras, lights or empty objects is an empty scene with a warning saying so.
TEST_P(EmptySceneTest, LoadsAsAnEmptySceneWithAWarning) {
  const ScratchFolder folder;
  const std::string path = folder.File(GetParam().file);
  Write(path, GetParam().content);
  const std::vector<std::string> warnings = KeloRender::LoadScene(path);
  const KeloCore::Scene& scene = *View().GetScene();
  EXPECT_EQ(scene.name, path);
  EXPECT_EQ(scene.TriangleCount() + scene.LineCount() + scene.PointCount(), 0u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the scene is empty"), std::string::npos) << warnings[0];
  KeloRender::FrameScene();  // framing nothing leaves a usable camera
  EXPECT_NO_THROW(KeloRender::RenderActiveView(kWidth, kHeight));
}

INSTANTIATE_TEST_SUITE_P(
    Files, EmptySceneTest,
    testing::Values(
        EmptyFile{"ObjOfEmptyObjects", "nothing.obj", "o nothing\ng empty\n"},
        EmptyFile{"ColladaOfACamera", "camera.dae",
                  "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/"
                  "COLLADASchema\" version=\"1.4.1\"><library_cameras><camera id=\"c\"><optics>"
                  "<technique_common><perspective><yfov>45</yfov><znear>0.1</znear><zfar>100"
                  "</zfar></perspective></technique_common></optics></camera></library_cameras>"
                  "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_camera "
                  "url=\"#c\"/></node></visual_scene></library_visual_scenes><scene>"
                  "<instance_visual_scene url=\"#s\"/></scene></COLLADA>"},
        EmptyFile{"Ac3dWithoutSurfaces", "nosurfaces.ac",
                  "AC3Db\nOBJECT world\nkids 1\nOBJECT poly\nname \"empty\"\nnumvert 3\n"
                  "0 0 0\n1 0 0\n0 1 0\nkids 0\n"}),
    KeloTest::RowName());

}  // namespace
}  // namespace KeloRenderTest
