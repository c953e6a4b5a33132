// viewscript: the JSON text of trace records.
#include "viewscript/trace/TraceEncoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace KeloViewScript {
namespace {

// The Python error indicator, put aside while the encoder runs and put back after.
class ErrorSetAside {
 public:
  // Nothing to put aside in the common case: every error the encoder meets is cleared where it
  // is met.
  ErrorSetAside() : pending_(PyErr_Occurred() != nullptr) {
    if (pending_) PyErr_Fetch(&type_, &value_, &traceback_);
  }
  ErrorSetAside(const ErrorSetAside&) = delete;
  ErrorSetAside& operator=(const ErrorSetAside&) = delete;
  ~ErrorSetAside() {
    if (!pending_) return;
    PyErr_Clear();
    PyErr_Restore(type_, value_, traceback_);
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  bool pending_;
};

// Clears the error a failed conversion raised; a KeyboardInterrupt is raised again at the next
// check, so that Ctrl-C stops the script as it would without a trace.
void ClearFailure() {
  const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
  PyErr_Clear();
  if (interrupted) PyErr_SetInterrupt();
}

bool HoldsLoneSurrogate(PyObject* text) {
  if (PyUnicode_READY(text) != 0 || PyUnicode_IS_ASCII(text)) {
    PyErr_Clear();
    return false;
  }
  const int kind = PyUnicode_KIND(text);
  if (kind == PyUnicode_1BYTE_KIND) return false;
  const void* data = PyUnicode_DATA(text);
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(text); ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  }
  return false;
}

// Appends `value` with at most six decimals when such a text reads back as the same double, the
// common case, at a fraction of the cost of the general shortest form (AppendRepr), and the same
// text. The division by an exact power of ten is correctly rounded, so a text it confirms is one
// that reads back exactly.
bool AppendShortDecimal(TraceText& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return true;
  }
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-4 && magnitude < 1e15)) return false;
  static constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  for (std::size_t decimals = 0; decimals < std::size(kPowers); ++decimals) {
    const double scaled = magnitude * kPowers[decimals];
    // Below 2^52 the doubles near `value` are closer than 10^-decimals, so no text of fewer
    // decimals (nor another of as many) reads back as it: this one is the shortest, as repr's.
    if (scaled >= 4503599627370496.0) return false;
    // Below 2^52 the conversion to an integer is exact where `scaled` is one.
    const auto whole = static_cast<unsigned long long>(scaled);
    if (static_cast<double>(whole) != scaled || scaled / kPowers[decimals] != magnitude) continue;
    char digits[24];
    auto count =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, whole).ptr - digits);
    // A product that rounded off an integer at fewer decimals (4.35 * 100) is found here with
    // zeros to spare: the shortest text has none.
    std::size_t places = decimals;
    while (places != 0 && digits[count - 1] == '0') {
      --count;
      --places;
    }
    // Written in place, a few bytes each: a sign, "0." and up to six zeros, 16 digits at most.
    char* at = out.Room(32);
    const auto copy = [&at](const char* from, std::size_t bytes) {
      for (std::size_t i = 0; i < bytes; ++i) *at++ = from[i];
    };
    if (value < 0) *at++ = '-';
    if (places == 0) {
      copy(digits, count);
      copy(".0", 2);
    } else if (count <= places) {
      copy("0.000000", 2 + places - count);
      copy(digits, count);
    } else {
      copy(digits, count - places);
      *at++ = '.';
      copy(digits + count - places, places);
    }
    out.EndAt(at);
    return true;
  }
  return false;
}

// Appends the shortest text that reads back as `value` (finite), laid out as Python's repr() lays
// it out: positional with at least one decimal for decimal exponents -4 to 15, else d.ddde+XX
// with at least two exponent digits. A replay then writes the very text a trace recorded.
void AppendRepr(TraceText& out, double value) {
  char text[40];
  const char* const end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* at = text;
  if (*at == '-') {
    out += '-';
    ++at;
  }
  const char* const mark = std::find(at, end, 'e');
  char digits[24];
  std::size_t count = 0;
  for (; at < mark; ++at) {
    if (*at != '.') digits[count++] = *at;
  }
  int exponent = 0;
  std::from_chars(mark + (mark[1] == '+' ? 2 : 1), end, exponent);
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out.AppendLiteral("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
      return;
    }
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    if (count <= whole) {
      out.append(digits, count);
      out.append(whole - count, '0');
      out.AppendLiteral(".0");
    } else {
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, count - whole);
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, count - 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  char power[8];
  const char* const powerEnd = std::to_chars(power, power + sizeof power, std::abs(exponent)).ptr;
  if (powerEnd - power == 1) out += '0';
  out.append(power, static_cast<std::size_t>(powerEnd - power));
}

// Whether an exact int is held in one digit (most are), read in a few instructions.
bool OneDigitInt(PyObject* value) {
#if PY_VERSION_HEX >= 0x030C0000
  return PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value)) != 0;
#else
  return Py_SIZE(value) >= -1 && Py_SIZE(value) <= 1;
#endif
}

// An exact int's value as PyLong_AsLongLongAndOverflow() reads it.
long long SmallIntValue(PyObject* value, int& overflow) {
  if (OneDigitInt(value)) {
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
#else
    return Py_SIZE(value) *
           static_cast<long long>(reinterpret_cast<PyLongObject*>(value)->ob_digit[0]);
#endif
  }
  return PyLong_AsLongLongAndOverflow(value, &overflow);
}

const char* NonFiniteName(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  return value < 0 ? "-inf" : "inf";
}

// The type's name as a stand-in gives it, cut to kMaxStandInType characters.
std::string ShortTypeName(PyObject* value) {
  const std::string name = Py_TYPE(value)->tp_name;
  return name.size() > kMaxStandInType ? name.substr(0, kMaxStandInType) + "..." : name;
}

void AppendEscape(TraceText& out, Py_UCS4 unit) {
  char escape[16];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
  out += escape;
}

}  // namespace

void TraceText::Grow(std::size_t count) {
  const std::size_t wanted = std::max({size_ + count, capacity_ * 2, std::size_t{256}});
  auto grown = std::make_unique<char[]>(wanted);
  if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = wanted;
}

bool TraceEncoder::Escaped(PyObject* text, bool surrogateAsText) {
  if (PyUnicode_IS_READY(text) && PyUnicode_IS_ASCII(text)) {
    // The common case, byte by byte.
    const auto* data = static_cast<const unsigned char*>(PyUnicode_DATA(text));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    out_ += '"';
    for (Py_ssize_t i = 0; i < length; ++i) {
      const unsigned char c = data[i];
      if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) {
        out_ += static_cast<char>(c);
      } else {
        AppendCharacter(c, surrogateAsText);
      }
    }
    out_ += '"';
    return true;
  }
  if (PyUnicode_READY(text) != 0) {
    ClearFailure();
    return false;
  }
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  out_ += '"';
  for (Py_ssize_t i = 0; i < length; ++i)
    AppendCharacter(PyUnicode_READ(kind, data, i), surrogateAsText);
  out_ += '"';
  return true;
}

void TraceEncoder::AppendCharacter(Py_UCS4 c, bool surrogateAsText) {
  switch (c) {
    case '"': out_.AppendLiteral("\\\""); return;
    case '\\': out_.AppendLiteral("\\\\"); return;
    case '\n': out_.AppendLiteral("\\n"); return;
    case '\r': out_.AppendLiteral("\\r"); return;
    case '\t': out_.AppendLiteral("\\t"); return;
    case '\b': out_.AppendLiteral("\\b"); return;
    case '\f': out_.AppendLiteral("\\f"); return;
    default: break;
  }
  if (c >= 0xD800 && c <= 0xDFFF && surrogateAsText) {
    // Not a character: written as the text of its escape, which any reader takes.
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\\\u%04x", static_cast<unsigned>(c));
    out_ += escape;
  } else if (c < 0x20 || c > 0x7E) {
    if (c > 0xFFFF) {
      const Py_UCS4 v = c - 0x10000;
      AppendEscape(out_, 0xD800 + (v >> 10));
      AppendEscape(out_, 0xDC00 + (v & 0x3FF));
    } else {
      AppendEscape(out_, c);
    }
  } else {
    out_ += static_cast<char>(c);
  }
}

void TraceEncoder::Text(PyObject* text) {
  if (text == nullptr || !PyUnicode_Check(text) || !Escaped(text, true))
    out_.AppendLiteral("\"?\"");
}

void TraceEncoder::Text(const std::string& utf8) {
  if (std::all_of(utf8.begin(), utf8.end(),
                  [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
    out_ += '"';
    out_ += utf8;
    out_ += '"';
    return;
  }
  PyObject* text =
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "backslashreplace");
  if (text == nullptr) ClearFailure();
  Text(text);
  Py_XDECREF(text);
}

void TraceEncoder::StandIn(PyObject* value, const std::string& repr) {
  PyObject* text =
      PyUnicode_DecodeUTF8(repr.data(), static_cast<Py_ssize_t>(repr.size()), "backslashreplace");
  if (text == nullptr) ClearFailure();
  StandIn(value, text);
  Py_XDECREF(text);
}

void TraceEncoder::StandIn(PyObject* value, PyObject* repr) {
  out_.AppendLiteral("{\"$object\": ");
  Text(ShortTypeName(value));
  out_.AppendLiteral(", \"repr\": ");
  Text(repr);
  out_ += '}';
}

// The stand-in of an object without a JSON form: its type and its repr, cut short.
void TraceEncoder::StandInRepr(PyObject* value) {
  PyObject* repr = PyObject_Repr(value);
  if (repr == nullptr || !PyUnicode_Check(repr)) {
    const std::string failed = "<" + ShortTypeName(value) + " object whose repr failed>";
    Py_XDECREF(repr);
    ClearFailure();
    StandIn(value, failed);
    return;
  }
  if (PyUnicode_GET_LENGTH(repr) > static_cast<Py_ssize_t>(kMaxStandInRepr)) {
    PyObject* cut = PyUnicode_Substring(repr, 0, static_cast<Py_ssize_t>(kMaxStandInRepr));
    Py_DECREF(repr);
    PyObject* ellipsis = PyUnicode_FromString("...");
    repr = cut != nullptr && ellipsis != nullptr ? PyUnicode_Concat(cut, ellipsis) : nullptr;
    Py_XDECREF(cut);
    Py_XDECREF(ellipsis);
    if (repr == nullptr) {
      ClearFailure();
      StandIn(value, "<unprintable>");
      return;
    }
  }
  StandIn(value, repr);
  Py_DECREF(repr);
}

void TraceEncoder::Container(PyObject* value, bool isTuple, int depth) {
  const bool holdsItself = std::find(open_.begin(), open_.end(), value) != open_.end();
  if (holdsItself || depth >= kMaxEncodedDepth) {
    StandIn(value, holdsItself ? (isTuple ? "(...)" : "[...]")
                               : "<" + ShortTypeName(value) + " nested deeper than " +
                                     std::to_string(kMaxEncodedDepth) + " levels>");
    return;
  }
  open_.push_back(value);
  out_ += isTuple ? "{\"$tuple\": [" : "[";
  // By index, the size read again each time: a repr on the way may change a list.
  for (Py_ssize_t i = 0; i < (isTuple ? PyTuple_GET_SIZE(value) : PyList_GET_SIZE(value)); ++i) {
    if (i != 0) out_.AppendLiteral(", ");
    PyObject* item = isTuple ? PyTuple_GET_ITEM(value, i) : PyList_GET_ITEM(value, i);
    Py_INCREF(item);
    ValueAt(item, depth + 1);
    Py_DECREF(item);
  }
  out_ += isTuple ? "]}" : "]";
  open_.pop_back();
}

void TraceEncoder::ValueAt(PyObject* value, int depth) {
  if (++items_ > kMaxEncodedItems || out_.size() > kMaxEncodedBytes) {
    StandIn(value, "<beyond what a trace record holds>");
    return;
  }
  if (value == Py_None) {
    out_.AppendLiteral("null");
  } else if (PyBool_Check(value)) {
    out_ += value == Py_True ? "true" : "false";
  } else if (PyLong_Check(value)) {
    Int(value);
  } else if (PyFloat_Check(value)) {
    Float(PyFloat_AS_DOUBLE(value));
  } else if (PyUnicode_CheckExact(value)) {
    if (HoldsLoneSurrogate(value)) {
      out_.AppendLiteral("{\"$str\": ");
      if (!Escaped(value, false)) out_.AppendLiteral("\"?\"");
      out_ += '}';
    } else if (!Escaped(value, true)) {
      StandInRepr(value);
    }
  } else if (PyList_Check(value) || PyTuple_Check(value)) {
    Container(value, PyTuple_Check(value) != 0, depth);
  } else {
    StandInRepr(value);
  }
}

inline void TraceEncoder::Argument(PyObject* value) {
  if (items_ < kMaxEncodedItems && out_.size() <= kMaxEncodedBytes) {
    if (PyFloat_CheckExact(value)) {
      ++items_;
      Float(PyFloat_AS_DOUBLE(value));
      return;
    }
    int overflow = 0;
    if (PyLong_CheckExact(value) && OneDigitInt(value)) {
      ++items_;
      char* const digits = out_.Room(24);
      out_.EndAt(std::to_chars(digits, digits + 24, SmallIntValue(value, overflow)).ptr);
      return;
    }
  }
  ValueAt(value, 0);
}

void TraceEncoder::Int(PyObject* value) {
  // int's own value: a subclass's __int__ or __repr__ is not what the command read.
  PyObject* exact = PyLong_CheckExact(value) ? (Py_INCREF(value), value)
                                             : PyLong_Type.tp_as_number->nb_int(value);
  if (exact == nullptr) {
    ClearFailure();
    StandIn(value, "<int>");
    return;
  }
  int overflow = 0;
  const long long small = SmallIntValue(exact, overflow);
  if (overflow == 0 && !(small == -1 && PyErr_Occurred() != nullptr)) {
    char* const digits = out_.Room(24);
    out_.EndAt(std::to_chars(digits, digits + 24, small).ptr);
    Py_DECREF(exact);
    return;
  }
  PyErr_Clear();
  const std::size_t bits = _PyLong_NumBits(exact);
  PyObject* text = bits <= kMaxDecimalIntBits ? PyLong_Type.tp_repr(exact) : nullptr;
  if (text != nullptr) {
    out_ += PyUnicode_AsUTF8(text);
  } else {
    PyErr_Clear();
    // Hexadecimal, which Python converts at any length.
    text = PyNumber_ToBase(exact, 16);
    if (text == nullptr) {
      ClearFailure();
      StandIn(value, "<int too long to write>");
    } else {
      out_.AppendLiteral("{\"$int\": \"");
      out_ += PyUnicode_AsUTF8(text);
      out_.AppendLiteral("\"}");
    }
  }
  Py_XDECREF(text);
  Py_DECREF(exact);
}

void TraceEncoder::Float(double value) {
  if (!std::isfinite(value)) {
    out_.AppendLiteral("{\"$float\": \"");
    out_ += NonFiniteName(value);
    out_.AppendLiteral("\"}");
    return;
  }
  if (!AppendShortDecimal(out_, value)) AppendRepr(out_, value);
}

void TraceEncoder::Value(PyObject* value) {
  const ErrorSetAside aside;
  ValueAt(value, 0);
}

namespace {

// The room of the calls' records, kept from call to call on each thread, and whether a record
// made on the thread now uses it.
thread_local TraceText keptCallText;
thread_local bool keptCallTextInUse = false;

}  // namespace

CallRecord::CallRecord(const std::string& command, PyObject* const* args, std::size_t nargs,
                       PyObject* kwnames)
    : kept_(!keptCallTextInUse), text_(kept_ ? keptCallText : own_) {
  keptCallTextInUse = true;
  text_.clear();
  text_.AppendRoom(kCallNumberRoom);
  TraceEncoder encoder(text_);
  const ErrorSetAside aside;
  // The same command is called again and again: its part of the text is made once per thread.
  thread_local std::string lastCommand;
  thread_local std::string lastHead;
  if (command != lastCommand || lastHead.empty()) {
    TraceText headText;
    TraceEncoder head(headText);
    head.Raw("\"command\": ");
    head.Text(command);
    head.Raw(", \"args\": [");
    lastHead = headText.View();
    lastCommand = command;
  }
  encoder.Raw(std::string_view(lastHead));
  for (std::size_t i = 0; i < nargs; ++i) {
    if (i != 0) encoder.Raw(", ");
    encoder.Argument(args[i]);
  }
  encoder.Raw("], \"kwargs\": {");
  const Py_ssize_t count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < count; ++k) {
    if (k != 0) encoder.Raw(", ");
    encoder.Text(PyTuple_GET_ITEM(kwnames, k));
    encoder.Raw(": ");
    encoder.Argument(args[nargs + static_cast<std::size_t>(k)]);
  }
  encoder.Raw("}, ");
}

CallRecord::~CallRecord() {
  if (kept_) keptCallTextInUse = false;
}

std::string_view CallRecord::Line(std::string_view number, PyObject* result) {
  AppendOutcome(text_, result);
  text_.AppendLiteral("}\n");
  const std::size_t start = kCallNumberRoom - number.size();
  std::memcpy(text_.Data() + start, number.data(), number.size());
  return text_.View().substr(start);
}

void AppendOutcome(std::string& out, PyObject* result) {
  TraceText text;
  AppendOutcome(text, result);
  out += text.View();
}

void AppendOutcome(TraceText& out, PyObject* result) {
  // Most commands answer None or a bool.
  if (result == Py_None || result == Py_True || result == Py_False) {
    if (result == Py_None) {
      out.AppendLiteral("\"result\": null");
    } else if (result == Py_True) {
      out.AppendLiteral("\"result\": true");
    } else {
      out.AppendLiteral("\"result\": false");
    }
    return;
  }
  TraceEncoder encoder(out);
  if (result != nullptr) {
    encoder.Raw("\"result\": ");
    encoder.Value(result);
    return;
  }
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  encoder.Raw("\"error\": {\"type\": ");
  encoder.Text(std::string(type != nullptr && PyType_Check(type)
                               ? reinterpret_cast<PyTypeObject*>(type)->tp_name
                               : "?"));
  encoder.Raw(", \"message\": ");
  PyObject* message = value != nullptr ? PyObject_Str(value) : PyUnicode_FromString("");
  if (message == nullptr) ClearFailure();
  encoder.Text(message);
  Py_XDECREF(message);
  encoder.Raw("}");
  PyErr_Restore(type, value, traceback);
}

}  // namespace KeloViewScript
