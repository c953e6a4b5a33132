// View commands: the camera placements, one template over the vector of the camera frame they
// replace.
//
// SetCameraPosition, SetCameraTarget and SetCameraUp are thin classes on top; their texts are the
// only thing written per command. A run reads the whole frame, replaces one vector and writes the
// whole frame back, so the other two return bit for bit.
#pragma once

#include <stdexcept>

#include "commands/CameraQuery.h"

namespace Kelo::ViewScriptCommands {

template <typename Command, CameraFrameVector Vector>
class CameraPlacement : public ViewCommandBase {
 public:
  ~CameraPlacement() override = default;

  // Throws std::runtime_error "Camera is missing" without a camera, and then (the camera is
  // looked up first) std::invalid_argument for a coordinate beyond float's range; the camera and
  // the result are then untouched.
  void RunImpl() override {
    KeloCore::Camera* camera = FindCamera();
    if (camera == nullptr) throw std::runtime_error("Camera is missing");
    const auto narrowed = NarrowToFloats({{"x", x}, {"y", y}, {"z", z}});
    float frame[3][3];
    camera->GetFrame(frame[0], frame[1], frame[2]);
    float* third = frame[static_cast<int>(Vector)];
    third[0] = narrowed[0];
    third[1] = narrowed[1];
    third[2] = narrowed[2];
    camera->SetFrame(frame[0], frame[1], frame[2]);
    returnValue = true;
  }

  std::size_t SizeOfImpl() const override { return sizeof(Command); }

  double GetX() const { return x; }
  void SetX(double value) { x = value; }
  double GetY() const { return y; }
  void SetY(double value) { y = value; }
  double GetZ() const { return z; }
  void SetZ(double value) { z = value; }
  bool GetReturnValue() const { return returnValue; }
  void SetReturnValue(bool value) { returnValue = value; }

 protected:
  explicit CameraPlacement(const CommandTexts& texts) {
    RegisterCommandInfo(texts.scriptName, Vek::ToWide(texts.description));
    DeclareArgument<&CameraPlacement::SetX, &CameraPlacement::GetX, Command>(
        this, "x", Vek::ToWide("The x position of the vector."));
    DeclareArgument<&CameraPlacement::SetY, &CameraPlacement::GetY, Command>(
        this, "y", Vek::ToWide("The y position of the vector."));
    DeclareArgument<&CameraPlacement::SetZ, &CameraPlacement::GetZ, Command>(
        this, "z", Vek::ToWide("The z position of the vector."));
    DeclareReturnValue<&CameraPlacement::SetReturnValue, &CameraPlacement::GetReturnValue, Command>(
        this, Vek::ToWide(texts.resultDescription));
    ArgumentList arguments = MakeArgumentList("x", "y", "z");
    RegisterArgList(arguments, nullptr);
    returnValue = false;
  }

 private:
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool returnValue = false;
};

}  // namespace Kelo::ViewScriptCommands
