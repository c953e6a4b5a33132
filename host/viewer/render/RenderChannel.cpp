// Rendering: the records, descriptors and scene layout of the render worker's socket.
#include "host/viewer/render/RenderChannel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace KeloRender {
namespace {

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16, 17 becomes 32.
std::size_t Aligned(std::size_t bytes) { return (bytes + 15) & ~std::size_t{15}; }

// Call it straight after the failed call, before anything else can overwrite errno.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The scene as the worker reads it: a sequence of arrays, each its element count (8 bytes),
// zeros up to a multiple of 16 bytes from the start, then its elements; strings are arrays of
// char. The order is that of Put and Take below. Aligned so, the worker draws the arrays where
// they lie in its (page-aligned) mapping.
std::size_t PaddingAt(std::size_t offset) { return Aligned(offset) - offset; }

// Does not own the descriptor. Padding is worked out from written_, so writing has to begin at the
// start of the file.
class SceneWriter {
 public:
  explicit SceneWriter(int fd) : fd_(fd) {}
  template <typename T>
  void PutArray(const T* data, std::size_t count) {
    // The elements' bytes go out as they lie in memory, and the reader copies them or uses them in
    // place; a type holding pointers or needing a constructor would not survive that.
    static_assert(std::is_trivially_copyable_v<T>, "only plain values are written");
    const std::uint64_t n = count;
    Append(&n, sizeof n);
    static const std::uint8_t zeros[16] = {};
    // Padding is taken after the count is written. The first array has its count in bytes 0 to 7,
    // zeros to 15 and elements from 16. If those are 3 bytes, the next count starts at 19, ends at
    // 27, and 5 zeros bring its elements to 32. Empty arrays are padded as well, which ReadCount
    // expects.
    Append(zeros, PaddingAt(written_));
    if (count > 0) Append(data, count * sizeof(T));
  }
  template <typename Container>
  void Put(const Container& values) {
    PutArray(values.data(), values.size());
  }
  // A single value is stored as an array of one, and TakeValue insists on that count.
  template <typename T>
  void PutValue(const T& value) {
    PutArray(&value, 1);
  }
  std::size_t written() const { return written_; }

 private:
  // Straight into the memfd: a large scene is copied once.
  void Append(const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    // write() may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; a return of zero counts as failure, since retrying could loop
    // for ever.
    while (size > 0) {
      const ssize_t n = write(fd_, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ThrowErrno("cannot write the scene to shared memory");
      at += n;
      size -= static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    }
  }
  int fd_;
  std::size_t written_ = 0;
};

// Walks the bytes SceneWriter produced, without owning them. at_ stays between begin_ and end_,
// because each size is compared with what is left before the cursor moves.
class SceneReader {
 public:
  SceneReader(const std::uint8_t* bytes, std::size_t size)
      : begin_(bytes), at_(bytes), end_(bytes + size) {}

  template <typename T, typename Container>
  void Take(Container& values) {
    const std::uint64_t count = ReadCount<T>();
    // ReadCount has already shown that this many elements are present, so a corrupt count cannot
    // cause a huge allocation.
    values.resize(static_cast<std::size_t>(count));
    if (count > 0) Read(values.data(), static_cast<std::size_t>(count) * sizeof(T));
  }
  // Where `count` values of T lie, skipped over without a copy.
  template <typename T>
  SceneInPlace::Array Skip() {
    const std::uint64_t count = ReadCount<T>();
    const SceneInPlace::Array array{at_, static_cast<std::size_t>(count)};
    // Cannot pass end_: ReadCount has checked the count against the remaining bytes.
    at_ += array.count * sizeof(T);
    return array;
  }
  template <typename T>
  T TakeValue() {
    std::vector<T> one;
    Take<T>(one);
    if (one.size() != 1)
      throw std::runtime_error("the scene handed to the render worker is malformed");
    return one.front();
  }

 private:
  // An array's count, and past the padding before its values.
  template <typename T>
  std::uint64_t ReadCount() {
    std::uint64_t count = 0;
    Read(&count, sizeof count);
    // Measured from begin_, as the writer measured from the start of its file; the two must agree
    // or every later array is misread.
    const std::size_t padding = PaddingAt(static_cast<std::size_t>(at_ - begin_));
    // The padding is tested first so that the subtraction after it cannot wrap. Dividing the space
    // left, rather than multiplying the count, avoids overflow: with 100 bytes left and 16-byte
    // elements, a count of 7 is refused because 100 / 16 is 6.
    if (padding > static_cast<std::size_t>(end_ - at_) ||
        count > static_cast<std::uint64_t>(end_ - at_ - padding) / sizeof(T))
      throw std::runtime_error("the scene handed to the render worker is cut short");
    at_ += padding;
    return count;
  }
  void Read(void* out, std::size_t size) {
    if (size > static_cast<std::size_t>(end_ - at_))
      throw std::runtime_error("the scene handed to the render worker is cut short");
    // Copied rather than read through a pointer, because a count follows the previous array
    // directly and may lie at an unaligned address.
    std::memcpy(out, at_, size);
    at_ += size;
  }
  const std::uint8_t* begin_;
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// A mesh without its name, as written.
struct MeshRecord {
  // Fixed-width fields, filled by position in WriteScene and read by name in ReadScene; a change
  // of order must be made in both.
  std::uint64_t trianglesFirst, trianglesCount, linesFirst, linesCount, pointsFirst, pointsCount;
  KeloCore::Colour colour;
  std::uint64_t texture;
};

void WriteScene(int fd, const KeloCore::Scene& scene, std::size_t* bytes);

}  // namespace

// Offsets of the planes in one block: colour at 0 with 3 bytes a pixel, then alpha, depth and
// model ids, each starting on a multiple of 16. For 4 x 2 pixels with everything on, colour takes
// 24 bytes, so alpha is at 32, depth at 48, ids at 80, and the total is 112.
PictureLayout LayoutOf(int width, int height, bool transparent, bool depthAndIds) {
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  PictureLayout layout;
  std::size_t at = Aligned(pixels * 3);
  layout.alpha = transparent ? at : 0;
  if (transparent) at += Aligned(pixels);
  layout.depth = depthAndIds ? at : 0;
  if (depthAndIds) at += Aligned(pixels * sizeof(float));
  layout.modelIds = depthAndIds ? at : 0;
  if (depthAndIds) at += Aligned(pixels * sizeof(std::int32_t));
  layout.total = at;
  // A plane that is left out gets the total as its offset, so it begins at the end of the block
  // and has no room, rather than overlapping the colour at 0.
  if (!transparent) layout.alpha = at;
  if (!depthAndIds) layout.depth = layout.modelIds = at;
  return layout;
}

// The caller owns the descriptor returned and must close it; `*bytes` receives the length to map.
// The memfd has to be created with MFD_ALLOW_SEALING, or no seal could be added later.
int WriteSceneMemfd(const KeloCore::Scene& scene, std::size_t* bytes) {
  const int fd = memfd_create("kelo-scene", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) ThrowErrno("cannot make shared memory for the scene");
  try {
    WriteScene(fd, scene, bytes);
  } catch (...) {
    // The descriptor is a plain int that nothing else releases, so it is closed here before the
    // error goes on.
    close(fd);
    throw;
  }
  // The worker then reads data that can no longer change under it.
  fcntl(fd, F_ADD_SEALS, kSealedForGood);
  return fd;
}

namespace {
// The order and element types here are the format. ReadScene must take the same sequence, so any
// field added or moved has to change in both.
void WriteScene(int fd, const KeloCore::Scene& scene, std::size_t* bytes) {
  SceneWriter writer(fd);
  writer.Put(scene.name);
  writer.Put(scene.triangles);
  writer.Put(scene.triangleColours);
  writer.Put(scene.texCoords);
  writer.Put(scene.lines);
  writer.Put(scene.points);
  writer.Put(scene.guides);
  // The number of meshes goes first because each is a name and a record of varying total length;
  // textures follow the same pattern.
  writer.PutValue(static_cast<std::uint64_t>(scene.meshes.size()));
  for (const KeloCore::SceneMesh& mesh : scene.meshes) {
    writer.Put(mesh.name);
    writer.PutValue(MeshRecord{mesh.triangles.first, mesh.triangles.count, mesh.lines.first,
                               mesh.lines.count, mesh.points.first, mesh.points.count, mesh.colour,
                               mesh.texture});
  }
  writer.PutValue(static_cast<std::uint64_t>(scene.textures.size()));
  for (const KeloCore::SceneTexture& texture : scene.textures) {
    writer.Put(texture.name);
    writer.PutValue(std::int32_t{texture.width});
    writer.PutValue(std::int32_t{texture.height});
    writer.Put(texture.rgba);
  }
  *bytes = writer.written();
}
}  // namespace

// Copies only counts, mesh records and texture sizes. The arrays and texture pixels in the result
// point into `bytes`, so that memory must stay mapped as long as the scene is used.
SceneInPlace ReadScene(const std::uint8_t* bytes, std::size_t size) {
  SceneReader reader(bytes, size);
  SceneInPlace scene;
  reader.Skip<char>();  // the name
  scene.triangles = reader.Skip<KeloCore::SceneVertex>();
  scene.triangleColours = reader.Skip<KeloCore::Rgba8>();
  scene.texCoords = reader.Skip<KeloCore::TexCoord>();
  scene.lines = reader.Skip<KeloCore::GuideVertex>();
  scene.points = reader.Skip<KeloCore::GuideVertex>();
  scene.guides = reader.Skip<KeloCore::GuideVertex>();
  const auto meshes = reader.TakeValue<std::uint64_t>();
  // A corrupt number of meshes cannot run on: each round reads from the data, and the reader
  // throws once it is used up.
  for (std::uint64_t i = 0; i < meshes; ++i) {
    KeloCore::SceneMesh mesh;
    reader.Skip<char>();
    const auto record = reader.TakeValue<MeshRecord>();
    mesh.triangles = {static_cast<std::size_t>(record.trianglesFirst),
                      static_cast<std::size_t>(record.trianglesCount)};
    mesh.lines = {static_cast<std::size_t>(record.linesFirst),
                  static_cast<std::size_t>(record.linesCount)};
    mesh.points = {static_cast<std::size_t>(record.pointsFirst),
                   static_cast<std::size_t>(record.pointsCount)};
    // A range beyond its array would be drawn from memory that is not the scene's.
    const std::size_t vertices = scene.triangles.count / 3;
    // `vertices` holds the number of whole triangles, the unit of the ranges. The count is
    // compared with what remains after first, as first + count could wrap. With 30 vertices there
    // are 10 triangles, so first = 8 and count = 3 fails because 3 > 2.
    if (mesh.triangles.first > vertices || mesh.triangles.count > vertices - mesh.triangles.first)
      throw std::runtime_error("the scene handed to the render worker has a mesh out of range");
    mesh.colour = record.colour;
    mesh.texture = static_cast<std::size_t>(record.texture);
    scene.meshes.push_back(std::move(mesh));
  }
  const auto textures = reader.TakeValue<std::uint64_t>();
  for (std::uint64_t i = 0; i < textures; ++i) {
    reader.Skip<char>();
    SceneInPlace::Texture texture;
    texture.width = reader.TakeValue<std::int32_t>();
    texture.height = reader.TakeValue<std::int32_t>();
    const SceneInPlace::Array rgba = reader.Skip<std::uint8_t>();
    // Negative sides are refused before the cast, which would turn them into huge sizes. A 2 x 2
    // texture must have 2 * 2 * 4 = 16 bytes.
    if (texture.width < 0 || texture.height < 0 ||
        rgba.count != static_cast<std::size_t>(texture.width) * texture.height * 4)
      throw std::runtime_error("the scene handed to the render worker has a malformed texture");
    texture.rgba = rgba.bytes;
    scene.textures.push_back(texture);
  }
  return scene;
}

// mmap refuses a length of zero, so an empty mapping just keeps a null pointer. The descriptor is
// not closed here and stays the caller's; the mapping remains valid after it is closed.
SharedMapping::SharedMapping(int fd, std::size_t bytes, bool writable) : size_(bytes) {
  if (bytes == 0) return;
  void* data =
      mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) ThrowErrno("cannot map the render worker's shared memory");
  data_ = static_cast<std::uint8_t*>(data);
}

SharedMapping::~SharedMapping() {
  if (data_ != nullptr) munmap(data_, size_);
}

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : data_(other.data_), size_(other.size_) {
  // Leaves the source empty, so its destructor does not unmap memory that now belongs to this
  // object.
  other.data_ = nullptr;
  other.size_ = 0;
}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  // Without this test, assigning an object to itself would unmap the memory and then keep pointing
  // to it.
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

}  // namespace KeloRender
