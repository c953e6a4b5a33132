// Rendering: the active headless view's pictures, scenes, framing, picking and camera report.
#include "host/viewer/render/ViewRendering.h"

#include <memory>
#include <stdexcept>

#include "host/viewer/Scene.h"
#include "host/viewer/render/Framing.h"
#include "host/viewer/render/PngFile.h"

namespace KeloRender {
namespace {

// Serves the viewer's active 3D view, which is looked up afresh in each public call, so no view is
// remembered between calls. Pictures and picks work on a ViewState gathered from the view, while
// loading changes its scene or models and framing changes only its camera. Where a file has to be
// read, it is read in full before the view is touched, so a failed load leaves the old contents in
// place.
void SetCameraFrame(KeloCore::HeadlessView& view, const KeloCore::CameraFrame& frame) {
  view.GetCamera()->SetFrame(frame.position.data(), frame.target.data(), frame.up.data());
}

}  // namespace

// Throws std::runtime_error, with its own message for each case, when there is no session, no 3D
// view, or a view of another type. The returned reference is not owned by the caller.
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

// Gathers what drawing and picking need in one place, so both see the view alike. The clip plane
// is set only when the view has one.
ViewState ViewStateOf(KeloCore::HeadlessView& view) {
  ViewState state;
  state.models = view.GetModels();
  state.frame = view.GetCamera()->GetCameraFrame();
  state.fieldOfView = view.GetCamera()->GetFieldOfView();
  state.projection = view.GetCamera()->GetProjection();
  state.style = view.GetDrawStyle();
  state.lighting = view.GetLighting();
  if (view.HasClipPlane()) state.clipPlane = view.GetPlacedClipPlane();
  const KeloCore::AViewObject* rubberband =
      view.GetViewObjects()->FindByName(KeloCore::kRubberbandName);
  // The rubberband may be missing altogether, and counts as shown only when it is both enabled and
  // shown.
  state.rubberbandShown = rubberband != nullptr && rubberband->IsEnabled() && rubberband->IsShown();
  return state;
}

Image RenderActiveView(int width, int height, const RenderOptions& options) {
  return RenderImage(ViewStateOf(ActiveHeadlessView()), width, height, options);
}

std::string SnapshotPng(int width, int height, const RenderOptions& options) {
  return EncodePng(RenderActiveView(width, height, options));
}

std::vector<std::string> LoadScene(const std::string& path, UpAxis up,
                                   const SceneReadLimits& limits) {
  // The view is fetched first, so a missing or unsuitable view is reported before time is spent on
  // reading the file.
  KeloCore::HeadlessView& view = ActiveHeadlessView();
  LoadedScene loaded = LoadSceneFile(path, up, limits);
  view.SetScene(std::make_shared<const KeloCore::Scene>(std::move(loaded.scene)));
  // The warnings are a member of a local, which a plain return would copy; the move hands them
  // over instead.
  return std::move(loaded.warnings);
}

// A placement without a name gets a free one derived from the file name; a given name is used as
// it stands and left to CheckNewModel. The name in the result is the one the model really got.
AddedModel AddModel(const std::string& path, const ModelPlacement& placement, UpAxis up,
                    const SceneReadLimits& limits) {
  KeloCore::HeadlessView& view = ActiveHeadlessView();
  KeloCore::Model model;
  model.name =
      placement.name.empty() ? view.FreeModelName(KeloCore::ModelNameOfFile(path)) : placement.name;
  model.transform = placement.transform;
  model.colour = placement.colour;
  // Every mistake is found before the file is read.
  view.CheckNewModel(model.name, model.transform);
  LoadedScene loaded = LoadSceneFile(path, up, limits);
  model.scene = std::make_shared<const KeloCore::Scene>(std::move(loaded.scene));
  // The name is copied here because the next line moves the model away.
  AddedModel added{model.name, std::move(loaded.warnings)};
  view.AddModel(std::move(model));
  return added;
}

void ResetScene() {
  ActiveHeadlessView().SetScene(
      std::make_shared<const KeloCore::Scene>(KeloCore::MakeDefaultScene()), "default");
}

std::optional<std::string> ActiveClipPlaneWarning() {
  KeloCore::HeadlessView& view = ActiveHeadlessView();
  // No warning without a clip plane or with one that clips; only a plane that is present but has
  // no effect gets the text.
  if (!view.HasClipPlane() || ClipPlaneClips(view.GetPlacedClipPlane())) return std::nullopt;
  return std::string(
      "the clip plane's normal is zero or not finite (or its root is not finite), so it clips "
      "nothing");
}

CameraReport ReportActiveCamera() {
  CameraReport report = MakeCameraReport(ActiveHeadlessView().GetCamera()->GetCameraFrame());
  report.clipPlaneWarning = ActiveClipPlaneWarning();
  return report;
}

void FrameScene() {
  KeloCore::HeadlessView& view = ActiveHeadlessView();
  const KeloCore::Camera& camera = *view.GetCamera();
  // The new frame is computed from the current one before SetCameraFrame overwrites it.
  SetCameraFrame(view, FrameModels(camera.GetCameraFrame(), view.GetModels(),
                                   camera.GetFieldOfView(), camera.GetProjection()));
}

void ShowNamedView(const std::string& name) {
  const NamedView* named = FindNamedView(name);
  // The name is looked up before the view, so an unknown name gives std::invalid_argument even
  // when no session is active. The message lists the known names, quoted and separated by commas.
  if (named == nullptr) {
    std::string known;
    for (const NamedView& view : NamedViews())
      known += std::string(known.empty() ? "" : ", ") + "\"" + view.name + "\"";
    throw std::invalid_argument("unknown view \"" + name + "\"; the views are " + known);
  }
  KeloCore::HeadlessView& view = ActiveHeadlessView();
  const KeloCore::Camera& camera = *view.GetCamera();
  SetCameraFrame(view, FrameModelsFrom(*named, view.GetModels(), camera.GetFieldOfView(),
                                       camera.GetProjection()));
}

// Uses the same ViewStateOf as RenderActiveView, so for a pixel of a picture, pass that picture's
// width and height and leave the view unchanged in between.
std::optional<PickHit> PickActiveView(int width, int height, int column, int row) {
  return Pick(ViewStateOf(ActiveHeadlessView()), width, height, column, row,
              KeloCore::ViewOpRayPick::APERTURE);
}

}  // namespace KeloRender
