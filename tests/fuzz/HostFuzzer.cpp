// Fuzzing: the command host driven with arbitrary calls against the headless viewer.
//
// Each input is read as a sequence of steps: a call (a registered or made-up command name, then
// any number of arguments with registered or made-up names and values of every kind, NaN,
// infinities, huge integers, empty and huge vectors and missing values among them) or a change
// to the viewer (no session, a session without a view, back to normal). After every call the
// target checks what a host relies on: a failure is a std::exception whose text is non-empty
// valid UTF-8, and the viewer is exactly as it was unless the call succeeded. A broken promise
// aborts, which the fuzzer reports as a crash.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "host/viewer/ViewerCore.h"

namespace {

// Reads the input front to back; past the end every read yields zero.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return position_ >= size_; }
  std::uint8_t Byte() { return AtEnd() ? 0 : data_[position_++]; }
  template <typename T>
  T Raw() {
    T value{};
    unsigned char bytes[sizeof(T)] = {};
    for (unsigned char& byte : bytes) byte = Byte();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string Text() {
    std::string text;
    for (std::size_t length = Byte() % 24; length > 0; --length) text += static_cast<char>(Byte());
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "host fuzz: %s\n", what.c_str());
  std::abort();
}

bool IsValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1, code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Everything of the viewer a command can change, compared bit for bit (NaN included).
struct ViewerState {
  const void* session;
  const void* view;
  KeloCore::CameraFrame frame;
  bool animated;
  bool hasClipPlane;
  KeloCore::ClipPlane clipPlane;
  int aperture;
  bool rubberbandEnabled;
  bool rubberbandShown;
  int rubberbandRenders;

  bool operator==(const ViewerState& other) const {
    return session == other.session && view == other.view &&
           std::memcmp(&frame, &other.frame, sizeof frame) == 0 && animated == other.animated &&
           hasClipPlane == other.hasClipPlane &&
           std::memcmp(&clipPlane, &other.clipPlane, sizeof clipPlane) == 0 &&
           aperture == other.aperture && rubberbandEnabled == other.rubberbandEnabled &&
           rubberbandShown == other.rubberbandShown && rubberbandRenders == other.rubberbandRenders;
  }
};

ViewerState Snapshot() {
  KeloCore::SessionMgr& viewer = KeloCore::SessionMgr::Instance();
  KeloCore::HeadlessSession& session = viewer.GetHeadlessSession();
  KeloCore::HeadlessView& view = session.GetHeadlessView();
  const KeloCore::AViewObject* rubberband =
      view.GetViewObjects()->FindByName(KeloCore::kRubberbandName);
  return {viewer.GetActiveSession(),
          session.GetView3D(),
          view.GetCamera()->GetCameraFrame(),
          view.GetCamera()->IsAnimated(),
          view.HasClipPlane(),
          view.GetPlacedClipPlane(),
          KeloCore::ViewOpRayPick::APERTURE,
          rubberband->IsEnabled(),
          rubberband->IsShown(),
          rubberband->GetRenderCount()};
}

const std::shared_ptr<VekStrongModule>& Module() {
  static const std::shared_ptr<VekStrongModule> module = ModuleLoader::Load(KELO_MODULE_PATH);
  return module;
}

int IntValue(Reader& in) {
  static constexpr int kInts[] = {
      0, 1, -1, 3, 4, 5, 7, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  const std::uint8_t pick = in.Byte();
  return pick < std::size(kInts) * 16 ? kInts[pick % std::size(kInts)] : in.Raw<int>();
}

double DoubleValue(Reader& in) {
  static constexpr double kDoubles[] = {
      0.0,
      -0.0,
      1.0,
      -2.5,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::denorm_min(),
      static_cast<double>(std::numeric_limits<float>::max()),
      static_cast<double>(std::numeric_limits<float>::max()) * 1.0000001,
      1e300,
      9007199254740993.0};
  const std::uint8_t pick = in.Byte();
  return pick < std::size(kDoubles) * 12 ? kDoubles[pick % std::size(kDoubles)] : in.Raw<double>();
}

std::vector<double> VectorValue(Reader& in) {
  const std::uint8_t shape = in.Byte();
  if (shape % 4 == 0) return {};
  if (shape % 4 == 1) return std::vector<double>(std::size_t{1} << 16, DoubleValue(in));
  std::vector<double> values;
  for (std::size_t count = in.Byte() % 8; count > 0; --count) values.push_back(DoubleValue(in));
  return values;
}

std::shared_ptr<const WeakValue> Value(Reader& in) {
  switch (in.Byte() % 5) {
    case 0: return std::make_shared<WeakValue>(IntValue(in));
    case 1: return std::make_shared<WeakValue>(DoubleValue(in));
    case 2: return std::make_shared<WeakValue>(in.Byte() % 2 == 1);
    case 3: return std::make_shared<WeakValue>(VectorValue(in));
    default: return nullptr;
  }
}

// A registered command's name most of the time, otherwise made-up bytes.
std::string CommandName(Reader& in, const std::vector<Vek::CommandRecord>& records) {
  const std::uint8_t pick = in.Byte();
  if (pick < 224) return records[pick % records.size()].name;
  return in.Text();
}

// An argument name the command knows, one another command knows, or made-up bytes.
std::string ArgumentName(Reader& in, const Vek::CommandRecord* record,
                         const std::vector<Vek::CommandRecord>& records) {
  const std::uint8_t pick = in.Byte();
  if (pick < 160 && record != nullptr && !record->arguments.empty()) {
    return record->arguments[pick % record->arguments.size()].name;
  }
  if (pick < 224) {
    const Vek::CommandRecord& other = records[pick % records.size()];
    if (!other.properties.empty()) return other.properties[pick % other.properties.size()].name;
  }
  return in.Text();
}

void ChangeViewer(std::uint8_t how) {
  KeloCore::SessionMgr& viewer = KeloCore::SessionMgr::Instance();
  switch (how % 3) {
    case 0: viewer.SetActiveSession(nullptr); break;
    case 1: viewer.GetHeadlessSession().SetView3D(nullptr); break;
    default: viewer.RestoreActiveSession(); viewer.GetHeadlessSession().RestoreView3D();
  }
}

void Call(Reader& in, const VekStrongModule& module) {
  const std::vector<Vek::CommandRecord>& records = module.GetRegistrations();
  const std::string name = CommandName(in, records);
  const Vek::CommandRecord* record = module.FindCommand(name);
  std::vector<Vek::NamedValue> arguments;
  for (std::size_t count = in.Byte() % 9; count > 0; --count) {
    std::string argument = ArgumentName(in, record, records);
    arguments.push_back({std::move(argument), Value(in)});
  }

  const ViewerState before = Snapshot();
  try {
    const std::shared_ptr<WeakValue> result = module.Run(name, arguments);
    if (record == nullptr) Broken("unknown command \"" + name + "\" ran");
    if ((result != nullptr) != record->hasReturnValue)
      Broken(name + ": result does not match its record");
    if (result && result->GetKind() != record->returnValue.kind)
      Broken(name + ": result of another kind");
    return;
  } catch (const std::exception& error) {
    const std::string text = error.what();
    if (text.empty()) Broken(name + ": failure without a text");
    if (!IsValidUtf8(text)) Broken(name + ": failure text is not valid UTF-8: " + text);
  } catch (...) {
    Broken(name + ": failure that is no std::exception");
  }
  if (!(Snapshot() == before)) Broken(name + ": a failed call changed the viewer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const VekStrongModule& module = *Module();
  KeloCore::SessionMgr::Instance().ResetViewer();
  Reader in(data, size);
  for (int step = 0; step < 64 && !in.AtEnd(); ++step) {
    const std::uint8_t kind = in.Byte();
    if (kind < 32) {
      ChangeViewer(kind);
    } else {
      Call(in, module);
    }
  }
  KeloCore::SessionMgr::Instance().ResetViewer();
  return 0;
}
