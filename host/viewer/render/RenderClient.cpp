// Rendering: RenderImage through the render worker process (RenderWorker.cpp).
//
// Why a process: OSMesa's llvmpipe keeps rasteriser threads that a forked child inherits without
// their threads, so a picture taken in a child after one in the parent hangs for ever. The worker
// is exec'd, never forked from a process that drew, and a forked child starts a worker of its
// own (the child forgets the parent's at fork time). The worker also keeps contexts and the scene
// warm, and a crash inside OSMesa or LLVM ends the worker, not the program: the picture is drawn
// once more by a new worker before it counts as a failure.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/viewer/render/HelperProgram.h"
#include "host/viewer/render/OffscreenRenderer.h"
#include "host/viewer/render/RenderChannel.h"

extern char** environ;

namespace KeloRender {
namespace {

constexpr const char* kWorkerName = "kelo-render-worker";

// The worker died (or could not be reached) during a request: worth one more try.
struct WorkerDied : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string EndingOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    return "was killed by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

// Whether two draw requests ask for the same picture: every field bit for bit (the same floats
// give the same bytes; -0 and 0, or two NaNs, are only drawn again), the memfd's size aside.
bool SameDrawing(const ChannelRequest& a, const ChannelRequest& b) {
  const auto same = [](const auto& x, const auto& y) {
    static_assert(sizeof x == sizeof y, "one field of both requests");
    return std::memcmp(&x, &y, sizeof x) == 0;
  };
  if (!same(a.modelCount, b.modelCount)) return false;
  for (std::uint32_t i = 0; i < a.modelCount; ++i) {
    const ModelRecord& x = a.models[i];
    const ModelRecord& y = b.models[i];
    if (!same(x.scene, y.scene) || !same(x.transform, y.transform) || !same(x.visible, y.visible) ||
        !same(x.coloured, y.coloured) || !same(x.colour, y.colour))
      return false;
  }
  return same(a.kind, b.kind) && same(a.position, b.position) && same(a.target, b.target) &&
         same(a.up, b.up) && same(a.fieldOfView, b.fieldOfView) &&
         same(a.orthographic, b.orthographic) && same(a.drawMode, b.drawMode) &&
         same(a.lighting, b.lighting) && same(a.pointSize, b.pointSize) &&
         same(a.lineWidth, b.lineWidth) && same(a.clipNormal, b.clipNormal) &&
         same(a.clipRoot, b.clipRoot) && same(a.hasClipPlane, b.hasClipPlane) &&
         same(a.rubberbandShown, b.rubberbandShown) && same(a.antialias, b.antialias) &&
         same(a.transparent, b.transparent) && same(a.depthAndIds, b.depthAndIds) &&
         same(a.background, b.background) && same(a.width, b.width) && same(a.height, b.height);
}

class WorkerClient {
 public:
  ~WorkerClient() { Stop(); }

  Image Render(const ViewState& state, int width, int height, const RenderOptions& options) {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (int attempt = 1;; ++attempt) {
      try {
        Start();
        return Draw(state, SendScenes(state.models), width, height, options);
      } catch (const WorkerDied& died) {
        Stop();
        if (attempt == 2) {
          throw std::runtime_error("the render worker died twice drawing a " +
                                   std::to_string(width) + " x " + std::to_string(height) +
                                   " picture (" + died.what() + ")");
        }
      }
    }
  }

  int Process() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return pid_;
  }

  void SetProgram(const std::string& path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    program_ = path;
  }

  // In a forked child, at once: the parent's worker is the parent's. Only the descriptors are
  // let go; the rest is dropped with the object, which the child never uses again (a thread of
  // the parent may have held its lock at the fork).
  void LetGoInChild() {
    if (socket_ >= 0) close(socket_);
    if (output_ >= 0) close(output_);
    socket_ = output_ = -1;
  }

  std::string program() const { return program_; }

 private:
  void Start() {
    if (socket_ >= 0) return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
      throw std::runtime_error(std::string("cannot start the render worker: socketpair: ") +
                               std::strerror(errno));
    const std::string program = program_.empty() ? HelperProgram(kWorkerName) : program_;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    // It reads nothing but its socket, and holds none of the program's other descriptors (a
    // pipe it kept open would keep the program's reader waiting until the program ends).
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ctrl-C at a terminal interrupts the program, which then ends the worker by closing the
    // socket, rather than killing a picture half-drawn.
    StartAloneWithFreshSignals(attributes);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (failed != 0) {
      close(ends[0]);
      throw std::runtime_error("cannot start the render worker '" + program +
                               "': " + std::strerror(failed));
    }
    socket_ = ends[0];
    pid_ = pid;
  }

  // Closes the socket (a live worker then ends) and reaps the worker; the next request starts
  // a new one.
  std::string Stop() {
    std::string ending = "ended";
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    sent_.clear();
    drawnKept_ = false;
    if (pid_ > 0) {
      int status = 0;
      pid_t reaped = 0;
      do {
        reaped = waitpid(pid_, &status, 0);
      } while (reaped < 0 && errno == EINTR);
      if (reaped == pid_) ending = EndingOf(status);
    }
    pid_ = 0;
    return ending;
  }

  [[noreturn]] void Died() {
    const pid_t pid = pid_;
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
    const std::string ending = Stop();
    throw WorkerDied("worker " + std::to_string(pid) + " " + ending);
  }

  void Exchange(const ChannelRequest& request, int fd) {
    if (!SendRecord(socket_, &request, sizeof request, fd)) Died();
    ChannelReply reply;
    bool interrupted = false;
    if (!ReceiveRecord(socket_, &reply, sizeof reply, nullptr, &interrupted)) {
      if (!interrupted) Died();
      // The worker is busy with a picture nobody waits for any more: it ends now, and with it
      // the picture.
      kill(pid_, SIGKILL);
      Stop();
      throw RenderInterrupted();
    }
    reply.message[sizeof reply.message - 1] = '\0';
    if (reply.status == ReplyStatus::kInvalidArgument) throw std::invalid_argument(reply.message);
    if (reply.status != ReplyStatus::kDone) throw std::runtime_error(reply.message);
  }

  // The worker's number for each model's scene, each scene sent that the worker does not hold.
  std::vector<std::uint64_t> SendScenes(const std::vector<KeloCore::Model>& models) {
    std::vector<std::uint64_t> ids;
    ids.reserve(models.size());
    for (const KeloCore::Model& model : models) {
      const auto held = std::find_if(sent_.begin(), sent_.end(), [&](const SentScene& sent) {
        return sent.scene.lock() == model.scene;
      });
      ids.push_back(held != sent_.end() ? held->id : Send(model.scene));
    }
    return ids;
  }

  std::uint64_t Send(const std::shared_ptr<const KeloCore::Scene>& scene) {
    // Sent once under the number, never reused: a picture drawn of an earlier scene is never
    // taken for one of this.
    auto request = std::make_unique<ChannelRequest>();
    request->kind = RequestKind::kScene;
    request->scene = ++lastSceneId_;
    std::size_t bytes = 0;
    const int fd = WriteSceneMemfd(*scene, &bytes);
    request->bytes = bytes;
    try {
      Exchange(*request, fd);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
    sent_.push_back({scene, request->scene});
    return request->scene;
  }

  // The picture's shared memory, grown as pictures grow and kept for the next.
  void EnsureOutput(std::size_t bytes) {
    if (output_ >= 0 && outputBytes_ >= bytes) return;
    if (output_ < 0) {
      output_ = memfd_create("kelo-picture", MFD_CLOEXEC);
      if (output_ < 0)
        throw std::runtime_error(std::string("cannot make shared memory for a picture: ") +
                                 std::strerror(errno));
    }
    mapping_ = SharedMapping();
    drawnKept_ = false;
    if (ftruncate(output_, static_cast<off_t>(bytes)) != 0) {
      const int error = errno;
      close(output_);
      output_ = -1;
      outputBytes_ = 0;
      throw std::runtime_error(std::string("cannot make shared memory for a picture: ") +
                               std::strerror(error));
    }
    outputBytes_ = bytes;
    mapping_ = SharedMapping(output_, bytes, false);
  }

  Image Draw(const ViewState& state, const std::vector<std::uint64_t>& sceneIds, int width,
             int height, const RenderOptions& options) {
    const PictureLayout layout = LayoutOf(width, height, options.transparent, options.depthAndIds);
    EnsureOutput(layout.total);
    ChannelRequest& request = *drawing_;
    request = ChannelRequest();
    request.kind = RequestKind::kDraw;
    request.modelCount = static_cast<std::uint32_t>(state.models.size());
    for (std::size_t i = 0; i < state.models.size(); ++i) {
      const KeloCore::Model& model = state.models[i];
      ModelRecord& record = request.models[i];
      record.scene = sceneIds[i];
      std::copy(model.transform.begin(), model.transform.end(), record.transform);
      record.visible = model.visible ? 1 : 0;
      record.coloured = model.colour ? 1 : 0;
      if (model.colour) std::copy(model.colour->begin(), model.colour->end(), record.colour);
    }
    request.bytes = outputBytes_;
    for (int i = 0; i < 3; ++i) {
      request.position[i] = state.frame.position[i];
      request.target[i] = state.frame.target[i];
      request.up[i] = state.frame.up[i];
      request.background[i] = options.background[static_cast<std::size_t>(i)];
    }
    request.fieldOfView = state.fieldOfView;
    request.orthographic = state.projection == KeloCore::Projection::kOrthographic ? 1 : 0;
    request.drawMode = static_cast<std::uint8_t>(state.style.mode);
    request.lighting = static_cast<std::uint8_t>(state.lighting);
    request.pointSize = state.style.pointSize;
    request.lineWidth = state.style.lineWidth;
    if (state.clipPlane) {
      request.hasClipPlane = 1;
      for (int i = 0; i < 3; ++i) {
        request.clipNormal[i] = state.clipPlane->normal[i];
        request.clipRoot[i] = state.clipPlane->root[i];
      }
    }
    request.rubberbandShown = state.rubberbandShown ? 1 : 0;
    request.antialias = options.antialias ? 1 : 0;
    request.transparent = options.transparent ? 1 : 0;
    request.depthAndIds = options.depthAndIds ? 1 : 0;
    request.width = width;
    request.height = height;
    // The shared memory still holds the last picture: the same request of the same scenes
    // (a scene's number is never given to another) gives the same bytes, so it is not drawn
    // again.
    if (!drawnKept_ || !SameDrawing(request, *lastDrawn_)) {
      drawnKept_ = false;
      Exchange(request, output_);
      // The worker now holds only the scenes this picture names.
      sent_.erase(std::remove_if(sent_.begin(), sent_.end(),
                                 [&](const SentScene& sent) {
                                   return std::find(sceneIds.begin(), sceneIds.end(), sent.id) ==
                                          sceneIds.end();
                                 }),
                  sent_.end());
      std::swap(drawing_, lastDrawn_);
      drawnKept_ = true;
    }

    const std::uint8_t* data = mapping_.data();
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(data + layout.rgb, data + layout.rgb + pixels * 3);
    if (options.transparent) image.alpha.assign(data + layout.alpha, data + layout.alpha + pixels);
    if (options.depthAndIds) {
      const auto* depth = reinterpret_cast<const float*>(data + layout.depth);
      const auto* ids = reinterpret_cast<const std::int32_t*>(data + layout.modelIds);
      image.depth.assign(depth, depth + pixels);
      image.modelIds.assign(ids, ids + pixels);
    }
    return image;
  }

  std::mutex mutex_;
  std::string program_;
  int socket_ = -1;
  pid_t pid_ = 0;
  // The scenes the worker holds, by the number each was sent under.
  struct SentScene {
    std::weak_ptr<const KeloCore::Scene> scene;
    std::uint64_t id;
  };
  std::vector<SentScene> sent_;
  std::uint64_t lastSceneId_ = 0;
  // Requests are large (a record per model): the one being made, and what the shared memory
  // holds: the picture of lastDrawn_, while drawnKept_.
  std::unique_ptr<ChannelRequest> drawing_ = std::make_unique<ChannelRequest>();
  std::unique_ptr<ChannelRequest> lastDrawn_ = std::make_unique<ChannelRequest>();
  bool drawnKept_ = false;
  int output_ = -1;
  std::size_t outputBytes_ = 0;
  SharedMapping mapping_;
};

// The process's client. Made on first use and never destroyed: at exit the system closes the
// socket, and the worker ends. Clients a forked child left behind stay reachable here.
struct Clients {
  std::mutex mutex;
  WorkerClient* current = nullptr;
  std::vector<WorkerClient*> leftInParents;
};

Clients& TheClients() {
  static auto* clients = new Clients;
  return *clients;
}

void ForgetWorkerInChild() {
  Clients& clients = TheClients();
  // Only this thread runs in the child; the lock may have been held by another at the fork.
  new (&clients.mutex) std::mutex;
  if (clients.current != nullptr) {
    clients.current->LetGoInChild();
    clients.leftInParents.push_back(clients.current);
    const std::string program = clients.current->program();
    clients.current = new WorkerClient;
    clients.current->SetProgram(program);
  }
}

WorkerClient& Client() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &ForgetWorkerInChild); });
  Clients& clients = TheClients();
  const std::lock_guard<std::mutex> hold(clients.mutex);
  if (clients.current == nullptr) clients.current = new WorkerClient;
  return *clients.current;
}

void CheckSide(const char* which, int value) {
  if (value < 1 || value > kMaxImageSide) {
    throw std::invalid_argument(std::string("image ") + which + " must be between 1 and " +
                                std::to_string(kMaxImageSide) + " pixels, got " +
                                std::to_string(value));
  }
}

}  // namespace

RenderInterrupted::RenderInterrupted()
    : std::runtime_error("the picture was interrupted by a signal") {}

Image RenderImage(const ViewState& state, int width, int height, const RenderOptions& options) {
  CheckSide("width", width);
  CheckSide("height", height);
  if (state.models.size() > KeloCore::kMostModels) {
    throw std::invalid_argument("RenderImage: a picture shows at most " +
                                std::to_string(KeloCore::kMostModels) + " models");
  }
  for (const KeloCore::Model& model : state.models) {
    if (model.scene == nullptr) throw std::invalid_argument("RenderImage: a model's scene is null");
    if (const std::optional<std::string> fault = KeloCore::TransformFault(model.transform))
      throw std::invalid_argument("RenderImage: model '" + model.name + "': " + *fault);
  }
  return Client().Render(state, width, height, options);
}

int RenderWorkerProcess() { return Client().Process(); }

void SetRenderWorkerProgram(const std::string& path) { Client().SetProgram(path); }

}  // namespace KeloRender
