// Rendering: scene files, read by a confined reader process into the viewer core's plain Scene.
//
// Any model format the installed assimp reads is accepted (Wavefront OBJ, STL, PLY, glTF, Collada
// and FBX among them). assimp never runs in the loading process: each load starts the scene
// reader (kelo-scene-reader, installed in <libexecdir>/kelo/ beside the render worker, found from
// the library's own place so that a moved install still finds it), which reads the file, flattens
// the scene and hands it over in a sealed memfd that is mapped here, checked value by value, and
// adopted without a copy. The reader can read the model's folder and below only (Landlock where
// the kernel has it), opens no socket, starts no program and writes no file (seccomp where the
// kernel has it); where neither is there, the process boundary and the limits still hold. It
// gets no descriptor but its answer socket, ends when the loading process ends, and is killed
// when the load takes longer than its time limit or is interrupted. A crash, a hang or a bomb in
// the file is a SceneLoadError naming the file; the loading process goes on.
//
// Polygons are split into triangles and node transforms are applied; points and line segments
// are kept as such, so point clouds and line drawings load too. Each mesh of the file stays a
// mesh of the scene, in file order. A file with nothing to draw (only cameras, lights or empty
// objects) loads as an empty scene, with a warning saying so.
//
// The scene is turned so that the file's up axis becomes the viewer's +z: glTF is y-up by
// definition, Collada states its up axis (assimp turns it to y-up), FBX states it in axis metadata
// that assimp passes on; formats that state nothing are y-up, as assimp's convention has it, but
// for those whose files are z-up in practice (STL, Blender, ...: docs/rendering.md). A caller may
// name the up axis instead.
//
// Normals come from the file where they are usable (finite and not zero), made unit length and
// turned to the side the triangle's winding faces; otherwise the triangle gets its winding's
// normal and is drawn flat. Colours come from the vertices when the file has them, else from the
// material's base colour (glTF) or diffuse colour, else a neutral grey. A mesh whose material has
// a base-colour or diffuse texture shows it, read from the file itself (embedded) or from an image
// file in the model's folder or below, each image once however it is spelled; a texture that
// cannot be read, lies outside the folder or goes beyond the texture budget is a warning, and the
// mesh keeps its colour. Any other reference out of the folder is left out with a warning, or,
// when the geometry itself lies outside (a glTF buffer), the load is refused.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelo/render/Export.h"
#include "kelo/viewer/Scene.h"

namespace KeloRender {

// Why a scene file could not be loaded.
enum class SceneLoadErrorKind {
  kUnreadable,         // missing, no regular file, no permission
  kInvalid,            // no model the reader can read
  kReaderCrashed,      // the reader was ended by a signal while reading it
  kTimedOut,           // the reader took longer than the time limit
  kMemoryLimit,        // the reader needed more memory than its limit
  kOutsideFolder,      // the file needs a file outside its folder
  kTooLarge,           // the file, or an archive's entries, beyond the size limit
  kOutOfMemory,        // the scene does not fit in this process's memory
  kReaderUnavailable,  // the reader program cannot be started
};

// "unreadable", "invalid", "reader-crashed", "timed-out", "memory-limit", "outside-folder",
// "too-large", "out-of-memory", "reader-unavailable".
KELO_RENDER_EXPORT const char* SceneLoadErrorKindName(SceneLoadErrorKind kind);

// A scene file that could not be read; what() is "cannot load scene 'PATH': DETAIL".
class KELO_RENDER_EXPORT SceneLoadError : public std::runtime_error {
 public:
  SceneLoadError(const std::string& path, const std::string& detail,
                 SceneLoadErrorKind kind = SceneLoadErrorKind::kInvalid);
  const std::string& GetPath() const { return path_; }
  // Why, as users read it: what() without the path.
  const std::string& GetDetail() const { return detail_; }
  SceneLoadErrorKind GetKind() const { return kind_; }

 private:
  std::string path_;
  std::string detail_;
  SceneLoadErrorKind kind_;
};

// Asked while a load waits for the reader, about every 50 ms; returns true to stop it (the
// reader is killed at once). Installed once by the program (viewscript asks Python whether Ctrl-C
// was pressed); null asks nothing.
using LoadInterruptCheck = bool (*)();
KELO_RENDER_EXPORT void SetLoadInterruptCheck(LoadInterruptCheck check);

// A load stopped by the interrupt check. Not a SceneLoadError: the file was not at fault.
class KELO_RENDER_EXPORT SceneLoadInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "the scene load was interrupted"; }
};

inline constexpr double kDefaultSceneTimeoutSeconds = 120.0;
inline constexpr std::uint64_t kDefaultSceneReaderMemory = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kDefaultTextureBudget = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kDefaultArchiveBudget = std::uint64_t{1} << 30;

// What one load may take.
struct SceneReadLimits {
  // Wall-clock seconds from the start of the reader to its answer.
  double timeoutSeconds = kDefaultSceneTimeoutSeconds;
  // Address space the reader may map beyond its program and libraries; also the largest scene
  // file it is given (larger ones are refused before it starts).
  std::uint64_t memoryBytes = kDefaultSceneReaderMemory;
  // Decoded texels (RGBA8) of all textures together; textures beyond are left out.
  std::uint64_t textureBytes = kDefaultTextureBudget;
  // What the entries of a zip archive (3MF and other zipped formats) may unpack to together.
  std::uint64_t archiveBytes = kDefaultArchiveBudget;
};

// The defaults, with the reader's memory limit taken from the environment variable
// KELO_SCENE_READER_MEMORY when it is set: bytes, or a number with K, M or G (1024-based), e.g.
// "8G". Throws std::invalid_argument naming the variable and its value when that is no size.
KELO_RENDER_EXPORT SceneReadLimits DefaultSceneReadLimits();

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

// The scene in the file at `path`, with `up` as the file's up axis (kAuto: as the file says),
// read by the scene reader within `limits`. Throws SceneLoadError with its kind when the file
// cannot be opened or read, holds a vertex that is not finite, or the reader crashes, runs out of
// time or memory, needs a file outside the model's folder; SceneLoadInterrupted when the interrupt
// check says stop. Never std::bad_alloc: a scene this process cannot hold is a SceneLoadError.
KELO_RENDER_EXPORT LoadedScene
LoadSceneFile(const std::string& path, UpAxis up = UpAxis::kAuto,
              const SceneReadLimits& limits = DefaultSceneReadLimits());

// Whether the name of `path` ends in a suffix of a format assimp reads (".obj", ".STL", ...),
// whatever the file holds. The first call asks the scene reader for the list. Throws nothing.
KELO_RENDER_EXPORT bool IsSceneFileName(const std::string& path);

}  // namespace KeloRender
