// Viewer core: the headless viewer.
#include "host/viewer/ViewerCore.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/viewer/Scene.h"

namespace VekVizCore {
IView3D::~IView3D() = default;
KeloCore::ICameraProvider* IView3D::AsCameraProvider() {
  return dynamic_cast<KeloCore::ICameraProvider*>(this);
}
KeloCore::IViewObjectProvider* IView3D::AsViewObjectProvider() {
  return dynamic_cast<KeloCore::IViewObjectProvider*>(this);
}
}  // namespace VekVizCore

namespace KeloCore {
namespace {

void Copy(const float from[3], Vec3& to) { std::copy(from, from + 3, to.begin()); }
void Copy(const Vec3& from, float to[3]) { std::copy(from.begin(), from.end(), to); }

std::recursive_mutex& ViewerMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// How many guards of the calling thread hold the viewer lock.
thread_local int heldByThisThread = 0;

}  // namespace

ViewerLock::ViewerLock() : lock_(ViewerMutex()) { ++heldByThisThread; }

ViewerLock::ViewerLock(std::try_to_lock_t) : lock_(ViewerMutex(), std::try_to_lock) {
  if (lock_.owns_lock()) ++heldByThisThread;
}

ViewerLock::~ViewerLock() { Unlock(); }

ViewerLock::ViewerLock(ViewerLock&& other) noexcept = default;

ViewerLock& ViewerLock::operator=(ViewerLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void ViewerLock::Unlock() {
  if (!lock_.owns_lock()) return;
  --heldByThisThread;
  lock_.unlock();
}

ViewerLock LockViewer() { return ViewerLock(); }

ViewerLock TryLockViewer() { return ViewerLock(std::try_to_lock); }

bool HoldsViewerLock() { return heldByThisThread > 0; }

int ViewOpRayPick::APERTURE = ViewOpRayPick::kDefaultAperture;

CameraFrame Camera::DefaultFrame() {
  return {{4.0f, -6.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

Camera::Camera() : frame_(DefaultFrame()) {}
Camera::~Camera() = default;
CameraFrame Camera::GetCameraFrame() const { return frame_; }

void Camera::GetFrame(float position[3], float target[3], float up[3]) {
  Copy(frame_.position, position);
  Copy(frame_.target, target);
  Copy(frame_.up, up);
}

void Camera::SetFrame(const float position[3], const float target[3], const float up[3]) {
  Copy(position, frame_.position);
  Copy(target, frame_.target);
  Copy(up, frame_.up);
}

bool Camera::IsAnimated() const { return animated_; }
void Camera::SetAnimation(bool on) { animated_ = on; }

void Camera::SetFieldOfView(double degrees) {
  // Written so that NaN fails the test too.
  if (!(degrees >= kMinFieldOfView && degrees <= kMaxFieldOfView)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", degrees);
    throw std::invalid_argument("the field of view must be between 1 and 170 degrees, got " +
                                std::string(text));
  }
  fieldOfView_ = degrees;
}

AViewObject::AViewObject(std::string name) : name_(std::move(name)) {}
AViewObject::~AViewObject() = default;

void AViewObject::Render() {
  enabled_ = true;
  shown_ = true;
  ++renders_;
  OnRendered();
}

void AViewObject::Clear() {
  shown_ = false;
  OnCleared();
}

void AViewObject::SetEnabled(const bool& enabled) { enabled_ = enabled; }

ViewObjectCollection::ViewObjectCollection() = default;
ViewObjectCollection::~ViewObjectCollection() = default;

AViewObject* ViewObjectCollection::FindByName(const std::string& name) {
  for (const auto& object : objects_) {
    if (object->GetName() == name) return object.get();
  }
  return nullptr;
}

void ViewObjectCollection::Add(std::unique_ptr<AViewObject> object) {
  Remove(object->GetName());
  objects_.push_back(std::move(object));
}

bool ViewObjectCollection::Remove(const std::string& name) {
  const auto found = std::find_if(objects_.begin(), objects_.end(),
                                  [&](const auto& object) { return object->GetName() == name; });
  if (found == objects_.end()) return false;
  objects_.erase(found);
  return true;
}

ICameraProvider::~ICameraProvider() = default;
IViewObjectProvider::~IViewObjectProvider() = default;

HeadlessView::HeadlessView() : scene_(std::make_shared<const Scene>(MakeDefaultScene())) {
  Reset();
}
HeadlessView::~HeadlessView() = default;

std::string HeadlessView::GetViewName() const { return "Headless 3D View"; }
void HeadlessView::Redraw() {}

void HeadlessView::PlaceClipPlane(const float root[3], const float normal[3]) {
  Copy(root, clipPlane_.root);
  Copy(normal, clipPlane_.normal);
  hasClipPlane_ = true;
}

void HeadlessView::RemoveClipPlane() { hasClipPlane_ = false; }

bool HeadlessView::GetClipPlane(float root[3], float normal[3]) const {
  if (!hasClipPlane_) return false;
  Copy(clipPlane_.root, root);
  Copy(clipPlane_.normal, normal);
  return true;
}

void HeadlessView::SetScene(std::shared_ptr<const Scene> scene) {
  if (scene == nullptr) throw std::invalid_argument("HeadlessView::SetScene: the scene is null");
  scene_ = std::move(scene);
}

Camera* HeadlessView::GetCamera() { return &camera_; }
ViewObjectCollection* HeadlessView::GetViewObjects() { return &objects_; }

void HeadlessView::Reset() {
  const CameraFrame frame = Camera::DefaultFrame();
  camera_.SetFrame(frame.position.data(), frame.target.data(), frame.up.data());
  camera_.SetAnimation(false);
  camera_.SetFieldOfView(Camera::kDefaultFieldOfView);
  camera_.SetProjection(Projection::kPerspective);
  style_ = DrawStyle{};
  hasClipPlane_ = false;
  clipPlane_ = {};
  objects_.Add(std::make_unique<AViewObject>(kRubberbandName));
}

Session::~Session() = default;

HeadlessSession::HeadlessSession() : shown_(&view_) {}
HeadlessSession::~HeadlessSession() = default;
std::string HeadlessSession::GetName() const { return "Headless Session"; }
VekVizCore::IView3D* HeadlessSession::GetView3D() { return shown_; }
void HeadlessSession::SetView3D(VekVizCore::IView3D* view) { shown_ = view; }
void HeadlessSession::RestoreView3D() { shown_ = &view_; }

SessionMgr& SessionMgr::Instance() {
  static SessionMgr instance;
  return instance;
}

SessionMgr::SessionMgr() : active_(&headless_) {}
SessionMgr::~SessionMgr() = default;
Session* SessionMgr::GetActiveSession() { return active_; }
void SessionMgr::SetActiveSession(Session* session) { active_ = session; }
void SessionMgr::RestoreActiveSession() { active_ = &headless_; }

void SessionMgr::ResetViewer() {
  RestoreActiveSession();
  headless_.RestoreView3D();
  headless_.GetHeadlessView().Reset();
  ViewOpRayPick::APERTURE = ViewOpRayPick::kDefaultAperture;
}

}  // namespace KeloCore
