// View commands: SetClipPlane, which places the 3D view's clip plane.
#pragma once

#include "commands/ViewCommandBase.h"

namespace Kelo::ViewScriptCommands {

class SetClipPlane final : public ViewCommandBase {
 public:
  SetClipPlane();
  ~SetClipPlane() override;
  // Hands the root point and the normal to the view as floats, unchecked but for float's range.
  // Throws std::runtime_error "3D View is missing" without a view, and then (the view is looked
  // up first) std::invalid_argument for a value beyond float's range; the view and the result
  // are then untouched.
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  double GetX() const { return x; }
  void SetX(double value) { x = value; }
  double GetY() const { return y; }
  void SetY(double value) { y = value; }
  double GetZ() const { return z; }
  void SetZ(double value) { z = value; }
  double GetNx() const { return nx; }
  void SetNx(double value) { nx = value; }
  double GetNy() const { return ny; }
  void SetNy(double value) { ny = value; }
  double GetNz() const { return nz; }
  void SetNz(double value) { nz = value; }
  bool GetReturnValue() const { return returnValue; }
  void SetReturnValue(bool value) { returnValue = value; }

 private:
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double nx = 0.0;
  double ny = 0.0;
  double nz = 1.0;
  bool returnValue = false;
};

}  // namespace Kelo::ViewScriptCommands
