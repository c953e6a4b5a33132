// Scene reader: an assimp scene flattened into the hand-over memfd (SceneWire.h).
//
// Polygons are already split into triangles and node transforms applied (the import's steps).
// Points and line segments stay such; each mesh stays a mesh, in file order. The scene is turned
// so that the file's up axis becomes +z: glTF and X3D are y-up by definition, Collada states its
// up axis (assimp turns it to y-up), FBX states it in axis metadata that assimp passes on; other
// formats are y-up, but for those whose files are z-up in practice (STL, Blender, ...).
//
// Normals come from the file where they are usable (finite and not zero), made unit length and
// turned to the side the triangle's winding faces; otherwise the triangle gets its winding's
// normal. Colours come from the vertices when the file has them (unless all are black: an unused
// layer), else from the material's base colour (glTF) or diffuse colour (a black one gives way to
// the emissive colour or a share of the specular), else a neutral grey. A mesh whose material has a
// base-colour or diffuse texture shows it, read from the file (embedded) or from an image the
// model's folder admits; each image is read once however it is spelled (by device and inode). A
// texture that cannot be read, lies outside the folder, or would take the decoded textures beyond
// their budget is left out with a warning, and its meshes keep their colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/viewer/render/SceneLoader.h"
#include "host/viewer/render/reader/SceneFileCheck.h"

struct aiScene;

namespace KeloRender {

// Writes `scene` (whose meshes it frees as they are written) into new sealed memfds and gives
// their descriptors: the scene's first, then those of the pieces its header lists (a scan's
// triangles, written on several threads). `warnings` holds what the load noted so far and gets
// the conversion's own. A primitive with a vertex that is not finite is left out, with a
// warning. Throws std::bad_alloc when memory runs out.
std::vector<int> WriteSceneMemfds(aiScene& scene, const std::string& path, UpAxis up,
                                  ModelFolder& folder, std::uint64_t textureBudget,
                                  std::vector<std::string>& warnings);

}  // namespace KeloRender
