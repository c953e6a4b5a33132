// viewscript: viewer.Picture, a picture of the view as arrays (part of the rendering library).
//
// A Picture holds what one picture drew: its pixels, each pixel's depth and the model shown
// there. Python reads each without a copy through the buffer protocol (memoryview(picture),
// numpy.asarray(picture)), saves it in the format a file name asks for through the program's safe
// writer, and shows it in notebooks through _repr_png_(). Pictures never change once made.
#pragma once

#include <pybind11/pybind11.h>

#include "host/viewer/render/OffscreenRenderer.h"

namespace KeloViewScript {

namespace py = pybind11;

// Adds the Picture class to `viewer`. Pictures are made by MakePicture alone.
void BindPicture(py::module_& viewer);

// A Picture of `image`, which must hold depth and model ids.
py::object MakePicture(KeloRender::Image&& image);

}  // namespace KeloViewScript
