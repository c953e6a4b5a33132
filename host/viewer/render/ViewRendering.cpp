// Rendering: the active headless view's pictures, scenes and camera report.
#include "host/viewer/render/ViewRendering.h"

#include <memory>
#include <stdexcept>

#include "host/viewer/Scene.h"
#include "host/viewer/render/PngFile.h"

namespace KeloRender {

KeloCore::HeadlessView& ActiveHeadlessView() {
  KeloCore::Session* session = KeloCore::SessionMgr::Instance().GetActiveSession();
  if (session == nullptr) throw std::runtime_error("the viewer has no active session");
  VekVizCore::IView3D* view = session->GetView3D();
  if (view == nullptr) throw std::runtime_error("the active session has no 3D view");
  auto* headless = dynamic_cast<KeloCore::HeadlessView*>(view);
  if (headless == nullptr) {
    throw std::runtime_error("the active 3D view '" + view->GetViewName() +
                             "' is not the headless view");
  }
  return *headless;
}

ViewState ViewStateOf(KeloCore::HeadlessView& view) {
  ViewState state;
  state.scene = view.GetScene();
  state.frame = view.GetCamera()->GetCameraFrame();
  if (view.HasClipPlane()) state.clipPlane = view.GetPlacedClipPlane();
  const KeloCore::AViewObject* rubberband =
      view.GetViewObjects()->FindByName(KeloCore::kRubberbandName);
  state.rubberbandShown = rubberband != nullptr && rubberband->IsEnabled() && rubberband->IsShown();
  return state;
}

Image RenderActiveView(int width, int height) {
  return RenderImage(ViewStateOf(ActiveHeadlessView()), width, height);
}

std::string SnapshotPng(int width, int height) {
  return EncodePng(RenderActiveView(width, height));
}

void LoadScene(const std::string& path) {
  KeloCore::HeadlessView& view = ActiveHeadlessView();
  view.SetScene(std::make_shared<const KeloCore::Scene>(LoadSceneFile(path)));
}

void ResetScene() {
  ActiveHeadlessView().SetScene(
      std::make_shared<const KeloCore::Scene>(KeloCore::MakeDefaultScene()));
}

CameraReport ReportActiveCamera() {
  return MakeCameraReport(ActiveHeadlessView().GetCamera()->GetCameraFrame());
}

}  // namespace KeloRender
