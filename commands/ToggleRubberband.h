// View commands: ToggleRubberband, which renders the view's rubber band or switches it off.
#pragma once

#include "commands/ViewCommandBase.h"

namespace Kelo::ViewScriptCommands {

class ToggleRubberband final : public ViewCommandBase {
 public:
  ToggleRubberband();
  ~ToggleRubberband() override;
  // The result reports this run alone: true once the rubber band was found and handled. A
  // missing session, view, view-object provider or rubber band is no failure: the run returns
  // quietly with false.
  void RunImpl() override;
  std::size_t SizeOfImpl() const override;

  bool GetOn() const { return on; }
  void SetOn(bool value) { on = value; }
  bool GetReturnValue() const { return returnValue; }
  void SetReturnValue(bool value) { returnValue = value; }

 private:
  bool on = false;
  bool returnValue = false;
};

}  // namespace Kelo::ViewScriptCommands
