// Viewer core: the interfaces of the 3D viewer that view commands reach, and its headless
// implementation.
//
// The chain is SessionMgr::Instance() -> active Session -> IView3D, and from the view its
// ICameraProvider (the Camera) and its IViewObjectProvider (the named view objects), which the
// view answers for (by dynamic cast unless it knows itself to be one).
// Everything the core yields is borrowed. By default the core holds one headless session whose
// view is both providers; host code may install other sessions or views, or none, for instance
// to walk a command's failure paths.
//
// Threads: the viewer lock (ViewerLock, below) is the whole of the core's thread-safety contract.
// No object of the core guards itself, nor can it: commands read and write
// ViewOpRayPick::APERTURE as a plain int. A host that uses the viewer from more than one thread
// holds the viewer lock for the whole of each command run and of each other use of viewer state;
// the core's objects then need no lock of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kelo/viewer/Export.h"

namespace KeloCore {
class ICameraProvider;
class IViewObjectProvider;
}  // namespace KeloCore

namespace VekVizCore {

class KELO_CORE_EXPORT IView3D {
 public:
  virtual ~IView3D();
  virtual std::string GetViewName() const = 0;
  virtual void Redraw() = 0;
  // The plane through `root` with normal `normal`; any earlier plane is replaced.
  virtual void PlaceClipPlane(const float root[3], const float normal[3]) = 0;
  virtual void RemoveClipPlane() = 0;
  // Whether a clip plane is placed; if so, `root` and `normal` receive it.
  virtual bool GetClipPlane(float root[3], float normal[3]) const = 0;
  // The view's camera provider and view object provider, or null when the object behind the
  // view is none: by default a dynamic cast, which a view that is one overrides with itself, so
  // that every command run does not walk the class hierarchy to find out.
  virtual KeloCore::ICameraProvider* AsCameraProvider();
  virtual KeloCore::IViewObjectProvider* AsViewObjectProvider();
};

}  // namespace VekVizCore

namespace KeloCore {

using Vec3 = std::array<float, 3>;

struct CameraFrame {
  Vec3 position;
  Vec3 target;
  Vec3 up;
};

// How a camera's pictures are projected. An orthographic picture shows, at every depth, the
// height a perspective one shows at the target's: 2 d tan(fov / 2), d the distance from the eye
// to the target, so that moving the eye towards the target zooms in either way.
enum class Projection { kPerspective, kOrthographic };

class KELO_CORE_EXPORT Camera {
 public:
  Camera();
  virtual ~Camera();
  virtual CameraFrame GetCameraFrame() const;
  // The frame is read and written only as a whole.
  virtual void GetFrame(float position[3], float target[3], float up[3]);
  virtual void SetFrame(const float position[3], const float target[3], const float up[3]);
  virtual bool IsAnimated() const;
  virtual void SetAnimation(bool on);
  // The vertical field of view of the camera's pictures, in degrees; the horizontal one follows
  // from a picture's width / height.
  double GetFieldOfView() const { return fieldOfView_; }
  // Throws std::invalid_argument, leaving the field of view as it was, for a value outside
  // [kMinFieldOfView, kMaxFieldOfView] or not finite.
  void SetFieldOfView(double degrees);
  Projection GetProjection() const { return projection_; }
  void SetProjection(Projection projection) { projection_ = projection; }

  static CameraFrame DefaultFrame();
  static constexpr double kDefaultFieldOfView = 45.0;
  static constexpr double kMinFieldOfView = 1.0;
  static constexpr double kMaxFieldOfView = 170.0;

 private:
  CameraFrame frame_;
  bool animated_ = false;
  double fieldOfView_ = kDefaultFieldOfView;
  Projection projection_ = Projection::kPerspective;
};

class KELO_CORE_EXPORT AViewObject {
 public:
  explicit AViewObject(std::string name);
  virtual ~AViewObject();

  // Draws the object: it is enabled and shown until cleared.
  void Render();
  // Erases what was drawn.
  void Clear();
  virtual void SetEnabled(const bool& enabled);

  const std::string& GetName() const { return name_; }
  bool IsEnabled() const { return enabled_; }
  bool IsShown() const { return shown_; }
  int GetRenderCount() const { return renders_; }

 protected:
  // Called at the end of Render() and Clear(), for views that redraw.
  virtual void OnRendered() {}
  virtual void OnCleared() {}

 private:
  std::string name_;
  bool enabled_ = true;
  bool shown_ = false;
  int renders_ = 0;
};

class KELO_CORE_EXPORT ViewObjectCollection {
 public:
  ViewObjectCollection();
  virtual ~ViewObjectCollection();
  // The object named `name`, or null.
  virtual AViewObject* FindByName(const std::string& name);

  // Takes ownership; replaces an object of the same name.
  void Add(std::unique_ptr<AViewObject> object);
  // False when nothing bears the name.
  bool Remove(const std::string& name);

 private:
  std::vector<std::unique_ptr<AViewObject>> objects_;
};

class KELO_CORE_EXPORT ICameraProvider {
 public:
  virtual ~ICameraProvider();
  virtual Camera* GetCamera() = 0;
};

class KELO_CORE_EXPORT IViewObjectProvider {
 public:
  virtual ~IViewObjectProvider();
  // Never null.
  virtual ViewObjectCollection* GetViewObjects() = 0;
};

// The name of the rubber band among a view's objects.
inline constexpr const char* kRubberbandName = "Rubberband";

struct ClipPlane {
  Vec3 root;
  Vec3 normal;
};

struct Scene;  // host/viewer/Scene.h

// How a view draws its model's triangles: filled, as their edges, filled with their edges over
// them, or as their corners. The model's own lines and points are drawn as they are in every mode.
enum class DrawMode { kSurface, kWireframe, kSurfaceWithEdges, kPoints };

// The lights a view's pictures are lit by, all moving with the eye (docs/rendering.md): the
// default headlight and key light; a headlight alone; a three-point studio light (key, fill and
// rim); or none, every surface in its own colour.
enum class Lighting { kDefault, kHeadlight, kStudio, kFlat };

struct DrawStyle {
  DrawMode mode = DrawMode::kSurface;
  // In the picture's pixels; 0 for the size that grows with the picture (KeloRender::PointSize,
  // LineWidth).
  float pointSize = 0.0f;
  float lineWidth = 0.0f;
};

// Row-major 4 x 4 and affine (its last row is 0 0 0 1): a model's point p is shown at
// transform * (p, 1).
using Transform = std::array<double, 16>;
inline constexpr Transform kIdentityTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Why `transform` cannot place a model (a value that is not finite, a last row other than
// 0 0 0 1, a singular 3 x 3 part that would flatten it), or nothing when it can.
KELO_CORE_EXPORT std::optional<std::string> TransformFault(const Transform& transform);

// The name a model of the file at `path` takes: "cube" for "models/cube.obj", "model" when that
// leaves nothing.
KELO_CORE_EXPORT std::string ModelNameOfFile(const std::string& path);

using Rgb8 = std::array<std::uint8_t, 3>;

// One model of a view: a scene placed in the world, in the file's colours or one of its own.
struct Model {
  std::string name;                    // unique in its view, never empty
  std::shared_ptr<const Scene> scene;  // never null in a view
  Transform transform = kIdentityTransform;
  std::optional<Rgb8> colour;  // when set, every primitive is drawn in it, untextured
  bool visible = true;
};

// The most models one view holds: a picture tells its models apart in 8 bits.
inline constexpr std::size_t kMostModels = 255;

// The headless 3D view: a camera, a clip plane (or none), its view objects, among them the
// rubber band, its draw style, and the models it shows (KeloRender draws them).
class KELO_CORE_EXPORT HeadlessView : public VekVizCore::IView3D,
                                      public ICameraProvider,
                                      public IViewObjectProvider {
 public:
  HeadlessView();
  ~HeadlessView() override;

  std::string GetViewName() const override;
  // A headless view has nothing to draw: its state is read when a picture is taken.
  void Redraw() override;
  void PlaceClipPlane(const float root[3], const float normal[3]) override;
  void RemoveClipPlane() override;
  bool GetClipPlane(float root[3], float normal[3]) const override;
  Camera* GetCamera() override;
  ViewObjectCollection* GetViewObjects() override;
  ICameraProvider* AsCameraProvider() override { return this; }
  IViewObjectProvider* AsViewObjectProvider() override { return this; }

  // Back to the starting state: default frame, field of view, projection, style and lighting, no
  // animation, no clip plane, the rubber band present and not shown.
  void Reset();
  const DrawStyle& GetDrawStyle() const { return style_; }
  void SetDrawStyle(const DrawStyle& style) { style_ = style; }
  Lighting GetLighting() const { return lighting_; }
  void SetLighting(Lighting lighting) { lighting_ = lighting; }
  bool HasClipPlane() const { return hasClipPlane_; }
  const ClipPlane& GetPlacedClipPlane() const { return clipPlane_; }

  // The models the view shows, in the order they were added: at first one, "default", of the
  // default scene. Models are content, not view state, so Reset() leaves them as they are.
  const std::vector<Model>& GetModels() const { return models_; }
  // The model named `name`, or null.
  const Model* FindModel(const std::string& name) const;
  // The model named `name`. Throws std::invalid_argument naming the models there are when none
  // has the name.
  const Model& ModelNamed(const std::string& name) const;
  // `wanted` when no model has that name, else the first of "wanted-2", "wanted-3", ... that is
  // free.
  std::string FreeModelName(const std::string& wanted) const;
  // Adds `model` after the others. Throws std::invalid_argument, changing nothing, for a null
  // scene, or as CheckNewModel().
  void AddModel(Model model);
  // Throws std::invalid_argument unless a model named `name` and placed by `transform` could be
  // added: for an empty name or one a model has, a transform TransformFault() finds fault with,
  // or a view that holds kMostModels models already.
  void CheckNewModel(const std::string& name, const Transform& transform) const;
  // Each change of the model named `name` that is given; none is made unless all can be. Throws
  // std::invalid_argument as ModelNamed() or for a transform with a fault.
  void ChangeModel(const std::string& name, const std::optional<Transform>& transform,
                   const std::optional<std::optional<Rgb8>>& colour,
                   const std::optional<bool>& visible);
  // Throws std::invalid_argument as ModelNamed().
  void RemoveModel(const std::string& name);

  // Replaces every model with one of `scene`, named `name`, or when that is empty after the
  // file the scene came from (its name without folders and suffix, "model" when that leaves
  // nothing). Throws std::invalid_argument for null, leaving the models as they were.
  void SetScene(std::shared_ptr<const Scene> scene, const std::string& name = {});
  // The first model's scene (the only one after SetScene()), or an empty scene when the view
  // holds no model.
  std::shared_ptr<const Scene> GetScene() const;

 private:
  Camera camera_;
  ViewObjectCollection objects_;
  bool hasClipPlane_ = false;
  ClipPlane clipPlane_{};
  DrawStyle style_;
  Lighting lighting_ = Lighting::kDefault;
  std::vector<Model> models_;
};

class KELO_CORE_EXPORT Session {
 public:
  virtual ~Session();
  virtual std::string GetName() const = 0;
  // The session's 3D view, or null.
  virtual VekVizCore::IView3D* GetView3D() = 0;
};

// The headless session: it shows its own HeadlessView unless another view (or none) is installed.
class KELO_CORE_EXPORT HeadlessSession : public Session {
 public:
  HeadlessSession();
  ~HeadlessSession() override;
  std::string GetName() const override;
  VekVizCore::IView3D* GetView3D() override;

  // Borrowed; null leaves the session without a view.
  void SetView3D(VekVizCore::IView3D* view);
  void RestoreView3D();
  HeadlessView& GetHeadlessView() { return view_; }

 private:
  HeadlessView view_;
  VekVizCore::IView3D* shown_;
};

class KELO_CORE_EXPORT SessionMgr {
 public:
  static SessionMgr& Instance();
  virtual ~SessionMgr();
  SessionMgr(const SessionMgr&) = delete;
  SessionMgr& operator=(const SessionMgr&) = delete;

  // The active session, or null.
  virtual Session* GetActiveSession();

  // Borrowed; null leaves the viewer without an active session.
  void SetActiveSession(Session* session);
  void RestoreActiveSession();
  HeadlessSession& GetHeadlessSession() { return headless_; }

  // The whole viewer back to its starting state: the headless session active with its own view,
  // that view reset, and the pick aperture at its default.
  void ResetViewer();

 private:
  SessionMgr();
  HeadlessSession headless_;
  Session* active_;
};

struct KELO_CORE_EXPORT ViewOpRayPick {
  static constexpr int kDefaultAperture = 5;
  // The pick aperture in pixels, read and written directly by whoever needs it (under the viewer
  // lock when several threads use the viewer).
  static int APERTURE;
};

// The one viewer lock, held as a guard: while a ViewerLock owns it, no other thread uses the
// viewer. Every host that uses the viewer from several threads takes it around the whole of each
// command run (the command walks the viewer from SessionMgr::Instance() and may write APERTURE)
// and around each other use of viewer state: reading the frame or the scene for a picture,
// loading a scene, resetting the viewer, installing a session or a view. The command host library
// knows no viewer and takes no lock: the host program does. A host that draws without the lock
// reads everything the picture needs under it first, then unlocks (Unlock()).
//
// The lock is recursive: a thread that holds it may take it again (a viewer function that runs a
// command, a nested call); it is free again when the last guard of that thread lets go. Waiting
// for it has no timeout. A guard stays on the thread that took it (it may be moved, not handed
// to another thread). A thread that holds another lock which a viewer-lock holder may wait for
// (an interpreter lock, say) must let go of that one before it waits for this one.
class KELO_CORE_EXPORT ViewerLock {
 public:
  // Blocks until the calling thread holds the viewer. Throws std::system_error only when the
  // system refuses the lock (resource exhaustion); nothing is held then.
  ViewerLock();
  // Takes the lock only if it is free or already held by the calling thread; never waits.
  // OwnsLock() says whether it was taken. A host that holds another lock a viewer-lock holder may
  // wait for tries this first and lets go of that one only when it must wait.
  explicit ViewerLock(std::try_to_lock_t);
  // Lets go, unless moved from or unlocked.
  ~ViewerLock();
  ViewerLock(ViewerLock&& other) noexcept;
  ViewerLock& operator=(ViewerLock&& other) noexcept;
  ViewerLock(const ViewerLock&) = delete;
  ViewerLock& operator=(const ViewerLock&) = delete;

  // Lets go before the guard ends; a no-op when it holds nothing.
  void Unlock();
  // Whether this guard holds the lock.
  bool OwnsLock() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// The guard of a new hold: `const auto lock = KeloCore::LockViewer();`. Throws as ViewerLock().
[[nodiscard]] KELO_CORE_EXPORT ViewerLock LockViewer();

// The guard of a hold taken only if no other thread has the viewer now (ViewerLock(try_to_lock)).
[[nodiscard]] KELO_CORE_EXPORT ViewerLock TryLockViewer();

// Whether the calling thread holds the viewer lock (through any guard).
KELO_CORE_EXPORT bool HoldsViewerLock();

}  // namespace KeloCore
