// Rendering: the OSMesa drawer that the render worker program runs (RenderWorker.cpp).
//
// A Drawer owns every OpenGL context of its process and keeps them warm: one root context holds
// the scenes' textures, uploaded once per scene, and shares them with one context per tile size,
// each kept with its pixel buffers (and, once a large scene was drawn at that size, the contexts
// that draw its parts on threads of their own) for the next picture of that size; the scene's
// arrays are drawn where they lie in the shared memory that brought them. Only the worker
// process links OSMesa; the library and its hosts never do, so LLVM's threads never live in a
// process that may fork. What is drawn is described in OffscreenRenderer.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/viewer/Scene.h"
#include "host/viewer/render/OffscreenRenderer.h"
#include "host/viewer/render/RenderChannel.h"

namespace KeloRender {

// Where a picture goes: each pointer holds width x height values, rows from the top; alpha,
// depth and ids may be null when not asked for.
struct PictureTarget {
  std::uint8_t* rgb = nullptr;
  std::uint8_t* alpha = nullptr;
  float* depth = nullptr;
  std::int32_t* modelIds = nullptr;
};

// A model as the worker draws it: one of the scenes it was given, placed and coloured.
struct PlacedScene {
  std::uint64_t scene = 0;
  KeloCore::Transform transform = KeloCore::kIdentityTransform;
  std::optional<Rgb8> colour;
  bool visible = true;
};

class Drawer {
 public:
  // Throws std::runtime_error when OSMesa cannot give a context.
  Drawer();
  ~Drawer();
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  // A scene later pictures may show, known as `id`, as WriteSceneMemfd laid it out in `mapping`:
  // drawn from there; its textures are uploaded now, once. It replaces a scene of the same id.
  // Throws std::runtime_error when the scene is malformed.
  void AddScene(std::uint64_t id, SharedMapping mapping);

  // Draws `models` (model i has id i in the picture) as `state` (whose models are ignored)
  // shows them at width x height into `target`, then forgets the scenes no model names. Throws
  // std::invalid_argument for a size outside [1, kMaxImageSide], more than KeloCore::kMostModels
  // models or one whose scene it was not given, std::runtime_error when OSMesa fails.
  void Draw(const ViewState& state, const std::vector<PlacedScene>& models, int width, int height,
            const RenderOptions& options, const PictureTarget& target);

 private:
  void ForgetScenesBut(const std::vector<PlacedScene>& models);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace KeloRender
