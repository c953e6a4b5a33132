// Rendering: where KeloRender's helper programs are (the render worker, the scene reader).
//
// Both live in one folder, <libexecdir>/kelo/, in the build tree as once installed, and are found
// from this library's own place by the relative path between <libdir> and that folder, so that a
// moved install still finds them and no search path of the user's decides which program runs.
#pragma once

#include <string>

namespace KeloRender {

// The path of the helper program `name`; empty when this library's own place is unknown.
std::string HelperProgram(const std::string& name);

}  // namespace KeloRender
