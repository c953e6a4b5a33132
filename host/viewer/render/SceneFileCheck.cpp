// Rendering: reading scene files whole, refusing what assimp would trust blindly.
#include "host/viewer/render/SceneFileCheck.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/viewer/render/SceneLoader.h"

namespace KeloRender {
namespace {

LoadInterruptCheck interruptCheck = nullptr;

bool Interrupted() { return interruptCheck != nullptr && interruptCheck(); }

// --- reading --------------------------------------------------------------------------------

const char* FileTypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "it is a character device, not a regular file";
  if (S_ISBLK(mode)) return "it is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// The whole regular file at `path`, or the reason it cannot be read. A file that is no regular
// file is refused by stat before it is opened, and again on the opened descriptor (it may have
// been swapped in between); O_NONBLOCK keeps even that open from waiting.
std::optional<std::string> ReadRegularFile(const std::string& path, std::string& bytes) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return FileTypeName(info.st_mode);
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return std::strerror(errno);
  std::optional<std::string> problem;
  if (fstat(descriptor, &info) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = FileTypeName(info.st_mode);
  } else {
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    std::vector<char> chunk(kChunk);
    for (;;) {
      if (Interrupted()) {
        close(descriptor);
        throw SceneLoadInterrupted();
      }
      const ssize_t got = read(descriptor, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        problem = std::strerror(errno);
        break;
      }
      if (got == 0) break;
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }
  close(descriptor);
  return problem;
}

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

// "1 vertex", "12 vertices", "0 faces".
std::string Counted(std::uint64_t count, const std::string& name) {
  std::string text = std::to_string(count) + " ";
  if (count == 1) return text + name;
  return text + (name == "vertex" ? "vertices" : name + "s");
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

std::string Shortfall(const PlyElement& element, std::uint64_t held) {
  return "declares " + Counted(element.count, element.name) + "; the file holds " +
         std::to_string(held);
}

std::uint64_t ReadUnsigned(std::string_view bytes, std::size_t size, bool bigEndian, bool isSigned,
                           bool& negative) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[bigEndian ? i : size - 1 - i]);
    value = (value << 8) | byte;
  }
  negative = isSigned && (value >> (size * 8 - 1)) != 0;
  return value;
}

// Walks binary data from `at`; returns the problem or empty.
std::string CheckBinary(const PlyHeader& header, std::string_view bytes, bool bigEndian) {
  std::size_t at = header.dataStart;
  for (const PlyElement& element : header.elements) {
    if (element.count == 0) continue;  // with or without properties, it takes no bytes
    bool fixed = true;
    std::size_t instanceSize = 0;
    for (const PlyProperty& property : element.properties) {
      fixed = fixed && property.countSize == 0;
      instanceSize += property.countSize == 0 ? property.size : property.countSize;
    }
    const std::uint64_t left = bytes.size() - at;
    if (fixed) {
      const std::uint64_t held = left / instanceSize;
      if (element.count > held) return Shortfall(element, held);
      at += static_cast<std::size_t>(element.count * instanceSize);
      continue;
    }
    // Each instance takes at least instanceSize bytes: a count far beyond the file is refused
    // before the walk.
    if (element.count > left / instanceSize) {
      std::uint64_t held = 0;
      std::size_t walk = at;
      for (; held < element.count; ++held) {
        bool complete = true;
        for (const PlyProperty& property : element.properties) {
          const std::size_t need = property.countSize == 0 ? property.size : property.countSize;
          if (bytes.size() - walk < need) {
            complete = false;
            break;
          }
          if (property.countSize == 0) {
            walk += need;
            continue;
          }
          bool negative = false;
          const std::uint64_t items = ReadUnsigned(bytes.substr(walk), property.countSize,
                                                   bigEndian, property.countSigned, negative);
          walk += need;
          if (negative || items > (bytes.size() - walk) / property.size) {
            complete = false;
            break;
          }
          walk += static_cast<std::size_t>(items * property.size);
        }
        if (!complete) break;
      }
      return Shortfall(element, held);
    }
    for (std::uint64_t instance = 0; instance < element.count; ++instance) {
      for (const PlyProperty& property : element.properties) {
        const std::size_t need = property.countSize == 0 ? property.size : property.countSize;
        if (bytes.size() - at < need) return Shortfall(element, instance);
        if (property.countSize == 0) {
          at += need;
          continue;
        }
        bool negative = false;
        const std::uint64_t items = ReadUnsigned(bytes.substr(at), property.countSize, bigEndian,
                                                 property.countSigned, negative);
        at += need;
        if (negative) return "a list of element '" + element.name + "' has a negative length";
        if (items > (bytes.size() - at) / property.size) return Shortfall(element, instance);
        at += static_cast<std::size_t>(items * property.size);
      }
    }
  }
  return "";
}

// Walks ASCII data: one instance per non-blank line, holding at least the values it declares.
std::string CheckAscii(const PlyHeader& header, std::string_view bytes) {
  PlyLines lines(bytes, header.dataStart);
  const auto nextLine = [&lines](std::vector<std::string_view>& words) {
    std::string_view line;
    while (lines.Next(line)) {
      words = Words(line);
      if (!words.empty()) return true;
    }
    return false;
  };
  std::vector<std::string_view> words;
  for (const PlyElement& element : header.elements) {
    for (std::uint64_t instance = 0; instance < element.count; ++instance) {
      if (!nextLine(words)) return Shortfall(element, instance);
      std::size_t word = 0;
      for (const PlyProperty& property : element.properties) {
        if (word >= words.size()) return Shortfall(element, instance);
        if (property.countSize == 0) {
          ++word;
          continue;
        }
        const std::optional<std::uint64_t> items = Count(words[word++]);
        if (!items || *items > words.size() - word) return Shortfall(element, instance);
        word += static_cast<std::size_t>(*items);
      }
    }
  }
  return "";
}

// --- assimp's side --------------------------------------------------------------------------

// Serves the checked bytes for the scene file itself and every other file (a material library,
// a texture) from memory after the same regular-file test.
class CheckedIOSystem : public Assimp::DefaultIOSystem {
 public:
  CheckedIOSystem(std::string path, const std::string& bytes)
      : path_(std::move(path)), bytes_(bytes) {}

  bool Exists(const char* file) const override {
    struct stat info {};
    return stat(file, &info) == 0 && S_ISREG(info.st_mode);
  }

  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (mode == nullptr || std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr)
      return nullptr;
    std::string other;
    const std::string* bytes = &bytes_;
    if (path_ != file) {
      if (ReadRegularFile(file, other)) return nullptr;
      bytes = &other;
    }
    auto* copy = new std::uint8_t[bytes->size()];
    std::copy(bytes->begin(), bytes->end(), copy);
    return new Assimp::MemoryIOStream(copy, bytes->size(), true);
  }

 private:
  std::string path_;
  const std::string& bytes_;
};

}  // namespace

// assimp asks this between its steps; false stops the import. The importer owns it; the flag it
// sets belongs to the CheckedSceneFile, which outlives the importer.
class CheckedSceneFile::Progress : public Assimp::ProgressHandler {
 public:
  explicit Progress(bool& stopped) : stopped_(stopped) {}
  bool Update(float) override {
    if (!stopped_) stopped_ = Interrupted();
    return !stopped_;
  }

 private:
  bool& stopped_;
};

void SetLoadInterruptCheck(LoadInterruptCheck check) { interruptCheck = check; }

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
    const PlyHeader header = ParsePlyHeader(bytes);
    if (*header.format == PlyFormat::Ascii) return CheckAscii(header, bytes);
    return CheckBinary(header, bytes, *header.format == PlyFormat::BigEndian);
  } catch (const std::string& problem) {
    return problem;
  }
}

CheckedSceneFile::CheckedSceneFile(const std::string& path) : path_(path) {
  if (const std::optional<std::string> problem = ReadRegularFile(path, bytes_))
    throw SceneLoadError(path, *problem);
  const std::string problem = PlyDeclarationProblem(bytes_);
  if (!problem.empty()) throw SceneLoadError(path, problem);
}

namespace {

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
  importer.SetIOHandler(new CheckedIOSystem(path_, bytes_));
  importer.SetProgressHandler(new Progress(stopped_));
  const aiScene* scene = importer.ReadFile(path_, 0);
  ThrowIfInterrupted();
  if (scene == nullptr) return nullptr;
  // Point clouds come from some readers (PLY, OBJ) as meshes with vertices and no faces, which
  // validation refuses: each vertex becomes a point first. The importer's scene is its own until
  // orphaned; changing it in place is what its post-processing steps do too.
  GivePointsTheirFaces(*const_cast<aiScene*>(scene));
  scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
  ThrowIfInterrupted();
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
  scene = importer.ApplyPostProcessing(steps);
  ThrowIfInterrupted();
  return scene;
}

void CheckedSceneFile::ThrowIfInterrupted() const {
  if (stopped_ || Interrupted()) throw SceneLoadInterrupted();
}

}  // namespace KeloRender
