// Scene reader: assimp's scene, flattened into the hand-over memfd.
#include "host/viewer/render/reader/SceneConversion.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <assimp/texture.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/viewer/Scene.h"
#include "host/viewer/render/SocketRecords.h"
#include "host/viewer/render/reader/InParallel.h"
#include "host/viewer/render/reader/PageAdvice.h"
#include "host/viewer/render/reader/SceneWire.h"
#include "host/viewer/render/reader/TextureImage.h"
#include "host/viewer/render/reader/UpAxes.h"

namespace KeloRender {
namespace {

constexpr KeloCore::Colour kUncolouredModel = {0.72f, 0.72f, 0.74f};
constexpr KeloCore::Colour kWhite = {1.0f, 1.0f, 1.0f};

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Formats that state no up axis whose files are z-up: what their tools draw in (Blender, the
// Source engine, trueSpace, Quick3D), what the format itself defines (3MF and AMF print on the xy
// plane; OpenGEX's Metric defaults to z) and what their data is (terrains of heights, STL's
// printed parts). Pictures of Debian's model corpus showed the files of the first and last kinds
// upright so (docs/rendering.md).
constexpr const char* kZUpSuffixes[] = {".stl", ".blend", ".smd", ".vta", ".cob", ".scn", ".q3o",
                                        ".q3s", ".hmp",   ".ter", ".3mf", ".amf", ".ogex"};

// What the file says: glTF and X3D are y-up by definition; assimp turns Collada to y-up whatever
// its up_axis says; FBX files carry UpAxis and UpAxisSign, which assimp passes on as metadata.
// Formats that state nothing are y-up as assimp's own convention has it, which most of their
// exporters follow, but for those kZUpSuffixes names.
UpAxis StatedUpAxis(const std::string& path, const aiScene& scene) {
  const std::string extension = LowerExtension(path);
  for (const char* yUp : {".gltf", ".glb", ".dae", ".zae", ".x3d", ".x3db"}) {
    if (extension == yUp) return UpAxis::kPlusY;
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
  for (const char* zUp : kZUpSuffixes) {
    if (extension == zUp) return UpAxis::kPlusZ;
  }
  return UpAxis::kPlusY;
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
  const KeloCore::Colour result{colour.r, colour.g, colour.b};
  for (const float channel : result) {
    if (!std::isfinite(channel)) return {};
  }
  return KeloCore::Colour{std::clamp(result[0], 0.0f, 1.0f), std::clamp(result[1], 0.0f, 1.0f),
                          std::clamp(result[2], 0.0f, 1.0f)};
}

std::string Quantity(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The textures of one load: each image read once, however many meshes show it and however its
// name is spelled, within the budget for decoded texels.
class TextureSet {
 public:
  TextureSet(const aiScene& scene, ModelFolder& folder, std::uint64_t budget,
             std::vector<std::string>& warnings)
      : scene_(scene), folder_(folder), budget_(budget), warnings_(warnings) {}

  // The index in Textures() of the texture `reference` names, or kNoTexture with a warning.
  std::size_t Find(const std::string& reference) {
    const auto known = byName_.find(reference);
    if (known != byName_.end()) return known->second;
    std::size_t index = KeloCore::SceneMesh::kNoTexture;
    try {
      index = Read(reference);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      warnings_.push_back("texture '" + reference + "' cannot be read (" + error.what() +
                          "); its meshes are drawn in their colour");
    }
    byName_.emplace(reference, index);
    return index;
  }

  std::vector<KeloCore::SceneTexture>& Textures() { return textures_; }

  // The one warning for the texture `reference` names, left out because of `why`.
  void LeaveOut(const std::string& reference, const char* why) {
    if (!leftOut_.insert(reference).second) return;
    warnings_.push_back("texture '" + reference + "' is left out (" + why +
                        "); its meshes are drawn in their colour");
  }

  // The one warning for the textures the budget left out, once all are found.
  void Finish() {
    if (overBudget_.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < overBudget_.size() && i < 3; ++i)
      names += (i == 0 ? "'" : ", '") + overBudget_[i] + "'";
    if (overBudget_.size() > 3) names += " and " + std::to_string(overBudget_.size() - 3) + " more";
    warnings_.push_back("textures beyond " + Quantity(budget_) + " decoded are left out (" + names +
                        "); their meshes are drawn in their colour");
  }

 private:
  std::size_t Read(const std::string& reference) {
    if (const aiTexture* embedded = scene_.GetEmbeddedTexture(reference.c_str()))
      return Embedded(reference, *embedded);
    // Paths written on Windows use backslashes; a path that does not lead anywhere often names a
    // file that was copied beside the model.
    std::string relative = reference;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.empty()) throw std::runtime_error("no such file");
    const std::string folder = folder_.RealFolder() == "/" ? "" : folder_.RealFolder();
    const std::string candidate = relative[0] == '/' ? relative : folder + "/" + relative;
    bool outside = false;
    std::optional<std::string> real = folder_.Admit(candidate, &outside);
    const std::size_t slash = relative.rfind('/');
    if (!real && !outside && slash != std::string::npos)
      real = folder_.Admit(folder + "/" + relative.substr(slash + 1), &outside);
    if (!real)
      throw std::runtime_error(outside ? "it lies outside the model's folder" : "no such file");
    // The same image under another name (./big.png, sub/../big.png, a link) is the one read.
    struct stat info {};
    if (stat(real->c_str(), &info) == 0) {
      const auto known = byIdentity_.find({info.st_dev, info.st_ino});
      if (known != byIdentity_.end()) return known->second;
    }
    std::pair<dev_t, ino_t> identity{};
    const std::string bytes = ReadRegularFile(*real, kMaxTextureFileBytes, &identity);
    const auto known = byIdentity_.find(identity);
    if (known != byIdentity_.end()) return known->second;
    const std::size_t index =
        Decode(reference, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    byIdentity_.emplace(identity, index);
    return index;
  }

  // Within the budget, or kNoTexture (noted for the one warning).
  bool Affords(const std::string& reference, std::size_t bytes) {
    if (bytes <= budget_ - spent_) {
      spent_ += bytes;
      return true;
    }
    overBudget_.push_back(reference);
    return false;
  }

  std::size_t Decode(const std::string& name, const unsigned char* data, std::size_t size) {
    const std::size_t bytes = DecodedTextureBytes(data, size);
    // An image the decoder does not know is refused by DecodeTexture with its reason.
    if (bytes != 0 && !Affords(name, bytes)) return KeloCore::SceneMesh::kNoTexture;
    textures_.push_back(DecodeTexture(name, data, size));
    return textures_.size() - 1;
  }

  std::size_t Embedded(const std::string& name, const aiTexture& embedded) {
    if (embedded.mHeight == 0) {
      return Decode(name, reinterpret_cast<const unsigned char*>(embedded.pcData), embedded.mWidth);
    }
    // Raw BGRA texels, rows from the top.
    if (embedded.mWidth > static_cast<unsigned>(kMaxTextureSide) ||
        embedded.mHeight > static_cast<unsigned>(kMaxTextureSide)) {
      throw std::runtime_error("the embedded image is too large");
    }
    const std::size_t bytes = std::size_t{embedded.mWidth} * embedded.mHeight * 4;
    if (!Affords(name, bytes)) return KeloCore::SceneMesh::kNoTexture;
    KeloCore::SceneTexture texture;
    texture.name = name;
    texture.width = static_cast<int>(embedded.mWidth);
    texture.height = static_cast<int>(embedded.mHeight);
    texture.rgba.reserve(bytes);
    for (unsigned row = embedded.mHeight; row-- > 0;) {
      for (unsigned column = 0; column < embedded.mWidth; ++column) {
        const aiTexel& texel =
            embedded.pcData[static_cast<std::size_t>(row) * embedded.mWidth + column];
        texture.rgba.insert(texture.rgba.end(), {texel.r, texel.g, texel.b, texel.a});
      }
    }
    textures_.push_back(std::move(texture));
    return textures_.size() - 1;
  }

  // Larger than any texture a model ships with; keeps a mistaken name from filling memory.
  static constexpr std::uint64_t kMaxTextureFileBytes = std::uint64_t{512} << 20;

  const aiScene& scene_;
  ModelFolder& folder_;
  std::uint64_t budget_;
  std::uint64_t spent_ = 0;
  std::vector<std::string>& warnings_;
  std::vector<KeloCore::SceneTexture> textures_;
  std::map<std::string, std::size_t> byName_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> byIdentity_;
  std::vector<std::string> overBudget_;
  std::set<std::string> leftOut_;
};

// How one file mesh is drawn: its colour and, when it shows one, its texture and the texture
// coordinate channel to read.
struct MeshLook {
  KeloCore::Colour colour = kUncolouredModel;
  std::size_t texture = KeloCore::SceneMesh::kNoTexture;
  unsigned channel = 0;
  bool vertexColours = false;  // each vertex has its own colour
};

// The brightest channel a colour counts as black with.
constexpr float kBlack = 0.02f;
// The share of a black material's specular colour it is drawn in: the lights have no highlights.
constexpr float kSpecularShare = 0.35f;
// What a material black in every colour it has is drawn in: a dark grey whose lit faces still
// show its shape against the background (a black glossy coat, whose look is all reflection).
constexpr KeloCore::Colour kDarkest = {0.18f, 0.18f, 0.18f};

// A colour of physically based materials (glTF's factors), which are linear, as the picture's
// channels (sRGB) show it, as every other colour of a model file is given.
KeloCore::Colour Displayed(const KeloCore::Colour& linear) {
  KeloCore::Colour shown{};
  for (std::size_t channel = 0; channel < 3; ++channel) {
    const float value = std::clamp(linear[channel], 0.0f, 1.0f);
    shown[channel] =
        value <= 0.0031308f ? 12.92f * value : 1.055f * std::pow(value, 1.0f / 2.4f) - 0.055f;
  }
  return shown;
}

bool IsBlack(const KeloCore::Colour& colour) {
  return colour[0] <= kBlack && colour[1] <= kBlack && colour[2] <= kBlack;
}

// Whether the mesh's vertex colours are its colours: a set in which every colour is black (or
// not finite) is an unused layer some exporters write (Blender's default cube has one), not a
// black model.
bool ShowsVertexColours(const aiMesh& mesh) {
  if (!mesh.HasVertexColors(0)) return false;
  for (unsigned vertex = 0; vertex < mesh.mNumVertices; ++vertex) {
    const aiColor4D& colour = mesh.mColors[0][vertex];
    if (colour.r > kBlack || colour.g > kBlack || colour.b > kBlack) return true;
  }
  return false;
}

// The channel of the mesh's texture coordinates when it has one set only.
std::optional<unsigned> OnlyTextureCoordinates(const aiMesh& mesh) {
  std::optional<unsigned> found;
  for (unsigned channel = 0; channel < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++channel) {
    if (!mesh.HasTextureCoords(channel)) continue;
    if (found) return {};
    found = channel;
  }
  return found;
}

MeshLook LookOf(const aiScene& scene, const aiMesh& mesh, TextureSet& textures) {
  MeshLook look;
  look.vertexColours = ShowsVertexColours(mesh);
  if (mesh.mMaterialIndex >= scene.mNumMaterials) return look;
  const aiMaterial& material = *scene.mMaterials[mesh.mMaterialIndex];
  // Readers invent a material, each its own colour, for files that state none (STL white, OBJ
  // grey): such files all get the one neutral grey.
  aiString name;
  if (aiGetMaterialString(&material, AI_MATKEY_NAME, &name) == aiReturn_SUCCESS &&
      std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0) {
    return look;
  }
  // A base colour is a physically based material's (glTF's), whose factors are linear.
  std::optional<KeloCore::Colour> base = MaterialColour(material, AI_MATKEY_BASE_COLOR);
  if (base) base = Displayed(*base);
  const std::optional<KeloCore::Colour> diffuse = MaterialColour(material, AI_MATKEY_COLOR_DIFFUSE);
  look.colour = base ? *base : diffuse ? *diffuse : kUncolouredModel;
  // A material black in its own colour would be drawn as a silhouette: its emissive colour (and
  // emissive texture: glTF's labels and screens are black, lit only by it), or a share of its
  // specular one, stands in, or else a dark grey.
  std::vector<aiTextureType> textureTypes = {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE};
  if (IsBlack(look.colour)) {
    std::optional<KeloCore::Colour> emissive = MaterialColour(material, AI_MATKEY_COLOR_EMISSIVE);
    if (emissive && base) emissive = Displayed(*emissive);
    const std::optional<KeloCore::Colour> specular =
        MaterialColour(material, AI_MATKEY_COLOR_SPECULAR);
    for (std::size_t channel = 0; channel < 3; ++channel) {
      look.colour[channel] = std::max(emissive ? (*emissive)[channel] : 0.0f,
                                      specular ? kSpecularShare * (*specular)[channel] : 0.0f);
    }
    if (emissive && !IsBlack(*emissive)) {
      textureTypes.push_back(aiTextureType_EMISSIVE);
      base = emissive;  // the tint of the emissive texture
    }
    if (IsBlack(look.colour)) look.colour = kDarkest;
  }

  for (const aiTextureType type : textureTypes) {
    aiString reference;
    unsigned channel = 0;
    if (aiGetMaterialTexture(&material, type, 0, &reference, nullptr, &channel) !=
            aiReturn_SUCCESS ||
        reference.length == 0) {
      continue;
    }
    if (channel >= AI_MAX_NUMBER_OF_TEXTURECOORDS || !mesh.HasTextureCoords(channel)) {
      // A material may name the coordinate set as the file numbered it (COLLADA's set 1, bound as
      // CHANNEL1) where assimp gave the mesh's only set another number: that set is the one.
      const std::optional<unsigned> only = OnlyTextureCoordinates(mesh);
      if (!only) {
        textures.LeaveOut(reference.C_Str(), "its mesh has no texture coordinates");
        break;
      }
      channel = *only;
    }
    look.texture = textures.Find(reference.C_Str());
    if (look.texture != KeloCore::SceneMesh::kNoTexture) {
      look.channel = channel;
      // The texture shows its own colours, tinted only by a glTF base colour factor.
      look.colour = base && !IsBlack(*base) ? *base : kWhite;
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

// Where the arrays of the memfd are being filled.
struct Arrays {
  KeloCore::SceneVertex* triangles = nullptr;
  KeloCore::Rgba8* triangleColours = nullptr;  // null when the scene has none
  KeloCore::TexCoord* texCoords = nullptr;     // null when the scene has none
  KeloCore::GuideVertex* lines = nullptr;
  KeloCore::GuideVertex* points = nullptr;
};

class MeshConverter {
 public:
  MeshConverter(const aiMesh& mesh, const MeshLook& look, const Turn& turn, Arrays& out)
      : mesh_(mesh), look_(look), turn_(turn), out_(out) {}

  // Gives what it wrote of each kind (triangles, line segments, points) and counts in
  // `leftOut` the primitives with a vertex that is not finite.
  Counts Run(std::size_t& leftOut) { return Run(0, mesh_.mNumFaces, leftOut); }

  // The same for the faces [first, last) only.
  Counts Run(unsigned first, unsigned last, std::size_t& leftOut) {
    Counts written;
    for (unsigned face = first; face < last; ++face) {
      const aiFace& primitive = mesh_.mFaces[face];
      if (primitive.mNumIndices < 1 || primitive.mNumIndices > 3) continue;
      bool finite = true;
      for (unsigned corner = 0; corner < primitive.mNumIndices; ++corner)
        finite = finite && Finite(primitive.mIndices[corner]);
      if (!finite) {
        ++leftOut;
        continue;
      }
      switch (primitive.mNumIndices) {
        case 1:
          *out_.points++ = Plain(primitive.mIndices[0]);
          ++written.points;
          break;
        case 2:
          *out_.lines++ = Plain(primitive.mIndices[0]);
          *out_.lines++ = Plain(primitive.mIndices[1]);
          ++written.lines;
          break;
        default:
          AddTriangle(primitive.mIndices);
          ++written.triangles;
          break;
      }
    }
    return written;
  }

 private:
  bool Finite(unsigned index) const {
    const aiVector3D& position = mesh_.mVertices[index];
    return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
  }

  KeloCore::Colour ColourAt(unsigned index) const {
    if (!look_.vertexColours) return look_.colour;
    const aiColor4D& colour = mesh_.mColors[0][index];
    KeloCore::Colour result{colour.r, colour.g, colour.b};
    for (float& channel : result)
      channel = std::isfinite(channel) ? std::clamp(channel, 0.0f, 1.0f) : 0.0f;
    return result;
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
      *out_.triangles++ = {turn_(mesh_.mVertices[index]), packed};
      if (out_.triangleColours != nullptr)
        *out_.triangleColours++ = KeloCore::PackColour(ColourAt(index));
      if (out_.texCoords == nullptr) continue;
      KeloCore::TexCoord uv{0.0f, 0.0f};
      if (look_.texture != KeloCore::SceneMesh::kNoTexture) {
        const aiVector3D& coordinate = mesh_.mTextureCoords[look_.channel][index];
        if (std::isfinite(coordinate.x) && std::isfinite(coordinate.y))
          uv = {coordinate.x, coordinate.y};
      }
      *out_.texCoords++ = uv;
    }
  }

  const aiMesh& mesh_;
  const MeshLook& look_;
  const Turn& turn_;
  Arrays& out_;
};

// --- in parallel --------------------------------------------------------------------------------

// Big scans are one mesh of millions of triangles: their conversion, and the taking of the
// memfd's pages (each page is zeroed as it is taken), are shared among a few threads.
constexpr std::size_t kFacesWorthAThread = std::size_t{1} << 17;
constexpr std::size_t kBytesWorthAThread = std::size_t{8} << 20;

// Takes the pages of [start, start + bytes) for writing in one call a share.
void TakePages(char* start, std::size_t bytes) {
  if (bytes == 0) return;
  const unsigned parts = ThreadsFor(bytes, kBytesWorthAThread);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t share = (bytes / parts + page - 1) / page * page;
  InParallel(parts, [&](unsigned i) {
    const std::size_t from = std::min(bytes, i * share);
    const std::size_t to = std::min(bytes, from + share);
    // Only advice: older kernels take each page at its first write.
    if (to > from) madvise(start + from, to - from, MADV_POPULATE_WRITE);
  });
}

// The arrays' pages of vertices [first, last) taken for writing in one call (only advice: older
// kernels take each page at its first write).
void TakeVertexPages(const Arrays& out, std::size_t first, std::size_t last) {
  const auto take = [](const void* from, const void* to) {
    AdvisePages(from, to, MADV_POPULATE_WRITE, PageBounds::kOutward);
  };
  take(out.triangles + first, out.triangles + last);
  if (out.triangleColours != nullptr) take(out.triangleColours + first, out.triangleColours + last);
  if (out.texCoords != nullptr) take(out.texCoords + first, out.texCoords + last);
}

// The whole pages of the faces [from, to), converted and their indices freed, given back
// (zeroed, they read as empty faces: nothing reads them again, and the array's allocation keeps
// its bounds, which lie outside them), and `next` moved on to `to`, once there are enough of
// them to be worth a call.
void ReleaseFacePages(aiFace* from, aiFace* to, unsigned& next) {
  constexpr std::size_t kWorthReleasing = std::size_t{1} << 20;
  if (AdvisePages(from, to, MADV_DONTNEED, PageBounds::kInward, kWorthReleasing))
    next += static_cast<unsigned>(to - from);
}

// Faces a share of a big mesh's conversion takes at a time before it says how far it is.
constexpr unsigned kFacesABlock = 1u << 12;
// Faces a share converts beyond those freed so far: what assimp's scene and the scene's arrays
// hold at once above the scene's own size.
constexpr unsigned kFacesAheadOfFreeing = 1u << 16;
// Faces given back between two calls that return their pages to the system.
constexpr std::size_t kFacesATrim = std::size_t{1} << 16;

// A big mesh's faces, converted in shares of `share` faces (the last may be shorter) on a thread
// each: `convert(i, first, last)` converts the block [first, last) of share i, and returns false
// to end the share early (the load then fails). Meanwhile this thread frees the converted faces'
// indices (an allocation each, most of what assimp holds of a scan) and gives their pages back,
// so that the scene's arrays grow as assimp's scene shrinks and the two are never held whole at
// once; what it has not reached when the shares end is left to the reader's exit. Freed faces'
// pointers are nulled.
template <typename ConvertBlock>
void ConvertInShares(aiMesh& mesh, unsigned share, const ConvertBlock& convert) {
  const auto parts = static_cast<unsigned>((std::size_t{mesh.mNumFaces} + share - 1) / share);
  const auto firstOf = [&](unsigned i) {
    return static_cast<unsigned>(std::min<std::size_t>(mesh.mNumFaces, std::size_t{i} * share));
  };
  const auto lastOf = [&](unsigned i) {
    return static_cast<unsigned>(
        std::min<std::size_t>(mesh.mNumFaces, std::size_t{firstOf(i)} + share));
  };
  // How far each share has converted, and so how far its faces may be freed; and how far they
  // are freed, which a share runs ahead of by kFacesAheadOfFreeing at most.
  std::vector<std::atomic<unsigned>> converted(parts);
  std::vector<std::atomic<unsigned>> freedSoFar(parts);
  const auto run = [&](unsigned i, bool waitForFreeing) {
    for (unsigned block = firstOf(i); block < lastOf(i); block += kFacesABlock) {
      const unsigned end = std::min(lastOf(i), block + kFacesABlock);
      while (waitForFreeing &&
             block - freedSoFar[i].load(std::memory_order_acquire) > kFacesAheadOfFreeing)
        std::this_thread::yield();
      if (!convert(i, block, end)) break;
      converted[i].store(end, std::memory_order_release);
    }
    converted[i].store(lastOf(i), std::memory_order_release);
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < parts; ++i) {
    converted[i].store(firstOf(i), std::memory_order_relaxed);
    freedSoFar[i].store(firstOf(i), std::memory_order_relaxed);
    try {
      workers.emplace_back(run, i, true);
    } catch (const std::system_error&) {
      run(i, false);  // nothing frees while this thread converts
    }
  }
  std::vector<unsigned> freed(parts);
  std::vector<unsigned> released(parts);
  for (unsigned i = 0; i < parts; ++i) freed[i] = released[i] = firstOf(i);
  std::size_t sinceTrim = 0;
  for (;;) {
    bool working = false;
    for (unsigned i = 0; i < parts; ++i)
      working = working || converted[i].load(std::memory_order_acquire) < lastOf(i);
    if (!working) break;  // the arrays are whole: the peak is behind
    bool progressed = false;
    for (unsigned i = 0; i < parts; ++i) {
      const unsigned done = converted[i].load(std::memory_order_acquire);
      for (; freed[i] < done; ++freed[i]) {
        delete[] mesh.mFaces[freed[i]].mIndices;
        mesh.mFaces[freed[i]].mIndices = nullptr;
        ++sinceTrim;
        progressed = true;
      }
      freedSoFar[i].store(freed[i], std::memory_order_release);
      ReleaseFacePages(mesh.mFaces + released[i], mesh.mFaces + freed[i], released[i]);
    }
    if (sinceTrim >= kFacesATrim) {
      malloc_trim(0);
      sinceTrim = 0;
    }
    if (!progressed) std::this_thread::yield();
  }
  for (std::thread& worker : workers) worker.join();
}

// What one share writes, on a cache line of its own (its pointers move at every vertex).
struct alignas(64) ShareOutput {
  Arrays at;
  Counts written;
  std::size_t leftOut = 0;
};

// A mesh of triangles only, converted in shares into the memfd's mapping: each share writes where
// its faces would lie were all of them kept, taking those pages as it goes; the few left out (a
// vertex not finite) leave gaps that are closed afterwards.
Counts ConvertTriangles(aiMesh& mesh, const MeshLook& look, const Turn& turn, Arrays& out,
                        std::size_t& leftOut) {
  const unsigned parts = ThreadsFor(mesh.mNumFaces, kFacesWorthAThread);
  const unsigned share = (mesh.mNumFaces + parts - 1) / parts;
  std::vector<ShareOutput> shares(parts);
  for (unsigned i = 0; i < parts; ++i) {
    const std::size_t vertex = 3 * std::size_t{i} * share;
    shares[i].at = out;
    shares[i].at.triangles += vertex;
    if (out.triangleColours != nullptr) shares[i].at.triangleColours += vertex;
    if (out.texCoords != nullptr) shares[i].at.texCoords += vertex;
  }
  ConvertInShares(mesh, share, [&](unsigned i, unsigned first, unsigned last) {
    ShareOutput& mine = shares[i];
    TakeVertexPages(mine.at, 0, 3 * std::size_t{last - first});
    mine.written.triangles +=
        MeshConverter(mesh, look, turn, mine.at).Run(first, last, mine.leftOut).triangles;
    return true;
  });
  Counts total;
  for (unsigned i = 0; i < parts; ++i) {
    const std::size_t from = 3 * std::size_t{i} * share;
    const std::size_t to = 3 * total.triangles;
    const std::size_t count = 3 * shares[i].written.triangles;
    if (from != to) {
      std::memmove(out.triangles + to, out.triangles + from, count * sizeof *out.triangles);
      if (out.triangleColours != nullptr)
        std::memmove(out.triangleColours + to, out.triangleColours + from,
                     count * sizeof *out.triangleColours);
      if (out.texCoords != nullptr)
        std::memmove(out.texCoords + to, out.texCoords + from, count * sizeof *out.texCoords);
    }
    total.triangles += shares[i].written.triangles;
    leftOut += shares[i].leftOut;
  }
  out.triangles += 3 * total.triangles;
  if (out.triangleColours != nullptr) out.triangleColours += 3 * total.triangles;
  if (out.texCoords != nullptr) out.texCoords += 3 * total.triangles;
  return total;
}

// Whether every vertex of `mesh` is finite (then none of its primitives is left out), looked at
// on a few threads.
bool AllVerticesFinite(const aiMesh& mesh) {
  const unsigned parts = ThreadsFor(mesh.mNumVertices, kFacesWorthAThread);
  const std::size_t share = (std::size_t{mesh.mNumVertices} + parts - 1) / parts;
  std::vector<char> finite(parts, 1);
  InParallel(parts, [&](unsigned i) {
    const std::size_t last = std::min<std::size_t>(mesh.mNumVertices, (i + 1) * share);
    bool all = true;
    for (std::size_t v = i * share; v < last; ++v) {
      const aiVector3D& p = mesh.mVertices[v];
      all = all && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    }
    finite[i] = all ? 1 : 0;
  });
  return std::find(finite.begin(), finite.end(), 0) == finite.end();
}

[[noreturn]] void SystemFailure(const char* what) {
  if (errno == ENOMEM || errno == EFBIG || errno == ENOSPC) throw std::bad_alloc();
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The triangle sections a mesh fills: the size of an element of each, and whether it has one.
struct TriangleSection {
  Wire::Section section;
  std::size_t elementBytes;
  bool present;
};

// A scan's triangles (the scene's only triangles, every vertex finite, so that each share holds
// exactly its faces) written as pieces: each share's arrays into a memfd of its own, by pwrite
// from a buffer, on a thread of its own. Writes to one memfd wait for each other, and a shared
// mapping is filled a page fault at a time and must be unmapped before the seal; the pieces take
// neither. Their entries are added to `header`, whose sections give where they lie; the sealed
// memfds are appended to `files`.
void WritePieces(aiMesh& mesh, const MeshLook& look, const Turn& turn, const Arrays& wanted,
                 Wire::Header& header, std::vector<int>& files) {
  static_assert(kMostThreads <= Wire::kMostPieceFiles);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const unsigned threads = ThreadsFor(mesh.mNumFaces, kFacesWorthAThread);
  // A whole number of pages of faces: every share's arrays but the last's span whole pages.
  const std::size_t faces = (std::size_t{mesh.mNumFaces} + threads - 1) / threads;
  const auto share = static_cast<unsigned>((faces + page - 1) / page * page);
  const auto parts = static_cast<unsigned>((std::size_t{mesh.mNumFaces} + share - 1) / share);
  const TriangleSection sections[] = {
      {Wire::kTriangles, sizeof(KeloCore::SceneVertex), true},
      {Wire::kTriangleColours, sizeof(KeloCore::Rgba8), wanted.triangleColours != nullptr},
      {Wire::kTexCoords, sizeof(KeloCore::TexCoord), wanted.texCoords != nullptr}};

  struct Piecewise {
    int fd = -1;
    std::uint64_t offsets[3] = {0, 0, 0};  // of each section's piece in the memfd
    std::size_t written = 0;               // triangles
    int error = 0;                         // errno of a write that failed, -1 for a short share
    std::vector<KeloCore::SceneVertex> triangles;
    std::vector<KeloCore::Rgba8> colours;
    std::vector<KeloCore::TexCoord> texCoords;
  };
  std::vector<Piecewise> pieces(parts);
  // Numbered among the memfds after the scene's.
  const auto firstFile = static_cast<std::uint32_t>(files.size() - 1);
  // The pieces' pages count against the reader's address-space limit, as a mapping would, for
  // as long as they are written.
  std::uint64_t totalBytes = 0;
  for (unsigned i = 0; i < parts; ++i) {
    const std::size_t count = std::min<std::size_t>(mesh.mNumFaces - std::size_t{i} * share, share);
    Piecewise& piece = pieces[i];
    piece.fd = memfd_create("kelo-scene-piece", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (piece.fd < 0) SystemFailure("memfd_create");
    files.push_back(piece.fd);
    std::uint64_t end = 0;
    for (std::size_t s = 0; s < 3; ++s) {
      if (!sections[s].present) continue;
      piece.offsets[s] = end;
      end = (end + 3 * count * sections[s].elementBytes + page - 1) / page * page;
    }
    totalBytes += end;
    constexpr std::size_t kBlockVertices = 3 * std::size_t{kFacesABlock};
    piece.triangles.resize(kBlockVertices);
    if (sections[1].present) piece.colours.resize(kBlockVertices);
    if (sections[2].present) piece.texCoords.resize(kBlockVertices);
  }
  void* held =
      mmap(nullptr, totalBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (held == MAP_FAILED) throw std::bad_alloc();
  const auto writeAll = [](int fd, const void* data, std::size_t bytes, std::uint64_t offset) {
    const char* from = static_cast<const char*>(data);
    while (bytes > 0) {
      const ssize_t wrote = pwrite(fd, from, bytes, static_cast<off_t>(offset));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      from += wrote;
      bytes -= static_cast<std::size_t>(wrote);
      offset += static_cast<std::uint64_t>(wrote);
    }
    return true;
  };
  ConvertInShares(mesh, share, [&](unsigned i, unsigned first, unsigned last) {
    Piecewise& piece = pieces[i];
    Arrays buffer;
    buffer.triangles = piece.triangles.data();
    buffer.triangleColours = piece.colours.empty() ? nullptr : piece.colours.data();
    buffer.texCoords = piece.texCoords.empty() ? nullptr : piece.texCoords.data();
    std::size_t leftOut = 0;
    const std::size_t count =
        MeshConverter(mesh, look, turn, buffer).Run(first, last, leftOut).triangles;
    if (count != last - first) {
      piece.error = -1;
      return false;
    }
    const void* data[3] = {piece.triangles.data(), piece.colours.data(), piece.texCoords.data()};
    for (std::size_t s = 0; s < 3; ++s) {
      if (!sections[s].present) continue;
      const std::size_t bytes = 3 * sections[s].elementBytes;
      if (!writeAll(piece.fd, data[s], count * bytes, piece.offsets[s] + piece.written * bytes)) {
        piece.error = errno == 0 ? EIO : errno;
        return false;
      }
    }
    piece.written += count;
    return true;
  });
  InParallel(parts, [&](unsigned i) {
    if (pieces[i].error == 0 && fcntl(pieces[i].fd, F_ADD_SEALS, kSealedForGood) != 0)
      pieces[i].error = errno;
  });
  munmap(held, totalBytes);
  for (const Piecewise& piece : pieces) {
    if (piece.error < 0) throw std::runtime_error("a share of the scan's triangles came out short");
    if (piece.error > 0) {
      errno = piece.error;
      SystemFailure("writing the scene");
    }
  }
  for (std::size_t s = 0; s < 3; ++s) {
    if (!sections[s].present) continue;
    for (unsigned i = 0; i < parts; ++i) {
      Wire::Piece& entry = header.pieces[header.pieceCount++];
      entry.file = firstFile + i;
      entry.section = sections[s].section;
      entry.at = 3 * std::uint64_t{i} * share * sections[s].elementBytes;
      entry.bytes = 3 * std::uint64_t{pieces[i].written} * sections[s].elementBytes;
      entry.offset = pieces[i].offsets[s];
    }
  }
}

// --- the memfd --------------------------------------------------------------------------------

std::uint64_t Aligned(std::uint64_t bytes) {
  return (bytes + KeloCore::kLargeArrayAlignment - 1) / KeloCore::kLargeArrayAlignment *
         KeloCore::kLargeArrayAlignment;
}

// The file's sections, each at an alignment boundary, in the order they are laid out.
class Layout {
 public:
  Wire::Range Add(std::uint64_t bytes) {
    const Wire::Range range{end_, bytes};
    end_ = Aligned(end_ + bytes);
    return range;
  }
  std::uint64_t Size() const { return end_; }

 private:
  std::uint64_t end_ = Aligned(sizeof(Wire::Header));
};

class Strings {
 public:
  Wire::Text Add(const std::string& text) {
    const Wire::Text reference{bytes_.size(), text.size()};
    bytes_ += text;
    return reference;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

std::vector<int> WriteSceneMemfds(aiScene& scene, const std::string& path, UpAxis up,
                                  ModelFolder& folder, std::uint64_t textureBudget,
                                  std::vector<std::string>& warnings) {
  Wire::Header header{};
  std::memcpy(header.magic, Wire::kMagic, sizeof header.magic);
  const UpAxis used = up == UpAxis::kAuto ? StatedUpAxis(path, scene) : up;
  header.upAxis = static_cast<std::int32_t>(used);

  TextureSet textures(scene, folder, textureBudget, warnings);
  std::vector<MeshLook> looks;
  looks.reserve(scene.mNumMeshes);
  Counts total;
  bool anyTextured = false;
  bool anyVertexColours = false;
  for (unsigned mesh = 0; mesh < scene.mNumMeshes; ++mesh) {
    looks.push_back(LookOf(scene, *scene.mMeshes[mesh], textures));
    anyTextured = anyTextured || looks.back().texture != KeloCore::SceneMesh::kNoTexture;
    anyVertexColours = anyVertexColours || looks.back().vertexColours;
    const Counts counts = CountPrimitives(*scene.mMeshes[mesh]);
    total.triangles += counts.triangles;
    total.lines += counts.lines;
    total.points += counts.points;
  }
  textures.Finish();

  Layout layout;
  const std::size_t vertices = 3 * total.triangles;
  Wire::Range* sections = header.sections;
  sections[Wire::kTriangles] = layout.Add(vertices * sizeof(KeloCore::SceneVertex));
  sections[Wire::kTriangleColours] =
      layout.Add(anyVertexColours ? vertices * sizeof(KeloCore::Rgba8) : 0);
  sections[Wire::kTexCoords] = layout.Add(anyTextured ? vertices * sizeof(KeloCore::TexCoord) : 0);
  sections[Wire::kLines] = layout.Add(2 * total.lines * sizeof(KeloCore::GuideVertex));
  sections[Wire::kPoints] = layout.Add(total.points * sizeof(KeloCore::GuideVertex));
  std::vector<Wire::Texture> wireTextures(textures.Textures().size());
  for (std::size_t i = 0; i < wireTextures.size(); ++i) {
    const KeloCore::SceneTexture& texture = textures.Textures()[i];
    wireTextures[i].width = texture.width;
    wireTextures[i].height = texture.height;
    wireTextures[i].texels = layout.Add(texture.rgba.size());
  }

  const int memfd = memfd_create("kelo-scene", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memfd < 0) SystemFailure("memfd_create");
  std::vector<int> files{memfd};
  if (ftruncate(memfd, static_cast<off_t>(layout.Size())) != 0) SystemFailure("ftruncate");
  void* mapped = mmap(nullptr, layout.Size(), PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (mapped == MAP_FAILED) SystemFailure("mmap");
  char* const base = static_cast<char*>(mapped);
  const auto at = [base, sections](Wire::Section section) {
    return base + sections[section].offset;
  };
  // The arrays' pages taken at once rather than at a fault each; a big mesh's triangles take
  // theirs as they are converted.
  const auto bigMesh = [&scene](unsigned mesh) {
    const aiMesh& source = *scene.mMeshes[mesh];
    return source.mPrimitiveTypes == aiPrimitiveType_TRIANGLE &&
           source.mNumFaces >= 2 * kFacesWorthAThread;
  };
  bool takeTriangles = true;
  for (unsigned mesh = 0; mesh < scene.mNumMeshes; ++mesh)
    takeTriangles = takeTriangles && !bigMesh(mesh);
  // A scan, the one mesh of the scene's triangles, goes in pieces when none of them is left out.
  unsigned scan = scene.mNumMeshes;  // none
  for (unsigned mesh = 0; mesh < scene.mNumMeshes; ++mesh) {
    if (bigMesh(mesh) && scene.mMeshes[mesh]->mNumFaces == total.triangles) scan = mesh;
  }
  if (scan < scene.mNumMeshes && !AllVerticesFinite(*scene.mMeshes[scan])) scan = scene.mNumMeshes;
  for (const Wire::Section section :
       {Wire::kTriangles, Wire::kTriangleColours, Wire::kTexCoords, Wire::kLines, Wire::kPoints}) {
    const bool ofTriangles = section == Wire::kTriangles || section == Wire::kTriangleColours ||
                             section == Wire::kTexCoords;
    if (!ofTriangles || takeTriangles) TakePages(at(section), sections[section].bytes);
  }
  for (std::size_t i = 0; i < wireTextures.size(); ++i) {
    KeloCore::SceneTexture& texture = textures.Textures()[i];
    std::memcpy(base + wireTextures[i].texels.offset, texture.rgba.data(), texture.rgba.size());
    texture.rgba = {};
  }

  Arrays arrays;
  arrays.triangles = reinterpret_cast<KeloCore::SceneVertex*>(at(Wire::kTriangles));
  if (anyVertexColours)
    arrays.triangleColours = reinterpret_cast<KeloCore::Rgba8*>(at(Wire::kTriangleColours));
  if (anyTextured) arrays.texCoords = reinterpret_cast<KeloCore::TexCoord*>(at(Wire::kTexCoords));
  arrays.lines = reinterpret_cast<KeloCore::GuideVertex*>(at(Wire::kLines));
  arrays.points = reinterpret_cast<KeloCore::GuideVertex*>(at(Wire::kPoints));
  const Turn turn(used);
  Strings strings;
  std::vector<Wire::Mesh> meshes(scene.mNumMeshes);
  Counts written;
  std::size_t leftOut = 0;
  for (unsigned mesh = 0; mesh < scene.mNumMeshes; ++mesh) {
    aiMesh& source = *scene.mMeshes[mesh];
    Counts counts;
    if (mesh == scan) {
      WritePieces(source, looks[mesh], turn, arrays, header, files);
      counts.triangles = source.mNumFaces;
    } else if (bigMesh(mesh)) {
      counts = ConvertTriangles(source, looks[mesh], turn, arrays, leftOut);
    } else {
      counts = MeshConverter(source, looks[mesh], turn, arrays).Run(leftOut);
    }
    meshes[mesh].name = strings.Add(scene.mMeshes[mesh]->mName.C_Str());
    meshes[mesh].triangles = counts.triangles;
    meshes[mesh].lines = counts.lines;
    meshes[mesh].points = counts.points;
    for (int channel = 0; channel < 3; ++channel)
      meshes[mesh].colour[channel] = looks[mesh].colour[static_cast<std::size_t>(channel)];
    meshes[mesh].texture = looks[mesh].texture;
    written.triangles += counts.triangles;
    written.lines += counts.lines;
    written.points += counts.points;
    // Its arrays go now, to keep the peak down (but the last one's: the peak is behind, and the
    // reader's exit frees all at once); its faces (an allocation each, a million frees for a big
    // scan) are left to that exit too.
    if (mesh + 1 == scene.mNumMeshes) break;
    scene.mMeshes[mesh]->mFaces = nullptr;
    scene.mMeshes[mesh]->mNumFaces = 0;
    delete scene.mMeshes[mesh];
    scene.mMeshes[mesh] = nullptr;
  }
  // The arrays hold what was written; the rest of their sections stays a hole of the file.
  sections[Wire::kTriangles].bytes = 3 * written.triangles * sizeof(KeloCore::SceneVertex);
  if (anyVertexColours)
    sections[Wire::kTriangleColours].bytes = 3 * written.triangles * sizeof(KeloCore::Rgba8);
  if (anyTextured)
    sections[Wire::kTexCoords].bytes = 3 * written.triangles * sizeof(KeloCore::TexCoord);
  sections[Wire::kLines].bytes = 2 * written.lines * sizeof(KeloCore::GuideVertex);
  sections[Wire::kPoints].bytes = written.points * sizeof(KeloCore::GuideVertex);
  if (leftOut != 0) {
    warnings.push_back(std::to_string(leftOut) +
                       (leftOut == 1 ? " primitive has" : " primitives have") +
                       " a vertex that is not finite; left out");
  }
  if (total.triangles + total.lines + total.points == leftOut) {
    warnings.emplace_back(
        "the file holds no triangles, lines or points (only cameras, lights or empty objects): "
        "the scene is empty");
  }

  // The tables and their text, now that they are known, after the arrays.
  for (std::size_t i = 0; i < wireTextures.size(); ++i)
    wireTextures[i].name = strings.Add(textures.Textures()[i].name);
  std::vector<Wire::Text> wireWarnings;
  wireWarnings.reserve(warnings.size());
  for (const std::string& warning : warnings) wireWarnings.push_back(strings.Add(warning));
  const std::uint64_t tableStart = layout.Size();
  sections[Wire::kMeshes] = layout.Add(meshes.size() * sizeof(Wire::Mesh));
  sections[Wire::kTextures] = layout.Add(wireTextures.size() * sizeof(Wire::Texture));
  sections[Wire::kWarnings] = layout.Add(wireWarnings.size() * sizeof(Wire::Text));
  sections[Wire::kStrings] = layout.Add(strings.Bytes().size());
  const std::uint64_t tableBytes = layout.Size() - tableStart;
  if (tableBytes != 0) {
    if (ftruncate(memfd, static_cast<off_t>(layout.Size())) != 0) SystemFailure("ftruncate");
    void* tableMapping = mmap(nullptr, tableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd,
                              static_cast<off_t>(tableStart));
    if (tableMapping == MAP_FAILED) SystemFailure("mmap");
    char* const tables = static_cast<char*>(tableMapping);
    const auto copy = [&](Wire::Section section, const void* data, std::size_t bytes) {
      if (bytes != 0) std::memcpy(tables + (sections[section].offset - tableStart), data, bytes);
    };
    copy(Wire::kMeshes, meshes.data(), meshes.size() * sizeof(Wire::Mesh));
    copy(Wire::kTextures, wireTextures.data(), wireTextures.size() * sizeof(Wire::Texture));
    copy(Wire::kWarnings, wireWarnings.data(), wireWarnings.size() * sizeof(Wire::Text));
    copy(Wire::kStrings, strings.Bytes().data(), strings.Bytes().size());
    munmap(tableMapping, tableBytes);
  }
  std::memcpy(base, &header, sizeof header);
  munmap(mapped, tableStart);
  if (fcntl(memfd, F_ADD_SEALS, kSealedForGood) != 0) SystemFailure("sealing the scene");
  return files;
}

}  // namespace KeloRender
