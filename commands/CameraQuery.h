// View commands: the camera queries, one template over the vector of the camera frame they read.
//
// GetCameraPosition, GetCameraTarget and GetCameraUp are thin classes on top; their texts are the
// only thing written per command.
#pragma once

#include <stdexcept>
#include <vector>

#include "commands/ViewCommandBase.h"
#include "host/commands/WideString.h"
#include "properties/Declaration.h"

namespace Kelo::ViewScriptCommands {

// Which of the camera frame's three vectors a command reads or replaces, in the order
// Camera::GetFrame fills them.
enum class CameraFrameVector { Position, Target, Up };

struct CommandTexts {
  const char* scriptName;
  const char* description;
  const char* resultDescription;
};

template <typename Command, CameraFrameVector Vector>
class CameraQuery : public ViewCommandBase {
 public:
  ~CameraQuery() override = default;

  // Appends x, y, z of the frame vector, widened exactly to double, to the result: a second run of
  // one instance holds six values, and a host that reuses an instance empties the result first
  // through its shared setter. Throws std::runtime_error "Camera is missing", leaving the result
  // as it was, without a camera.
  void RunImpl() override {
    KeloCore::Camera* camera = FindCamera();
    if (camera == nullptr) throw std::runtime_error("Camera is missing");
    float frame[3][3];
    camera->GetFrame(frame[0], frame[1], frame[2]);
    const float* third = frame[static_cast<int>(Vector)];
    returnValue.insert(returnValue.end(), {third[0], third[1], third[2]});
  }

  std::size_t SizeOfImpl() const override { return sizeof(Command); }

  std::vector<double> GetReturnValue() const { return returnValue; }
  void SetReturnValue(const std::vector<double>& value) { returnValue = value; }

 protected:
  explicit CameraQuery(const CommandTexts& texts) {
    RegisterCommandInfo(texts.scriptName, Vek::ToWide(texts.description));
    DeclareReturnValue<&CameraQuery::SetReturnValue, &CameraQuery::GetReturnValue, Command>(
        this, Vek::ToWide(texts.resultDescription));
    ArgumentList none;
    RegisterArgList(none, nullptr);
  }

 private:
  std::vector<double> returnValue;
};

}  // namespace Kelo::ViewScriptCommands
