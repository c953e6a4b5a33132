// Rendering: what a scene file must pass before assimp reads it.
//
// assimp trusts a file's own account of itself: its PLY reader spins for ever on a header that
// ends before "end_header" (the line reader's end of file is ignored) and aborts on a face cut
// short, and a count far beyond the file's size asks for memory it cannot get. So the file is
// read once, here, into memory: a FIFO, device or directory is refused before it is opened, the
// sizes a PLY header declares are walked against the bytes that follow, and assimp then reads
// exactly the bytes that were checked (its other files, materials and textures, pass the same
// regular-file test). A long load asks the interrupt check installed by the program between
// steps, so that Ctrl-C stops it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kelo/render/Export.h"

struct aiScene;
namespace Assimp {
class Importer;
}

namespace KeloRender {

// Asked between the steps of a load; returns true to stop it. Installed once by the program
// (viewscript asks Python whether Ctrl-C was pressed); null asks nothing.
using LoadInterruptCheck = bool (*)();
KELO_RENDER_EXPORT void SetLoadInterruptCheck(LoadInterruptCheck check);

// A load stopped by the interrupt check. Not a SceneLoadError: the file was not at fault.
class KELO_RENDER_EXPORT SceneLoadInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "the scene load was interrupted"; }
};

// The reason the bytes of a PLY file cannot be what their header declares, or empty when they
// can (or the bytes are no PLY file): "declares 4000000000 vertices; the file holds 12".
std::string PlyDeclarationProblem(std::string_view bytes);

// A scene file read whole and checked, ready to be handed to an assimp importer.
class CheckedSceneFile {
 public:
  // Reads and checks the file at `path`. Throws SceneLoadError naming the path and the reason
  // (missing, not a regular file, unreadable, a declaration the bytes cannot hold), or
  // SceneLoadInterrupted.
  explicit CheckedSceneFile(const std::string& path);

  // The scene `importer` reads from this file's checked bytes (its other files pass the same
  // checks), with the post-processing steps `steps` applied; null when assimp refuses the file
  // (its reason is the importer's error string). A mesh of vertices without faces (a point
  // cloud) gets one point per vertex and the scene is validated; then, before post-processing,
  // each mesh's primitive types are set from its faces: assimp's PLY reader can claim polygons
  // where there are none, and its triangulation then aborts the process. Throws
  // SceneLoadInterrupted. The importer must not outlive this object.
  const aiScene* Read(Assimp::Importer& importer, unsigned steps) const;

 private:
  class Progress;
  void ThrowIfInterrupted() const;

  std::string path_;
  std::string bytes_;
  mutable bool stopped_ = false;  // set by the importer's progress handler
};

}  // namespace KeloRender
