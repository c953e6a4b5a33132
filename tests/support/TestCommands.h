// Test support: small commands declared through the real property machinery, for tests of the
// host and of the machinery itself.
#pragma once

#include <string>
#include <vector>

#include "properties/Declaration.h"

namespace KeloTest {

// Arguments of each scalar type and a vector result; counts its runs.
class ScalarsCommand final : public CommandBase {
 public:
  // The three names passed to MakeArgumentList are spelled exactly as in the DeclareArgument calls
  // above it; keep both in step when renaming or adding an argument.
  ScalarsCommand() {
    RegisterCommandInfo("Scalars", Vek::ToWide("Takes one of each scalar."));
    DeclareArgument<&ScalarsCommand::SetCount, &ScalarsCommand::GetCount>(this, "count",
                                                                          Vek::ToWide("an int"));
    DeclareArgument<&ScalarsCommand::SetScale, &ScalarsCommand::GetScale>(this, "scale",
                                                                          Vek::ToWide("a double"));
    DeclareArgument<&ScalarsCommand::SetFlag, &ScalarsCommand::GetFlag>(this, "flag",
                                                                        Vek::ToWide("a bool"));
    DeclareReturnValue<&ScalarsCommand::SetReturnValue, &ScalarsCommand::GetReturnValue>(
        this, Vek::ToWide("count, scale and flag"));
    ArgumentList arguments = MakeArgumentList("count", "scale", "flag");
    RegisterArgList(arguments, nullptr);
  }
  // Flattens the three inputs into one vector in declaration order, the flag as 1.0 or 0.0: count
  // 3, scale 0.5 and flag true give {3.0, 0.5, 1.0}. The vector is replaced, not appended to, so a
  // second run leaves three elements again.
  void RunImpl() override {
    ++runs;
    returnValue = {static_cast<double>(count), scale, flag ? 1.0 : 0.0};
  }
  std::size_t SizeOfImpl() const override { return sizeof(ScalarsCommand); }

  int GetCount() const { return count; }
  void SetCount(int value) { count = value; }
  double GetScale() const { return scale; }
  void SetScale(double value) { scale = value; }
  bool GetFlag() const { return flag; }
  void SetFlag(bool value) { flag = value; }
  std::vector<double> GetReturnValue() const { return returnValue; }
  void SetReturnValue(const std::vector<double>& value) { returnValue = value; }

  // Shared by all instances and not reset here, so a test should compare it with the value it read
  // beforehand, or set it to zero first.
  static inline int runs = 0;

 private:
  int count = 0;
  double scale = 0.0;
  bool flag = false;
  std::vector<double> returnValue;
};

// Declares nothing but its name.
class BareCommand final : public CommandBase {
 public:
  // Registers an empty argument list and declares no return value, the smallest declaration in
  // this header.
  BareCommand() {
    RegisterCommandInfo("Bare", Vek::ToWide("Does nothing."));
    ArgumentList none;
    RegisterArgList(none, nullptr);
  }
  // This counter is separate from ScalarsCommand::runs, so runs of one command do not show in the
  // other's count.
  void RunImpl() override { ++runs; }
  static inline int runs = 0;
};

}  // namespace KeloTest
