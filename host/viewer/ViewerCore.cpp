// Viewer core: the headless viewer.
#include "host/viewer/ViewerCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/viewer/Scene.h"

namespace VekVizCore {
// Keeps the viewer's state in plain members and hands out borrowed pointers to it. A caller goes
// from the session manager to the active session, its view, and that view's camera and named
// objects; installing another session or view only redirects a pointer, while the built-in ones
// live on as members. Model changes are checked before anything is written, so a throw from a
// check leaves the list as it was. Nothing here locks on its own: callers hold a ViewerLock, whose
// guards also keep a per-thread count.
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

// Both overloads move exactly three floats; the array parameter is really a pointer, so the caller
// must supply that many.
void Copy(const float from[3], Vec3& to) { std::copy(from, from + 3, to.begin()); }
void Copy(const Vec3& from, float to[3]) { std::copy(from.begin(), from.end(), to); }

// Built on first use, so a guard taken during static initialisation still finds a constructed
// mutex.
std::recursive_mutex& ViewerMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// How many guards of the calling thread hold the viewer lock.
thread_local int heldByThisThread = 0;

}  // namespace

ViewerLock::ViewerLock() : lock_(ViewerMutex()) { ++heldByThisThread; }

// Only a successful try is counted, which keeps the count in step with what Unlock() later takes
// off.
ViewerLock::ViewerLock(std::try_to_lock_t) : lock_(ViewerMutex(), std::try_to_lock) {
  if (lock_.owns_lock()) ++heldByThisThread;
}

ViewerLock::~ViewerLock() { Unlock(); }

// The count stays as it is: the hold changes guards, not threads, and the moved-from guard owns
// nothing, so its destructor takes nothing off.
ViewerLock::ViewerLock(ViewerLock&& other) noexcept = default;

// Any hold this guard had is released first, then the other's is taken over without counting it
// again. With two guards on one thread the count goes from 2 to 1. Without the self-check,
// assigning a guard to itself would release its lock.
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

// Answers for the calling thread alone, since the count is thread-local; with nested guards it
// turns false only when the last one lets go.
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
    // Seventeen significant digits tell a value just past a limit from the limit itself:
    // 170.00000000000003 is not printed as 170.
    std::snprintf(text, sizeof text, "%.17g", degrees);
    throw std::invalid_argument("the field of view must be between 1 and 170 degrees, got " +
                                std::string(text));
  }
  fieldOfView_ = degrees;
}

AViewObject::AViewObject(std::string name) : name_(std::move(name)) {}
AViewObject::~AViewObject() = default;

// Turns a disabled object back on. The hook runs last, so an override sees the new flags and
// render count.
void AViewObject::Render() {
  enabled_ = true;
  shown_ = true;
  ++renders_;
  OnRendered();
}

// Leaves the enabled flag and the render count alone.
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

// Removing first keeps names unique. The new object goes to the end, and pointers to the one it
// replaces dangle; pointers to other objects stay valid because each is allocated separately.
// `object` must not be null.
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

HeadlessView::HeadlessView() {
  SetScene(std::make_shared<const Scene>(MakeDefaultScene()), "default");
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

// Only the flag changes; the old root and normal stay stored, so GetPlacedClipPlane() means
// something only while HasClipPlane() is true.
void HeadlessView::RemoveClipPlane() { hasClipPlane_ = false; }

// Without a plane the caller's arrays are left untouched.
bool HeadlessView::GetClipPlane(float root[3], float normal[3]) const {
  if (!hasClipPlane_) return false;
  Copy(clipPlane_.root, root);
  Copy(clipPlane_.normal, normal);
  return true;
}

std::optional<std::string> TransformFault(const Transform& transform) {
  for (const double value : transform) {
    if (!std::isfinite(value)) return std::string("it holds a value that is not finite");
  }
  if (transform[12] != 0.0 || transform[13] != 0.0 || transform[14] != 0.0 || transform[15] != 1.0)
    return std::string("its last row must be 0 0 0 1");
  // Row-major lookup: at(1, 2) reads transform[6].
  const auto at = [&](int row, int column) { return transform[4 * row + column]; };
  const double determinant = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                             at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                             at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  // The negated test also catches NaN, which finite but huge entries can produce by overflow.
  // There is no tolerance: a scale of 0.001 on each axis gives about 1e-9 and passes, as does a
  // mirroring transform with its negative determinant.
  if (!(std::abs(determinant) > 0.0) || !std::isfinite(determinant))
    return std::string("it flattens the model (its 3 x 3 part is singular)");
  return std::nullopt;
}

namespace {

void CheckTransform(const Transform& transform) {
  if (const std::optional<std::string> fault = TransformFault(transform))
    throw std::invalid_argument("the transform cannot place a model: " + *fault);
}

}  // namespace

std::string ModelNameOfFile(const std::string& path) {
  // With no slash, npos + 1 wraps to 0 and the whole path is kept.
  std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the last suffix goes, so "a.tar.gz" becomes "a.tar"; a leading dot is no suffix, so
  // ".obj" stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? "model" : name;
}

const Model* HeadlessView::FindModel(const std::string& name) const {
  for (const Model& model : models_) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

// With "cube" and "cube-2" taken, "cube" yields "cube-3". The loop ends because a view holds a
// limited number of models. An empty `wanted` comes back empty, which CheckNewModel() then
// refuses.
std::string HeadlessView::FreeModelName(const std::string& wanted) const {
  if (FindModel(wanted) == nullptr) return wanted;
  for (std::size_t suffix = 2;; ++suffix) {
    std::string name = wanted + "-" + std::to_string(suffix);
    if (FindModel(name) == nullptr) return name;
  }
}

void HeadlessView::CheckNewModel(const std::string& name, const Transform& transform) const {
  if (name.empty()) throw std::invalid_argument("a model's name must not be empty");
  if (FindModel(name) != nullptr)
    throw std::invalid_argument("a model is named '" + name + "' already");
  if (models_.size() >= kMostModels) {
    throw std::invalid_argument("the view holds " + std::to_string(kMostModels) +
                                " models, the most it can");
  }
  CheckTransform(transform);
}

// Appending may reallocate the list, so pointers and references from FindModel() or ModelNamed()
// must not be kept across this call.
void HeadlessView::AddModel(Model model) {
  if (model.scene == nullptr) throw std::invalid_argument("the model's scene is null");
  CheckNewModel(model.name, model.transform);
  models_.push_back(std::move(model));
}

const Model& HeadlessView::ModelNamed(const std::string& name) const {
  if (const Model* model = FindModel(name)) return *model;
  std::string known;
  for (const Model& model : models_) known += (known.empty() ? "'" : ", '") + model.name + "'";
  throw std::invalid_argument("no model is named '" + name + "'; the models are " +
                              (known.empty() ? "none" : known));
}

void HeadlessView::ChangeModel(const std::string& name, const std::optional<Transform>& transform,
                               const std::optional<std::optional<Rgb8>>& colour,
                               const std::optional<bool>& visible) {
  // ModelNamed() yields a const reference into models_; its distance from the start is the index
  // that gives writable access.
  Model& model = models_[static_cast<std::size_t>(&ModelNamed(name) - models_.data())];
  // Checked before the first assignment, so a bad transform leaves colour and visibility unchanged
  // too.
  if (transform) CheckTransform(*transform);
  if (transform) model.transform = *transform;
  // The outer optional says whether to change the colour, the inner one what to: an inner empty
  // value returns the model to its file's colours.
  if (colour) model.colour = *colour;
  if (visible) model.visible = *visible;
}

// Later models move up one place, so references to them go stale, and removing the first changes
// what GetScene() returns.
void HeadlessView::RemoveModel(const std::string& name) {
  models_.erase(models_.begin() + (&ModelNamed(name) - models_.data()));
}

void HeadlessView::SetScene(std::shared_ptr<const Scene> scene, const std::string& name) {
  if (scene == nullptr) throw std::invalid_argument("HeadlessView::SetScene: the scene is null");
  Model model;
  // The name must be read before the next line moves `scene` away and leaves it null.
  model.name = name.empty() ? ModelNameOfFile(scene->name) : name;
  model.scene = std::move(scene);
  std::vector<Model> replacing;
  replacing.push_back(std::move(model));
  // The new list is complete before the swap, which cannot throw; the old models go with
  // `replacing` at the end of the function.
  models_.swap(replacing);
}

std::shared_ptr<const Scene> HeadlessView::GetScene() const {
  // Made once and never destroyed, so it stays usable even while other statics are being torn
  // down.
  static const auto* const empty = new std::shared_ptr<const Scene>(std::make_shared<Scene>());
  return models_.empty() ? *empty : models_.front().scene;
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
  lighting_ = Lighting::kDefault;
  hasClipPlane_ = false;
  clipPlane_ = {};
  // Replaces any rubber band with a fresh one that is not shown and has no renders, so pointers to
  // the old one dangle. Other view objects are kept.
  objects_.Add(std::make_unique<AViewObject>(kRubberbandName));
}

Session::~Session() = default;

HeadlessSession::HeadlessSession() : shown_(&view_) {}
HeadlessSession::~HeadlessSession() = default;
std::string HeadlessSession::GetName() const { return "Headless Session"; }
VekVizCore::IView3D* HeadlessSession::GetView3D() { return shown_; }
// The view is not owned: it must outlive its installation, or RestoreView3D() must come first.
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

// Resets the built-in view directly, whatever was installed; an installed session or view is only
// disconnected, its own state untouched.
void SessionMgr::ResetViewer() {
  RestoreActiveSession();
  headless_.RestoreView3D();
  headless_.GetHeadlessView().Reset();
  ViewOpRayPick::APERTURE = ViewOpRayPick::kDefaultAperture;
}

}  // namespace KeloCore
