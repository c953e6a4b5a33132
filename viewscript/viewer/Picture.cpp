// viewscript: viewer.Picture and its buffers.
#include "viewscript/viewer/Picture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/viewer/render/PictureFile.h"
#include "host/viewer/render/PngFile.h"
#include "viewscript/viewer/wrap_render.h"

namespace KeloViewScript {
namespace {

// What one picture owns. Picture and Plane hold it through a shared_ptr to const, so once
// MakePicture has filled it the vectors are not resized and the addresses handed to Python stay
// valid while a holder lives.
struct PictureData {
  KeloRender::Image image;
  // The pixels as Python reads them: RGB, or RGBA interleaved when the picture is transparent.
  std::vector<std::uint8_t> rgba;

  // The alpha plane alone decides this: without one, rgba stays empty and the pixels are read from
  // image.rgb.
  bool transparent() const { return !image.alpha.empty(); }
};

// One of a picture's arrays, shared with the picture: what memoryview(picture.depth) reads.
struct Plane {
  enum Kind { kDepth, kModelIds };
  std::shared_ptr<const PictureData> data;
  Kind kind;
};

class Picture {
 public:
  explicit Picture(std::shared_ptr<const PictureData> data) : data_(std::move(data)) {}
  const PictureData& data() const { return *data_; }
  const std::shared_ptr<const PictureData>& shared() const { return data_; }

 private:
  std::shared_ptr<const PictureData> data_;
};

// Describes the pixels as packed rows, top dimension first, with strides in bytes. A transparent
// picture 640 wide and 480 high has shape (480, 640, 4) and strides (2560, 4, 1); an opaque one
// has shape (480, 640, 3) and strides (1920, 3, 1).
py::buffer_info PixelBuffer(const Picture& picture) {
  const PictureData& data = picture.data();
  const KeloRender::Image& image = data.image;
  const py::ssize_t channels = data.transparent() ? 4 : 3;
  const std::uint8_t* pixels = data.transparent() ? data.rgba.data() : image.rgb.data();
  // buffer_info takes a pointer to non-const, hence the cast; the closing true marks the buffer
  // read-only, so Python cannot write through it into data that other views share.
  return py::buffer_info(const_cast<std::uint8_t*>(pixels), 1, "B", 3,
                         {py::ssize_t{image.height}, py::ssize_t{image.width}, channels},
                         {py::ssize_t{image.width} * channels, channels, py::ssize_t{1}}, true);
}

// Both planes hold one 4-byte element per pixel in packed rows: at width 640 the strides are 2560
// and 4 bytes. The type code must match the vector's element type, or Python would misread the
// bits.
py::buffer_info PlaneBuffer(const Plane& plane) {
  const KeloRender::Image& image = plane.data->image;
  const std::vector<py::ssize_t> shape = {image.height, image.width};
  if (plane.kind == Plane::kDepth) {
    return py::buffer_info(
        const_cast<float*>(image.depth.data()), sizeof(float), "f", 2, shape,
        {py::ssize_t{image.width} * py::ssize_t{sizeof(float)}, py::ssize_t{sizeof(float)}}, true);
  }
  return py::buffer_info(const_cast<std::int32_t*>(image.modelIds.data()), sizeof(std::int32_t),
                         "i", 2, shape,
                         {py::ssize_t{image.width} * py::ssize_t{sizeof(std::int32_t)},
                          py::ssize_t{sizeof(std::int32_t)}},
                         true);
}

// The memoryview keeps the temporary Plane object alive, and the Plane keeps the data alive, so a
// view from picture.depth stays readable after the Picture itself is gone.
py::memoryview ViewOf(const Picture& picture, Plane::Kind kind) {
  return py::memoryview(py::cast(Plane{picture.shared(), kind}));
}

// The path as the file system takes it: str, bytes or os.PathLike, with no NUL.
std::string NativePath(const py::handle& value) {
  // Returns a new reference to a str or bytes, or null with an exception set, which is replaced
  // below by one naming the argument.
  PyObject* fspath = PyOS_FSPath(value.ptr());
  if (fspath == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string("save(): argument \"path\" expects str, bytes or "
                                     "os.PathLike, got ") +
                         Py_TYPE(value.ptr())->tp_name);
  }
  auto text = py::reinterpret_steal<py::object>(fspath);
  // A str is encoded with the file system encoding while the old object is still held; the
  // assignment then drops it. Failed encoding leaves text null with Python's exception set, which
  // the next check throws.
  if (PyUnicode_Check(fspath))
    text = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath));
  if (!text) throw py::error_already_set();
  // The length is passed explicitly so that a NUL inside the path survives to be found below. The
  // writer takes a C string, and "a.png\0b" would reach it as "a.png".
  std::string path(PyBytes_AS_STRING(text.ptr()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr())));
  if (path.empty()) throw py::value_error("save(): argument \"path\" is empty");
  if (path.find('\0') != std::string::npos)
    throw py::value_error("save(): argument \"path\" contains a NUL character");
  return path;
}

// Raises the C++ failure as Python does for a path: ValueError for a bad argument, else
// RuntimeError, the text decoded as os.fsdecode does.
template <typename Work>
auto Raising(Work&& work) -> decltype(work()) {
  // Stays RuntimeError unless the work throws invalid_argument. Exceptions of other kinds pass
  // through unchanged.
  PyObject* kind = PyExc_RuntimeError;
  std::string message;
  try {
    return work();
  } catch (const std::invalid_argument& error) {
    kind = PyExc_ValueError;
    message = error.what();
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  // When decoding fails, text is null and Python's own decoding error is already set, so the throw
  // below carries that one instead.
  if (text != nullptr) {
    PyErr_SetObject(kind, text);
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

// Checks the path, the quality and the format before encoding, and encodes before writing, so a
// failure in any of these steps comes before the writer is called.
void Save(const Picture& picture, const py::object& path, const py::object& quality) {
  const std::string native = NativePath(path);
  // bool is a subclass of int in Python, so without the first test True would pass as quality 1.
  if (PyBool_Check(quality.ptr()) || !PyLong_Check(quality.ptr()))
    throw py::type_error("save(): argument \"quality\" expects int, got " +
                         std::string(Py_TYPE(quality.ptr())->tp_name));
  // An int too large for long, such as 10**30, gives -1 with OverflowError set, so the range test
  // below catches it too.
  const long level = PyLong_AsLong(quality.ptr());
  if (level < 1 || level > 100) {
    // Drops that possible OverflowError before repr() runs and the ValueError takes its place.
    PyErr_Clear();
    throw py::value_error("save(): argument \"quality\" must be between 1 and 100, got " +
                          py::repr(quality).cast<std::string>());
  }
  const KeloRender::PictureFormat format = Raising([&] {
    try {
      return KeloRender::PictureFormatOf(native);
    } catch (const std::invalid_argument& error) {
      // Adds the argument's name to the text; Raising then turns it into a ValueError.
      throw std::invalid_argument(std::string("save(): argument \"path\": ") + error.what());
    }
  });
  const std::string bytes = Raising([&] {
    // Other Python threads run while the picture is encoded, which touches no Python object. The
    // guard ends with this lambda, also when it throws, so Raising holds the GIL again when it
    // builds the exception.
    const py::gil_scoped_release withoutGil;
    return KeloRender::EncodePicture(picture.data().image, format, static_cast<int>(level));
  });
  // Written by the program's safe writer, which the library reaches through its services.
  if (GivenServices().writePicture(native.c_str(), bytes.data(), bytes.size()) != 0)
    throw py::error_already_set();
}

// The lambda returns a C++ string and retakes the GIL on leaving; only then is the bytes object
// made from it.
py::bytes Png(const Picture& picture) {
  return py::bytes(Raising([&] {
    const py::gil_scoped_release withoutGil;
    return KeloRender::EncodePng(picture.data().image);
  }));
}

}  // namespace

void BindPicture(py::module_& viewer) {
  // ViewOf casts a Plane to Python, which works only once this class is registered.
  py::class_<Plane>(viewer, "_PictureArray", py::buffer_protocol(),
                    "One of a Picture's arrays; read it through memoryview() or numpy.asarray().")
      .def_buffer(&PlaneBuffer);
  // No constructor is bound, so Python code cannot make a Picture by calling the class.
  py::class_<Picture>(viewer, "Picture", py::buffer_protocol(),
                      "A picture of the view, as viewer.render() gives it. Its pixels are a\n"
                      "buffer of unsigned bytes, shape (height, width, 3), or (height, width, 4)\n"
                      "with alpha when transparent: memoryview(picture), numpy.asarray(picture).\n"
                      "Pictures never change.")
      .def_buffer(&PixelBuffer)
      .def_property_readonly(
          "width", [](const Picture& picture) { return picture.data().image.width; },
          "Its width in pixels.")
      .def_property_readonly(
          "height", [](const Picture& picture) { return picture.data().image.height; },
          "Its height in pixels.")
      .def_property_readonly(
          "depth", [](const Picture& picture) { return ViewOf(picture, Plane::kDepth); },
          "A (height, width) buffer of float32: each pixel's distance from the eye along the\n"
          "view direction to the nearest part of the model it shows, +inf where it shows none\n"
          "(the background, guides and the rubber band are not the model).")
      .def_property_readonly(
          "model_ids", [](const Picture& picture) { return ViewOf(picture, Plane::kModelIds); },
          "A (height, width) buffer of int32: the index of the model each pixel shows (0 while\n"
          "the view shows one scene), -1 where it shows none.")
      .def("save", &Save,
           "Writes the picture to `path` in the format its suffix names: '.png' (or none) PNG,\n"
           "'.jpg' or '.jpeg' JPEG at `quality` (1..100). Raises ValueError for another suffix\n"
           "(naming it), a transparent JPEG, an empty path or one with a NUL character,\n"
           "RuntimeError naming the path and the reason when the file cannot be written.",
           py::arg("path"), py::kw_only(), py::arg("quality") = KeloRender::kDefaultJpegQuality)
      .def("_repr_png_", &Png, "The picture as PNG bytes (notebooks show it so).")
      .def("__repr__", [](const Picture& picture) {
        // Gives, for example, "<viewer.Picture 640 x 480 RGB>".
        const KeloRender::Image& image = picture.data().image;
        return "<viewer.Picture " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + (picture.data().transparent() ? " RGBA>" : " RGB>");
      });
}

// Takes over the image's vectors by moving them. A transparent image needs three rgb bytes for
// each alpha byte, since the loop counts pixels by alpha and does not check rgb's size.
py::object MakePicture(KeloRender::Image&& image) {
  auto data = std::make_shared<PictureData>();
  data->image = std::move(image);
  if (data->transparent()) {
    const KeloRender::Image& picture = data->image;
    // The buffer protocol needs the four channels at regular strides, which separate rgb and alpha
    // vectors cannot give, so they are interleaved once here. Pixel 2 takes rgb[6] to rgb[8] and
    // alpha[2] into rgba[8] to rgba[11].
    data->rgba.resize(picture.alpha.size() * 4);
    for (std::size_t i = 0; i < picture.alpha.size(); ++i) {
      data->rgba[4 * i] = picture.rgb[3 * i];
      data->rgba[4 * i + 1] = picture.rgb[3 * i + 1];
      data->rgba[4 * i + 2] = picture.rgb[3 * i + 2];
      data->rgba[4 * i + 3] = picture.alpha[i];
    }
  }
  // The pointer becomes one to const here, after the last write to the data.
  return py::cast(Picture(std::move(data)));
}

}  // namespace KeloViewScript
