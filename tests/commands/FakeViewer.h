// Test support for the view commands: a fake viewer core whose every link can be missing, and
// which records every change a command makes.
#pragma once

#include <gmock/gmock.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/commands/CommandBase.h"
#include "host/viewer/ViewerCore.h"

namespace KeloTest {

// Counts changes; can be told to throw from any operation.
class FakeCamera : public KeloCore::Camera {
 public:
  using KeloCore::Camera::Camera;
  // Throws before the base writes anything, so a failed read leaves the caller's three arrays as
  // they were. Reads are not counted in changes.
  void GetFrame(float position[3], float target[3], float up[3]) override {
    if (throwOnGet) throw std::runtime_error("camera read failed");
    KeloCore::Camera::GetFrame(position, target, up);
  }
  // The throw comes before the count and the base call, so a refused write leaves both changes and
  // the stored frame as they were.
  void SetFrame(const float position[3], const float target[3], const float up[3]) override {
    if (throwOnSet) throw std::runtime_error("camera write failed");
    ++changes;
    KeloCore::Camera::SetFrame(position, target, up);
  }
  void SetAnimation(bool on) override {
    if (throwOnSet) throw std::runtime_error("camera write failed");
    ++changes;
    // Holds the argument of the last call that did not throw. SetAnimation shares throwOnSet with
    // SetFrame, so one flag refuses both.
    lastAnimation = on;
    KeloCore::Camera::SetAnimation(on);
  }
  int changes = 0;
  bool throwOnGet = false;
  bool throwOnSet = false;
  bool lastAnimation = false;
};

// Carries the name "Rubberband" because the collection is searched by name. The three mocked
// methods replace the base bodies, while GetRenderCount still answers from the base class.
class MockViewObject : public KeloCore::AViewObject {
 public:
  MockViewObject() : KeloCore::AViewObject("Rubberband") {}
  MOCK_METHOD(void, SetEnabled, (const bool& enabled), (override));
  MOCK_METHOD(void, OnRendered, (), (override));
  MOCK_METHOD(void, OnCleared, (), (override));
};

// A view that provides neither a camera nor view objects; the richer views below add one or both.
class PlainView : public VekVizCore::IView3D {
 public:
  std::string GetViewName() const override { return "fake"; }
  void Redraw() override {}
  void PlaceClipPlane(const float root[3], const float normal[3]) override {
    if (throwOnChange) throw std::runtime_error("view refused the plane");
    ++changes;
    // Copied element by element, since the parameters are only pointers to the caller's arrays.
    placedRoot = {root[0], root[1], root[2]};
    placedNormal = {normal[0], normal[1], normal[2]};
  }
  void RemoveClipPlane() override {
    if (throwOnChange) throw std::runtime_error("view refused the plane");
    // A removal raises both counters, so placements are changes minus removals: one placement and
    // one removal give 2 and 1.
    ++changes;
    ++removals;
  }
  bool GetClipPlane(float[3], float[3]) const override { return false; }
  int changes = 0;
  int removals = 0;
  bool throwOnChange = false;
  std::array<float, 3> placedRoot{};
  std::array<float, 3> placedNormal{};
};

// PlainView is a virtual base so that FullView holds a single copy of it, with one set of counters
// and an unambiguous conversion to IView3D*.
class CameraProvidingView : public virtual PlainView, public KeloCore::ICameraProvider {
 public:
  KeloCore::Camera* GetCamera() override { return camera; }
  // Not owned; null stands for a provider that has no camera to give.
  KeloCore::Camera* camera = nullptr;
};

class ObjectProvidingView : public virtual PlainView, public KeloCore::IViewObjectProvider {
 public:
  KeloCore::ViewObjectCollection* GetViewObjects() override { return &objects; }
  KeloCore::ViewObjectCollection objects;
};

class FullView : public CameraProvidingView, public ObjectProvidingView {};

class FakeSession : public KeloCore::Session {
 public:
  std::string GetName() const override { return "fake session"; }
  VekVizCore::IView3D* GetView3D() override { return view; }
  VekVizCore::IView3D* view = nullptr;
};

// Installs itself as the active session on construction and restores the headless viewer after.
class FakeViewerScope {
 public:
  FakeViewerScope() { KeloCore::SessionMgr::Instance().SetActiveSession(&session); }
  // This body runs before the session member is destroyed, so the reset happens while the session
  // still exists.
  ~FakeViewerScope() { KeloCore::SessionMgr::Instance().ResetViewer(); }
  FakeViewerScope(const FakeViewerScope&) = delete;
  FakeViewerScope& operator=(const FakeViewerScope&) = delete;
  FakeSession session;
};

// T is deduced from the argument and decides the stored kind: Value(1.0) passes a double,
// Value(true) a bool.
template <typename T>
std::shared_ptr<const WeakValue> Value(T value) {
  return std::make_shared<WeakValue>(value);
}

// Sets the arguments through the command's properties, as a host does, then runs it.
inline void SetAndRun(
    CommandBase& command,
    const std::vector<std::pair<std::string, std::shared_ptr<const WeakValue>>>& arguments) {
  for (const auto& [name, value] : arguments) {
    // A refused argument is a mistake in the test, so it throws logic_error, which cannot pass for
    // the runtime_error expected of a command.
    if (!command.GetReflectionInfo().GetProperties().SetPropertyFrom(name, value)) {
      throw std::logic_error("test set no " + name);
    }
  }
  command.RunImpl();
}

inline std::string Result(const CommandBase& command) {
  return command.GetWeakReturnValue()->ToString();
}

}  // namespace KeloTest
