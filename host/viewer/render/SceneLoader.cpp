// Rendering: scene files through the scene reader process, and what it hands over, checked.
#include "host/viewer/render/SceneLoader.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "host/viewer/render/HelperProgram.h"
#include "host/viewer/render/SocketRecords.h"
#include "host/viewer/render/reader/InParallel.h"
#include "host/viewer/render/reader/PageAdvice.h"
#include "host/viewer/render/reader/SceneWire.h"
#include "host/viewer/render/reader/TextureImage.h"
#include "host/viewer/render/reader/UpAxes.h"

namespace KeloRender {
namespace {

LoadInterruptCheck interruptCheck = nullptr;

bool Interrupted() { return interruptCheck != nullptr && interruptCheck(); }

std::string Quantity(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// --- the reader program ---------------------------------------------------------------------

std::string ReaderProgram() { return HelperProgram("kelo-scene-reader"); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A reader process; killed and reaped when this goes, whatever it is doing.
class ReaderProcess {
 public:
  ReaderProcess(const std::string& path, const std::vector<std::string>& arguments, int socket) {
    const std::string program = ReaderProgram();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard descriptors on /dev/null, the answer socket as 3, nothing else.
    for (const int standard : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, standard, "/dev/null",
                                       standard == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, socket, kSocket);
    posix_spawn_file_actions_addclosefrom_np(&actions, kSocket + 1);
    // The terminal's Ctrl-C reaches the loading process only, which then kills the reader.
    StartAloneWithFreshSignals(attributes);
    // No environment: nothing of the user's (LD_PRELOAD, for one) changes the reader.
    char* noEnvironment[] = {nullptr};
    const int error = program.empty() ? ENOENT
                                      : posix_spawn(&pid_, program.c_str(), &actions, &attributes,
                                                    argv.data(), noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      pid_ = -1;
      throw SceneLoadError(
          path,
          "the scene reader '" + program + "' cannot be started (" + std::strerror(error) + ")",
          SceneLoadErrorKind::kReaderUnavailable);
    }
  }
  ~ReaderProcess() { Stop(); }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // Kills the reader (if it still runs) and gives how it ended: its wait status, or nothing
  // when another part of the program reaped it.
  std::optional<int> Stop() {
    if (pid_ < 0) return status_;
    kill(pid_, SIGKILL);
    return Reap();
  }

  // Kills the reader without waiting: its memory is torn down while this process goes on.
  void Kill() {
    if (pid_ >= 0) kill(pid_, SIGKILL);
  }

  // Waits for the reader to end of itself (its answer socket is closed: it is ending).
  std::optional<int> Reap() {
    if (pid_ < 0) return status_;
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (got > 0) status_ = status;
    return status_;
  }

  static constexpr int kSocket = 3;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

// --- the answer -------------------------------------------------------------------------------

struct Answer {
  Wire::Reply reply{};
  Descriptor memfd;
  Descriptor pieceFiles[Wire::kMostPieceFiles];
  std::size_t pieceFileCount = 0;
};

// Waits for the reader's answer within the time limit, asking the interrupt check as it waits.
// Throws SceneLoadInterrupted, or SceneLoadError when the time is up or the reader ends without
// an answer.
void AwaitAnswer(const std::string& path, int socket, ReaderProcess& reader,
                 const SceneReadLimits& limits, Answer& answer) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::min(limits.timeoutSeconds, 1e9)));
  for (;;) {
    if (Interrupted()) {
      reader.Stop();
      throw SceneLoadInterrupted();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      reader.Stop();
      throw SceneLoadError(
          path,
          "the scene reader took longer than the time limit of " +
              std::to_string(static_cast<long long>(std::ceil(limits.timeoutSeconds))) + " s",
          SceneLoadErrorKind::kTimedOut);
    }
    pollfd waiting{socket, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (ready <= 0) continue;  // time to ask again, or a signal (EINTR): Ctrl-C is asked at once

    iovec part{&answer.reply, sizeof answer.reply};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (1 + Wire::kMostPieceFiles))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        if (answer.memfd.Get() < 0) {
          answer.memfd.Reset(fd);
        } else if (answer.pieceFileCount < Wire::kMostPieceFiles) {
          answer.pieceFiles[answer.pieceFileCount++].Reset(fd);
        } else {
          close(fd);
        }
      }
    }
    if (got == static_cast<ssize_t>(sizeof answer.reply) &&
        std::memcmp(answer.reply.magic, Wire::kMagic, sizeof Wire::kMagic) == 0 &&
        (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) {
      reader.Kill();  // reaped once the scene is taken
      return;
    }
    // No answer (the reader ended, or said something that is none): how did it end?
    const std::optional<int> status = got == 0 ? reader.Reap() : reader.Stop();
    if (status && WIFSIGNALED(*status)) {
      throw SceneLoadError(
          path, "the scene reader crashed reading it (" + SignalName(WTERMSIG(*status)) + ")",
          SceneLoadErrorKind::kReaderCrashed);
    }
    throw SceneLoadError(path, "the scene reader ended without an answer",
                         SceneLoadErrorKind::kReaderCrashed);
  }
}

SceneLoadError RefusalOf(const std::string& path, const Wire::Reply& reply,
                         const SceneReadLimits& limits) {
  const std::string detail(reply.detail, std::min(reply.detailLength, Wire::kMaxDetail));
  const std::string reason = detail.empty() ? "the file cannot be read as a model" : detail;
  switch (static_cast<Wire::Outcome>(reply.outcome)) {
    case Wire::Outcome::kUnreadable: return {path, reason, SceneLoadErrorKind::kUnreadable};
    case Wire::Outcome::kMemoryLimit:
      return {path,
              "the scene reader needed more memory than its limit of " +
                  Quantity(limits.memoryBytes) + " (KELO_SCENE_READER_MEMORY sets it)",
              SceneLoadErrorKind::kMemoryLimit};
    case Wire::Outcome::kOutsideFolder: return {path, reason, SceneLoadErrorKind::kOutsideFolder};
    case Wire::Outcome::kArchiveTooLarge: return {path, reason, SceneLoadErrorKind::kTooLarge};
    default: return {path, reason, SceneLoadErrorKind::kInvalid};
  }
}

// --- the scene, checked -------------------------------------------------------------------------

std::uint64_t Aligned(std::uint64_t bytes) {
  return (bytes + KeloCore::kLargeArrayAlignment - 1) / KeloCore::kLargeArrayAlignment *
         KeloCore::kLargeArrayAlignment;
}

// Bytes of the memfd worth a thread of their own to map.
constexpr std::size_t kBytesWorthAThread = std::size_t{8} << 20;

// The memfd mapped privately at an alignment boundary: sections adopted by arrays become theirs
// (they unmap them), the rest goes with this object.
class Mapping {
 public:
  Mapping(int fd, std::uint64_t size) : size_(Aligned(size)) {
    // Reserve one alignment more, then map the file at the boundary inside.
    void* reserved = mmap(nullptr, size_ + KeloCore::kLargeArrayAlignment, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(reserved);
    const std::size_t skipped =
        (KeloCore::kLargeArrayAlignment -
         reinterpret_cast<std::uintptr_t>(start) % KeloCore::kLargeArrayAlignment) %
        KeloCore::kLargeArrayAlignment;
    char* const aligned = start + skipped;
    if (skipped > 0) munmap(start, skipped);
    // The rest of the reservation beyond the aligned range.
    const std::size_t after = KeloCore::kLargeArrayAlignment - skipped;
    if (after > 0) munmap(aligned + size_, after);
    base_ = aligned;
    // Writable from the start, so that adopting a section is no call (a change of protection
    // walks every page): reading a private mapping takes no copy of a page, writing one copies
    // that page only, and the memfd is sealed against writing whatever this process does.
    if (mmap(base_, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
      munmap(base_, size_);
      throw std::bad_alloc();
    }
  }
  ~Mapping() {
    // What no array took.
    std::uint64_t at = 0;
    std::sort(adopted_.begin(), adopted_.end());
    for (const auto& [offset, bytes] : adopted_) {
      if (offset > at) munmap(base_ + at, offset - at);
      at = offset + bytes;
    }
    if (size_ > at) munmap(base_ + at, size_ - at);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const char* At(std::uint64_t offset) const { return base_ + offset; }

  // Maps `bytes` of `fd` from `offset` (a page boundary) at `at` in place of what lies there,
  // privately and writable as the rest.
  void Overlay(std::uint64_t at, std::uint64_t bytes, int fd, std::uint64_t offset) {
    if (mmap(base_ + at, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
             static_cast<off_t>(offset)) == MAP_FAILED)
      throw std::bad_alloc();
  }

  // Maps the pages of `range` (checked to lie in the file) for reading: a call a share instead of
  // a fault a page, the shares of a large range on threads (the kernel maps a process's pages for
  // reading in parallel). Only advice. The holes between sections are left alone: a read there
  // would fill the memfd with zeroed pages.
  void Populate(const Wire::Range& range) const {
    if (range.bytes == 0) return;
    const unsigned parts = ThreadsFor(range.bytes, kBytesWorthAThread);
    const std::uint64_t share = Aligned(range.bytes / parts);
    InParallel(parts, [&](unsigned i) {
      const std::uint64_t from = std::min(range.bytes, i * share);
      const std::uint64_t to = std::min(range.bytes, from + share);
      if (to > from) madvise(base_ + range.offset + from, to - from, MADV_POPULATE_READ);
    });
  }

  // The elements of `range` as an array of its own, adopted without a copy where it is large.
  template <typename T>
  KeloCore::LargeArray<T> Adopt(const Wire::Range& range) {
    const std::size_t count = range.bytes / sizeof(T);
    if (count == 0) return {};
    T* pages = reinterpret_cast<T*>(base_ + range.offset);
    if (range.bytes < KeloCore::kLargeArrayBytes) return KeloCore::AdoptLargeArray(pages, count);
    adopted_.emplace_back(range.offset, Aligned(range.bytes));
    return KeloCore::AdoptLargeArray(pages, count);
  }

 private:
  char* base_ = nullptr;
  std::uint64_t size_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> adopted_;
};

// By the bits (a float is not finite when its exponent's are all set) and without a branch, so
// that a pass over millions of vertices runs in vector registers.
bool Finite(const KeloCore::Vec3& v) {
  constexpr std::uint32_t kExponent = 0x7f800000u;
  std::uint32_t bits[3];
  std::memcpy(bits, v.data(), sizeof bits);
  return ((bits[0] & kExponent) != kExponent) & ((bits[1] & kExponent) != kExponent) &
         ((bits[2] & kExponent) != kExponent);
}

bool IsColour(const KeloCore::Colour& colour) {
  for (const float channel : colour) {
    if (!(channel >= 0.0f && channel <= 1.0f)) return false;
  }
  return true;
}

// Reads the handed-over scene: every count, offset and value is checked before it is used.
class HandOver {
 public:
  HandOver(const std::string& path, const Answer& answer, const SceneReadLimits& limits)
      : path_(path) {
    const int memfd = answer.memfd.Get();
    size_ = SealedSize(memfd);
    if (size_ < sizeof(Wire::Header)) Bad("the scene is shorter than its header");
    std::uint64_t total = size_;
    for (std::size_t i = 0; i < answer.pieceFileCount; ++i) {
      pieceFileBytes_[i] = SealedSize(answer.pieceFiles[i].Get());
      total += pieceFileBytes_[i];
    }
    // The reader made it within its own memory limit.
    if (total > limits.memoryBytes) Bad("the scene is larger than the reader's memory limit");
    try {
      mapping_.emplace(memfd, size_);
    } catch (const std::bad_alloc&) {
      throw SceneLoadError(path, "the scene (" + Quantity(size_) + ") does not fit in memory",
                           SceneLoadErrorKind::kOutOfMemory);
    }
    std::memcpy(&header_, mapping_->At(0), sizeof header_);
    if (std::memcmp(header_.magic, Wire::kMagic, sizeof Wire::kMagic) != 0)
      Bad("the scene does not start with its header");
    // Sections aligned, within the file, apart even as the arrays will map them.
    std::vector<Wire::Range> ranges(std::begin(header_.sections), std::end(header_.sections));
    CheckRanges(ranges);
    warnings_ = CopyOf<Wire::Text>(Wire::kWarnings);
    meshes_ = CopyOf<Wire::Mesh>(Wire::kMeshes);
    textures_ = CopyOf<Wire::Texture>(Wire::kTextures);
    for (const Wire::Texture& texture : textures_) ranges.push_back(texture.texels);
    CheckRanges(ranges);
    try {
      MapPieces(answer);
    } catch (const std::bad_alloc&) {
      throw SceneLoadError(path, "the scene (" + Quantity(total) + ") does not fit in memory",
                           SceneLoadErrorKind::kOutOfMemory);
    }
    // The triangles' pages are mapped by the threads that check them, each its share.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (i != Wire::kTriangles) mapping_->Populate(ranges[i]);
    }
    bool upKnown = false;
    for (const UpAxisRow& row : kUpAxes)
      upKnown = upKnown || static_cast<int>(row.axis) == header_.upAxis;
    if (!upKnown) Bad("the scene's up axis is none");
  }

  LoadedScene Take() {
    LoadedScene loaded;
    loaded.up = static_cast<UpAxis>(header_.upAxis);
    KeloCore::Scene& scene = loaded.scene;
    scene.name = path_;
    const std::size_t vertices = Count<KeloCore::SceneVertex>(Wire::kTriangles);
    const std::size_t colours = Count<KeloCore::Rgba8>(Wire::kTriangleColours);
    const std::size_t uvs = Count<KeloCore::TexCoord>(Wire::kTexCoords);
    const std::size_t lineVertices = Count<KeloCore::GuideVertex>(Wire::kLines);
    const std::size_t points = Count<KeloCore::GuideVertex>(Wire::kPoints);
    if (vertices % 3 != 0 || lineVertices % 2 != 0) Bad("the scene's primitives are cut short");
    if ((colours != 0 && colours != vertices) || (uvs != 0 && uvs != vertices))
      Bad("the scene's colours or texture coordinates do not match its triangles");

    const auto* triangle = reinterpret_cast<const KeloCore::SceneVertex*>(
        mapping_->At(header_.sections[Wire::kTriangles].offset));
    // A scan's vertices are checked in shares on a few threads: the pass is bound by memory.
    const unsigned parts = ThreadsFor(vertices * sizeof *triangle, kBytesWorthAThread);
    const std::size_t share = (vertices + parts - 1) / parts;
    std::vector<char> finite(parts, 1);
    InParallel(parts, [&](unsigned part) {
      bool all = true;
      const std::size_t begin = std::min(vertices, part * share);
      const std::size_t end = std::min(vertices, (part + 1) * share);
      // A call for the share's pages rather than a fault for every few of them (only advice).
      AdvisePages(triangle + begin, triangle + end, MADV_POPULATE_READ, PageBounds::kOutward);
      for (std::size_t i = begin; i < end; ++i) all &= Finite(triangle[i].position);
      finite[part] = all ? 1 : 0;
    });
    if (std::find(finite.begin(), finite.end(), 0) != finite.end())
      Bad("a triangle vertex is not finite");
    const auto* uv = reinterpret_cast<const KeloCore::TexCoord*>(
        mapping_->At(header_.sections[Wire::kTexCoords].offset));
    for (std::size_t i = 0; i < uvs; ++i) {
      if (!std::isfinite(uv[i][0]) || !std::isfinite(uv[i][1]))
        Bad("a texture coordinate is not finite");
    }
    for (const Wire::Section section : {Wire::kLines, Wire::kPoints}) {
      const auto* plain = reinterpret_cast<const KeloCore::GuideVertex*>(
          mapping_->At(header_.sections[section].offset));
      const std::size_t count = Count<KeloCore::GuideVertex>(section);
      for (std::size_t i = 0; i < count; ++i) {
        if (!Finite(plain[i].position) || !IsColour(plain[i].colour))
          Bad("a line or point vertex is not finite, or its colour not one");
      }
    }

    KeloCore::PrimitiveRange next[3];  // triangles, lines, points
    const std::size_t totals[3] = {vertices / 3, lineVertices / 2, points};
    scene.meshes.reserve(meshes_.size());
    for (const Wire::Mesh& wire : meshes_) {
      KeloCore::SceneMesh mesh;
      mesh.name = TextOf(wire.name);
      const std::uint64_t counts[3] = {wire.triangles, wire.lines, wire.points};
      KeloCore::PrimitiveRange* ranges[3] = {&mesh.triangles, &mesh.lines, &mesh.points};
      for (int kind = 0; kind < 3; ++kind) {
        if (counts[kind] > totals[kind] - next[kind].first)
          Bad("a mesh runs past the scene's primitives");
        *ranges[kind] = {next[kind].first, static_cast<std::size_t>(counts[kind])};
        next[kind].first += static_cast<std::size_t>(counts[kind]);
      }
      mesh.colour = {wire.colour[0], wire.colour[1], wire.colour[2]};
      if (!IsColour(mesh.colour)) Bad("a mesh's colour is none");
      if (wire.texture != KeloCore::SceneMesh::kNoTexture && wire.texture >= textures_.size())
        Bad("a mesh shows a texture the scene does not have");
      if (wire.texture != KeloCore::SceneMesh::kNoTexture && uvs == 0)
        Bad("a textured mesh has no texture coordinates");
      mesh.texture = static_cast<std::size_t>(wire.texture);
      scene.meshes.push_back(std::move(mesh));
    }
    for (int kind = 0; kind < 3; ++kind) {
      if (next[kind].first != totals[kind]) Bad("primitives belong to no mesh");
    }
    for (const Wire::Texture& wire : textures_) {
      if (wire.width < 1 || wire.height < 1 || wire.width > kMaxTextureSide ||
          wire.height > kMaxTextureSide ||
          wire.texels.bytes !=
              static_cast<std::uint64_t>(wire.width) * static_cast<std::uint64_t>(wire.height) * 4)
        Bad("a texture's size is none it can have");
    }
    for (const Wire::Text& warning : warnings_) loaded.warnings.push_back(TextOf(warning));

    // Everything is checked: the arrays become the scene's.
    scene.triangles = mapping_->Adopt<KeloCore::SceneVertex>(header_.sections[Wire::kTriangles]);
    scene.triangleColours =
        mapping_->Adopt<KeloCore::Rgba8>(header_.sections[Wire::kTriangleColours]);
    scene.texCoords = mapping_->Adopt<KeloCore::TexCoord>(header_.sections[Wire::kTexCoords]);
    const KeloCore::LargeArray<KeloCore::GuideVertex> lines =
        mapping_->Adopt<KeloCore::GuideVertex>(header_.sections[Wire::kLines]);
    const KeloCore::LargeArray<KeloCore::GuideVertex> plainPoints =
        mapping_->Adopt<KeloCore::GuideVertex>(header_.sections[Wire::kPoints]);
    scene.lines.assign(lines.begin(), lines.end());
    scene.points.assign(plainPoints.begin(), plainPoints.end());
    for (const Wire::Texture& wire : textures_) {
      KeloCore::SceneTexture texture;
      texture.name = TextOf(wire.name);
      texture.width = wire.width;
      texture.height = wire.height;
      texture.rgba = mapping_->Adopt<std::uint8_t>(wire.texels);
      scene.textures.push_back(std::move(texture));
    }
    return loaded;
  }

 private:
  [[noreturn]] void Bad(const std::string& what) const {
    throw SceneLoadError(path_, "the scene reader handed over a broken scene: " + what,
                         SceneLoadErrorKind::kReaderCrashed);
  }

  // The size of a memfd of the reader's, which must be sealed against every change.
  std::uint64_t SealedSize(int fd) const {
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSealedForGood) != kSealedForGood) Bad("the scene is not sealed");
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 0) Bad("the scene has no size");
    return static_cast<std::uint64_t>(info.st_size);
  }

  // The pieces of the triangle sections checked (each within its memfd, a section's pieces one
  // after another from its start to its end, each starting at a page boundary) and mapped at
  // their places in their sections, whose ranges are checked already.
  void MapPieces(const Answer& answer) {
    if (header_.pieceCount > Wire::kMostPieces) Bad("it lists more pieces than it can have");
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const Wire::Piece* const pieces = header_.pieces;
    const std::uint32_t count = header_.pieceCount;
    for (std::uint32_t i = 0; i < count; ++i) {
      const Wire::Piece& piece = pieces[i];
      if (piece.section != Wire::kTriangles && piece.section != Wire::kTriangleColours &&
          piece.section != Wire::kTexCoords)
        Bad("a piece belongs to no triangle section");
      if (piece.file >= answer.pieceFileCount) Bad("a piece lies in a memfd it was not given");
      const std::uint64_t fileBytes = pieceFileBytes_[piece.file];
      if (piece.offset % page != 0 || piece.offset > fileBytes ||
          piece.bytes > fileBytes - piece.offset)
        Bad("a piece lies outside its memfd");
    }
    for (const Wire::Section section :
         {Wire::kTriangles, Wire::kTriangleColours, Wire::kTexCoords}) {
      std::uint64_t at = 0;
      bool inPieces = false;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (pieces[i].section != section) continue;
        if (pieces[i].at != at || at % page != 0)
          Bad("a section's pieces do not follow one another page by page");
        at += pieces[i].bytes;
        inPieces = true;
      }
      if (inPieces && at != header_.sections[section].bytes)
        Bad("a section's pieces do not make it up");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const Wire::Piece& piece = pieces[i];
      if (piece.bytes == 0) continue;
      mapping_->Overlay(header_.sections[piece.section].offset + piece.at, piece.bytes,
                        answer.pieceFiles[piece.file].Get(), piece.offset);
    }
  }

  void CheckRanges(std::vector<Wire::Range> ranges) const {
    std::sort(ranges.begin(), ranges.end(),
              [](const Wire::Range& a, const Wire::Range& b) { return a.offset < b.offset; });
    std::uint64_t end = Aligned(sizeof(Wire::Header));
    for (const Wire::Range& range : ranges) {
      if (range.offset % KeloCore::kLargeArrayAlignment != 0 || range.offset > size_ ||
          range.bytes > size_ - range.offset)
        Bad("its sections lie outside it");
      if (range.bytes == 0) continue;
      if (range.offset < end) Bad("its sections overlap");
      end = range.offset + Aligned(range.bytes);
    }
  }

  template <typename T>
  std::size_t Count(Wire::Section section) const {
    if (header_.sections[section].bytes % sizeof(T) != 0) Bad("a section holds part of a value");
    return static_cast<std::size_t>(header_.sections[section].bytes / sizeof(T));
  }

  template <typename T>
  std::vector<T> CopyOf(Wire::Section section) const {
    const std::size_t count = Count<T>(section);
    std::vector<T> values(count);
    if (count != 0)
      std::memcpy(values.data(), mapping_->At(header_.sections[section].offset), count * sizeof(T));
    return values;
  }

  std::string TextOf(const Wire::Text& text) const {
    const Wire::Range& strings = header_.sections[Wire::kStrings];
    if (text.offset > strings.bytes || text.length > strings.bytes - text.offset)
      Bad("a name lies outside its section");
    return std::string(mapping_->At(strings.offset + text.offset),
                       static_cast<std::size_t>(text.length));
  }

  const std::string& path_;
  std::uint64_t size_ = 0;
  std::uint64_t pieceFileBytes_[Wire::kMostPieceFiles] = {};
  std::optional<Mapping> mapping_;
  Wire::Header header_{};
  std::vector<Wire::Text> warnings_;
  std::vector<Wire::Mesh> meshes_;
  std::vector<Wire::Texture> textures_;
};

// The path refused before a reader is started: what a stat can tell.
void CheckBeforeReading(const std::string& path, const SceneReadLimits& limits) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw SceneLoadError(path, errno == ENOENT ? "no such file" : std::strerror(errno),
                         SceneLoadErrorKind::kUnreadable);
  }
  const char* kind = S_ISDIR(info.st_mode)    ? "it is a directory"
                     : S_ISFIFO(info.st_mode) ? "it is a FIFO, not a regular file"
                     : S_ISCHR(info.st_mode)  ? "it is a character device, not a regular file"
                     : S_ISBLK(info.st_mode)  ? "it is a block device, not a regular file"
                     : S_ISSOCK(info.st_mode) ? "it is a socket, not a regular file"
                     : !S_ISREG(info.st_mode) ? "it is not a regular file"
                                              : nullptr;
  if (kind != nullptr) throw SceneLoadError(path, kind, SceneLoadErrorKind::kUnreadable);
  if (static_cast<std::uint64_t>(info.st_size) > limits.memoryBytes) {
    throw SceneLoadError(path,
                         "the file is " + Quantity(static_cast<std::uint64_t>(info.st_size)) +
                             ", larger than the scene size limit of " +
                             Quantity(limits.memoryBytes) + " (KELO_SCENE_READER_MEMORY sets it)",
                         SceneLoadErrorKind::kTooLarge);
  }
}

}  // namespace

const char* SceneLoadErrorKindName(SceneLoadErrorKind kind) {
  switch (kind) {
    case SceneLoadErrorKind::kUnreadable: return "unreadable";
    case SceneLoadErrorKind::kInvalid: return "invalid";
    case SceneLoadErrorKind::kReaderCrashed: return "reader-crashed";
    case SceneLoadErrorKind::kTimedOut: return "timed-out";
    case SceneLoadErrorKind::kMemoryLimit: return "memory-limit";
    case SceneLoadErrorKind::kOutsideFolder: return "outside-folder";
    case SceneLoadErrorKind::kTooLarge: return "too-large";
    case SceneLoadErrorKind::kOutOfMemory: return "out-of-memory";
    case SceneLoadErrorKind::kReaderUnavailable: return "reader-unavailable";
  }
  return "unknown";
}

SceneLoadError::SceneLoadError(const std::string& path, const std::string& detail,
                               SceneLoadErrorKind kind)
    : std::runtime_error("cannot load scene '" + path + "': " + detail),
      path_(path),
      detail_(detail),
      kind_(kind) {}

void SetLoadInterruptCheck(LoadInterruptCheck check) { interruptCheck = check; }

SceneReadLimits DefaultSceneReadLimits() {
  SceneReadLimits limits;
  const char* memory = std::getenv("KELO_SCENE_READER_MEMORY");
  if (memory == nullptr || *memory == '\0') return limits;
  const std::string text = memory;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::uint64_t scale = 1;
  const std::string suffix = text.substr(digits);
  if (suffix == "K" || suffix == "k") scale = std::uint64_t{1} << 10;
  if (suffix == "M" || suffix == "m") scale = std::uint64_t{1} << 20;
  if (suffix == "G" || suffix == "g") scale = std::uint64_t{1} << 30;
  const bool known = suffix.empty() || scale != 1;
  std::uint64_t value = 0;
  bool fits = digits > 0 && digits <= 12 && known;
  if (fits) value = std::stoull(text.substr(0, digits));
  if (!fits || value == 0 || value > UINT64_MAX / scale) {
    throw std::invalid_argument(
        "KELO_SCENE_READER_MEMORY must be a size in bytes, or a number with K, M or G (such as "
        "\"8G\"), got \"" +
        text + "\"");
  }
  limits.memoryBytes = value * scale;
  return limits;
}

UpAxis ParseUpAxis(const std::string& text) {
  if (text == "auto") return UpAxis::kAuto;
  for (const UpAxisRow& row : kUpAxes) {
    if (text == row.spellings[0] || text == row.spellings[1]) return row.axis;
  }
  throw std::invalid_argument(
      "up axis must be \"auto\", \"x\", \"y\", \"z\", \"-x\", \"-y\" or "
      "\"-z\" (or \"+x\", \"+y\", \"+z\"), got \"" +
      text + "\"");
}

const char* UpAxisName(UpAxis axis) { return axis == UpAxis::kAuto ? "auto" : RowOf(axis).name; }

LoadedScene LoadSceneFile(const std::string& path, UpAxis up, const SceneReadLimits& limits) {
  if (path.empty())
    throw SceneLoadError(path, "the path is empty", SceneLoadErrorKind::kUnreadable);
  if (!(limits.timeoutSeconds > 0)) {
    throw std::invalid_argument("the scene load's time limit must be more than 0 seconds, got " +
                                std::to_string(limits.timeoutSeconds));
  }
  CheckBeforeReading(path, limits);
  try {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
      throw SceneLoadError(path,
                           std::string("no socket for the scene reader: ") + std::strerror(errno),
                           SceneLoadErrorKind::kReaderUnavailable);
    const Descriptor ours(sockets[0]);
    Descriptor theirs(sockets[1]);
    Answer answer;
    // Reaped when the load ends, after the scene is taken: its teardown overlaps the checks.
    ReaderProcess reader(
        path,
        {"--read", std::to_string(ReaderProcess::kSocket), std::to_string(getpid()), path,
         std::to_string(static_cast<int>(up)), std::to_string(limits.memoryBytes),
         std::to_string(limits.textureBytes), std::to_string(limits.archiveBytes)},
        theirs.Get());
    // Only the reader holds its end now: its end closes when it does.
    theirs.Reset(-1);
    AwaitAnswer(path, ours.Get(), reader, limits, answer);
    if (answer.reply.outcome != static_cast<std::uint32_t>(Wire::Outcome::kScene))
      throw RefusalOf(path, answer.reply, limits);
    if (answer.memfd.Get() < 0)
      throw SceneLoadError(path, "the scene reader handed over no scene",
                           SceneLoadErrorKind::kReaderCrashed);
    return HandOver(path, answer, limits).Take();
  } catch (const std::bad_alloc&) {
    throw SceneLoadError(path, "the scene does not fit in memory",
                         SceneLoadErrorKind::kOutOfMemory);
  }
}

bool IsSceneFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The reader's list, asked once: "*.3d;*.3ds;...".
  static const std::string known = [] {
    const std::string program = ReaderProgram();
    std::string list;
    if (program.empty()) return list;
    std::string quoted;
    for (const char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::FILE* pipe = popen(("'" + quoted + "' --extensions 2>/dev/null").c_str(), "re");
    if (pipe == nullptr) return list;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) list.append(buffer, got);
    pclose(pipe);
    std::transform(list.begin(), list.end(), list.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ";" + list.substr(0, list.find('\n')) + ";";
  }();
  return known.find(";*" + extension + ";") != std::string::npos;
}

}  // namespace KeloRender
