// Benchmarks: the viewer operations of the view commands, written by hand against the viewer core.
//
// This is what a host would write instead of a command layer: the same walk from
// SessionMgr::Instance() and the same core calls, with no factory, declaration or property in
// between. The benchmarks use it as the floor a command's round trip is compared with.
#pragma once

#include <array>

#include "host/viewer/ViewerCore.h"

namespace KeloBench::Direct {

inline VekVizCore::IView3D* FindView() {
  KeloCore::Session* session = KeloCore::SessionMgr::Instance().GetActiveSession();
  return session == nullptr ? nullptr : session->GetView3D();
}

inline KeloCore::Camera* FindCamera() {
  VekVizCore::IView3D* view = FindView();
  KeloCore::ICameraProvider* provider = view == nullptr ? nullptr : view->AsCameraProvider();
  return provider == nullptr ? nullptr : provider->GetCamera();
}

// `third` is 0 for the position, 1 for the target, 2 for the up vector.
inline std::array<float, 3> ReadCameraThird(int third) {
  float frame[3][3];
  FindCamera()->GetFrame(frame[0], frame[1], frame[2]);
  return {frame[third][0], frame[third][1], frame[third][2]};
}

inline void PlaceCameraThird(int third, double x, double y, double z) {
  KeloCore::Camera* camera = FindCamera();
  float frame[3][3];
  camera->GetFrame(frame[0], frame[1], frame[2]);
  frame[third][0] = static_cast<float>(x);
  frame[third][1] = static_cast<float>(y);
  frame[third][2] = static_cast<float>(z);
  camera->SetFrame(frame[0], frame[1], frame[2]);
}

inline void SetCameraAnimation(bool on) { FindCamera()->SetAnimation(on); }

inline double ReadPickAperture() { return KeloCore::ViewOpRayPick::APERTURE; }
inline void WritePickAperture(int aperture) { KeloCore::ViewOpRayPick::APERTURE = aperture; }

inline void ToggleRubberband(bool on) {
  KeloCore::IViewObjectProvider* provider = FindView()->AsViewObjectProvider();
  KeloCore::AViewObject* rubberband =
      provider->GetViewObjects()->FindByName(KeloCore::kRubberbandName);
  if (on) {
    rubberband->Render();
  } else {
    rubberband->SetEnabled(false);
    rubberband->Clear();
  }
}

inline void PlaceClipPlane(double x, double y, double z, double nx, double ny, double nz) {
  const float root[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  const float normal[3] = {static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)};
  FindView()->PlaceClipPlane(root, normal);
}

inline void RemoveClipPlane() { FindView()->RemoveClipPlane(); }

}  // namespace KeloBench::Direct
