// Scene reader: texture images through stb_image.
#include "host/viewer/render/reader/TextureImage.h"

#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace KeloRender {
namespace {

// Larger than any texture a model ships with; keeps a mistaken path from filling memory.
constexpr off_t kMaxTextureFileBytes = off_t{512} * 1024 * 1024;

// Owns one descriptor, so that each throw in ReadRegularFile still closes it. Copying is deleted
// because two owners would close the same number twice. A negative value, from a failed open, is
// held but never closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::vector<unsigned char> ReadRegularFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) throw std::runtime_error(std::strerror(errno));
  struct stat status {};
  // The message is built from errno before unwinding closes the file, so that close cannot
  // overwrite the reason.
  if (::fstat(file.Get(), &status) != 0) throw std::runtime_error(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw std::runtime_error("it is not a regular file");
  if (status.st_size > kMaxTextureFileBytes) throw std::runtime_error("the file is too large");
  // The size is fixed here: bytes appended to the file later are not read. An empty file skips the
  // loop and comes back as an empty vector, which DecodeTexture refuses.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  // read may return fewer bytes than asked, so each pass continues at `done`; a call interrupted
  // by a signal is simply repeated.
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::strerror(errno));
    if (got == 0) break;  // shrunk while read: decode what is there
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

KeloCore::SceneTexture DecodeTexture(const std::string& name, const unsigned char* data,
                                     std::size_t size) {
  if (size == 0) throw std::runtime_error("the image is empty");
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("the image is too large");
  const int length = static_cast<int>(size);
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) {
    throw std::runtime_error(std::string("not an image that can be read (") +
                             stbi_failure_reason() + ")");
  }
  // These sides come from the image's header alone. Checking them before the full decode bounds
  // the pixel buffer at 8192 * 8192 * 4 = 268435456 bytes.
  if (width < 1 || height < 1 || width > kMaxTextureSide || height > kMaxTextureSide) {
    throw std::runtime_error("the image is " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels, more than " +
                             std::to_string(kMaxTextureSide) + " on a side");
  }
  // The 4 asks for RGBA whatever the file holds, so rows are width * 4 bytes; `channels` receives
  // the file's own count and must not be used for sizes. The pointer frees the pixels even if the
  // resize below throws.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data, length, &width, &height, &channels, 4), stbi_image_free);
  if (pixels == nullptr) {
    throw std::runtime_error(std::string("the image cannot be decoded (") + stbi_failure_reason() +
                             ")");
  }
  KeloCore::SceneTexture texture;
  texture.name = name;
  texture.width = width;
  texture.height = height;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  texture.rgba.resize(rowBytes * static_cast<std::size_t>(height));
  // The decoder gives rows from the top; textures keep them from the bottom.
  for (int row = 0; row < height; ++row) {
    // For a 2 x 3 image rowBytes is 8: row 0 goes to offset 16, row 1 to 8 and row 2 to 0.
    std::memcpy(texture.rgba.data() + static_cast<std::size_t>(height - 1 - row) * rowBytes,
                pixels.get() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
  }
  return texture;
}

// Reads only the header, so a nonzero result does not promise that DecodeTexture succeeds:
// kMaxTextureSide is not applied here and the pixel data may be damaged. A 2 x 3 image gives 24.
std::size_t DecodedTextureBytes(const unsigned char* data, std::size_t size) {
  if (size == 0 || size > static_cast<std::size_t>(INT_MAX)) return 0;
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) == 0 ||
      width < 1 || height < 1)
    return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

KeloCore::SceneTexture ReadTextureFile(const std::string& path, const std::string& name) {
  const std::vector<unsigned char> bytes = ReadRegularFile(path);
  return DecodeTexture(name, bytes.data(), bytes.size());
}

}  // namespace KeloRender
