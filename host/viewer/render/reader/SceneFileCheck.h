// Scene reader: the model file and the files it names, read as the reader's confinement allows.
//
// assimp trusts a file's own account of itself: its PLY reader spins for ever on a header that
// ends before "end_header" (the line reader's end of file is ignored) and aborts on a face cut
// short, and a count far beyond the file's size asks for memory it cannot get. The reader's time
// and memory limits would end such a load, but only after the whole time limit: a PLY header's
// declarations are walked against the bytes that follow first (milliseconds), so that the file
// is refused at once with what is wrong. Zip archives (3MF and other zipped formats) are refused
// when their entries would unpack to more than the archive budget, before assimp unpacks one.
//
// Every file assimp asks for, and every texture, passes one gate (ModelFolder): it must be a
// regular file that lies, symbolic links resolved, in the model's folder or below it. A file
// outside is refused and remembered, so that the load can name it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/viewer/render/reader/SceneWire.h"

struct aiScene;
namespace Assimp {
class Importer;
}

namespace KeloRender {

// A load that cannot go on; `outcome` says which way it ended, what() why.
class ReaderFailure : public std::runtime_error {
 public:
  ReaderFailure(Wire::Outcome outcome, const std::string& detail)
      : std::runtime_error(detail), outcome_(outcome) {}
  Wire::Outcome GetOutcome() const { return outcome_; }

 private:
  Wire::Outcome outcome_;
};

// The reason the header of a PLY file cannot be read as assimp reads it, or empty when it can
// (or the bytes are no PLY file): "the PLY header ends at byte 37 without an end_header line".
std::string PlyDeclarationProblem(std::string_view bytes);

// The bytes the entries of the zip archive in `bytes` declare they unpack to (assimp's unzipping
// allocates each entry's declared size), or nothing when the bytes are no zip archive;
// UINT64_MAX when the archive's directory cannot be read.
std::optional<std::uint64_t> ZipUnpackedBytes(std::string_view bytes);

// The folder a model lies in, and the gate every file of its load passes.
class ModelFolder {
 public:
  // `model` as given; its folder is that of its real path. Throws ReaderFailure (kUnreadable)
  // when the path cannot be resolved.
  explicit ModelFolder(const std::string& model);

  const std::string& RealFolder() const { return folder_; }
  const std::string& RealModel() const { return model_; }

  // The real path of `file` (as a reader or a material names it, relative to the current folder
  // or absolute) when it lies in the folder or below; otherwise nothing, and `file` is
  // remembered among the refused ones (and `outside`, when given, set). A file that does not
  // exist gives nothing and is not refused.
  std::optional<std::string> Admit(const std::string& file, bool* outside = nullptr);

  // The refused references, as written (relative to the model's folder where they began there),
  // in the order first refused.
  const std::vector<std::string>& Refused() const { return refused_; }

 private:
  std::string given_;   // the folder of the path as given, with a trailing '/'
  std::string folder_;  // real, without a trailing '/' (except for "/")
  std::string model_;
  std::vector<std::string> refused_;
  std::set<std::string> refusedSet_;
};

// The whole regular file at `path`, at most `limit` bytes; throws ReaderFailure (kUnreadable)
// with the reason (no such file, a directory, a FIFO, ..., larger than the limit). `identity`
// gets the file's device and inode.
std::string ReadRegularFile(const std::string& path, std::uint64_t limit,
                            std::pair<dev_t, ino_t>* identity = nullptr);

// A regular file mapped whole, read-only; throws as ReadRegularFile().
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view Bytes() const { return bytes_; }

 private:
  void* mapping_ = nullptr;
  std::string_view bytes_;
};

// A scene file mapped and checked, ready to be handed to an assimp importer.
class CheckedSceneFile {
 public:
  // Reads and checks the model file. Throws ReaderFailure naming the reason (missing, not a
  // regular file, a declaration the bytes cannot hold, an archive beyond `archiveBudget`).
  CheckedSceneFile(ModelFolder& folder, std::uint64_t archiveBudget);

  // The scene `importer` reads from this file's checked bytes (its other files pass the
  // folder's gate), with the post-processing steps `steps` applied; null when assimp refuses the
  // file (its reason is the importer's error string). A mesh of vertices without faces (a point
  // cloud) gets one point per vertex and the scene is validated; then, before post-processing,
  // each mesh's primitive types are set from its faces: assimp's PLY reader can claim polygons
  // where there are none, and its triangulation then aborts the process. The importer must not
  // outlive this object.
  const aiScene* Read(Assimp::Importer& importer, unsigned steps) const;

 private:
  ModelFolder& folder_;
  MappedFile file_;
  std::string_view bytes_;
};

}  // namespace KeloRender
