// Test fixture: a command module whose commands reach the corners of viewscript's binding that
// the view commands never do: an int result, a command without a result, a MoxError*, a
// std::logic_error, an exception that is no std::exception, an optional argument, and more
// arguments than a call keeps on its stack. It answers to the same entry
// point and marker as the view module, so `viewscript --module` loads it in its place.
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/commands/CommandBase.h"
#include "host/commands/MoxError.h"
#include "host/commands/VekStrongModule.h"
#include "host/commands/WideString.h"
#include "module/Module.h"
#include "module/Registration.h"
#include "properties/Declaration.h"

namespace ViewScriptFixture {

// The error ThrowMox threw, with the one reference the fixture kept for itself.
MoxError* keptError = nullptr;

// Scale(count: int, factor: double, negate: bool) -> double
class Scale final : public CommandBase {
 public:
  Scale() {
    RegisterCommandInfo("Scale", Vek::ToWide("Multiplies count by factor, negated on request."));
    DeclareArgument<&Scale::SetCount, &Scale::GetCount>(this, "count", Vek::ToWide("How many."));
    DeclareArgument<&Scale::SetFactor, &Scale::GetFactor>(this, "factor",
                                                          Vek::ToWide("By how much."));
    DeclareArgument<&Scale::SetNegate, &Scale::GetNegate>(this, "negate",
                                                          Vek::ToWide("Whether to negate."));
    DeclareReturnValue<&Scale::SetReturnValue, &Scale::GetReturnValue>(this,
                                                                       Vek::ToWide("The product."));
    ArgumentList arguments = MakeArgumentList("count", "factor", "negate");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { returnValue = count * factor * (negate ? -1.0 : 1.0); }
  std::size_t SizeOfImpl() const override { return sizeof(Scale); }

  int GetCount() const { return count; }
  void SetCount(int value) { count = value; }
  double GetFactor() const { return factor; }
  void SetFactor(double value) { factor = value; }
  bool GetNegate() const { return negate; }
  void SetNegate(bool value) { negate = value; }
  double GetReturnValue() const { return returnValue; }
  void SetReturnValue(double value) { returnValue = value; }

 private:
  int count = 0;
  double factor = 0.0;
  bool negate = false;
  double returnValue = 0.0;
};

// A command without arguments whose run is `Body`, with an int result.
template <void (*Body)(int&)>
class Thrower : public CommandBase {
 public:
  explicit Thrower(const char* name) {
    RegisterCommandInfo(name, Vek::ToWide("A fixture command."));
    DeclareReturnValue<&Thrower::SetReturnValue, &Thrower::GetReturnValue>(this,
                                                                           Vek::ToWide("A count."));
    ArgumentList arguments;
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { Body(returnValue); }
  std::size_t SizeOfImpl() const override { return sizeof(Thrower); }
  int GetReturnValue() const { return returnValue; }
  void SetReturnValue(int value) { returnValue = value; }

 private:
  int returnValue = 0;
};

void ThrowMoxBody(int&) {
  MoxError* error = MoxError::Create("fixture MoxError");
  error->AddRef();
  keptError = error;
  throw error;
}
// Lets go of the kept reference and answers how many are left: 0 when the host released its own.
void MoxReferencesBody(int& result) {
  result = keptError == nullptr ? -1 : static_cast<int>(keptError->Release());
  keptError = nullptr;
}
void ThrowLogicBody(int&) { throw std::logic_error("fixture logic error"); }
void ThrowUnknownBody(int&) { throw 42; }
void CountBody(int& result) { result = 7; }

struct ThrowMox : Thrower<&ThrowMoxBody> {
  ThrowMox() : Thrower("ThrowMox") {}
};
struct MoxReferences : Thrower<&MoxReferencesBody> {
  MoxReferences() : Thrower("MoxReferences") {}
};
struct ThrowLogic : Thrower<&ThrowLogicBody> {
  ThrowLogic() : Thrower("ThrowLogic") {}
};
struct ThrowUnknown : Thrower<&ThrowUnknownBody> {
  ThrowUnknown() : Thrower("ThrowUnknown") {}
};
struct Count : Thrower<&CountBody> {
  Count() : Thrower("Count") {}
};

// NoResult() -> None
class NoResult final : public CommandBase {
 public:
  NoResult() {
    RegisterCommandInfo("NoResult", Vek::ToWide("Returns nothing."));
    ArgumentList arguments;
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override {}
  std::size_t SizeOfImpl() const override { return sizeof(NoResult); }
};

// Offset(value: double, by: double, optional) -> double: value + by, by 0 unless given.
class Offset final : public CommandBase {
 public:
  Offset() {
    RegisterCommandInfo("Offset", Vek::ToWide("Adds by (0 unless given) to value."));
    DeclareArgument<&Offset::SetValue, &Offset::GetValue>(this, "value", Vek::ToWide("A number."));
    DeclarePrimitiveProperty<double, DoubleType>(
        this, "by", Vek::ToWide("What to add."), EMPTY_DETAILED_DESCRIPTION, In, Optional,
        &StaticSet<&Offset::SetBy>, &StaticGet<&Offset::GetBy>, &SharedSet<&Offset::SetBy>,
        &SharedGet<&Offset::GetBy>);
    DeclareReturnValue<&Offset::SetReturnValue, &Offset::GetReturnValue>(this,
                                                                         Vek::ToWide("The sum."));
    ArgumentList arguments = MakeArgumentList("value", "by");
    RegisterArgList(arguments, nullptr);
  }
  void RunImpl() override { returnValue = value + by; }
  std::size_t SizeOfImpl() const override { return sizeof(Offset); }

  double GetValue() const { return value; }
  void SetValue(double given) { value = given; }
  double GetBy() const { return by; }
  void SetBy(double given) { by = given; }
  double GetReturnValue() const { return returnValue; }
  void SetReturnValue(double given) { returnValue = given; }

 private:
  double value = 0.0;
  double by = 0.0;
  double returnValue = 0.0;
};

// Weigh(a0 .. a10: double) -> double: the sum of a_i * (i + 1), so that every argument counts
// at its own place.
class Weigh final : public CommandBase {
 public:
  static constexpr std::size_t kArguments = 11;

  Weigh() {
    RegisterCommandInfo("Weigh", Vek::ToWide("Weighs each argument by its place."));
    Declare(std::make_index_sequence<kArguments>{});
    DeclareReturnValue<&Weigh::SetReturnValue, &Weigh::GetReturnValue>(this,
                                                                       Vek::ToWide("The sum."));
  }
  void RunImpl() override {
    returnValue = 0.0;
    for (std::size_t i = 0; i < kArguments; ++i)
      returnValue += values[i] * static_cast<double>(i + 1);
  }
  std::size_t SizeOfImpl() const override { return sizeof(Weigh); }

  template <std::size_t I>
  double Get() const {
    return values[I];
  }
  template <std::size_t I>
  void Set(double given) {
    values[I] = given;
  }
  double GetReturnValue() const { return returnValue; }
  void SetReturnValue(double given) { returnValue = given; }

 private:
  template <std::size_t... I>
  void Declare(std::index_sequence<I...> /*indices*/) {
    (DeclareArgument<&Weigh::Set<I>, &Weigh::Get<I>>(this, "a" + std::to_string(I),
                                                     Vek::ToWide("A number.")),
     ...);
    ArgumentList arguments = MakeArgumentList(("a" + std::to_string(I))...);
    RegisterArgList(arguments, nullptr);
  }

  std::array<double, kArguments> values{};
  double returnValue = 0.0;
};

void Register(VekStrongModule& module) {
  Kelo::ViewScriptCommands::RegisterCommands(
      module,
      Kelo::ViewScriptCommands::CommandList<Scale, ThrowMox, MoxReferences, ThrowLogic,
                                            ThrowUnknown, Count, NoResult, Offset, Weigh>{});
}

}  // namespace ViewScriptFixture

std::shared_ptr<VekStrongModule> CreateAndInitViewScriptStrongCommands() {
  auto module =
      std::make_shared<VekStrongModule>("Fixture_Commands", Vek::ToWide("Fixture commands"),
                                        "Fixture", &ViewScriptFixture::Register, nullptr);
  module->Initialize();
  return module;
}

int ORBANE_VELLIC_TQX7_INTERNAL_ViewScriptStrongCommands() { return 1; }
