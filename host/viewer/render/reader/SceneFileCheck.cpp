// Scene reader: the model and its files, read whole and checked before assimp trusts them.
#include "host/viewer/render/reader/SceneFileCheck.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/viewer/render/reader/PageAdvice.h"

namespace KeloRender {
namespace {

// --- reading --------------------------------------------------------------------------------

const char* FileTypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "it is a character device, not a regular file";
  if (S_ISBLK(mode)) return "it is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

[[noreturn]] void Unreadable(const std::string& reason) {
  throw ReaderFailure(Wire::Outcome::kUnreadable, reason);
}

std::string ErrorText(int error) { return error == ENOENT ? "no such file" : std::strerror(error); }

// --- PLY ------------------------------------------------------------------------------------

struct PlyProperty {
  std::size_t size = 0;       // of the value, or of each list item
  std::size_t countSize = 0;  // of a list's count; 0 for a single value
  bool countSigned = false;
};

struct PlyElement {
  std::string name;
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

enum class PlyFormat { Ascii, LittleEndian, BigEndian };

struct PlyHeader {
  std::optional<PlyFormat> format;
  std::vector<PlyElement> elements;
  std::size_t dataStart = 0;
};

// Lines and words as assimp's PLY reader splits them: a line ends at any of these (NUL
// included), words are parted by blanks.
constexpr std::string_view kLineEnds("\r\n\f\0", 4);
constexpr std::string_view kBlanks(" \t");

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(kBlanks, at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(kBlanks, start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// The lines of `bytes` as assimp's PLY reader takes them one by one: a line ends at a line-end
// character; a read that starts on one skips everything up to and past the next '\n' first; and
// a last line without a line end is never given (assimp's reader reports the end of the file
// instead).
class PlyLines {
 public:
  PlyLines(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  bool Next(std::string_view& line) {
    if (at_ < bytes_.size() && kLineEnds.find(bytes_[at_]) != std::string_view::npos) {
      const std::size_t newline = bytes_.find('\n', at_);
      at_ = newline == std::string_view::npos ? bytes_.size() : newline + 1;
    }
    const std::size_t end = bytes_.find_first_of(kLineEnds, at_);
    if (at_ >= bytes_.size() || end == std::string_view::npos) return false;
    line = bytes_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  std::size_t Position() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_;
};

// The size of a PLY scalar type, 0 for a name that is none.
std::size_t TypeSize(std::string_view type, bool* isSigned = nullptr) {
  struct Row {
    const char* name;
    std::size_t size;
    bool isSigned;
  };
  static constexpr Row kTypes[] = {
      {"char", 1, true},  {"int8", 1, true},    {"uchar", 1, false},  {"uint8", 1, false},
      {"short", 2, true}, {"int16", 2, true},   {"ushort", 2, false}, {"uint16", 2, false},
      {"int", 4, true},   {"int32", 4, true},   {"uint", 4, false},   {"uint32", 4, false},
      {"float", 4, true}, {"float32", 4, true}, {"double", 8, true},  {"float64", 8, true}};
  for (const Row& row : kTypes) {
    if (type == row.name) {
      if (isSigned != nullptr) *isSigned = row.isSigned;
      return row.size;
    }
  }
  return 0;
}

std::optional<std::uint64_t> Count(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The header of PLY `bytes`; throws a std::string reason for one the bytes cannot be.
PlyHeader ParsePlyHeader(std::string_view bytes) {
  PlyHeader header;
  PlyLines lines(bytes, 0);
  std::string_view line;
  if (!lines.Next(line)) throw std::string("the PLY file ends on its first line");  // "ply"
  for (;;) {
    if (!lines.Next(line)) {
      throw std::string("the PLY header ends at byte " + std::to_string(bytes.size()) +
                        " without an end_header line");
    }
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) continue;
    const std::string_view keyword = words[0];
    if (keyword == "end_header") break;
    if (!header.format) {
      // As assimp reads it: the format is the line after "ply", and only that one.
      if (keyword != "format" || words.size() < 2)
        throw std::string("the PLY header does not give its format on the line after 'ply'");
      if (words[1] == "ascii") {
        header.format = PlyFormat::Ascii;
      } else if (words[1] == "binary_little_endian") {
        header.format = PlyFormat::LittleEndian;
      } else if (words[1] == "binary_big_endian") {
        header.format = PlyFormat::BigEndian;
      } else {
        throw "the PLY format '" + std::string(words[1]) + "' is unknown";
      }
    } else if (keyword == "element") {
      if (words.size() < 3) throw std::string("a PLY element line needs a name and a count");
      const std::optional<std::uint64_t> count = Count(words[2]);
      if (!count) {
        throw "element '" + std::string(words[1]) + "' declares the count '" +
            std::string(words[2]) + "', which is no number";
      }
      header.elements.push_back({std::string(words[1]), *count, {}});
    } else if (keyword == "property") {
      if (header.elements.empty()) throw std::string("a PLY property comes before any element");
      PlyProperty property;
      if (words.size() >= 2 && words[1] == "list") {
        if (words.size() < 5) throw std::string("a PLY list property needs two types and a name");
        property.countSize = TypeSize(words[2], &property.countSigned);
        property.size = TypeSize(words[3]);
        if (property.countSize == 0 || property.size == 0) {
          throw "a PLY list property of element '" + header.elements.back().name +
              "' has an unknown type";
        }
      } else {
        if (words.size() < 3) throw std::string("a PLY property needs a type and a name");
        property.size = TypeSize(words[1]);
        if (property.size == 0) {
          throw "the PLY property type '" + std::string(words[1]) + "' is unknown";
        }
      }
      header.elements.back().properties.push_back(property);
    }
  }
  if (!header.format) throw std::string("the PLY header names no format");  // "ply", end_header
  // assimp's PLY reader reads past its data when no vertex is declared (a file that could show
  // nothing anyway).
  // assimp's PLY reader sizes its arrays by one element of a name and fills them from every one
  // of that name, writing past their end.
  for (std::size_t i = 0; i < header.elements.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (header.elements[i].name == header.elements[j].name)
        throw "the PLY header declares element '" + header.elements[i].name + "' twice";
    }
  }
  bool hasVertices = false;
  for (const PlyElement& element : header.elements)
    hasVertices = hasVertices || (element.name == "vertex" && element.count > 0);
  if (!hasVertices) throw std::string("the PLY header declares no vertices");
  for (const PlyElement& element : header.elements) {
    if (element.count > 0 && element.properties.empty())
      throw "element '" + element.name + "' declares instances but no properties";
  }
  header.dataStart = lines.Position();
  return header;
}

// --- zip archives ---------------------------------------------------------------------------

std::uint64_t Little(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// --- assimp's side --------------------------------------------------------------------------

// The model file's mapped bytes, read as a stream. Pages a read has copied out wholly leave this
// process's resident set as they are copied (they stay in the page cache, and a later read maps
// them again): the importers keep their own copy of what they read, and a scan's file would
// otherwise be held twice until the scene is converted.
class MappedFileStream : public Assimp::MemoryIOStream {
 public:
  explicit MappedFileStream(std::string_view mapped)
      : Assimp::MemoryIOStream(reinterpret_cast<const std::uint8_t*>(mapped.data()), mapped.size(),
                               false),
        mapped_(mapped) {}

  std::size_t Read(void* buffer, std::size_t size, std::size_t count) override {
    const std::size_t from = Tell();
    const std::size_t got = Assimp::MemoryIOStream::Read(buffer, size, count);
    AdvisePages(mapped_.data() + from, mapped_.data() + Tell(), MADV_DONTNEED, PageBounds::kInward,
                kWorthReleasing);
    return got;
  }

 private:
  static constexpr std::size_t kWorthReleasing = std::size_t{1} << 20;
  std::string_view mapped_;
};

// Serves the checked bytes for the model file itself and every other file (a material library,
// a buffer) the folder admits, from memory.
class CheckedIOSystem : public Assimp::DefaultIOSystem {
 public:
  CheckedIOSystem(ModelFolder& folder, std::string_view bytes) : folder_(folder), bytes_(bytes) {}

  bool Exists(const char* file) const override {
    const std::optional<std::string> real = folder_.Admit(file);
    struct stat info {};
    return real && stat(real->c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (mode == nullptr || std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
        std::strchr(mode, '+') != nullptr)
      return nullptr;
    const std::optional<std::string> real = folder_.Admit(file);
    if (!real) return nullptr;
    // The model's own bytes (its mapping) are lent, not copied: this object outlives the
    // importer.
    if (*real == folder_.RealModel()) return new MappedFileStream(bytes_);
    try {
      return Serve(ReadRegularFile(*real, kMaxOtherFileBytes));
    } catch (const ReaderFailure&) {
      return nullptr;
    }
  }

 private:
  // A material library or a buffer beyond this is no file of a model this reader can show.
  static constexpr std::uint64_t kMaxOtherFileBytes = std::uint64_t{1} << 32;

  static Assimp::IOStream* Serve(const std::string& bytes) {
    auto* copy = new std::uint8_t[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), copy);
    return new Assimp::MemoryIOStream(copy, bytes.size(), true);
  }

  ModelFolder& folder_;
  std::string_view bytes_;
};

}  // namespace

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The regular file at `path`, open, and its status; throws as ReadRegularFile().
std::pair<std::unique_ptr<Descriptor>, struct stat> OpenRegularFile(const std::string& path,
                                                                    std::uint64_t limit) {
  // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) Unreadable(ErrorText(errno));
  auto file = std::make_unique<Descriptor>(descriptor);
  struct stat info {};
  if (fstat(descriptor, &info) != 0) Unreadable(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) Unreadable(FileTypeName(info.st_mode));
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    Unreadable("it is " + std::to_string(info.st_size) + " bytes, more than the " +
               std::to_string(limit) + " bytes the reader may take");
  }
  return {std::move(file), info};
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  const auto [file, info] = OpenRegularFile(path, UINT64_MAX);
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return;
  mapping_ = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->Get(), 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    if (errno == ENOMEM) throw std::bad_alloc();
    Unreadable(std::strerror(errno));
  }
  madvise(mapping_, size, MADV_SEQUENTIAL);
  bytes_ = std::string_view(static_cast<const char*>(mapping_), size);
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) munmap(mapping_, bytes_.size());
}

std::string ReadRegularFile(const std::string& path, std::uint64_t limit,
                            std::pair<dev_t, ino_t>* identity) {
  const auto [file, info] = OpenRegularFile(path, limit);
  const int descriptor = file->Get();
  if (identity != nullptr) *identity = {info.st_dev, info.st_ino};
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(descriptor, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Unreadable(std::strerror(errno));
    if (got == 0) break;  // shrunk while read: what is there
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

ModelFolder::ModelFolder(const std::string& model) {
  const std::size_t slash = model.rfind('/');
  given_ = slash == std::string::npos ? "" : model.substr(0, slash + 1);
  char* real = realpath(model.c_str(), nullptr);
  if (real == nullptr) Unreadable(ErrorText(errno));
  model_ = real;
  std::free(real);
  const std::size_t last = model_.rfind('/');
  folder_ = last == 0 ? "/" : model_.substr(0, last);
}

std::optional<std::string> ModelFolder::Admit(const std::string& file, bool* outside) {
  if (outside != nullptr) *outside = false;
  char* resolved = realpath(file.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string real = resolved;
  std::free(resolved);
  const bool inside =
      folder_ == "/" || real == folder_ ||
      (real.size() > folder_.size() && real.compare(0, folder_.size(), folder_) == 0 &&
       real[folder_.size()] == '/');
  if (inside) return real;
  if (outside != nullptr) *outside = true;
  // As the model wrote it: readers put the model's folder in front of a reference.
  std::string written = file;
  for (const std::string& prefix : {given_, folder_ + "/"}) {
    if (!prefix.empty() && prefix != "/" && written.compare(0, prefix.size(), prefix) == 0) {
      written = written.substr(prefix.size());
      break;
    }
  }
  if (refusedSet_.insert(written).second) refused_.push_back(written);
  return std::nullopt;
}

std::optional<std::uint64_t> ZipUnpackedBytes(std::string_view bytes) {
  if (bytes.size() < 22 || bytes.compare(0, 4, std::string_view("PK\3\4", 4)) != 0)
    return std::nullopt;
  // The end of central directory record lies in the last 22 + 65535 bytes.
  const std::size_t earliest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
  std::size_t end = std::string_view::npos;
  for (std::size_t at = bytes.size() - 22 + 1; at-- > earliest;) {
    if (bytes.compare(at, 4, std::string_view("PK\5\6", 4)) == 0) {
      end = at;
      break;
    }
  }
  constexpr std::uint64_t kUnknown = UINT64_MAX;
  if (end == std::string_view::npos) return kUnknown;
  const std::uint64_t entries = Little(bytes, end + 10, 2);
  std::uint64_t at = Little(bytes, end + 16, 4);
  std::uint64_t total = 0;
  for (std::uint64_t entry = 0; entry < entries; ++entry) {
    if (at + 46 > bytes.size() || bytes.compare(at, 4, std::string_view("PK\1\2", 4)) != 0)
      return kUnknown;
    std::uint64_t size = Little(bytes, at + 24, 4);
    const std::uint64_t nameLength = Little(bytes, at + 28, 2);
    const std::uint64_t extraLength = Little(bytes, at + 30, 2);
    const std::uint64_t commentLength = Little(bytes, at + 32, 2);
    if (size == 0xffffffffu) {
      // Zip64: the real size is the first field of the extra block 0x0001.
      size = kUnknown;
      std::uint64_t extra = at + 46 + nameLength;
      const std::uint64_t extraEnd = extra + extraLength;
      while (extra + 4 <= extraEnd && extraEnd <= bytes.size()) {
        const std::uint64_t id = Little(bytes, extra, 2);
        const std::uint64_t length = Little(bytes, extra + 2, 2);
        if (id == 1 && length >= 8 && extra + 12 <= extraEnd) {
          size = Little(bytes, extra + 4, 8);
          break;
        }
        extra += 4 + length;
      }
    }
    if (size > kUnknown - total) return kUnknown;
    total += size;
    at += 46 + nameLength + extraLength + commentLength;
  }
  return total;
}

std::string PlyDeclarationProblem(std::string_view bytes) {
  // assimp takes any file whose first line begins with "ply", in either case, for PLY (line
  // ends before it skipped as its line reader skips them).
  std::size_t start = 0;
  if (!bytes.empty() && kLineEnds.find(bytes[0]) != std::string_view::npos) {
    const std::size_t newline = bytes.find('\n');
    start = newline == std::string_view::npos ? bytes.size() : newline + 1;
  }
  const auto letter = [&bytes, start](std::size_t at, char lower) {
    return bytes.size() > start + at &&
           (bytes[start + at] == lower || bytes[start + at] == lower - 'a' + 'A');
  };
  if (!letter(0, 'p') || !letter(1, 'l') || !letter(2, 'y')) return "";
  try {
    ParsePlyHeader(bytes);
    return "";
  } catch (const std::string& problem) {
    return problem;
  }
}

CheckedSceneFile::CheckedSceneFile(ModelFolder& folder, std::uint64_t archiveBudget)
    : folder_(folder), file_(folder.RealModel()), bytes_(file_.Bytes()) {
  const std::string problem = PlyDeclarationProblem(bytes_);
  if (!problem.empty()) throw ReaderFailure(Wire::Outcome::kInvalid, problem);
  if (const std::optional<std::uint64_t> unpacked = ZipUnpackedBytes(bytes_)) {
    if (*unpacked == UINT64_MAX)
      throw ReaderFailure(Wire::Outcome::kInvalid, "the zip archive's directory cannot be read");
    if (*unpacked > archiveBudget) {
      throw ReaderFailure(Wire::Outcome::kArchiveTooLarge,
                          "the archive's entries unpack to " + std::to_string(*unpacked) +
                              " bytes, more than the budget of " + std::to_string(archiveBudget) +
                              " bytes");
    }
  }
}

namespace {

// Whether no node of the scene shows a mesh with vertices (meshes no node shows are not drawn:
// a Collada file of cameras keeps a camera's own shape in its library only). The walk keeps its
// own stack: node chains may be deeper than the call stack.
bool NothingToDraw(const aiScene& scene) {
  std::vector<const aiNode*> left;
  if (scene.mRootNode != nullptr) left.push_back(scene.mRootNode);
  while (!left.empty()) {
    const aiNode* node = left.back();
    left.pop_back();
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
      const unsigned index = node->mMeshes[i];
      const aiMesh* mesh = index < scene.mNumMeshes ? scene.mMeshes[index] : nullptr;
      if (mesh != nullptr && mesh->mNumVertices != 0 && mesh->mVertices != nullptr) return false;
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
      if (node->mChildren[i] != nullptr) left.push_back(node->mChildren[i]);
    }
  }
  return true;
}

void ForgetMeshes(aiScene& scene) {
  for (unsigned index = 0; index < scene.mNumMeshes; ++index) delete scene.mMeshes[index];
  delete[] scene.mMeshes;
  scene.mMeshes = nullptr;
  scene.mNumMeshes = 0;
}

template <typename T>
void DeleteAll(T**& items, unsigned& count) {
  for (unsigned i = 0; i < count; ++i) delete items[i];
  delete[] items;
  items = nullptr;
  count = 0;
}

// What validation refuses but no picture needs: lights, cameras and animations (whose nodes
// readers leave out), meshes without vertices, holes in the node tree. assimp's own tools read
// such files; taken out, they load here too.
void LeaveOutWhatIsNotDrawn(aiScene& scene) {
  DeleteAll(scene.mLights, scene.mNumLights);
  DeleteAll(scene.mCameras, scene.mNumCameras);
  DeleteAll(scene.mAnimations, scene.mNumAnimations);
  std::vector<unsigned> renumbered(scene.mNumMeshes, UINT_MAX);
  unsigned kept = 0;
  for (unsigned index = 0; index < scene.mNumMeshes; ++index) {
    aiMesh* mesh = scene.mMeshes[index];
    if (mesh == nullptr || mesh->mNumVertices == 0 || mesh->mVertices == nullptr) {
      delete mesh;
      continue;
    }
    renumbered[index] = kept;
    scene.mMeshes[kept++] = mesh;
  }
  scene.mNumMeshes = kept;
  if (scene.mRootNode == nullptr) scene.mRootNode = new aiNode("root");
  std::vector<aiNode*> left{scene.mRootNode};
  while (!left.empty()) {
    aiNode* node = left.back();
    left.pop_back();
    unsigned meshes = 0;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
      const unsigned index = node->mMeshes[i];
      if (index < renumbered.size() && renumbered[index] != UINT_MAX)
        node->mMeshes[meshes++] = renumbered[index];
    }
    node->mNumMeshes = meshes;
    unsigned children = 0;
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
      if (node->mChildren[i] == nullptr) continue;
      node->mChildren[children++] = node->mChildren[i];
      left.push_back(node->mChildren[i]);
    }
    node->mNumChildren = children;
  }
}

void GivePointsTheirFaces(aiScene& scene) {
  for (unsigned index = 0; index < scene.mNumMeshes; ++index) {
    aiMesh* mesh = scene.mMeshes[index];
    if (mesh == nullptr || mesh->mNumFaces != 0 || mesh->mNumVertices == 0 ||
        mesh->mVertices == nullptr) {
      continue;
    }
    mesh->mFaces = new aiFace[mesh->mNumVertices];
    mesh->mNumFaces = mesh->mNumVertices;
    for (unsigned vertex = 0; vertex < mesh->mNumVertices; ++vertex) {
      mesh->mFaces[vertex].mNumIndices = 1;
      mesh->mFaces[vertex].mIndices = new unsigned[1]{vertex};
    }
    mesh->mPrimitiveTypes = aiPrimitiveType_POINT;
  }
}

}  // namespace

const aiScene* CheckedSceneFile::Read(Assimp::Importer& importer, unsigned steps) const {
  importer.SetIOHandler(new CheckedIOSystem(folder_, bytes_));
  const aiScene* scene = importer.ReadFile(folder_.RealModel(), 0);
  if (scene == nullptr) return nullptr;
  // A file of cameras, lights or empty objects is an empty scene: the steps below would refuse
  // it (validation wants a mesh), and a mesh without vertices has nothing to give. assimp marks
  // a scene it found no mesh in as incomplete (and may give it a stand-in of its own).
  if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || NothingToDraw(*scene)) {
    ForgetMeshes(*const_cast<aiScene*>(scene));
    return scene;
  }
  // Point clouds come from some readers (PLY, OBJ) as meshes with vertices and no faces, which
  // validation refuses: each vertex becomes a point first. The importer's scene is its own until
  // orphaned; changing it in place is what its post-processing steps do too.
  GivePointsTheirFaces(*const_cast<aiScene*>(scene));
  LeaveOutWhatIsNotDrawn(*const_cast<aiScene*>(scene));
  scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
  if (scene == nullptr) return nullptr;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    aiMesh& mesh = *scene->mMeshes[m];
    unsigned types = 0;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const unsigned corners = mesh.mFaces[f].mNumIndices;
      types |= corners == 1   ? aiPrimitiveType_POINT
               : corners == 2 ? aiPrimitiveType_LINE
               : corners == 3 ? aiPrimitiveType_TRIANGLE
                              : aiPrimitiveType_POLYGON;
    }
    mesh.mPrimitiveTypes = types;
  }
  // Validated already: the steps need not do it again.
  scene = importer.ApplyPostProcessing(steps & ~aiProcess_ValidateDataStructure);
  return scene;
}

}  // namespace KeloRender
