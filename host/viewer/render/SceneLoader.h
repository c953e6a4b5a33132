// Rendering: scene files, read through assimp into the viewer core's plain Scene.
//
// Any model format the installed assimp reads is accepted (Wavefront OBJ, STL, PLY, glTF, Collada
// and FBX among them). Polygons are split into triangles and node transforms are applied; points
// and line segments are kept as such, so point clouds and line drawings load too. Each mesh of the
// file stays a mesh of the scene, in file order.
//
// The scene is turned so that the file's up axis becomes the viewer's +z: glTF is y-up by
// definition, Collada states its up axis (assimp turns it to y-up), FBX states it in axis metadata
// that assimp passes on; other formats are taken as z-up. A caller may name the up axis instead.
//
// Normals come from the file where they are usable (finite and not zero), made unit length and
// turned to the side the triangle's winding faces; otherwise the triangle gets its winding's
// normal and is drawn flat. Colours come from the vertices when the file has them, else from the
// material's base colour (glTF) or diffuse colour, else a neutral grey. A mesh whose material has
// a base-colour or diffuse texture shows it, read from the file itself (embedded) or from an image
// file beside the model; a texture that cannot be read is a warning, and the mesh keeps its colour.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "kelo/render/Export.h"
#include "kelo/viewer/Scene.h"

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

// Which axis of the file points up. kAuto takes what the format or the file says.
enum class UpAxis { kAuto, kPlusX, kMinusX, kPlusY, kMinusY, kPlusZ, kMinusZ };

// "auto", "x", "+x", "-x", "y", "+y", "-y", "z", "+z" or "-z" (case-sensitive). Throws
// std::invalid_argument naming `text` and the accepted values.
KELO_RENDER_EXPORT UpAxis ParseUpAxis(const std::string& text);

// "auto", "+x", "-x", "+y", "-y", "+z" or "-z".
KELO_RENDER_EXPORT const char* UpAxisName(UpAxis axis);

struct LoadedScene {
  KeloCore::Scene scene;
  UpAxis up = UpAxis::kPlusZ;         // the file's up axis as used, never kAuto
  std::vector<std::string> warnings;  // what was left out (a texture that cannot be read), in order
};

// The scene in the file at `path`, with `up` as the file's up axis (kAuto: as the file says).
// Throws SceneLoadError when the file cannot be opened, assimp cannot read it, or it holds no
// primitive or a vertex that is not finite.
KELO_RENDER_EXPORT LoadedScene LoadSceneFile(const std::string& path, UpAxis up = UpAxis::kAuto);

// The post-processing steps LoadSceneFile() asks of assimp's ReadFile (aiPostProcessSteps bits),
// for benchmarks that compare it with assimp alone.
KELO_RENDER_EXPORT unsigned SceneImportSteps();

// Whether the name of `path` ends in a suffix of a format assimp reads (".obj", ".STL", ...),
// whatever the file holds. Throws nothing.
KELO_RENDER_EXPORT bool IsSceneFileName(const std::string& path);

}  // namespace KeloRender
