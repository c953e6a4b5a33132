// Rendering: what the library and its render worker process say to each other.
//
// The library (RenderClient.cpp) and the worker program (RenderWorker.cpp) talk over one
// SOCK_SEQPACKET socket: each message is one fixed-size record, and the large data travel beside
// it as file descriptors of shared memory (memfd): a scene, written once per scene change and
// sealed, and the picture, which the worker writes where the library reads it without a copy
// through the socket. This file is compiled into both; neither exports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/viewer/Scene.h"
#include "host/viewer/render/OffscreenRenderer.h"
#include "host/viewer/render/SocketRecords.h"

namespace KeloRender {

inline constexpr std::uint32_t kChannelVersion = 3;

enum class RequestKind : std::uint32_t { kScene = 1, kDraw = 2 };

// A model of a picture: which of the worker's scenes it shows, and how.
struct ModelRecord {
  std::uint64_t scene = 0;
  double transform[16] = {};  // KeloCore::Transform
  std::uint8_t visible = 0;
  std::uint8_t coloured = 0;
  std::uint8_t colour[3] = {};
};

// One request; a kScene request comes with the scene's memfd, a kDraw one with the picture's.
// The worker keeps each scene it is given until a picture is drawn that names it in no model:
// the library sends a scene once, and again only after it went unused.
struct ChannelRequest {
  std::uint32_t version = kChannelVersion;
  RequestKind kind = RequestKind::kDraw;
  std::uint64_t bytes = 0;  // of the memfd that comes with it
  std::uint64_t scene = 0;  // kScene only: the number the library gives the scene
  // kDraw only:
  std::uint32_t modelCount = 0;
  ModelRecord models[KeloCore::kMostModels];
  float position[3] = {};
  float target[3] = {};
  float up[3] = {};
  double fieldOfView = 0.0;
  std::uint8_t orthographic = 0;
  std::uint8_t drawMode = 0;  // KeloCore::DrawMode
  std::uint8_t lighting = 0;  // KeloCore::Lighting
  float pointSize = 0.0f;
  float lineWidth = 0.0f;
  float clipNormal[3] = {};
  float clipRoot[3] = {};
  std::uint8_t hasClipPlane = 0;
  std::uint8_t rubberbandShown = 0;
  std::uint8_t antialias = 0;
  std::uint8_t transparent = 0;
  std::uint8_t depthAndIds = 0;
  std::uint8_t background[3] = {};
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class ReplyStatus : std::uint32_t { kDone = 0, kInvalidArgument = 1, kFailed = 2 };

struct ChannelReply {
  ReplyStatus status = ReplyStatus::kDone;
  char message[500] = {};
};

// Where each part of a picture lies in its memfd, in bytes from the start (alpha, depth and ids
// only when asked for; otherwise their offset is `total`).
struct PictureLayout {
  std::size_t rgb = 0;
  std::size_t alpha = 0;
  std::size_t depth = 0;
  std::size_t modelIds = 0;
  std::size_t total = 0;
};
PictureLayout LayoutOf(int width, int height, bool transparent, bool depthAndIds);

// A sealed memfd holding `scene`, and its size. Throws std::runtime_error (with errno's reason).
int WriteSceneMemfd(const KeloCore::Scene& scene, std::size_t* bytes);

// A scene as WriteSceneMemfd laid it out, read where it lies: its arrays point into the mapping
// (each 16-byte aligned when the mapping is), which must outlive it; only the meshes are
// copied. The worker draws the arrays from there, so a scene crosses to it with no copy.
struct SceneInPlace {
  struct Array {
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
  };
  struct Texture {
    int width = 0;
    int height = 0;
    const std::uint8_t* rgba = nullptr;  // width x height x 4 bytes
  };
  Array triangles;        // KeloCore::SceneVertex
  Array triangleColours;  // KeloCore::Rgba8
  Array texCoords;        // KeloCore::TexCoord
  Array lines;            // KeloCore::GuideVertex, as are points and guides
  Array points;
  Array guides;
  std::vector<KeloCore::SceneMesh> meshes;  // without their names
  std::vector<Texture> textures;
};
// Throws std::runtime_error when the data are short, a count does not fit or a mesh or texture
// lies outside its array.
SceneInPlace ReadScene(const std::uint8_t* bytes, std::size_t size);

// A shared mapping of `fd` that unmaps itself.
class SharedMapping {
 public:
  SharedMapping() = default;
  // Throws std::runtime_error with errno's reason.
  SharedMapping(int fd, std::size_t bytes, bool writable);
  ~SharedMapping();
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace KeloRender
