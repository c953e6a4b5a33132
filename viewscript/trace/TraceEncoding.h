// viewscript: the JSON text of trace records, written from Python values without raising.
//
// A call that ran is always recorded, whatever its arguments are, so the encoder never fails and
// never recurses without bound: lists and tuples are followed to kMaxEncodedDepth levels and
// kMaxEncodedItems values per record, a container that holds itself or lies beyond those bounds
// is written as the stand-in {"$object": TYPE, "repr": TEXT}, and so is any value whose
// conversion fails (an object whose repr raises), and so are the values beyond kMaxEncodedBytes.
// An int of more than kMaxDecimalIntBits bits is {"$int": "0x..."} (hexadecimal, which Python
// reads back at any length), and a str holding lone surrogates (a path of bytes that are no
// UTF-8, as Python decodes it) is {"$str": "..."} with each surrogate a \u escape. Only C-level
// conversions run for the JSON forms themselves; user code runs only in the repr of an object that
// has no JSON form. An int subclass is written as the int the command saw (int's own value, not its
// __int__). The text is ASCII, escaped as Python's json module writes it, so that a replay reads
// back the same values.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace KeloViewScript {

inline constexpr int kMaxEncodedDepth = 32;
// Ints longer than this are written in hexadecimal: Python limits decimal texts (4300 digits).
inline constexpr std::size_t kMaxDecimalIntBits = 10000;
inline constexpr std::size_t kMaxEncodedItems = 100000;
// Bytes of one record's values, after which the rest are short stand-ins: every record stays
// well within the line a replay reads (kMaxTraceLineBytes, TraceReader.h).
inline constexpr std::size_t kMaxEncodedBytes = std::size_t{4} * 1024 * 1024;
// Characters of a type name kept in a stand-in.
inline constexpr std::size_t kMaxStandInType = 200;
// Characters of an object's repr kept in its stand-in (a replay's error text shows fewer).
inline constexpr std::size_t kMaxStandInRepr = 1000;

// The text of records as it is made: appends are inline (a record is some twenty of them, each
// a few bytes, and a trace takes one record per call), the room kept from record to record.
class TraceText {
 public:
  TraceText() = default;
  TraceText(const TraceText&) = delete;
  TraceText& operator=(const TraceText&) = delete;

  [[gnu::always_inline]] void append(const char* bytes, std::size_t count) {
    if (count > capacity_ - size_) Grow(count);
    std::memcpy(data_.get() + size_, bytes, count);
    size_ += count;
  }
  void append(std::size_t count, char c) {
    if (count > capacity_ - size_) Grow(count);
    std::memset(data_.get() + size_, c, count);
    size_ += count;
  }
  [[gnu::always_inline]] TraceText& operator+=(char c) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = c;
    return *this;
  }
  TraceText& operator+=(const char* text) {
    append(text, std::strlen(text));
    return *this;
  }
  // A string literal: its length is known here, so the copy is a few stores.
  template <std::size_t N>
  [[gnu::always_inline]] void AppendLiteral(const char (&text)[N]) {
    if (N - 1 > capacity_ - size_) Grow(N - 1);
    std::memcpy(data_.get() + size_, text, N - 1);
    size_ += N - 1;
  }
  // Appends `count` bytes to be written later through Data().
  void AppendRoom(std::size_t count) {
    if (count > capacity_ - size_) Grow(count);
    size_ += count;
  }
  // Room for `most` more bytes, written in place (digits): EndAt() then ends the text where
  // they end.
  char* Room(std::size_t most) {
    if (most > capacity_ - size_) Grow(most);
    return data_.get() + size_;
  }
  void EndAt(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  TraceText& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  TraceText& operator+=(const std::string& text) { return *this += std::string_view(text); }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::string_view View() const { return {data_.get(), size_}; }
  char* Data() { return data_.get(); }

 private:
  void Grow(std::size_t count);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One record's text; the item budget is the record's. The text is appended to a string of the
// caller's (whose room is then reused from record to record) or to the encoder's own.
class TraceEncoder {
 public:
  explicit TraceEncoder(TraceText& out) : out_(out) {}
  TraceEncoder(const TraceEncoder&) = delete;
  TraceEncoder& operator=(const TraceEncoder&) = delete;

  // Appends the JSON form of `value`. Leaves the Python error indicator as it found it. A
  // KeyboardInterrupt raised by user code on the way (a repr) is not lost: it is raised again at
  // the interpreter's next check.
  void Value(PyObject* value);
  // Appends `text` as a JSON string; a lone surrogate is written as the six characters "\udXXX".
  void Text(PyObject* text);
  void Text(const std::string& utf8);
  template <std::size_t N>
  void Raw(const char (&json)[N]) {
    out_.AppendLiteral(json);
  }
  void Raw(std::string_view json) { out_ += json; }

 private:
  friend class CallRecord;
  void Container(PyObject* value, bool isTuple, int depth);
  void ValueAt(PyObject* value, int depth);
  // ValueAt(value, 0), with the common arguments (a float, a one-digit int) written at once.
  void Argument(PyObject* value);
  void StandIn(PyObject* value, const std::string& repr);
  void StandIn(PyObject* value, PyObject* repr);
  void StandInRepr(PyObject* value);
  // Appends `text` as a JSON string, each lone surrogate as the text of its escape
  // (`surrogateAsText`) or as the escape itself (a "$str"). False when `text` cannot be read.
  bool Escaped(PyObject* text, bool surrogateAsText);
  void AppendCharacter(Py_UCS4 c, bool surrogateAsText);

  void Int(PyObject* value);
  void Float(double value);

  TraceText& out_;
  std::size_t items_ = 0;
  std::vector<PyObject*> open_;  // the containers being written, outermost first
};

// Room for a call record's number in front of its text: `{"call": N, ` with N of up to 20 digits.
inline constexpr std::size_t kCallNumberRoom = 32;

// One call's record as it is made. Its arguments are encoded when the call is made, as given and
// before anything of the call runs, as far as
//   "command": NAME, "args": [...], "kwargs": {...}
// and its number and outcome are added once it ran (Line()), in the hold of the viewer lock that
// writes the record (Trace::RecordCall). The text is made in room the thread keeps from call to
// call, with space left in front for the number, so that a record is made without an allocation
// and reaches the log in one copy; a call made on the same thread while another's record is open
// (from a repr, or an argument's conversion) makes its text in room of its own. Never raises.
class CallRecord {
 public:
  CallRecord(const std::string& command, PyObject* const* args, std::size_t nargs,
             PyObject* kwnames);
  ~CallRecord();
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  // The whole record, with its end of line: `number` (`{"call": N, `, at most kCallNumberRoom
  // bytes) in front, and the outcome as AppendOutcome() writes it. Valid until this record ends;
  // called once.
  std::string_view Line(std::string_view number, PyObject* result);

 private:
  TraceText own_;
  bool kept_;  // the text is in the thread's kept room
  TraceText& text_;
};

// The rest of a call's record: "result": V, or "error": {"type": T, "message": M} taken from the
// pending Python error when `result` is null (the error stays pending), appended to `out`. Never
// raises.
void AppendOutcome(TraceText& out, PyObject* result);
void AppendOutcome(std::string& out, PyObject* result);

}  // namespace KeloViewScript
