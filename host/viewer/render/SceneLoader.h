// Rendering: scene files, read through assimp into the viewer core's plain Scene.
//
// Any triangle-mesh format the installed assimp reads is accepted (Wavefront OBJ, STL in text or
// binary, PLY in text or binary among them). Polygons are split into triangles, node transforms are
// applied, points and lines are dropped. Normals come from the file, or else each triangle is
// drawn flat; colours come from the vertices when the file has them, else from the mesh's
// material, else a neutral grey.
#pragma once

#include <stdexcept>
#include <string>

#include "host/viewer/Scene.h"
#include "host/viewer/render/Export.h"

namespace KeloRender {

// A scene file that could not be read; what() is "cannot load scene 'PATH': DETAIL".
class KELO_RENDER_EXPORT SceneLoadError : public std::runtime_error {
 public:
  SceneLoadError(const std::string& path, const std::string& detail);
  const std::string& GetPath() const { return path_; }
  // Why, as users read it: what() without the path.
  const std::string& GetDetail() const { return detail_; }

 private:
  std::string path_;
  std::string detail_;
};

// The scene in the file at `path`. Throws SceneLoadError when the file cannot be opened, assimp
// cannot read it, or it holds no triangle or a vertex that is not finite.
KELO_RENDER_EXPORT KeloCore::Scene LoadSceneFile(const std::string& path);

// Whether the name of `path` ends in a suffix of a format assimp reads (".obj", ".STL", ...),
// whatever the file holds. Throws nothing.
KELO_RENDER_EXPORT bool IsSceneFileName(const std::string& path);

}  // namespace KeloRender
