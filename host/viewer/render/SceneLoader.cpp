// Rendering: scene files through assimp.
#include "host/viewer/render/SceneLoader.h"

#include "host/viewer/render/SceneFileCheck.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/texture.h>
#include <assimp/Importer.hpp>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "host/viewer/render/TextureImage.h"

namespace KeloRender {
namespace {

constexpr KeloCore::Colour kUncolouredModel = {0.72f, 0.72f, 0.74f};
constexpr KeloCore::Colour kWhite = {1.0f, 1.0f, 1.0f};

// --- the up axis -------------------------------------------------------------------------------

struct UpAxisRow {
  UpAxis axis;
  const char* name;
  const char* spellings[2];
  // The turn that takes the file's up axis to +z: new[i] = sign[i] * old[from[i]]. Every turn is a
  // rotation (determinant +1), so windings and normals keep their sides.
  int from[3];
  float sign[3];
};

constexpr UpAxisRow kUpAxes[] = {
    {UpAxis::kPlusZ, "+z", {"z", "+z"}, {0, 1, 2}, {1, 1, 1}},
    {UpAxis::kMinusZ, "-z", {"-z", "-z"}, {0, 1, 2}, {1, -1, -1}},
    {UpAxis::kPlusY, "+y", {"y", "+y"}, {0, 2, 1}, {1, -1, 1}},
    {UpAxis::kMinusY, "-y", {"-y", "-y"}, {0, 2, 1}, {1, 1, -1}},
    {UpAxis::kPlusX, "+x", {"x", "+x"}, {1, 2, 0}, {1, 1, 1}},
    {UpAxis::kMinusX, "-x", {"-x", "-x"}, {1, 2, 0}, {1, -1, -1}},
};

const UpAxisRow& RowOf(UpAxis axis) {
  for (const UpAxisRow& row : kUpAxes) {
    if (row.axis == axis) return row;
  }
  return kUpAxes[0];
}

std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// What the file says: glTF is y-up by definition; assimp turns Collada to y-up whatever its
// up_axis says; FBX files carry UpAxis and UpAxisSign, which assimp passes on as metadata.
UpAxis StatedUpAxis(const std::string& path, const aiScene& scene) {
  const std::string extension = LowerExtension(path);
  if (extension == ".gltf" || extension == ".glb" || extension == ".dae" || extension == ".zae") {
    return UpAxis::kPlusY;
  }
  if (scene.mMetaData != nullptr) {
    int axis = -1;
    int sign = 1;
    if (scene.mMetaData->Get("UpAxis", axis)) {
      scene.mMetaData->Get("UpAxisSign", sign);
      switch (axis) {
        case 0: return sign < 0 ? UpAxis::kMinusX : UpAxis::kPlusX;
        case 1: return sign < 0 ? UpAxis::kMinusY : UpAxis::kPlusY;
        case 2: return sign < 0 ? UpAxis::kMinusZ : UpAxis::kPlusZ;
        default: break;
      }
    }
  }
  return UpAxis::kPlusZ;
}

class Turn {
 public:
  explicit Turn(UpAxis axis) : row_(RowOf(axis)) {}
  KeloCore::Vec3 operator()(const aiVector3D& v) const {
    const float old[3] = {v.x, v.y, v.z};
    return {row_.sign[0] * old[row_.from[0]], row_.sign[1] * old[row_.from[1]],
            row_.sign[2] * old[row_.from[2]]};
  }

 private:
  const UpAxisRow& row_;
};

// --- materials and textures -----------------------------------------------------------------

std::optional<KeloCore::Colour> MaterialColour(const aiMaterial& material, const char* key,
                                               unsigned type, unsigned index) {
  aiColor4D colour;
  if (aiGetMaterialColor(&material, key, type, index, &colour) != aiReturn_SUCCESS) return {};
  return KeloCore::Colour{colour.r, colour.g, colour.b};
}

// The textures of one load: each image read once, however many meshes show it.
class TextureSet {
 public:
  TextureSet(const std::string& modelPath, const aiScene& scene, KeloCore::Scene& out,
             std::vector<std::string>& warnings)
      : folder_(std::filesystem::path(modelPath).parent_path()),
        scene_(scene),
        out_(out),
        warnings_(warnings) {}

  // The index in out.textures of the texture `reference` names, or kNoTexture with a warning.
  std::size_t Find(const std::string& reference) {
    const auto known = indices_.find(reference);
    if (known != indices_.end()) return known->second;
    std::size_t index = KeloCore::SceneMesh::kNoTexture;
    try {
      out_.textures.push_back(Read(reference));
      index = out_.textures.size() - 1;
    } catch (const std::exception& error) {
      warnings_.push_back("texture '" + reference + "' cannot be read (" + error.what() +
                          "); its meshes are drawn in their colour");
    }
    indices_.emplace(reference, index);
    return index;
  }

 private:
  KeloCore::SceneTexture Read(const std::string& reference) const {
    if (const aiTexture* embedded = scene_.GetEmbeddedTexture(reference.c_str())) {
      return Embedded(reference, *embedded);
    }
    // Paths written on Windows use backslashes; a path that does not lead anywhere often names a
    // file that was copied beside the model.
    std::string relative = reference;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path named(relative);
    const std::filesystem::path besideTheModel = folder_ / named;
    std::error_code error;
    if (!std::filesystem::exists(besideTheModel, error) &&
        std::filesystem::exists(folder_ / named.filename(), error)) {
      return ReadTextureFile((folder_ / named.filename()).string(), reference);
    }
    return ReadTextureFile(besideTheModel.string(), reference);
  }

  static KeloCore::SceneTexture Embedded(const std::string& name, const aiTexture& embedded) {
    if (embedded.mHeight == 0) {
      return DecodeTexture(name, reinterpret_cast<const unsigned char*>(embedded.pcData),
                           embedded.mWidth);
    }
    // Raw BGRA texels, rows from the top.
    if (embedded.mWidth > static_cast<unsigned>(kMaxTextureSide) ||
        embedded.mHeight > static_cast<unsigned>(kMaxTextureSide)) {
      throw std::runtime_error("the embedded image is too large");
    }
    KeloCore::SceneTexture texture;
    texture.name = name;
    texture.width = static_cast<int>(embedded.mWidth);
    texture.height = static_cast<int>(embedded.mHeight);
    texture.rgba.reserve(static_cast<std::size_t>(embedded.mWidth) * embedded.mHeight * 4);
    for (unsigned row = embedded.mHeight; row-- > 0;) {
      for (unsigned column = 0; column < embedded.mWidth; ++column) {
        const aiTexel& texel =
            embedded.pcData[static_cast<std::size_t>(row) * embedded.mWidth + column];
        texture.rgba.insert(texture.rgba.end(), {texel.r, texel.g, texel.b, texel.a});
      }
    }
    return texture;
  }

  std::filesystem::path folder_;
  const aiScene& scene_;
  KeloCore::Scene& out_;
  std::vector<std::string>& warnings_;
  std::map<std::string, std::size_t> indices_;
};

// How one file mesh is drawn: its colour and, when it shows one, its texture and the texture
// coordinate channel to read.
struct MeshLook {
  KeloCore::Colour colour = kUncolouredModel;
  std::size_t texture = KeloCore::SceneMesh::kNoTexture;
  unsigned channel = 0;
};

MeshLook LookOf(const aiScene& scene, const aiMesh& mesh, TextureSet& textures) {
  MeshLook look;
  if (mesh.mMaterialIndex >= scene.mNumMaterials) return look;
  const aiMaterial& material = *scene.mMaterials[mesh.mMaterialIndex];
  // Readers invent a material, each its own colour, for files that state none (STL white, OBJ
  // grey): such files all get the one neutral grey.
  aiString name;
  if (aiGetMaterialString(&material, AI_MATKEY_NAME, &name) == aiReturn_SUCCESS &&
      std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0) {
    return look;
  }
  const std::optional<KeloCore::Colour> base = MaterialColour(material, AI_MATKEY_BASE_COLOR);
  const std::optional<KeloCore::Colour> diffuse = MaterialColour(material, AI_MATKEY_COLOR_DIFFUSE);
  look.colour = base ? *base : diffuse ? *diffuse : kUncolouredModel;

  for (const aiTextureType type : {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}) {
    aiString reference;
    unsigned channel = 0;
    // assimp's C functions rather than aiMaterial's inline members, which would be compiled
    // into this library with assimp's default visibility and exported from it.
    if (aiGetMaterialTexture(&material, type, 0, &reference, nullptr, &channel) !=
            aiReturn_SUCCESS ||
        reference.length == 0) {
      continue;
    }
    if (channel >= AI_MAX_NUMBER_OF_TEXTURECOORDS || !mesh.HasTextureCoords(channel)) break;
    look.texture = textures.Find(reference.C_Str());
    if (look.texture != KeloCore::SceneMesh::kNoTexture) {
      look.channel = channel;
      // The texture shows its own colours, tinted only by a glTF base colour factor.
      look.colour = base ? *base : kWhite;
    }
    break;
  }
  return look;
}

// --- geometry -------------------------------------------------------------------------------

bool Usable(const aiVector3D& normal) {
  return std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z) &&
         normal.SquareLength() > 0.0f && std::isfinite(normal.SquareLength());
}

struct Counts {
  std::size_t triangles = 0;
  std::size_t lines = 0;
  std::size_t points = 0;
};

Counts CountPrimitives(const aiMesh& mesh) {
  Counts counts;
  // A mesh of one kind says so; only mixed ones are counted face by face (each face's indices are
  // an allocation of their own, so a pass over them is a cache miss per face).
  switch (mesh.mPrimitiveTypes) {
    case aiPrimitiveType_TRIANGLE: counts.triangles = mesh.mNumFaces; return counts;
    case aiPrimitiveType_LINE: counts.lines = mesh.mNumFaces; return counts;
    case aiPrimitiveType_POINT: counts.points = mesh.mNumFaces; return counts;
    default: break;
  }
  for (unsigned face = 0; face < mesh.mNumFaces; ++face) {
    switch (mesh.mFaces[face].mNumIndices) {
      case 1: ++counts.points; break;
      case 2: ++counts.lines; break;
      case 3: ++counts.triangles; break;
      default: break;  // polygons are triangulated; anything else has no shape to draw
    }
  }
  return counts;
}

class MeshConverter {
 public:
  MeshConverter(const std::string& path, const aiMesh& mesh, const MeshLook& look, const Turn& turn,
                bool keepsTexCoords, bool keepsColours, KeloCore::Scene& out)
      : path_(path),
        mesh_(mesh),
        look_(look),
        turn_(turn),
        keepsTexCoords_(keepsTexCoords),
        keepsColours_(keepsColours),
        out_(out) {}

  void Run() {
    KeloCore::SceneMesh result;
    result.name = mesh_.mName.C_Str();
    result.colour = look_.colour;
    result.texture = look_.texture;
    result.triangles.first = out_.TriangleCount();
    result.lines.first = out_.LineCount();
    result.points.first = out_.PointCount();
    for (unsigned face = 0; face < mesh_.mNumFaces; ++face) {
      const aiFace& primitive = mesh_.mFaces[face];
      for (unsigned corner = 0; corner < primitive.mNumIndices; ++corner)
        CheckVertex(primitive.mIndices[corner]);
      switch (primitive.mNumIndices) {
        case 1: out_.points.push_back(Plain(primitive.mIndices[0])); break;
        case 2:
          out_.lines.push_back(Plain(primitive.mIndices[0]));
          out_.lines.push_back(Plain(primitive.mIndices[1]));
          break;
        case 3: AddTriangle(primitive.mIndices); break;
        default: break;
      }
    }
    result.triangles.count = out_.TriangleCount() - result.triangles.first;
    result.lines.count = out_.LineCount() - result.lines.first;
    result.points.count = out_.PointCount() - result.points.first;
    out_.meshes.push_back(std::move(result));
  }

 private:
  void CheckVertex(unsigned index) const {
    const aiVector3D& position = mesh_.mVertices[index];
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
      throw SceneLoadError(path_, "vertex " + std::to_string(index) + " of mesh '" +
                                      mesh_.mName.C_Str() + "' is not finite");
    }
  }

  KeloCore::Colour ColourAt(unsigned index) const {
    if (!mesh_.HasVertexColors(0)) return look_.colour;
    const aiColor4D& colour = mesh_.mColors[0][index];
    return {colour.r, colour.g, colour.b};
  }

  KeloCore::GuideVertex Plain(unsigned index) const {
    return {turn_(mesh_.mVertices[index]), ColourAt(index)};
  }

  void AddTriangle(const unsigned* corners) {
    const aiVector3D& a = mesh_.mVertices[corners[0]];
    const aiVector3D& b = mesh_.mVertices[corners[1]];
    const aiVector3D& c = mesh_.mVertices[corners[2]];
    aiVector3D winding = (b - a) ^ (c - a);
    const bool hasWinding = Usable(winding);
    if (hasWinding) winding.Normalize();
    // Packed once for the three corners: most files without normals are big scans.
    const KeloCore::PackedNormal windingNormal =
        KeloCore::PackNormal(turn_(hasWinding ? winding : aiVector3D(0.0f, 0.0f, 1.0f)));
    const bool hasNormals = mesh_.HasNormals();
    for (unsigned corner = 0; corner < 3; ++corner) {
      const unsigned index = corners[corner];
      KeloCore::PackedNormal packed = windingNormal;
      if (hasNormals && Usable(mesh_.mNormals[index])) {
        aiVector3D normal = mesh_.mNormals[index];
        normal.Normalize();
        // A normal against the winding would light the side it faces away from.
        if (hasWinding && normal * winding < 0.0f) normal = -normal;
        packed = KeloCore::PackNormal(turn_(normal));
      }
      out_.triangles.push_back({turn_(mesh_.mVertices[index]), packed});
      if (keepsColours_) out_.triangleColours.push_back(KeloCore::PackColour(ColourAt(index)));
      if (!keepsTexCoords_) continue;
      KeloCore::TexCoord uv{0.0f, 0.0f};
      if (look_.texture != KeloCore::SceneMesh::kNoTexture) {
        const aiVector3D& coordinate = mesh_.mTextureCoords[look_.channel][index];
        if (std::isfinite(coordinate.x) && std::isfinite(coordinate.y))
          uv = {coordinate.x, coordinate.y};
      }
      out_.texCoords.push_back(uv);
    }
  }

  const std::string& path_;
  const aiMesh& mesh_;
  const MeshLook& look_;
  const Turn& turn_;
  bool keepsTexCoords_;
  bool keepsColours_;
  KeloCore::Scene& out_;
};

}  // namespace

SceneLoadError::SceneLoadError(const std::string& path, const std::string& detail)
    : std::runtime_error("cannot load scene '" + path + "': " + detail),
      path_(path),
      detail_(detail) {}

UpAxis ParseUpAxis(const std::string& text) {
  if (text == "auto") return UpAxis::kAuto;
  for (const UpAxisRow& row : kUpAxes) {
    if (text == row.spellings[0] || text == row.spellings[1]) return row.axis;
  }
  throw std::invalid_argument(
      "up axis must be \"auto\", \"x\", \"y\", \"z\", \"-x\", \"-y\" or "
      "\"-z\" (or \"+x\", \"+y\", \"+z\"), got \"" +
      text + "\"");
}

const char* UpAxisName(UpAxis axis) { return axis == UpAxis::kAuto ? "auto" : RowOf(axis).name; }

unsigned SceneImportSteps() {
  return aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_ValidateDataStructure;
}

LoadedScene LoadSceneFile(const std::string& path, UpAxis up) {
  if (path.empty()) throw SceneLoadError(path, "the path is empty");
  std::unique_ptr<aiScene> scene;
  {
    // The file's bytes and the importer go once the scene is taken, before it is converted.
    const CheckedSceneFile file(path);
    Assimp::Importer importer;
    if (file.Read(importer, SceneImportSteps()) == nullptr) {
      const std::string reason = importer.GetErrorString();
      throw SceneLoadError(path, reason.empty() ? "the file cannot be read as a model" : reason);
    }
    // Owned from here on, so that each mesh can go as soon as it is converted.
    scene.reset(importer.GetOrphanedScene());
  }
  // What the reader built on the way (a PLY file's element tree is several times the scene) is
  // free now; handing it back before the scene's arrays are filled keeps the peak near assimp's.
  malloc_trim(0);
  if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0)
    throw SceneLoadError(path, "the file is incomplete");

  LoadedScene loaded;
  loaded.up = up == UpAxis::kAuto ? StatedUpAxis(path, *scene) : up;
  KeloCore::Scene& result = loaded.scene;
  result.name = path;

  TextureSet textures(path, *scene, result, loaded.warnings);
  std::vector<MeshLook> looks;
  looks.reserve(scene->mNumMeshes);
  Counts total;
  bool anyTextured = false;
  bool anyVertexColours = false;
  for (unsigned mesh = 0; mesh < scene->mNumMeshes; ++mesh) {
    looks.push_back(LookOf(*scene, *scene->mMeshes[mesh], textures));
    anyTextured = anyTextured || looks.back().texture != KeloCore::SceneMesh::kNoTexture;
    anyVertexColours = anyVertexColours || scene->mMeshes[mesh]->HasVertexColors(0);
    const Counts counts = CountPrimitives(*scene->mMeshes[mesh]);
    total.triangles += counts.triangles;
    total.lines += counts.lines;
    total.points += counts.points;
  }
  if (total.triangles + total.lines + total.points == 0)
    throw SceneLoadError(path, "the file holds no triangles, lines or points");
  result.triangles.reserve(3 * total.triangles);
  if (anyTextured) result.texCoords.reserve(3 * total.triangles);
  if (anyVertexColours) result.triangleColours.reserve(3 * total.triangles);
  result.lines.reserve(2 * total.lines);
  result.points.reserve(total.points);
  result.meshes.reserve(scene->mNumMeshes);

  const Turn turn(loaded.up);
  for (unsigned mesh = 0; mesh < scene->mNumMeshes; ++mesh) {
    MeshConverter(path, *scene->mMeshes[mesh], looks[mesh], turn, anyTextured, anyVertexColours,
                  result)
        .Run();
    delete scene->mMeshes[mesh];
    scene->mMeshes[mesh] = nullptr;
  }
  return loaded;
}

bool IsSceneFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  try {
    return Assimp::Importer().IsExtensionSupported(path.substr(dot));
  } catch (...) {
    return false;
  }
}

}  // namespace KeloRender
