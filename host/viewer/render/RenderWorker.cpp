// kelo-render-worker: the process that draws pictures for KeloRender (RenderClient.cpp).
//
// Started by the library with its end of a socket as descriptor 3; it owns OSMesa, LLVM and their
// threads, so that the program that asked may fork at any time. It answers requests one at a
// time (RenderChannel.h) and ends when the socket closes: when the program ends, however it
// ends. It is not meant to be run by hand.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/viewer/render/RenderChannel.h"
#include "host/viewer/render/SceneDrawing.h"

namespace {

using KeloRender::ChannelReply;
using KeloRender::ChannelRequest;
using KeloRender::ReplyStatus;
using KeloRender::RequestKind;

constexpr int kSocket = 3;

KeloRender::ViewState ViewStateOf(const ChannelRequest& request) {
  KeloRender::ViewState state;
  for (int i = 0; i < 3; ++i) {
    state.frame.position[i] = request.position[i];
    state.frame.target[i] = request.target[i];
    state.frame.up[i] = request.up[i];
  }
  state.fieldOfView = request.fieldOfView;
  state.projection = request.orthographic != 0 ? KeloCore::Projection::kOrthographic
                                               : KeloCore::Projection::kPerspective;
  // The worker is the library's own program; a mode it does not know draws surfaces.
  state.style.mode = request.drawMode <= static_cast<std::uint8_t>(KeloCore::DrawMode::kPoints)
                         ? static_cast<KeloCore::DrawMode>(request.drawMode)
                         : KeloCore::DrawMode::kSurface;
  state.lighting = request.lighting <= static_cast<std::uint8_t>(KeloCore::Lighting::kFlat)
                       ? static_cast<KeloCore::Lighting>(request.lighting)
                       : KeloCore::Lighting::kDefault;
  state.style.pointSize = request.pointSize;
  state.style.lineWidth = request.lineWidth;
  if (request.hasClipPlane != 0) {
    KeloCore::ClipPlane plane{};
    for (int i = 0; i < 3; ++i) {
      plane.normal[i] = request.clipNormal[i];
      plane.root[i] = request.clipRoot[i];
    }
    state.clipPlane = plane;
  }
  state.rubberbandShown = request.rubberbandShown != 0;
  return state;
}

void Draw(KeloRender::Drawer& drawer, const ChannelRequest& request, int fd) {
  const bool transparent = request.transparent != 0;
  const bool depthAndIds = request.depthAndIds != 0;
  if (request.width < 1 || request.height < 1 || request.width > KeloRender::kMaxImageSide ||
      request.height > KeloRender::kMaxImageSide)
    throw std::invalid_argument("the picture's size is out of range");
  const KeloRender::PictureLayout layout =
      KeloRender::LayoutOf(request.width, request.height, transparent, depthAndIds);
  if (fd < 0 || request.bytes < layout.total)
    throw std::invalid_argument("the picture's shared memory is missing or too small");
  const KeloRender::SharedMapping picture(fd, layout.total, true);
  KeloRender::PictureTarget target;
  target.rgb = picture.data() + layout.rgb;
  if (transparent) target.alpha = picture.data() + layout.alpha;
  if (depthAndIds) {
    target.depth = reinterpret_cast<float*>(picture.data() + layout.depth);
    target.modelIds = reinterpret_cast<std::int32_t*>(picture.data() + layout.modelIds);
  }
  KeloRender::RenderOptions options;
  options.antialias = request.antialias != 0;
  options.transparent = transparent;
  options.background = {request.background[0], request.background[1], request.background[2]};
  if (request.modelCount > KeloCore::kMostModels)
    throw std::invalid_argument("the picture names too many models");
  std::vector<KeloRender::PlacedScene> models(request.modelCount);
  for (std::size_t i = 0; i < models.size(); ++i) {
    const KeloRender::ModelRecord& record = request.models[i];
    models[i].scene = record.scene;
    std::copy(std::begin(record.transform), std::end(record.transform),
              models[i].transform.begin());
    if (record.coloured != 0)
      models[i].colour = {record.colour[0], record.colour[1], record.colour[2]};
    models[i].visible = record.visible != 0;
  }
  drawer.Draw(ViewStateOf(request), models, request.width, request.height, options, target);
}

void AddScene(KeloRender::Drawer& drawer, const ChannelRequest& request, int fd) {
  if (fd < 0) throw std::invalid_argument("the scene's shared memory is missing");
  drawer.AddScene(request.scene, KeloRender::SharedMapping(fd, request.bytes, false));
}

}  // namespace

int main() {
  // Made at once, while the library is still writing the scene: OSMesa and LLVM start meanwhile.
  // A failure is the first request's answer.
  std::unique_ptr<KeloRender::Drawer> drawer;
  try {
    drawer = std::make_unique<KeloRender::Drawer>();
  } catch (const std::exception&) {
    drawer = nullptr;
  }
  for (;;) {
    ChannelRequest request;
    int fd = -1;
    if (!KeloRender::ReceiveRecord(kSocket, &request, sizeof request, &fd)) break;
    ChannelReply reply;
    try {
      if (request.version != KeloRender::kChannelVersion)
        throw std::invalid_argument("the render worker speaks another version");
      if (drawer == nullptr) drawer = std::make_unique<KeloRender::Drawer>();
      if (request.kind == RequestKind::kScene) {
        AddScene(*drawer, request, fd);
      } else {
        Draw(*drawer, request, fd);
      }
    } catch (const std::invalid_argument& error) {
      reply.status = ReplyStatus::kInvalidArgument;
      std::snprintf(reply.message, sizeof reply.message, "%s", error.what());
    } catch (const std::exception& error) {
      reply.status = ReplyStatus::kFailed;
      std::snprintf(reply.message, sizeof reply.message, "%s", error.what());
    }
    if (fd >= 0) close(fd);
    if (!KeloRender::SendRecord(kSocket, &reply, sizeof reply)) break;
  }
  // Nothing is left to tidy that the system does not take back; OSMesa's exit-time teardown
  // would only cost time (and, under LeakSanitizer, report the little it never frees).
  std::fflush(nullptr);
  _exit(0);
}
