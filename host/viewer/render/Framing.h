// Rendering: camera frames that show the whole scene, from the current direction or a named one.
//
// Framing keeps the view direction (or takes the named view's) and moves the eye along it until
// the scene's bounding sphere fits the vertical field of view with a 5 % margin (and so the
// horizontal one of any picture at least as wide as it is tall); the target is the sphere's
// centre. An orthographic view shows the height a perspective one shows at the target's depth,
// so there the eye's distance sets the picture's scale and the sphere's diameter fills it.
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

}  // namespace KeloRender
