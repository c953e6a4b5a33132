// Rendering: the camera report.
#include "host/viewer/render/CameraReport.h"

#include <cstdio>

#include "host/viewer/render/CameraBasis.h"

namespace KeloRender {
namespace {

// Measures a camera frame as given and prints it, so the text shows the raw values rather than the
// fallbacks snapshots use. MakeCameraReport takes from MakeCameraBasis only its defect flags,
// which the table below turns into wording. ToText then writes the stored report.
struct DefectWarning {
  bool CameraBasis::*defect;
  const char* text;
};

// Warnings appear in this row order, and a flag without a row here goes unreported.
constexpr DefectWarning kDefectWarnings[] = {
    {&CameraBasis::frameNotFinite,
     "position or target is not finite; snapshots use the default position and target"},
    {&CameraBasis::noDirection,
     "position and target coincide, so the view has no direction; snapshots look along the "
     "default view direction"},
    {&CameraBasis::upNotFinite, "the up vector is not finite; snapshots use a fallback up vector"},
    {&CameraBasis::upZero, "the up vector is zero; snapshots use a fallback up vector"},
    {&CameraBasis::upParallel,
     "the up vector is parallel to the view direction; snapshots use a fallback up vector"},
};

std::string FormatTriple(const Vec3d& values) {
  return FormatExact(values[0]) + " " + FormatExact(values[1]) + " " + FormatExact(values[2]);
}

}  // namespace

std::string FormatExact(double value) {
  // Room for the longest number: sign, 17 digits, point and an exponent such as e-308 make 24
  // characters, plus the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

CameraReport MakeCameraReport(const KeloCore::CameraFrame& frame) {
  CameraReport report;
  report.frame = frame;
  const Vec3d toTarget = Widen(frame.target) - Widen(frame.position);
  report.distance = Length(toTarget);
  // A NaN distance fails the first test and an infinite one the last, so direction stays zero
  // instead of turning NaN. From 0 0 0 to 3 0 4, distance is 5 and direction 0.6 0 0.8.
  if (report.distance > 0.0 && IsFinite(toTarget) && std::isfinite(report.distance)) {
    report.direction = (1.0 / report.distance) * toTarget;
  }
  const CameraBasis basis = MakeCameraBasis(frame);
  for (const DefectWarning& warning : kDefectWarnings) {
    if (basis.*warning.defect) report.warnings.emplace_back(warning.text);
  }
  return report;
}

std::string CameraReport::ToText() const {
  std::string text;
  text += "position  " + FormatTriple(Widen(frame.position)) + "\n";
  text += "target    " + FormatTriple(Widen(frame.target)) + "\n";
  text += "up        " + FormatTriple(Widen(frame.up)) + "\n";
  text += "direction " + FormatTriple(direction) + "\n";
  text += "distance  " + FormatExact(distance) + "\n";
  for (const std::string& warning : warnings) text += "warning: " + warning + "\n";
  if (clipPlaneWarning) text += "warning: " + *clipPlaneWarning + "\n";
  return text;
}

}  // namespace KeloRender
