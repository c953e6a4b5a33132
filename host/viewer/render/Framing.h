// Rendering: camera frames that show the whole scene, from the current direction or a named one.
//
// Framing keeps the view direction (or takes the named view's), puts the target at the centre of
// the scene's box and moves the eye along the direction until what it frames (the box's corners,
// or the scene's own vertices) fits 90 % of the vertical field of view, across and up alike (and
// so the horizontal one of any picture at least as wide as it is tall): the point that binds
// reaches 90 % of its half of the picture. An orthographic view shows the height a perspective
// one shows at the target's distance, so there the distance sets the picture's scale. Either
// way the eye stays beyond the nearest point, which may leave an orthographic view of a model
// seen along its length less filled.
#pragma once

#include <string>
#include <vector>

#include "kelo/render/Export.h"
#include "kelo/viewer/Scene.h"
#include "kelo/viewer/ViewerCore.h"

namespace KeloRender {

struct NamedView {
  const char* name;
  KeloCore::Vec3 direction;  // from the eye towards the target
  KeloCore::Vec3 up;
};

// "front" (looking along +y), "back", "left" (along +x), "right", "top" (down along -z, +y up),
// "bottom", "iso" (along (-1, 1, -1), from the front right and above).
KELO_RENDER_EXPORT const std::vector<NamedView>& NamedViews();

// The named view, or null.
KELO_RENDER_EXPORT const NamedView* FindNamedView(const std::string& name);

// `current` moved along its own view direction (the one snapshots use, fallbacks included), up
// kept, so that `bounds` fills a view of `fieldOfView` degrees. Never throws.
KELO_RENDER_EXPORT KeloCore::CameraFrame FrameBounds(
    const KeloCore::CameraFrame& current, const KeloCore::Bounds& bounds, double fieldOfView,
    KeloCore::Projection projection = KeloCore::Projection::kPerspective);

// The frame that looks at `bounds` from `view`, framed as FrameBounds() does. Never throws.
KELO_RENDER_EXPORT KeloCore::CameraFrame FrameBoundsFrom(
    const NamedView& view, const KeloCore::Bounds& bounds, double fieldOfView,
    KeloCore::Projection projection = KeloCore::Projection::kPerspective);

// FrameBounds and FrameBoundsFrom fitting the vertices of the visible `models`, where their
// transforms place them, rather than a box's corners, the target at the centre of their box
// (KeloCore::VisibleBounds): tighter wherever the models do not fill their box (a long model
// seen from an angle). A pass over every vertex. Never throws.
KELO_RENDER_EXPORT KeloCore::CameraFrame FrameModels(
    const KeloCore::CameraFrame& current, const std::vector<KeloCore::Model>& models,
    double fieldOfView, KeloCore::Projection projection = KeloCore::Projection::kPerspective);
KELO_RENDER_EXPORT KeloCore::CameraFrame FrameModelsFrom(
    const NamedView& view, const std::vector<KeloCore::Model>& models, double fieldOfView,
    KeloCore::Projection projection = KeloCore::Projection::kPerspective);

}  // namespace KeloRender
