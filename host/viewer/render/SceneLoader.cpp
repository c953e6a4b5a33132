// Rendering: scene files through assimp.
#include "host/viewer/render/SceneLoader.h"

#include "host/viewer/render/SceneFileCheck.h"

#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace KeloRender {
namespace {

constexpr KeloCore::Colour kUncolouredModel = {0.72f, 0.72f, 0.74f};

KeloCore::Vec3 ToVec3(const aiVector3D& v) { return {v.x, v.y, v.z}; }

KeloCore::Colour MaterialColour(const aiScene& scene, const aiMesh& mesh) {
  if (mesh.mMaterialIndex >= scene.mNumMaterials) return kUncolouredModel;
  aiColor4D diffuse;
  if (aiGetMaterialColor(scene.mMaterials[mesh.mMaterialIndex], AI_MATKEY_COLOR_DIFFUSE,
                         &diffuse) != aiReturn_SUCCESS) {
    return kUncolouredModel;
  }
  return {diffuse.r, diffuse.g, diffuse.b};
}

// The triangle's own normal, for files that give none: every triangle is drawn flat. (assimp's
// generated normals are one per shared vertex, which shades a cube like a ball.)
KeloCore::Vec3 FaceNormal(const aiVector3D& a, const aiVector3D& b, const aiVector3D& c) {
  aiVector3D normal = (b - a) ^ (c - a);
  if (normal.SquareLength() == 0.0f) return {0.0f, 0.0f, 1.0f};
  return ToVec3(normal.Normalize());
}

void AddMesh(const std::string& path, const aiScene& scene, const aiMesh& mesh,
             KeloCore::Scene& out) {
  const KeloCore::Colour meshColour = MaterialColour(scene, mesh);
  const bool hasVertexColours = mesh.HasVertexColors(0);
  for (unsigned face = 0; face < mesh.mNumFaces; ++face) {
    const aiFace& polygon = mesh.mFaces[face];
    if (polygon.mNumIndices != 3) continue;
    const unsigned* corners = polygon.mIndices;
    for (unsigned corner = 0; corner < 3; ++corner) {
      const aiVector3D& position = mesh.mVertices[corners[corner]];
      if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
        throw SceneLoadError(path, "vertex " + std::to_string(corners[corner]) + " of mesh '" +
                                       mesh.mName.C_Str() + "' is not finite");
      }
    }
    const KeloCore::Vec3 faceNormal = FaceNormal(
        mesh.mVertices[corners[0]], mesh.mVertices[corners[1]], mesh.mVertices[corners[2]]);
    for (unsigned corner = 0; corner < 3; ++corner) {
      const unsigned index = corners[corner];
      KeloCore::SceneVertex vertex{ToVec3(mesh.mVertices[index]), faceNormal, meshColour};
      if (mesh.HasNormals()) vertex.normal = ToVec3(mesh.mNormals[index]);
      if (hasVertexColours) {
        const aiColor4D& colour = mesh.mColors[0][index];
        vertex.colour = {colour.r, colour.g, colour.b};
      }
      out.triangles.push_back(vertex);
    }
  }
}

}  // namespace

SceneLoadError::SceneLoadError(const std::string& path, const std::string& detail)
    : std::runtime_error("cannot load scene '" + path + "': " + detail),
      path_(path),
      detail_(detail) {}

KeloCore::Scene LoadSceneFile(const std::string& path) {
  if (path.empty()) throw SceneLoadError(path, "the path is empty");
  const CheckedSceneFile file(path);

  Assimp::Importer importer;
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const aiScene* scene =
      file.Read(importer, aiProcess_Triangulate | aiProcess_PreTransformVertices |
                              aiProcess_SortByPType | aiProcess_ValidateDataStructure);
  if (scene == nullptr) {
    const std::string reason = importer.GetErrorString();
    throw SceneLoadError(path, reason.empty() ? "the file cannot be read as a model" : reason);
  }
  if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0)
    throw SceneLoadError(path, "the file is incomplete");

  KeloCore::Scene result;
  result.name = path;
  for (unsigned mesh = 0; mesh < scene->mNumMeshes; ++mesh)
    AddMesh(path, *scene, *scene->mMeshes[mesh], result);
  if (result.triangles.empty()) throw SceneLoadError(path, "the file holds no triangles");
  return result;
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
