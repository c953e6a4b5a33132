// Rendering: the double-precision vector arithmetic that camera bases and projections share.
//
// The camera keeps its frame in floats; everything derived from it (basis, distances, matrices)
// is computed in doubles so that frames far from the origin or nearly degenerate still give a
// usable picture.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "kelo/viewer/ViewerCore.h"

namespace KeloRender {

using Vec3d = std::array<double, 3>;

inline Vec3d Widen(const KeloCore::Vec3& v) { return {v[0], v[1], v[2]}; }
inline Vec3d operator+(const Vec3d& a, const Vec3d& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3d operator*(double s, const Vec3d& v) { return {s * v[0], s * v[1], s * v[2]}; }
inline double Dot(const Vec3d& a, const Vec3d& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Length(const Vec3d& v) { return std::sqrt(Dot(v, v)); }
// `point` as `transform` (row-major, affine) places it.
inline Vec3d Placed(const KeloCore::Transform& transform, const Vec3d& point) {
  const auto row = [&](std::size_t r) {
    const double* m = transform.data() + 4 * r;
    return m[0] * point[0] + m[1] * point[1] + m[2] * point[2] + m[3];
  };
  return {row(0), row(1), row(2)};
}
inline bool IsFinite(const Vec3d& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace KeloRender
