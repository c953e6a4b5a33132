// Fuzzing: what every fuzz target checks after a call, and the input reader they decode with.
//
// A failed call must leave the viewer exactly as it was (compared bit for bit, NaN included) and
// report a non-empty, valid UTF-8 text; a broken promise aborts, which the fuzzer reports as a
// crash and the corpus replay as a failed test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "host/viewer/ViewerCore.h"

namespace KeloFuzz {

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

[[noreturn]] inline void Broken(const std::string& what) {
  std::fprintf(stderr, "fuzz: broken promise: %s\n", what.c_str());
  std::abort();
}

inline bool IsValidUtf8(const std::string& text) {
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

inline ViewerState CaptureViewerState() {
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

// An int from a table of interesting ones most of the time, otherwise raw bytes.
inline int IntValue(Reader& in) {
  static constexpr int kInts[] = {
      0, 1, -1, 3, 4, 5, 7, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  const std::uint8_t pick = in.Byte();
  return pick < std::size(kInts) * 16 ? kInts[pick % std::size(kInts)] : in.Raw<int>();
}

// A double from a table of interesting ones (NaN, infinities, float's edge) or raw bytes.
inline double DoubleValue(Reader& in) {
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

// Changes the viewer the way a host may: no active session, a session without a view, or back.
inline void ChangeViewer(std::uint8_t how) {
  KeloCore::SessionMgr& viewer = KeloCore::SessionMgr::Instance();
  switch (how % 3) {
    case 0: viewer.SetActiveSession(nullptr); break;
    case 1: viewer.GetHeadlessSession().SetView3D(nullptr); break;
    default: viewer.RestoreActiveSession(); viewer.GetHeadlessSession().RestoreView3D();
  }
}

// One fuzz input as a series of at most `steps` steps on a fresh viewer: a leading byte below 32
// changes the viewer, any other starts a call that `call` reads from the rest of the input.
template <typename Call>
void RunSteps(const std::uint8_t* data, std::size_t size, int steps, Call&& call) {
  KeloCore::SessionMgr::Instance().ResetViewer();
  Reader in(data, size);
  for (int step = 0; step < steps && !in.AtEnd(); ++step) {
    const std::uint8_t kind = in.Byte();
    if (kind < 32) {
      ChangeViewer(kind);
    } else {
      call(in);
    }
  }
  KeloCore::SessionMgr::Instance().ResetViewer();
}

}  // namespace KeloFuzz
