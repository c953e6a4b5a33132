// View commands: camera and 3D-view lookups, float narrowing.
#include "commands/ViewCommandBase.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace Kelo::ViewScriptCommands {

ViewCommandBase::ViewCommandBase() = default;
ViewCommandBase::~ViewCommandBase() = default;

KeloCore::Camera* ViewCommandBase::FindCamera() {
  KeloCore::Session* session = KeloCore::SessionMgr::Instance().GetActiveSession();
  if (session == nullptr) return nullptr;
  VekVizCore::IView3D* view = session->GetView3D();
  KeloCore::ICameraProvider* provider = view == nullptr ? nullptr : view->AsCameraProvider();
  return provider == nullptr ? nullptr : provider->GetCamera();
}

VekVizCore::IView3D* ViewCommandBase::FindView3D() {
  KeloCore::Session* session = KeloCore::SessionMgr::Instance().GetActiveSession();
  return session == nullptr ? nullptr : session->GetView3D();
}

namespace {
// Half a unit in the last place above the largest float: every finite double below it rounds
// to a finite float (3.4028235e38, the usual spelling of the largest float, among them); from it
// on, rounding to nearest gives infinity.
constexpr double kFirstBeyondFloat = 0x1.ffffffp+127;
}  // namespace

void CheckFloatRange(const DoubleArgument& argument) {
  if (!std::isfinite(argument.value) || std::fabs(argument.value) < kFirstBeyondFloat) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "Argument \"%s\" is beyond the range of float: %.17g (the largest float is %.9g)",
                argument.name, argument.value, static_cast<double>(FLT_MAX));
  throw std::invalid_argument(text);
}

}  // namespace Kelo::ViewScriptCommands
