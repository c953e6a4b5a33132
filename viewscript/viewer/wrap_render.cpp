// viewscript: the rendering library of the `viewer` module, built as its own loadable library
// (RenderingLibrary.h).
#include "viewscript/viewer/wrap_render.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/viewer/Scene.h"
#include "host/viewer/ViewerCore.h"
#include "host/viewer/render/Framing.h"
#include "host/viewer/render/PictureFile.h"
#include "host/viewer/render/SceneLoader.h"
#include "host/viewer/render/ViewRendering.h"
#include "viewscript/run/StandardStreams.h"
#include "viewscript/trace/Trace.h"
#include "viewscript/viewer/Picture.h"
#include "viewscript/viewer/RenderingLibrary.h"
#include "viewscript/viewer/ViewerHold.h"
#include "viewscript/viewer/wrap_viewer.h"

namespace KeloViewScript {

// Gives the "got ..." part of the TypeErrors here: the type's name and the value's repr, so that
// 640.0 passed for a width reads "float 640.0". repr() runs the value's own Python code; when that
// raises, pybind11's error_already_set leaves here and takes the place of the message being built.
std::string TypeAndRepr(const py::handle& value) {
  return std::string(Py_TYPE(value.ptr())->tp_name) + " " + py::repr(value).cast<std::string>();
}

// Reads a path argument in two steps: PyOS_FSPath() turns str, bytes or os.PathLike into a str or
// bytes object, then a str is encoded as os.fsencode does, so that the result is the raw bytes the
// system calls take. An empty path passes; Snapshot() refuses it for itself.
std::string PathArgument(const char* function, const py::handle& value) {
  PyObject* fspath = PyOS_FSPath(value.ptr());
  if (fspath == nullptr) {
    // The TypeError thrown next replaces whatever PyOS_FSPath() or the object's __fspath__ raised.
    // The pending Python error has to go first, because pybind11 sets a new one from the C++
    // exception.
    PyErr_Clear();
    throw py::type_error(std::string(function) +
                         "(): argument \"path\" expects str, bytes or os.PathLike, got " +
                         TypeAndRepr(value));
  }
  // Takes over the new reference PyOS_FSPath() gave; `fspath` stays usable as a plain pointer
  // while `text` holds it. The assignment below encodes first and drops the old object afterwards,
  // so the str is alive while it is read.
  auto text = py::reinterpret_steal<py::object>(fspath);
  if (PyUnicode_Check(fspath))
    text = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath));
  // Null only when the encoding failed, for instance for a str with a surrogate that the file
  // system's error handler cannot turn back into a byte. Python's own UnicodeEncodeError is then
  // passed on.
  if (!text) throw py::error_already_set();
  // Built from pointer and length, not from the pointer alone, so that an embedded NUL survives
  // into `path` and the check below can see it.
  std::string path(PyBytes_AS_STRING(text.ptr()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
  // Paths are handed on as C strings (Snapshot() passes c_str() to the program's writer), which
  // end at the first NUL. Without this check "a.png\0.jpg" would choose its format by ".jpg" and
  // be written to "a.png".
  if (path.find('\0') != std::string::npos) {
    throw py::value_error(
        std::string(function) +
        "(): argument \"path\" contains a NUL character: " + py::repr(value).cast<std::string>());
  }
  return path;
}

namespace {

// The program's services, kept by the entry point before anything of the library runs.
const KeloViewScriptServices* programServices = nullptr;

// Like the other reads of the viewer module, the scene is read from the headless session's own
// view whichever session or view is active; loading, resetting and snapshots act on the active
// view and fail when there is none.
py::list ToList(const KeloCore::Vec3& values) {
  // Each float is widened to the double a Python float holds, exactly but visibly: a stored 0.1f
  // comes out as 0.10000000149011612.
  py::list list;
  for (const float value : values) list.append(static_cast<double>(value));
  return list;
}

// A path as Python's os.fsdecode gives it: bytes that are not UTF-8 stay readable.
py::str FsDecoded(const std::string& path) {
  // Python's file system error handler maps a byte that does not decode to a lone surrogate, 0xFF
  // to U+DCFF on a UTF-8 system, and os.fsencode maps it back. ModelNameArgument() relies on this
  // to find a model by the name a script was given.
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Runs `work`; a C++ failure becomes a RuntimeError whose text is decoded as os.fsdecode does,
// since it may hold a path that is not UTF-8, and a std::invalid_argument (a mistake in an
// argument) a ValueError whose text follows `mistake`, e.g. "add_model(): ".
template <typename Work>
auto WithPathErrors(Work&& work, const std::string& mistake = {}) -> decltype(work()) {
  // Each handler leaves a Python error pending and falls through to the throw at the end, which
  // wraps it for pybind11. Success returns straight from the try. Exceptions of other kinds, such
  // as std::bad_alloc, pass through unchanged. The GIL has to be held when a handler runs, since
  // all of them use Python's API.
  try {
    return work();
  } catch (const KeloRender::SceneLoadInterrupted&) {
    // The interrupt check left Python's KeyboardInterrupt (or the signal handler's own error)
    // pending.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const std::invalid_argument& error) {
    // The temporary str lives until the end of this statement, and PyErr_SetObject() takes its own
    // reference, so nothing dangles. With `mistake` "add_model(): " the script sees a ValueError
    // that begins with the function it called.
    PyErr_SetObject(PyExc_ValueError, FsDecoded(mistake + error.what()).ptr());
  } catch (const std::runtime_error& error) {
    // `mistake` is left out here: a runtime failure, such as a file that cannot be read, is not
    // the fault of an argument, so its text stands alone.
    PyErr_SetObject(PyExc_RuntimeError, FsDecoded(error.what()).ptr());
  }
  // Reached only from a handler above. error_already_set fetches the pending Python error, so a
  // handler added here must set one before it falls through.
  throw py::error_already_set();
}

// Runs `draw` (which lets go of the GIL) until a picture comes back. A signal during a picture
// gives it up (KeloRender::RenderInterrupted); Python's handlers then run here: Ctrl-C raises
// KeyboardInterrupt, a handler that returns has the picture drawn again.
template <typename Draw>
auto Interruptible(Draw&& draw) -> decltype(draw()) {
  // The loop has no limit on tries: it ends when `draw` returns or throws something else, or when
  // a signal handler raises.
  for (;;) {
    try {
      // `draw` must let go of the GIL through a local object, as ImageOf() does: unwinding
      // destroys that object and so takes the GIL back before the handler below calls into Python.
      return draw();
    } catch (const KeloRender::RenderInterrupted&) {
      // Python runs signal handlers on the main thread only. On another thread this call returns 0
      // without running any, and the picture is simply drawn again.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
}

py::list ToList(const KeloRender::Vec3d& values) {
  py::list list;
  for (const double value : values) list.append(value);
  return list;
}

// Gives a reference to the live view, not a copy. SceneSummary(), ModelNames() and Model()
// therefore call it inside UnderViewerLock() and take away values, which they go on reading after
// the lock is gone.
KeloCore::HeadlessView& OwnView() {
  return KeloCore::SessionMgr::Instance().GetHeadlessSession().GetHeadlessView();
}

// Scenes never change once made: the view's models are taken under the viewer lock, then read
// without it.
py::dict SceneSummary() {
  // The vector is a copy made under the lock. The counts and the box below are both taken from it,
  // so they agree with each other even when another thread adds or removes a model meanwhile.
  const std::vector<KeloCore::Model> models = UnderViewerLock([] { return OwnView().GetModels(); });
  std::size_t triangles = 0, lines = 0, points = 0, meshes = 0, textures = 0;
  for (const KeloCore::Model& model : models) {
    // Hidden models add nothing to the counts, yet they do count in the name below. With two
    // models, one of them hidden, the summary says "2 models" and gives the triangles of one.
    if (!model.visible) continue;
    const KeloCore::Scene& scene = *model.scene;
    triangles += scene.TriangleCount();
    lines += scene.LineCount();
    points += scene.PointCount();
    meshes += scene.meshes.size();
    textures += scene.textures.size();
  }
  const KeloCore::Bounds bounds = KeloCore::VisibleBounds(models);
  py::dict result;
  // One model gives its scene's name, decoded like a path because it may come from a file name. An
  // empty view gives "0 models", so front() is reached only when there is an element.
  result["name"] = models.size() == 1 ? FsDecoded(models.front().scene->name)
                                      : py::str(std::to_string(models.size()) + " models");
  result["triangles"] = triangles;
  result["lines"] = lines;
  result["points"] = points;
  result["meshes"] = meshes;
  result["textures"] = textures;
  result["min"] = ToList(bounds.min);
  result["max"] = ToList(bounds.max);
  return result;
}

// An int argument: a side of the picture or a pixel. bool is an int to Python but no size; an
// int beyond int's range is refused here, the others by the renderer with its own message.
int IntArgument(const char* function, const char* name, const py::handle& value,
                const char* range) {
  // The bool test is needed beside the int test because bool is a subclass of int:
  // PyLong_Check(True) holds, and True would otherwise pass as a side of 1 pixel.
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    throw py::type_error(std::string(function) + "(): argument \"" + name + "\" expects int, got " +
                         TypeAndRepr(value));
  }
  // An int too large for a long sets `overflow` instead of raising, so no Python error has to be
  // cleared. The comparison with INT_MIN and INT_MAX is needed as well where long has 64 bits:
  // 3000000000 fits a long but not an int. A side of 0 passes here and is left to the renderer.
  int overflow = 0;
  const long number = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < INT_MIN || number > INT_MAX) {
    throw py::value_error(std::string(function) + "(): argument \"" + name + "\" must be " + range +
                          ", got " + py::repr(value).cast<std::string>());
  }
  return static_cast<int>(number);
}

// Built once when the library is loaded, from the renderer's own limit, so the message follows a
// change of kMaxImageSide. SideArgument() hands out its c_str(), which stays valid because the
// string is constant and has static lifetime.
const std::string kSideRange =
    "between 1 and " + std::to_string(KeloRender::kMaxImageSide) + " pixels";

int SideArgument(const char* function, const char* name, const py::handle& value) {
  return IntArgument(function, name, value, kSideRange.c_str());
}

// Takes True and False alone, not truthiness: 1, 0 or None is a TypeError, so that a value put in
// the wrong place is noticed.
bool BoolArgument(const char* function, const char* name, const py::handle& value) {
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(function) + "(): argument \"" + name +
                         "\" expects bool, got " + TypeAndRepr(value));
  }
  // Python has exactly one True object, so comparing addresses is enough once the type is known.
  return value.ptr() == Py_True;
}

// Three ints 0..255 in a tuple or list; `expected` names what else the argument may be.
KeloRender::Rgb8 ChannelsArgument(const char* function, const char* name, const py::handle& value,
                                  const char* expected) {
  // Builds the exception without throwing it, so the three checks below share one message and each
  // `throw` stays visible where it happens. `expected` goes in front of the form of the tuple, as
  // in "None or (red, green, blue)".
  const auto fail = [&] {
    return py::type_error(std::string(function) + "(): argument \"" + name + "\" expects " +
                          expected + "(red, green, blue) with ints 0..255, got " +
                          TypeAndRepr(value));
  };
  // Only tuples and lists, and their subclasses, get through. A str such as "red" is a sequence of
  // length 3 too and would otherwise reach the loop.
  if (!PyTuple_Check(value.ptr()) && !PyList_Check(value.ptr())) throw fail();
  const auto channels = py::reinterpret_borrow<py::sequence>(value);
  if (channels.size() != 3) throw fail();
  KeloRender::Rgb8 colour{};
  for (std::size_t i = 0; i < 3; ++i) {
    const py::object channel = channels[i];
    // A wrong kind of channel is a TypeError, a wrong number a ValueError: (0, 128, 1.0) fails
    // here, (0, 128, 256) fails at the range check below.
    if (PyBool_Check(channel.ptr()) || !PyLong_Check(channel.ptr())) throw fail();
    int overflow = 0;
    const long number = PyLong_AsLongAndOverflow(channel.ptr(), &overflow);
    // The test of `overflow` catches ints beyond long; the bounds make the narrowing to eight bits
    // below lossless.
    if (overflow != 0 || number < 0 || number > 255) {
      throw py::value_error(std::string(function) + "(): argument \"" + name +
                            "\" must have channels between 0 and 255, got " +
                            py::repr(value).cast<std::string>());
    }
    colour[i] = static_cast<std::uint8_t>(number);
  }
  return colour;
}

// None (the default background) or three ints 0..255 in a tuple or list.
KeloRender::Rgb8 ColourArgument(const char* function, const char* name, const py::handle& value) {
  // None is answered here because ChannelsArgument() would refuse it. The "None or " passed on
  // only makes the error message complete.
  if (value.is_none()) return KeloRender::kBackground;
  return ChannelsArgument(function, name, value, "None or ");
}

// Text from a model file (texture and mesh names) may be any bytes: malformed UTF-8 is shown
// with U+FFFD rather than failing the call after its work is done.
py::str DecodedText(const std::string& text) {
  // Malformed bytes become U+FFFD, so the Latin-1 bytes of "café" read "caf" followed by that
  // mark. Unlike FsDecoded() this cannot be turned back into the bytes, so it suits text that is
  // shown and not names or paths that scripts hand back.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Raises a RuntimeWarning through Python's warnings module. Passing the text through DecodedText()
// first makes sure PyErr_WarnEx() gets valid UTF-8, even when a texture's name in it is not. This
// may run Python code, so call it once the state needed afterwards has been read.
void Warn(const std::string& text) {
  const py::str message = DecodedText(text);
  // Not 0 means a warnings filter turned the warning into an exception, which is then pending and
  // has to be passed on. The UTF-8 pointer belongs to `message`, which outlives the call.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, PyUnicode_AsUTF8(message.ptr()), 1) != 0)
    throw py::error_already_set();
}

// The parser reports an unknown axis as std::invalid_argument, because PrepareCommandLineScene()
// uses it too, before Python starts. Here that becomes a ValueError naming the function and the
// argument.
KeloRender::UpAxis UpArgument(const char* function, const py::handle& value) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(function) + "(): argument \"up\" expects str, got " +
                         TypeAndRepr(value));
  }
  try {
    return KeloRender::ParseUpAxis(value.cast<std::string>());
  } catch (const std::invalid_argument& error) {
    throw py::value_error(std::string(function) + "(): argument \"up\": " + error.what());
  }
}

// Recorded as the absolute str the path was read as, so that a replay loads the same file.
py::str RecordedScenePath(const std::string& native) {
  const std::string recorded = RecordedPath(native);
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(recorded.data(), static_cast<Py_ssize_t>(recorded.size())));
}

// Runs under the viewer lock DefChange holds, with the GIL: the load checks for Ctrl-C. Each
// warning of the load is raised as a RuntimeWarning once the scene is in place.
// A time limit in seconds: a number more than 0 (bool is none).
double TimeoutArgument(const char* function, const py::handle& value) {
  // Ints are taken along with floats, so that timeout=30 works. bool is refused by name because it
  // is an int to Python.
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) {
    throw py::type_error(std::string(function) + "(): argument \"timeout\" expects float, got " +
                         TypeAndRepr(value));
  }
  // An int too large for a double, such as 10**400, sets an OverflowError and gives -1.0. The
  // error is cleared because -1.0 fails the range check below, whose message names the argument.
  const double seconds = PyFloat_AsDouble(value.ptr());
  if (PyErr_Occurred() != nullptr) PyErr_Clear();
  // Written as !(seconds > 0) so that NaN is refused too, since every ordering comparison with NaN
  // is false. Infinity passes that half and is stopped by isfinite().
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    throw py::value_error(std::string(function) +
                          "(): argument \"timeout\" must be a number of seconds more than 0, got " +
                          py::repr(value).cast<std::string>());
  }
  return seconds;
}

// Replaces the active view's models with the one in the file and gives back the positional
// arguments to record. All arguments are read before the file is opened, so a mistake in one
// leaves the scene as it was.
py::tuple LoadScene(const py::object& path, const py::object& up, const py::object& timeout) {
  const std::string native = PathArgument("load_scene", path);
  const KeloRender::UpAxis axis = UpArgument("load_scene", up);
  KeloRender::SceneReadLimits limits;
  // Taking the default limits can itself fail with std::invalid_argument
  // (PrepareCommandLineScene() catches it as well), so it goes through WithPathErrors(). The time
  // limit is then replaced by the argument, whose default is the same constant.
  WithPathErrors([&] { limits = KeloRender::DefaultSceneReadLimits(); });
  limits.timeoutSeconds = TimeoutArgument("load_scene", timeout);
  // Ctrl-C during the load arrives as SceneLoadInterrupted, which WithPathErrors() turns into the
  // pending Python error. A file that cannot be read becomes a RuntimeError.
  const std::vector<std::string> warnings =
      WithPathErrors([&] { return KeloRender::LoadScene(native, axis, limits); });
  // Raised after the load, when the new scene is already in the view. A warnings filter that makes
  // errors of them therefore makes the call raise with the new scene in place.
  for (const std::string& warning : warnings) Warn("load_scene: " + warning);
  // The defaults are left out, so that a trace reads as it did before there was a choice.
  if (limits.timeoutSeconds != KeloRender::kDefaultSceneTimeoutSeconds)
    return py::make_tuple(RecordedScenePath(native), up, timeout);
  // The arguments are positional, so a time limit needs the axis before it. For a.obj in /m the
  // defaults give ('/m/a.obj',), up='z' gives ('/m/a.obj', 'z'), and timeout=30 gives ('/m/a.obj',
  // 'auto', 30).
  if (axis == KeloRender::UpAxis::kAuto) return py::make_tuple(RecordedScenePath(native));
  return py::make_tuple(RecordedScenePath(native), up);
}
void ResetScene() { KeloRender::ResetScene(); }

// A model's name, a str kept as the bytes os.fsencode gives: a name made from a file's name, which
// may hold any bytes, reads back as the str it was given out as.
std::string ModelNameArgument(const char* function, const py::handle& value) {
  // Shared by the functions that take a model's name. Only a str is accepted, unlike for a path,
  // because names are given out as str.
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(function) + "(): argument \"name\" expects str, got " +
                         TypeAndRepr(value));
  }
  // The inverse of FsDecoded(): a name given out with U+DCFF becomes the byte 0xFF again and so
  // equals the stored name byte for byte.
  const auto bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(value.ptr()));
  if (!bytes) throw py::error_already_set();
  std::string name(PyBytes_AS_STRING(bytes.ptr()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  if (name.empty())
    throw py::value_error(std::string(function) + "(): argument \"name\" must not be empty");
  if (name.find('\0') != std::string::npos) {
    throw py::value_error(
        std::string(function) +
        "(): argument \"name\" contains a NUL character: " + py::repr(value).cast<std::string>());
  }
  return name;
}

// A real number of a matrix: an int or float (or a number type such as numpy's), never a bool.
std::optional<double> MatrixNumber(const py::handle& value) {
  // complex is excluded separately because PyNumber_Check() accepts it although it has no single
  // real value. Types with __float__ or __index__, numpy's scalars among them, go on to the
  // conversion.
  if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || !PyNumber_Check(value.ptr()) ||
      PyComplex_Check(value.ptr()))
    return std::nullopt;
  const double number = PyFloat_AsDouble(value.ptr());
  // -1.0 is both the error mark and an ordinary entry, as in a mirroring matrix, so the pending
  // error decides. On failure nothing is raised here: TransformArgument() makes one message for
  // the whole matrix.
  if (number == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return number;
}

// The 16 numbers of a buffer whose items are C numbers, in its logical (C) order; nothing when
// the buffer holds another number of items or items of another kind.
std::optional<KeloCore::Transform> BufferTransform(const py::handle& value) {
  Py_buffer view;
  // Asks for strides and item format and accepts read-only memory, so a transposed or sliced numpy
  // array is taken as well as a plain one. A refusal by the exporter is cleared and ends as the
  // caller's TypeError.
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  // A guard for the many returns below: its deleter releases the buffer and does not free `view`,
  // which lives on the stack. Until the release the exporter stays pinned; an array.array, for
  // example, cannot be resized.
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, &PyBuffer_Release);
  // The buffer protocol leaves the format null for plain unsigned bytes, which "B" spells out.
  std::string format = view.format != nullptr ? view.format : "B";
  // Native order and size; on this machine little-endian order is the native one.
  if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<'))
    format.erase(0, 1);
  // After the prefix exactly one type letter may remain, so big-endian ">d" and records are
  // refused. The length must be 16 items, 128 bytes for doubles. The shape is not looked at: (4,
  // 4) and a flat 16 are both read row by row.
  if (format.size() != 1 || view.itemsize <= 0 || view.len != view.itemsize * 16)
    return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(view.len));
  // Copies the items in logical C order whatever the strides are. A transposed numpy matrix thus
  // gives the rows a script sees and not the order in which they lie in memory.
  if (PyBuffer_ToContiguous(bytes.data(), &view, view.len, 'C') != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  // `kind` only carries the type; its value is unused. The size test matters because a letter can
  // mean two sizes: "<l" is a 4-byte item by the standard sizes, while a native long may have 8
  // bytes, and reading that would run across items. memcpy avoids any demand on alignment.
  const auto read = [&](auto kind, std::size_t i) -> std::optional<double> {
    using Item = decltype(kind);
    if (static_cast<std::size_t>(view.itemsize) != sizeof(Item)) return std::nullopt;
    Item item;
    std::memcpy(&item, bytes.data() + i * sizeof(Item), sizeof(Item));
    return static_cast<double>(item);
  };
  KeloCore::Transform transform{};
  for (std::size_t i = 0; i < 16; ++i) {
    std::optional<double> number;
    // The letters are those of Python's struct module for real numbers in C types. Others, such as
    // "?" for bool or "e" for half floats, fall to the default and make the whole buffer unusable.
    switch (format[0]) {
      case 'd': number = read(double{}, i); break;
      case 'f': number = read(float{}, i); break;
      case 'b': number = read(static_cast<signed char>(0), i); break;
      case 'B': number = read(static_cast<unsigned char>(0), i); break;
      case 'h': number = read(short{}, i); break;
      case 'H': number = read(static_cast<unsigned short>(0), i); break;
      case 'i': number = read(int{}, i); break;
      case 'I': number = read(0u, i); break;
      case 'l': number = read(0l, i); break;
      case 'L': number = read(0ul, i); break;
      case 'q': number = read(0ll, i); break;
      case 'Q': number = read(0ull, i); break;
      default: return std::nullopt;
    }
    if (!number) return std::nullopt;
    transform[i] = *number;
  }
  return transform;
}

// Four rows of four numbers, each row a sequence.
std::optional<KeloCore::Transform> NestedTransform(const py::handle& value) {
  // Text and byte strings are sequences as well: "1234" has length 4 and would otherwise pass for
  // a row. PySequence_Size() gives -1 with an error pending when it fails, which never equals
  // `length`; the callers clear that error.
  const auto sequenceOf = [](const py::handle& item, Py_ssize_t length) {
    return PySequence_Check(item.ptr()) && !PyUnicode_Check(item.ptr()) &&
           !PyBytes_Check(item.ptr()) && !PyByteArray_Check(item.ptr()) &&
           PySequence_Size(item.ptr()) == length;
  };
  if (!sequenceOf(value, 4)) {
    PyErr_Clear();
    return std::nullopt;
  }
  KeloCore::Transform transform{};
  for (Py_ssize_t row = 0; row < 4; ++row) {
    // Fetching an item gives a new reference and may run Python code of the sequence, so each
    // result is tested even though the length was checked before.
    const auto items = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), row));
    if (!items || !sequenceOf(items, 4)) {
      PyErr_Clear();
      return std::nullopt;
    }
    for (Py_ssize_t column = 0; column < 4; ++column) {
      const auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(items.ptr(), column));
      if (!item) {
        PyErr_Clear();
        return std::nullopt;
      }
      const std::optional<double> number = MatrixNumber(item);
      if (!number) return std::nullopt;
      // Row-major index: row 1, column 3 goes to element 7. With the last row 0 0 0 1 the
      // translation is therefore in elements 3, 7 and 11.
      transform[static_cast<std::size_t>(4 * row + column)] = *number;
    }
  }
  return transform;
}

// A 4 x 4 row-major affine transform: four rows of four numbers (lists, tuples, any sequences),
// or any buffer of 16 numbers (a numpy array of shape (4, 4), an array.array).
KeloCore::Transform TransformArgument(const char* function, const py::handle& value) {
  // bytes and bytearray export a buffer, so 16 raw bytes would otherwise be read as 16 numbers of
  // type "B". str is kept out along with them.
  const bool text =
      PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr());
  std::optional<KeloCore::Transform> transform;
  if (!text) {
    // An object with a buffer is judged by its buffer alone: when its items do not fit, it is not
    // tried again as nested sequences. Lists and tuples have no buffer and take the other way.
    transform = PyObject_CheckBuffer(value.ptr()) ? BufferTransform(value) : NestedTransform(value);
  }
  if (!transform) {
    throw py::type_error(std::string(function) +
                         "(): argument \"transform\" expects a 4 x 4 matrix, row by row: four "
                         "sequences of four numbers, or a buffer of 16 numbers; got " +
                         TypeAndRepr(value));
  }
  // The form is right by now, so what is wrong with the numbers themselves is a ValueError with
  // the reason, while a wrong form above is a TypeError.
  if (const std::optional<std::string> fault = KeloCore::TransformFault(*transform)) {
    throw py::value_error(std::string(function) + "(): argument \"transform\" cannot place a " +
                          "model: " + *fault + ", got " + py::repr(value).cast<std::string>());
  }
  return *transform;
}

// As recorded and read back: four lists of four floats.
py::list TransformList(const KeloCore::Transform& transform) {
  // The counterpart of TransformArgument(): plain lists of floats, whatever the script passed. A
  // recorded numpy array therefore needs no numpy on replay, and the result of
  // model()['transform'] can be given back to set_model().
  py::list rows;
  for (std::size_t row = 0; row < 4; ++row) {
    py::list values;
    for (std::size_t column = 0; column < 4; ++column) values.append(transform[4 * row + column]);
    rows.append(values);
  }
  return rows;
}

py::tuple ColourTuple(const KeloCore::Rgb8& colour) {
  return py::make_tuple(colour[0], colour[1], colour[2]);
}

// Reads all arguments into `placement`, loads the file, then returns what to record together with
// the name the script gets as the call's result. Fields of `placement` whose argument is None keep
// their defaults; without a name the model gets one made from the file's name.
RecordedChange AddModel(const py::object& path, const py::object& name, const py::object& up,
                        const py::object& transform, const py::object& colour,
                        const py::object& timeout) {
  const std::string native = PathArgument("add_model", path);
  KeloRender::ModelPlacement placement;
  if (!name.is_none()) placement.name = ModelNameArgument("add_model", name);
  const KeloRender::UpAxis axis = UpArgument("add_model", up);
  if (!transform.is_none()) placement.transform = TransformArgument("add_model", transform);
  // None means the file's own colours and textures, so `placement.colour` stays empty. That is
  // different from ColourArgument(), where None stands for a default colour.
  if (!colour.is_none())
    placement.colour = ChannelsArgument("add_model", "colour", colour, "None or ");
  KeloRender::SceneReadLimits limits;
  WithPathErrors([&] { limits = KeloRender::DefaultSceneReadLimits(); });
  limits.timeoutSeconds = TimeoutArgument("add_model", timeout);
  // The prefix goes before messages about mistakes only, such as a name already taken; failures to
  // read the file keep their own text.
  const KeloRender::AddedModel added = WithPathErrors(
      [&] { return KeloRender::AddModel(native, placement, axis, limits); }, "add_model(): ");
  for (const std::string& warning : added.warnings) Warn("add_model: " + warning);
  // Recorded with the name it was given, so that a replay names it alike; the defaults are left
  // out.
  RecordedChange recorded{py::make_tuple(RecordedScenePath(native)), py::dict(),
                          FsDecoded(added.name)};
  // The recorded name is the one the view chose, not the argument. When 'part' was taken and the
  // model became 'part-2', the replay asks for 'part-2' outright, and later recorded calls that
  // use this name find the same model.
  recorded.kwargs["name"] = recorded.result;
  if (axis != KeloRender::UpAxis::kAuto) recorded.kwargs["up"] = up;
  // The parsed values are recorded instead of the objects passed, so the record does not change
  // when the script alters its list or array afterwards.
  if (!transform.is_none()) recorded.kwargs["transform"] = TransformList(placement.transform);
  if (placement.colour) recorded.kwargs["colour"] = ColourTuple(*placement.colour);
  if (limits.timeoutSeconds != KeloRender::kDefaultSceneTimeoutSeconds)
    recorded.kwargs["timeout"] = limits.timeoutSeconds;
  return recorded;
}

// Hidden models are listed too: a model's place in this list is its index, which hiding does not
// change.
py::list ModelNames() {
  const std::vector<KeloCore::Model> models = UnderViewerLock([] { return OwnView().GetModels(); });
  py::list names;
  for (const KeloCore::Model& model : models) names.append(FsDecoded(model.name));
  return names;
}

// Shared by model() and viewer.state(). 'name' belongs to the model and is unique in the view,
// while 'scene' is the name of what was loaded; one file added twice gives two names with one
// scene.
py::dict ModelDict(const KeloCore::Model& model) {
  py::dict result;
  result["name"] = FsDecoded(model.name);
  result["scene"] = FsDecoded(model.scene->name);
  result["transform"] = TransformList(model.transform);
  // Both branches are made py::object because the conditional operator needs one common type, and
  // a tuple and None have none of their own.
  result["colour"] = model.colour ? py::object(ColourTuple(*model.colour)) : py::object(py::none());
  result["visible"] = model.visible;
  return result;
}

py::dict Model(const py::object& name) {
  const std::string wanted = ModelNameArgument("model", name);
  // The lambdas return by value, so the model is copied while the lock is held, and the dict is
  // built from the copy afterwards.
  const KeloCore::Model model = WithPathErrors(
      [&] { return UnderViewerLock([&] { return OwnView().ModelNamed(wanted); }); }, "model(): ");
  return ModelDict(model);
}

// Parses all arguments into optionals, where an empty one means "leave as it is", and then hands
// them over in a single ChangeModel() call. A bad third argument therefore cannot leave the first
// two applied. `recorded` is filled along the way with the values as read.
RecordedChange SetModel(const py::object& name, const py::object& transform,
                        const py::object& colour, const py::object& visible) {
  const std::string wanted = ModelNameArgument("set_model", name);
  RecordedChange recorded{py::make_tuple(FsDecoded(wanted)), py::dict()};
  std::optional<KeloCore::Transform> newTransform;
  if (!transform.is_none()) {
    newTransform = TransformArgument("set_model", transform);
    recorded.kwargs["transform"] = TransformList(*newTransform);
  }
  // Two levels for three cases: the outer optional empty keeps the colour, the outer one holding
  // an empty inner one returns to the file's colours, and a colour inside both sets it.
  std::optional<std::optional<KeloCore::Rgb8>> newColour;
  // Tested before the channels because ChannelsArgument() refuses a str; any other text than
  // 'file' gets its TypeError there.
  if (PyUnicode_Check(colour.ptr()) && colour.cast<std::string>() == "file") {
    // emplace() is needed: assigning std::nullopt would empty the outer optional, which means "no
    // change" and not "the file's colours".
    newColour.emplace(std::nullopt);
    recorded.kwargs["colour"] = "file";
  } else if (!colour.is_none()) {
    newColour = ChannelsArgument("set_model", "colour", colour, "None, 'file' or ");
    // The first star opens the outer optional, the second the inner one; both hold a value after
    // the assignment above.
    recorded.kwargs["colour"] = ColourTuple(**newColour);
  }
  std::optional<bool> newVisible;
  if (!visible.is_none()) {
    newVisible = BoolArgument("set_model", "visible", visible);
    recorded.kwargs["visible"] = *newVisible;
  }
  WithPathErrors(
      [&] {
        KeloRender::ActiveHeadlessView().ChangeModel(wanted, newTransform, newColour, newVisible);
      },
      "set_model(): ");
  return recorded;
}

py::tuple RemoveModel(const py::object& name) {
  const std::string wanted = ModelNameArgument("remove_model", name);
  WithPathErrors([&] { KeloRender::ActiveHeadlessView().RemoveModel(wanted); }, "remove_model(): ");
  return py::make_tuple(FsDecoded(wanted));
}

// What a picture of the active view is taken of, with the warning its clip plane gives: read in
// one hold of the viewer lock, so that the warning is about the plane the picture shows even when
// another thread moves it meanwhile. Throws as KeloRender::ActiveHeadlessView().
struct ViewRead {
  KeloRender::ViewState state;
  std::optional<std::string> clipPlaneWarning;
};

ViewRead ReadActiveView() {
  return UnderViewerLock([] {
    return ViewRead{KeloRender::ViewStateOf(KeloRender::ActiveHeadlessView()),
                    KeloRender::ActiveClipPlaneWarning()};
  });
}

// The options render() and snapshot() share.
KeloRender::RenderOptions OptionsArgument(const char* function, const py::object& antialias,
                                          const py::object& background,
                                          const py::object& transparent) {
  // Leaves depthAndIds at its default; Render() switches it on afterwards, since only a Picture
  // offers depth and model ids.
  KeloRender::RenderOptions options;
  options.antialias = BoolArgument(function, "antialias", antialias);
  options.background = ColourArgument(function, "background", background);
  options.transparent = BoolArgument(function, "transparent", transparent);
  return options;
}

// The picture of `state`, drawn without the viewer lock and without the GIL, so that other
// threads use the viewer and Python meanwhile. Throws as KeloRender::RenderImage().
KeloRender::Image ImageOf(const KeloRender::ViewState& state, int width, int height,
                          const KeloRender::RenderOptions& options) {
  // The order of nesting matters: the GIL is released inside the function that may be run again,
  // so each try releases it anew and it is held again whenever Interruptible() looks at signals.
  // `state` was read beforehand, so the viewer lock is not needed here.
  return Interruptible([&] {
    const py::gil_scoped_release withoutGil;
    return KeloRender::RenderImage(state, width, height, options);
  });
}

// The picture of `state` as an image file's bytes, encoded without the GIL too. Throws as
// ImageOf() and KeloRender::EncodePicture().
std::string PictureOf(const KeloRender::ViewState& state, int width, int height,
                      const KeloRender::RenderOptions& options, KeloRender::PictureFormat format) {
  const KeloRender::Image image = ImageOf(state, width, height, options);
  // ImageOf() needs the GIL on entry and has taken it back by now, so it is released a second time
  // for the encoding. It returns when this object goes out of scope, on an exception too, before
  // the caller's handlers use Python.
  const py::gil_scoped_release withoutGil;
  return KeloRender::EncodePicture(image, format);
}

// The format `path` asks for; a suffix of no format is a ValueError naming it.
KeloRender::PictureFormat FormatArgument(const char* function, const std::string& path) {
  // Called before anything is drawn, so an unknown suffix fails at once instead of after the
  // rendering.
  return WithPathErrors([&] { return KeloRender::PictureFormatOf(path); },
                        std::string(function) + "(): argument \"path\": ");
}

// Works in a fixed order: check the arguments, read the view, raise its warning, draw and encode,
// then write. The file is touched last, so a failure in an earlier step leaves what was at `path`
// alone.
void Snapshot(const py::object& path, const py::object& width, const py::object& height,
              const py::object& antialias, const py::object& background,
              const py::object& transparent) {
  const std::string native = PathArgument("snapshot", path);
  if (native.empty()) throw py::value_error("snapshot(): argument \"path\" is empty");
  const KeloRender::RenderOptions options =
      OptionsArgument("snapshot", antialias, background, transparent);
  const KeloRender::PictureFormat format = FormatArgument("snapshot", native);
  if (format == KeloRender::PictureFormat::kJpeg && options.transparent)
    throw py::value_error(
        "snapshot(): JPEG has no transparency: write a transparent picture as .png");
  const int w = SideArgument("snapshot", "width", width);
  const int h = SideArgument("snapshot", "height", height);
  // The warning may run Python code (a warnings filter, showwarning), which may change the view:
  // the picture is of the view as it was read.
  const ViewRead read = WithPathErrors(&ReadActiveView);
  if (read.clipPlaneWarning) Warn("clip plane: " + *read.clipPlaneWarning);
  // The bytes are complete in memory before the writer sees them; the drawing uses `read.state`
  // and not the live view.
  const std::string bytes =
      WithPathErrors([&] { return PictureOf(read.state, w, h, options, format); });
  // The writing is done by the program through its table of services. No C++ exception crosses
  // from there: the service catches it, sets the Python error and returns -1, which is thrown
  // again on this side. The size is passed along because image data contains zero bytes.
  if (GivenServices().writePicture(native.c_str(), bytes.data(), bytes.size()) != 0)
    throw py::error_already_set();
}

py::object Render(const py::object& width, const py::object& height, const py::object& antialias,
                  const py::object& background, const py::object& transparent) {
  KeloRender::RenderOptions options = OptionsArgument("render", antialias, background, transparent);
  // Needed for Picture.depth and Picture.model_ids; snapshot() writes colours only and does not
  // ask for them.
  options.depthAndIds = true;
  const int w = SideArgument("render", "width", width);
  const int h = SideArgument("render", "height", height);
  // As snapshot(): the view and its warning are read in one hold, before the warning runs.
  const ViewRead read = WithPathErrors(&ReadActiveView);
  if (read.clipPlaneWarning) Warn("clip plane: " + *read.clipPlaneWarning);
  KeloRender::Image image = WithPathErrors([&] { return ImageOf(read.state, w, h, options); });
  return MakePicture(std::move(image));
}

void FrameScene() { KeloRender::FrameScene(); }

py::tuple LookFromNamedView(const py::object& name) {
  if (!PyUnicode_Check(name.ptr()))
    throw py::type_error("view(): argument \"name\" expects str, got " + TypeAndRepr(name));
  // An unknown name comes as std::invalid_argument, which pybind11 itself turns into a ValueError.
  // WithPathErrors() is not needed because the text holds no path.
  KeloRender::ShowNamedView(name.cast<std::string>());
  return py::make_tuple(name);
}

double FieldOfView() {
  return UnderViewerLock(
      [] { return KeloRender::ActiveHeadlessView().GetCamera()->GetFieldOfView(); });
}

py::tuple SetFieldOfView(const py::object& degrees) {
  if (PyBool_Check(degrees.ptr()) || !(PyFloat_Check(degrees.ptr()) || PyLong_Check(degrees.ptr())))
    throw py::type_error("set_field_of_view(): argument \"degrees\" expects float, got " +
                         TypeAndRepr(degrees));
  const double value = PyFloat_AsDouble(degrees.ptr());
  // Only a failed conversion, such as of 10**400, ends here. A real -1.0 goes on to the camera,
  // which checks the range.
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw py::value_error(
        "set_field_of_view(): argument \"degrees\" must be between 1 and 170, got " +
        py::repr(degrees).cast<std::string>());
  }
  KeloCore::Camera& camera = *KeloRender::ActiveHeadlessView().GetCamera();
  try {
    // The limits are kept by the camera and not repeated here; its refusal is given the function's
    // and the argument's name.
    camera.SetFieldOfView(value);
  } catch (const std::invalid_argument& error) {
    throw py::value_error(std::string("set_field_of_view(): argument \"degrees\": ") +
                          error.what());
  }
  // Records the number as read, so 60 is replayed as 60.0 and an instance of a float subclass as a
  // plain float.
  return py::make_tuple(value);
}

// A choice given by name (a projection, a draw mode): the names in the order the stub lists
// them, each with its value.
template <typename Value, std::size_t N>
struct Choices {
  const char* what;  // "projection"
  // N must equal the number of entries written: a missing one would be filled with a null name,
  // which Find() and List() would read as text. The first entry is also what NameOf() falls back
  // to.
  std::pair<const char*, Value> named[N];

  // A value that the table does not list gets the first name, so the result is never null.
  const char* NameOf(Value value) const {
    for (const auto& [name, known] : named) {
      if (known == value) return name;
    }
    return named[0].first;
  }
  std::optional<Value> Find(const std::string& name) const {
    // The comparison is exact and minds case: 'Surface' does not find 'surface'.
    for (const auto& [known, value] : named) {
      if (name == known) return value;
    }
    return std::nullopt;
  }
  // "'perspective' or 'orthographic'".
  std::string List() const {
    std::string list;
    // The separator depends on the position. With four draw modes: a bare quote for the first, a
    // comma for the second and third, and " or " for the last, giving 'surface', 'wireframe',
    // 'surface-with-edges' or 'points'.
    for (std::size_t i = 0; i < N; ++i)
      list += (i == 0 ? "'" : i + 1 == N ? " or '" : ", '") + std::string(named[i].first) + "'";
    return list;
  }
  // The value `name` names; throws std::invalid_argument for none.
  Value Named(const std::string& name) const {
    // For names from the command line: it throws a C++ exception because Python is not running yet
    // then. Argument() does the same for scripts with Python's exception types. An unknown
    // projection 'iso' gives "the projection must be 'perspective' or 'orthographic', got 'iso'".
    if (const std::optional<Value> value = Find(name)) return *value;
    throw std::invalid_argument(std::string("the ") + what + " must be " + List() + ", got '" +
                                name + "'");
  }
  // The value the str `given` names, as argument `argument` of `function`: TypeError for no str,
  // ValueError for another name.
  Value Argument(const char* function, const char* argument, const py::object& given) const {
    if (!PyUnicode_Check(given.ptr())) {
      throw py::type_error(std::string(function) + "(): argument \"" + argument +
                           "\" expects str, got " + TypeAndRepr(given));
    }
    if (const std::optional<Value> value = Find(given.cast<std::string>())) return *value;
    throw py::value_error(std::string(function) + "(): argument \"" + argument + "\" must be " +
                          List() + ", got " + py::repr(given).cast<std::string>());
  }
};

constexpr Choices<KeloCore::Projection, 2> kProjections = {
    "projection",
    {{"perspective", KeloCore::Projection::kPerspective},
     {"orthographic", KeloCore::Projection::kOrthographic}}};

// These names serve reading and setting, the command line and the error messages alike. The
// Literal lists in kRenderingStub repeat them by hand, so a new mode has to be added there as
// well, and N raised.
constexpr Choices<KeloCore::DrawMode, 4> kDrawModes = {
    "draw mode",
    {{"surface", KeloCore::DrawMode::kSurface},
     {"wireframe", KeloCore::DrawMode::kWireframe},
     {"surface-with-edges", KeloCore::DrawMode::kSurfaceWithEdges},
     {"points", KeloCore::DrawMode::kPoints}}};

constexpr Choices<KeloCore::Lighting, 4> kLightings = {
    "lighting",
    {{"default", KeloCore::Lighting::kDefault},
     {"headlight", KeloCore::Lighting::kHeadlight},
     {"studio", KeloCore::Lighting::kStudio},
     {"flat", KeloCore::Lighting::kFlat}}};

std::string Lighting() {
  return kLightings.NameOf(
      UnderViewerLock([] { return KeloRender::ActiveHeadlessView().GetLighting(); }));
}

py::tuple SetLighting(const py::object& preset) {
  const KeloCore::Lighting value = kLightings.Argument("set_lighting", "preset", preset);
  KeloRender::ActiveHeadlessView().SetLighting(value);
  return py::make_tuple(kLightings.NameOf(value));
}

std::string Projection() {
  return kProjections.NameOf(UnderViewerLock(
      [] { return KeloRender::ActiveHeadlessView().GetCamera()->GetProjection(); }));
}

py::tuple SetProjection(const py::object& projection) {
  const KeloCore::Projection value =
      kProjections.Argument("set_projection", "projection", projection);
  KeloRender::ActiveHeadlessView().GetCamera()->SetProjection(value);
  return py::make_tuple(kProjections.NameOf(value));
}

// The widest point or line a style may ask for, in pixels.
constexpr double kMostStyleSize = 100.0;

// `value` as a size of set_style(): None for the one that grows with the picture (0).
double StyleSize(const char* name, const py::object& value) {
  // 0 is the stored mark for "grows with the picture". That is why an explicit 0 is refused below:
  // it would silently mean the same as None.
  if (value.is_none()) return 0.0;
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) {
    throw py::type_error(std::string("set_style(): argument \"") + name +
                         "\" expects a number of pixels or None, got " + TypeAndRepr(value));
  }
  const double size = PyFloat_AsDouble(value.ptr());
  // After a failed conversion `size` is -1.0, which the range check refuses with a message naming
  // the argument, so the pending error can go.
  if (size == -1.0 && PyErr_Occurred() != nullptr) PyErr_Clear();
  // Negated as a whole so that NaN, for which both comparisons are false, is refused together with
  // 0, negative sizes and those over 100.
  if (!(size > 0.0 && size <= kMostStyleSize)) {
    throw py::value_error(std::string("set_style(): argument \"") + name +
                          "\" must be more than 0 and at most 100 pixels, got " +
                          py::repr(value).cast<std::string>());
  }
  return size;
}

// Sets the whole style at once and not single fields: set_style('points') after
// set_style('points', point_size=8) returns the size to automatic, since the missing argument is
// None and None is stored as 0.
RecordedChange SetStyle(const py::object& mode, const py::object& pointSize,
                        const py::object& lineWidth) {
  KeloCore::DrawStyle style;
  style.mode = kDrawModes.Argument("set_style", "mode", mode);
  const double points = StyleSize("point_size", pointSize);
  const double lines = StyleSize("line_width", lineWidth);
  style.pointSize = static_cast<float>(points);
  style.lineWidth = static_cast<float>(lines);
  KeloRender::ActiveHeadlessView().SetDrawStyle(style);
  // The values as read (a float of any subclass is recorded as the float it stood for).
  RecordedChange recorded{py::make_tuple(kDrawModes.NameOf(style.mode)), py::dict()};
  // More than 0 exactly when the script gave a size, as StyleSize() returns 0 for None alone. The
  // double is recorded, not the float stored in the style, so 2.1 stays 2.1 in a trace.
  if (points > 0.0) recorded.kwargs["point_size"] = points;
  if (lines > 0.0) recorded.kwargs["line_width"] = lines;
  return recorded;
}

py::dict Style() {
  const KeloCore::DrawStyle style =
      UnderViewerLock([] { return KeloRender::ActiveHeadlessView().GetDrawStyle(); });
  // The inverse of StyleSize(): the stored 0 reads back as None. Sizes are kept as floats, so 2.1
  // comes back as 2.0999999046325684.
  const auto size = [](float pixels) -> py::object {
    return pixels > 0.0f ? py::object(py::float_(pixels)) : py::object(py::none());
  };
  py::dict result;
  result["mode"] = kDrawModes.NameOf(style.mode);
  result["point_size"] = size(style.pointSize);
  result["line_width"] = size(style.lineWidth);
  return result;
}

py::object Pick(const py::object& column, const py::object& row, const py::object& width,
                const py::object& height) {
  const int w = SideArgument("pick", "width", width);
  const int h = SideArgument("pick", "height", height);
  // Only the type and the range of int are checked for the pixel; whether it lies inside the
  // picture depends on `w` and `h` and is left to the pick itself.
  const int pixelColumn = IntArgument("pick", "px", column, "a column of the picture");
  const int pixelRow = IntArgument("pick", "py", row, "a row of the picture");
  // The hit and the model it names are read under the viewer lock; the result is made without.
  std::vector<KeloCore::Model> models;
  // `hit->model` is an index into the list of models. Copying the list in the same hold of the
  // lock makes sure it still points at the model that was hit; taken separately, a removal in
  // between would shift the indices.
  const std::optional<KeloRender::PickHit> hit = UnderViewerLock([&] {
    models = KeloRender::ActiveHeadlessView().GetModels();
    return KeloRender::PickActiveView(w, h, pixelColumn, pixelRow);
  });
  if (!hit) return py::none();
  const KeloCore::Model& model = models.at(hit->model);
  const KeloCore::Scene& scene = *model.scene;
  py::dict result;
  result["point"] = ToList(hit->point);
  result["model"] = FsDecoded(model.name);
  result["mesh"] = hit->mesh;
  // The mesh's name comes from the model file and may be any bytes, so it is decoded for display,
  // while the model's name is decoded so that scripts can pass it back.
  result["mesh_name"] = DecodedText(scene.meshes.at(hit->mesh).name);
  result["kind"] = KeloRender::PrimitiveKindName(hit->kind);
  result["primitive"] = hit->primitive;
  result["distance"] = hit->distance;
  return std::move(result);
}

// Runs Python's signal handlers when a load asks: Ctrl-C then raises KeyboardInterrupt there.
// Only the main thread runs them, and only while Python runs.
bool PythonSignalled() { return Py_IsInitialized() != 0 && PyErr_CheckSignals() != 0; }

// The report's text; each warning is also raised as a RuntimeWarning, so that a script can turn
// degenerate frames into errors with the warnings module.
std::string CameraReport() {
  // The report is made under the lock and its warnings are raised after it, because a warning can
  // run Python code that uses the viewer or raises. The returned text carries the warnings too,
  // for scripts that silence them.
  const KeloRender::CameraReport report = UnderViewerLock(&KeloRender::ReportActiveCamera);
  for (const std::string& warning : report.warnings) Warn("camera frame: " + warning);
  if (report.clipPlaneWarning) Warn("clip plane: " + *report.clipPlaneWarning);
  return report.ToText();
}

py::tuple ViewNames() {
  py::list names;
  for (const KeloRender::NamedView& view : KeloRender::NamedViews()) names.append(view.name);
  return py::tuple(names);
}

}  // namespace

// Called through the library's table when a name of it is first used. Functions that change the
// view are bound with DefChange(), which holds the viewer lock and records the call; those that
// only read are bound with def() and take the lock themselves through UnderViewerLock(). A new
// function has to follow one of the two.
void BindRendering(py::module_& viewer) {
  // Set before the loading functions can be called, so that a load started by a script asks for
  // signals and Ctrl-C ends it as SceneLoadInterrupted.
  KeloRender::SetLoadInterruptCheck(&PythonSignalled);
  viewer.attr("DEFAULT_SNAPSHOT_WIDTH") = KeloRender::kDefaultSnapshotWidth;
  viewer.attr("DEFAULT_SNAPSHOT_HEIGHT") = KeloRender::kDefaultSnapshotHeight;
  viewer.attr("MAX_SNAPSHOT_SIDE") = KeloRender::kMaxImageSide;
  viewer.attr("VERTICAL_FIELD_OF_VIEW_DEGREES") = KeloCore::Camera::kDefaultFieldOfView;
  viewer.attr("VIEWS") = ViewNames();
  viewer.def(
      "scene", &SceneSummary,
      "The scene the headless view shows, as {'name': str, 'triangles': int, 'lines': int,\n"
      "'points': int, 'meshes': int, 'textures': int, 'min': [x, y, z], 'max': [x, y, z]}: the\n"
      "file its one model was loaded from (or 'default scene'; 'N models' when it has N other\n"
      "than one), the primitive, mesh and texture counts of its visible models and the corners\n"
      "of the box around them where they are placed.");
  // The arguments are checked by hand (bool is no size, a path may be bytes or a pathlib.Path);
  // the signatures scripts see come from the stub (AttachSignatures).
  DefChange(
      GivenServices(), viewer, "load_scene", &LoadScene,
      "Loads the model in the file at `path` (Wavefront OBJ, STL, PLY, glTF, Collada, FBX and\n"
      "the other formats assimp reads: triangles, lines and points, colours and textures) as the\n"
      "active view's one model, named after the file (it replaces every model), turned so that\n"
      "its up axis is the viewer's +z. `up` is the file's up axis: 'auto' takes what the format\n"
      "says (glTF, X3D and Collada y-up, FBX as the file states, STL, Blender and others whose\n"
      "files are z-up in practice z-up, all other formats y-up), or 'x', 'y', 'z', '-x', '-y',\n"
      "'-z'. The file is read by a confined reader\n"
      "process that may read the model's folder only and is stopped after `timeout` seconds.\n"
      "A texture that cannot be read (or lies outside the folder) is a RuntimeWarning naming\n"
      "it; the mesh keeps its colour; a file with nothing to draw gives an empty scene and a\n"
      "warning. Raises RuntimeError \"cannot load scene 'PATH': REASON\" when the file cannot\n"
      "be read (the reader crashed, ran out of time or memory, the file needs one outside its\n"
      "folder, ...), leaving the scene as it was; KeyboardInterrupt on Ctrl-C; TypeError for a\n"
      "path that is no str, bytes or os.PathLike, ValueError for one with a NUL character, an\n"
      "up axis not in the list or a timeout that is not more than 0.",
      py::arg("path"), py::arg("up") = "auto",
      py::arg("timeout") = KeloRender::kDefaultSceneTimeoutSeconds);
  DefChange(
      GivenServices(), viewer, "reset_scene", &ResetScene,
      "Gives the active view its default scene back, as its one model, 'default': a cube on a\n"
      "ground grid with the x, y and z axes in red, green and blue.");
  DefChange(
      GivenServices(), viewer, "add_model", &AddModel,
      "Loads the model in the file at `path` as load_scene() does and adds it to the active\n"
      "view's models, after the others, and gives its name: `name`, or the file's name without\n"
      "its folder and suffix, made unique with '-2', '-3', ... `transform` places it: a 4 x 4\n"
      "affine matrix, row by row (four sequences of four numbers, or any buffer of 16 numbers\n"
      "such as a numpy array), its last row 0 0 0 1; `colour` (red, green, blue) in 0..255\n"
      "draws it in that colour instead of the file's colours and textures. A view holds at most\n"
      "255 models. Raises ValueError for a name a model has (or an empty one), a transform that\n"
      "cannot place a model (not finite, another last row, one that flattens it) or a full\n"
      "view, all before the file is read; otherwise as load_scene() does, leaving the models\n"
      "as they were.",
      py::arg("path"), py::kw_only(), py::arg("name") = py::none(), py::arg("up") = "auto",
      py::arg("transform") = py::none(), py::arg("colour") = py::none(),
      py::arg("timeout") = KeloRender::kDefaultSceneTimeoutSeconds);
  viewer.def("models", &ModelNames,
             "The names of the headless view's models, in the order they were added: the\n"
             "indices of Picture.model_ids.");
  viewer.def("model", &Model,
             "The headless view's model named `name`: {'name': str, 'scene': str (the file it was\n"
             "loaded from), 'transform': 4 lists of 4 floats, 'colour': (r, g, b) | None,\n"
             "'visible': bool}. Raises ValueError naming the models there are for another name.",
             py::arg("name"));
  DefChange(GivenServices(), viewer, "set_model", &SetModel,
            "Changes the model named `name`: `transform` as add_model() takes it, `colour`\n"
            "(red, green, blue) in 0..255, or 'file' for the file's own colours and textures,\n"
            "`visible` False to leave it out of pictures, picking and framing; None keeps what\n"
            "it was. Nothing changes unless everything can. Raises ValueError naming the models\n"
            "there are for another name, or as add_model() for a bad value.",
            py::arg("name"), py::kw_only(), py::arg("transform") = py::none(),
            py::arg("colour") = py::none(), py::arg("visible") = py::none());
  DefChange(GivenServices(), viewer, "remove_model", &RemoveModel,
            "Removes the model named `name` from the active view; the models after it move up\n"
            "one index. Raises ValueError naming the models there are for another name.",
            py::arg("name"));
  viewer.def(
      "snapshot", &Snapshot,
      "Renders the active view (camera, scene, clip plane, rubber band) off-screen and writes\n"
      "it to `path` in the format its suffix names: '.png' (or none) PNG, '.jpg' or '.jpeg'\n"
      "JPEG at quality 92. Anti-aliasing (4 x 4 samples per pixel) smooths edges;\n"
      "`background` is (red, green, blue) in 0..255; `transparent` leaves the background out and "
      "writes an RGBA PNG. The same state, size\n"
      "and options always give the same bytes. A clip plane that clips nothing (zero or\n"
      "non-finite normal) is a RuntimeWarning. Raises ValueError for a side outside\n"
      "1..MAX_SNAPSHOT_SIDE, a channel outside 0..255, an empty path or one with a NUL\n"
      "character, another suffix (naming it) or a transparent JPEG, TypeError for a side that\n"
      "is no int (bool included), an option of the wrong type or a path that is no str, bytes\n"
      "or os.PathLike, RuntimeError naming the path and the reason when the file cannot be\n"
      "written.",
      py::arg("path"), py::arg("width") = KeloRender::kDefaultSnapshotWidth,
      py::arg("height") = KeloRender::kDefaultSnapshotHeight, py::kw_only(),
      py::arg("antialias") = true, py::arg("background") = py::none(),
      py::arg("transparent") = false);
  BindPicture(viewer);
  viewer.def(
      "render", &Render,
      "Renders the active view as snapshot() does and gives it as a Picture: its pixels through\n"
      "the buffer protocol (memoryview(picture), numpy.asarray(picture): unsigned bytes, shape\n"
      "(height, width, 3), or 4 channels when transparent), each pixel's depth and model id,\n"
      "save(path) by suffix. viewer.snapshot(path, ...) writes the bytes\n"
      "render(...).save(path) writes. Raises as snapshot() does for the size and options.",
      py::arg("width") = KeloRender::kDefaultSnapshotWidth,
      py::arg("height") = KeloRender::kDefaultSnapshotHeight, py::kw_only(),
      py::arg("antialias") = true, py::arg("background") = py::none(),
      py::arg("transparent") = false);
  DefChange(GivenServices(), viewer, "view", &LookFromNamedView,
            "Looks at the whole scene from the named view, one of VIEWS: 'front' (along +y),\n"
            "'back', 'left' (along +x), 'right', 'top' (down, +y up), 'bottom', 'iso' (from the\n"
            "front right and above), framed as frame_scene() does. Raises ValueError for\n"
            "another name, TypeError for one that is no str.",
            py::arg("name"));
  DefChange(GivenServices(), viewer, "set_field_of_view", &SetFieldOfView,
            "Sets the camera's vertical field of view, between 1 and 170 degrees (45 after\n"
            "reset()); the horizontal one follows from the picture's width / height. Raises\n"
            "ValueError outside that range, TypeError for a value that is no number.",
            py::arg("degrees"));
  DefChange(GivenServices(), viewer, "set_projection", &SetProjection,
            "Sets how pictures are projected: 'perspective' (after reset()) or 'orthographic',\n"
            "which shows every depth at one scale: the height the perspective view shows at the\n"
            "target's distance (2 * distance * tan(field_of_view / 2)), so that moving the camera\n"
            "towards the target zooms in either way. frame_scene(), view(), pick() and the\n"
            "depth of render() follow it. Raises ValueError for another name, TypeError for one\n"
            "that is no str.",
            py::arg("projection"));
  viewer.def("projection", &Projection,
             "How pictures are projected: 'perspective' or 'orthographic' (set_projection).");
  DefChange(GivenServices(), viewer, "set_style", &SetStyle,
            "Sets how the model's triangles are drawn: 'surface' (after reset()), 'wireframe'\n"
            "(their edges), 'surface-with-edges' (filled, their edges over them in a dark line)\n"
            "or 'points' (their corners). The model's own lines and points are drawn as they\n"
            "are in every mode. `point_size` and `line_width` are in the picture's pixels\n"
            "(more than 0, at most 100); None gives the size that grows with the picture: 1 %\n"
            "of its shorter side for points (at least 3), 1/480 of it for lines (at least 1).\n"
            "Raises ValueError for another mode or a size out of range, TypeError for a mode\n"
            "that is no str or a size that is no number.",
            py::arg("mode"), py::kw_only(), py::arg("point_size") = py::none(),
            py::arg("line_width") = py::none());
  DefChange(GivenServices(), viewer, "set_lighting", &SetLighting,
            "Sets the lights pictures are lit by, all moving with the camera: 'default' (after\n"
            "reset(): a headlight and a key light from the upper left), 'headlight' (from the\n"
            "camera alone), 'studio' (a key light from the upper left, a fill light from the\n"
            "right and a rim light from behind) or 'flat' (no light: every surface in its own\n"
            "colour). Raises ValueError for another name, TypeError for one that is no str.",
            py::arg("preset"));
  viewer.def("lighting", &Lighting,
             "The lights pictures are lit by: 'default', 'headlight', 'studio' or 'flat'\n"
             "(set_lighting).");
  viewer.def("style", &Style,
             "How the model is drawn: {'mode': str, 'point_size': float | None, 'line_width':\n"
             "float | None} as set_style() set it (None: the size that grows with the picture).");
  viewer.def(
      "pick", &Pick,
      "What lies under pixel (px, py) (column and row from the top left) of a width x height\n"
      "picture of the active view: {'point': [x, y, z], 'model': str, 'mesh': int,\n"
      "'mesh_name': str,\n"
      "'kind': 'triangle' | 'line' | 'point', 'primitive': int, 'distance': float}, the nearest\n"
      "hit, or None. A triangle is hit where the ray through the pixel's centre passes through\n"
      "it; a line or point when it comes within half the pick aperture (GetPickAperture) of the\n"
      "pixel's centre. What the clip plane removes is not hit. Raises ValueError for a pixel\n"
      "outside the picture or a side outside 1..MAX_SNAPSHOT_SIDE, TypeError for a value that\n"
      "is no int.",
      py::arg("px"), py::arg("py"), py::arg("width") = KeloRender::kDefaultSnapshotWidth,
      py::arg("height") = KeloRender::kDefaultSnapshotHeight);
  DefChange(GivenServices(), viewer, "frame_scene", &FrameScene,
            "Moves the camera along its view direction (target at the centre of the scene's box,\n"
            "up kept) until the scene's vertices fill 90 % of the view's height, across as well\n"
            "as up: the whole scene shows in any picture at least as wide as it is tall.");
  viewer.def("field_of_view", &FieldOfView,
             "The camera's vertical field of view in degrees (set_field_of_view).");
  viewer.def(
      "camera_report", &CameraReport,
      "The active view's camera as text: position, target and up with 17 significant digits\n"
      "(they read back as exactly the floats the camera holds), the view direction, the\n"
      "distance, and a 'warning: ...' line for a zero up vector, an up vector parallel to the\n"
      "view direction, position equal to target, values that are not finite, or a clip plane\n"
      "that clips nothing (zero or non-finite normal). Each warning is also raised as a\n"
      "RuntimeWarning.");
}

// Valid only after the entry point has accepted the program's services; the pointer is not tested.
// It refers to the program's own table, which is a static there and so outlives its use here.
const KeloViewScriptServices& GivenServices() { return *programServices; }

// Fills the two rendering entries of viewer.state(): "scene" holds the totals of the visible
// models, "models" describes each model, hidden ones included.
void AddSceneState(py::dict& state) {
  state["scene"] = SceneSummary();
  const std::vector<KeloCore::Model> models = OwnView().GetModels();
  py::list described;
  for (const KeloCore::Model& model : models) described.append(ModelDict(model));
  state["models"] = described;
}

// The stub states the default size; the signatures scripts see are made from it.
static_assert(KeloRender::kDefaultSnapshotWidth == 640 && KeloRender::kDefaultSnapshotHeight == 480,
              "the default size in kRenderingStub");
// The stub spells its defaults out as text, so a changed constant would leave wrong signatures
// behind. These assertions stop the build until the text is changed along with it.
static_assert(KeloRender::kDefaultSceneTimeoutSeconds == 120.0,
              "the default time limit in kRenderingStub");
static_assert(KeloRender::kDefaultJpegQuality == 92, "the default quality in kRenderingStub");
// The signatures that scripts see are taken from this text, so each function bound above needs its
// line here with the same parameter names and defaults. It is a fragment for the module's stub:
// names such as TypedDict, Literal and StrOrBytesPath are used without being imported here.
const char* const kRenderingStub =
    "class Scene(TypedDict):\n"
    "    name: str\n"
    "    triangles: int\n"
    "    lines: int\n"
    "    points: int\n"
    "    meshes: int\n"
    "    textures: int\n"
    "    min: list[float]\n"
    "    max: list[float]\n\n"
    "class Style(TypedDict):\n"
    "    mode: Literal['surface', 'wireframe', 'surface-with-edges', 'points']\n"
    "    point_size: float | None\n"
    "    line_width: float | None\n\n"
    "class Model(TypedDict):\n"
    "    name: str\n"
    "    scene: str\n"
    "    transform: list[list[float]]\n"
    "    colour: tuple[int, int, int] | None\n"
    "    visible: bool\n\n"
    "class Pick(TypedDict):\n"
    "    point: list[float]\n"
    "    model: str\n"
    "    mesh: int\n"
    "    mesh_name: str\n"
    "    kind: str\n"
    "    primitive: int\n"
    "    distance: float\n\n"
    "class Picture:\n"
    "    @property\n"
    "    def width(self) -> int: ...\n"
    "    @property\n"
    "    def height(self) -> int: ...\n"
    "    @property\n"
    "    def depth(self) -> memoryview: ...\n"
    "    @property\n"
    "    def model_ids(self) -> memoryview: ...\n"
    "    def save(self, path: StrOrBytesPath, *, quality: int = 92) -> None: ...\n"
    "    def _repr_png_(self) -> bytes: ...\n\n"
    "DEFAULT_SNAPSHOT_WIDTH: int\n"
    "DEFAULT_SNAPSHOT_HEIGHT: int\n"
    "MAX_SNAPSHOT_SIDE: int\n"
    "VERTICAL_FIELD_OF_VIEW_DEGREES: float\n"
    "VIEWS: tuple[str, ...]\n"
    "def scene() -> Scene: ...\n"
    "def load_scene(path: StrOrBytesPath, up: str = 'auto', timeout: float = 120.0) -> None: ...\n"
    "def reset_scene() -> None: ...\n"
    "# A transform: four rows of four numbers, or a buffer of 16 (a numpy array, an array.array).\n"
    "from collections.abc import Sequence\n"
    "from typing import TYPE_CHECKING, Protocol, Union\n"
    "if TYPE_CHECKING:\n"
    "    from _typeshed import ReadableBuffer\n"
    "class _SupportsArray(Protocol):\n"
    "    def __array__(self) -> Any: ...\n"
    "Matrix = Union[Sequence[Sequence[float]], 'ReadableBuffer', _SupportsArray]\n"
    "def add_model(path: StrOrBytesPath, *, name: str | None = None, up: str = 'auto',\n"
    "              transform: Matrix | None = None, colour: tuple[int, int, int] | None = None,\n"
    "              timeout: float = 120.0) -> str: ...\n"
    "def models() -> list[str]: ...\n"
    "def model(name: str) -> Model: ...\n"
    "def set_model(name: str, *, transform: Matrix | None = None,\n"
    "              colour: tuple[int, int, int] | Literal['file'] | None = None,\n"
    "              visible: bool | None = None) -> None: ...\n"
    "def remove_model(name: str) -> None: ...\n"
    "def snapshot(path: StrOrBytesPath, width: int = 640, height: int = 480, *,\n"
    "             antialias: bool = True, background: tuple[int, int, int] | None = None,\n"
    "             transparent: bool = False) -> None: ...\n"
    "def render(width: int = 640, height: int = 480, *, antialias: bool = True,\n"
    "           background: tuple[int, int, int] | None = None,\n"
    "           transparent: bool = False) -> Picture: ...\n"
    "def frame_scene() -> None: ...\n"
    "def view(name: Literal['front', 'back', 'left', 'right', 'top', 'bottom', 'iso']) -> None: "
    "...\n"
    "def field_of_view() -> float: ...\n"
    "def set_field_of_view(degrees: float) -> None: ...\n"
    "def projection() -> Literal['perspective', 'orthographic']: ...\n"
    "def set_style(mode: Literal['surface', 'wireframe', 'surface-with-edges', 'points'], *,\n"
    "              point_size: float | None = None, line_width: float | None = None) -> None: ...\n"
    "def style() -> Style: ...\n"
    "def set_projection(projection: Literal['perspective', 'orthographic']) -> None: ...\n"
    "def lighting() -> Literal['default', 'headlight', 'studio', 'flat']: ...\n"
    "def set_lighting(preset: Literal['default', 'headlight', 'studio', 'flat']) -> None: ...\n"
    "def pick(px: int, py: int, width: int = 640, height: int = 480) -> Pick | None: ...\n"
    "def camera_report() -> str: ...\n";

namespace {

// The picture for --snapshot, with default options and no Python warning for a clip plane.
// Failures leave as C++ exceptions, which SnapshotAtExit() catches and prints. It needs the GIL on
// entry, because reading the view and drawing both let go of it.
std::string SnapshotFile(const std::string& path, int width, int height) {
  // The ViewRead is a temporary, but it lives until the end of the full expression, so the
  // reference to its state holds while PictureOf() draws.
  return PictureOf(ReadActiveView().state, width, height, {}, KeloRender::PictureFormatOf(path));
}

// --scene (and --fit), before Python starts: no other thread then, but the lock is the contract.
void PrepareCommandLineScene(const CommandLineScene& scene) {
  // LockViewer() and not HoldViewer(): when the lock is taken, the latter releases the GIL, and
  // there is no interpreter whose GIL could be released yet.
  const KeloCore::ViewerLock lock = KeloCore::LockViewer();
  if (scene.path) {
    const KeloRender::UpAxis axis = KeloRender::ParseUpAxis(scene.up);
    KeloRender::SceneReadLimits limits;
    try {
      limits = KeloRender::DefaultSceneReadLimits();
    } catch (const std::invalid_argument& error) {
      throw std::runtime_error(error.what());  // not a mistake in --up
    }
    if (scene.timeout) limits.timeoutSeconds = *scene.timeout;
    // Warnings go to stderr here and not through Warn(), which needs a running Python.
    for (const std::string& warning : KeloRender::LoadScene(*scene.path, axis, limits))
      PrintError("viewscript: warning: " + warning + '\n');
  }
  KeloCore::HeadlessView& view = KeloRender::ActiveHeadlessView();
  if (scene.projection) view.GetCamera()->SetProjection(kProjections.Named(*scene.projection));
  if (scene.style) {
    KeloCore::DrawStyle drawn;
    drawn.mode = kDrawModes.Named(*scene.style);
    view.SetDrawStyle(drawn);
  }
  if (scene.lighting) view.SetLighting(kLightings.Named(*scene.lighting));
  // Framing comes last because it depends on what was set before: the scene that was loaded and
  // the projection.
  if (scene.fit) KeloRender::FrameScene();
}

}  // namespace
}  // namespace KeloViewScript

// The library's one export: takes the program's services and gives what viewscript reaches of
// the library. Services of another interface version are not kept, and the library's own table is
// given so that the program names both versions; services too small for their version are
// refused (null).
extern "C" __attribute__((visibility("default"))) const KeloViewScript::RenderingLibrary*
KeloViewScriptRenderingLibrary(const KeloViewScriptServices* services) {
  using KeloViewScript::kRenderingInterfaceVersion;
  // Filled by position, so the order must be that of the fields of RenderingLibrary. A field added
  // there changes `size`, by which the program notices a library built with another table. Being
  // static, the table stays valid for as long as the library is loaded.
  static const KeloViewScript::RenderingLibrary library = {
      kRenderingInterfaceVersion,     sizeof(KeloViewScript::RenderingLibrary),
      &KeloViewScript::BindRendering, &KeloViewScript::AddSceneState,
      KeloViewScript::kRenderingStub, &KeloViewScript::PrepareCommandLineScene,
      &KeloViewScript::SnapshotFile,  &KeloRender::IsSceneFileName};
  if (services == nullptr) return nullptr;
  // Tested before the size, because the size of a table of another version says nothing about this
  // one. Returning without storing leaves GivenServices() unusable, which does no harm: the
  // program sees the version in the table and closes the library.
  if (services->version != kRenderingInterfaceVersion) return &library;
  // A larger table is accepted, since the fields known here are all in it; a smaller one lacks
  // some of them.
  if (services->size < sizeof(KeloViewScriptServices)) return nullptr;
  // Stored only after all checks, and before the program can call `bind` or another function of
  // the table, as several of them reach for GivenServices(). The pointer is kept, not a copy.
  KeloViewScript::programServices = services;
  return &library;
}
