// Viewer core: the interfaces of the 3D viewer that view commands reach, and its headless
// implementation.
//
// The chain is SessionMgr::Instance() -> active Session -> IView3D, and from the view, by dynamic
// cast, its ICameraProvider (the Camera) and its IViewObjectProvider (the named view objects).
// Everything the core yields is borrowed. By default the core holds one headless session whose
// view is both providers; host code may install other sessions or views, or none, for instance
// to walk a command's failure paths.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/viewer/Export.h"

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
};

}  // namespace VekVizCore

namespace KeloCore {

using Vec3 = std::array<float, 3>;

struct CameraFrame {
  Vec3 position;
  Vec3 target;
  Vec3 up;
};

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

  static CameraFrame DefaultFrame();

 private:
  CameraFrame frame_;
  bool animated_ = false;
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

// The headless 3D view: a camera, a clip plane (or none), its view objects, among them the
// rubber band, and the scene it shows (KeloRender draws it).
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

  // Back to the starting state: default frame, no animation, no clip plane, the rubber band
  // present and not shown.
  void Reset();
  bool HasClipPlane() const { return hasClipPlane_; }
  const ClipPlane& GetPlacedClipPlane() const { return clipPlane_; }

  // The scene the view shows: never null, the default scene until another is set. The scene is
  // content, not view state, so Reset() leaves it as it is.
  const std::shared_ptr<const Scene>& GetScene() const { return scene_; }
  // Throws std::invalid_argument for null, leaving the scene as it was.
  void SetScene(std::shared_ptr<const Scene> scene);

 private:
  Camera camera_;
  ViewObjectCollection objects_;
  bool hasClipPlane_ = false;
  ClipPlane clipPlane_{};
  std::shared_ptr<const Scene> scene_;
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
  // The pick aperture in pixels, read and written directly by whoever needs it.
  static int APERTURE;
};

}  // namespace KeloCore
