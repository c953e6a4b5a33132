// Rendering: pictures, scenes, framing, picking and camera reports of the viewer's active
// headless view.
//
// This is what scripts reach: each function finds the active session's 3D view through
// SessionMgr, the same way view commands do, and works on it only if it is the headless view
// (which holds the scene). Everything is read at the moment of the call: camera frame and field
// of view, clip plane (when placed), whether the rubber band is shown (enabled and rendered, not
// cleared), the pick aperture. Framing writes the camera's frame, so the camera commands read back
// what it set.
//
// Each function here uses viewer state: a host that uses the viewer from several threads holds
// the viewer lock (KeloCore::ViewerLock) around each call. To draw without holding it, take the
// state under the lock (ViewStateOf), let go, then RenderImage; to read a scene file without
// holding it, LoadSceneFile first and SetScene under the lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelo/render/CameraReport.h"
#include "kelo/render/Export.h"
#include "kelo/render/OffscreenRenderer.h"
#include "kelo/render/Picking.h"
#include "kelo/render/SceneLoader.h"
#include "kelo/viewer/ViewerCore.h"

namespace KeloRender {

inline constexpr int kDefaultSnapshotWidth = 640;
inline constexpr int kDefaultSnapshotHeight = 480;

// The active headless view. Throws std::runtime_error when the viewer has no active session, the
// session no 3D view, or the view is not the headless one.
KELO_RENDER_EXPORT KeloCore::HeadlessView& ActiveHeadlessView();

// What `view` shows now; the scene is shared with it. (Not const: the view's camera and
// view-object lookups are not.)
KELO_RENDER_EXPORT ViewState ViewStateOf(KeloCore::HeadlessView& view);

// The active view rendered at width x height. Throws as ActiveHeadlessView() and RenderImage().
KELO_RENDER_EXPORT Image RenderActiveView(int width, int height, const RenderOptions& options = {});

// The active view rendered at width x height, as the bytes of a PNG file. Throws as
// RenderActiveView() and EncodePng().
KELO_RENDER_EXPORT std::string SnapshotPng(int width, int height,
                                           const RenderOptions& options = {});

// Replaces the active view's models with the one in the file at `path`, read within `limits`,
// named after the file, and gives the warnings of the load (a texture that cannot be read). Throws
// as LoadSceneFile() (or as ActiveHeadlessView()), leaving the scene as it was.
KELO_RENDER_EXPORT std::vector<std::string> LoadScene(
    const std::string& path, UpAxis up = UpAxis::kAuto,
    const SceneReadLimits& limits = DefaultSceneReadLimits());

// Where and how AddModel places a model: an empty name asks for the file's own (made unique).
struct ModelPlacement {
  std::string name;
  KeloCore::Transform transform = KeloCore::kIdentityTransform;
  std::optional<KeloCore::Rgb8> colour;
};

struct AddedModel {
  std::string name;
  std::vector<std::string> warnings;  // of the load
};

// Adds the model in the file at `path`, read within `limits`, to the active view's models.
// Throws std::invalid_argument for a name a model has, a transform with a fault or a view that
// holds KeloCore::kMostModels models (before the file is read), as LoadSceneFile() (or as
// ActiveHeadlessView()), leaving the models as they were.
KELO_RENDER_EXPORT AddedModel AddModel(const std::string& path, const ModelPlacement& placement,
                                       UpAxis up = UpAxis::kAuto,
                                       const SceneReadLimits& limits = DefaultSceneReadLimits());

// Gives the active view the default scene back, as its one model, "default".
KELO_RENDER_EXPORT void ResetScene();

// The report of the active view's camera, with a warning for a clip plane that clips nothing
// because its normal is zero or not finite. Throws as ActiveHeadlessView().
KELO_RENDER_EXPORT CameraReport ReportActiveCamera();

// The warning for the active view's clip plane when it is placed but cannot clip (zero or
// non-finite normal, non-finite root), else nothing. Throws as ActiveHeadlessView().
KELO_RENDER_EXPORT std::optional<std::string> ActiveClipPlaneWarning();

// Moves the active view's camera along its view direction so that its visible models fill the
// view (see Framing.h). Throws as ActiveHeadlessView().
KELO_RENDER_EXPORT void FrameScene();

// Frames the visible models from the named view (Framing.h). Throws std::invalid_argument naming
// the known views for another name, or as ActiveHeadlessView().
KELO_RENDER_EXPORT void ShowNamedView(const std::string& name);

// What lies under pixel (column, row) of a width x height picture of the active view, with the
// viewer's pick aperture. Throws as ActiveHeadlessView() and Pick().
KELO_RENDER_EXPORT std::optional<PickHit> PickActiveView(int width, int height, int column,
                                                         int row);

}  // namespace KeloRender
