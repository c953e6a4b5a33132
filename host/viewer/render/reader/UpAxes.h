// Rendering: the up axes a scene file may have, their names and the turn each needs.
//
// Shared by the loading side (names, parsing) and the scene reader (the turn it applies), so
// that both read one table.
#pragma once

#include "host/viewer/render/SceneLoader.h"

namespace KeloRender {

struct UpAxisRow {
  UpAxis axis;
  const char* name;
  const char* spellings[2];
  // The turn that takes the file's up axis to +z: new[i] = sign[i] * old[from[i]]. Every turn is a
  // rotation (determinant +1), so windings and normals keep their sides.
  int from[3];
  float sign[3];
};

inline constexpr UpAxisRow kUpAxes[] = {
    {UpAxis::kPlusZ, "+z", {"z", "+z"}, {0, 1, 2}, {1, 1, 1}},
    {UpAxis::kMinusZ, "-z", {"-z", "-z"}, {0, 1, 2}, {1, -1, -1}},
    {UpAxis::kPlusY, "+y", {"y", "+y"}, {0, 2, 1}, {1, -1, 1}},
    {UpAxis::kMinusY, "-y", {"-y", "-y"}, {0, 2, 1}, {1, 1, -1}},
    {UpAxis::kPlusX, "+x", {"x", "+x"}, {1, 2, 0}, {1, 1, 1}},
    {UpAxis::kMinusX, "-x", {"-x", "-x"}, {1, 2, 0}, {1, -1, -1}},
};

// The row of `axis`; kAuto (which has none) gives +z's.
inline const UpAxisRow& RowOf(UpAxis axis) {
  for (const UpAxisRow& row : kUpAxes) {
    if (row.axis == axis) return row;
  }
  return kUpAxes[0];
}

}  // namespace KeloRender
