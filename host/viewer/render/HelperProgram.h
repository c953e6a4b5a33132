// Rendering: where KeloRender's helper programs are (the render worker, the scene reader).
//
// Both live in one folder, <libexecdir>/kelo/, in the build tree as once installed, and are found
// from this library's own place by the relative path between <libdir> and that folder, so that a
// moved install still finds them and no search path of the user's decides which program runs.
#pragma once

#include <spawn.h>

#include <string>

namespace KeloRender {

// The path of the helper program `name`; empty when this library's own place is unknown.
std::string HelperProgram(const std::string& name);

// Sets `attributes` (initialised by the caller) so that a helper starts in a process group of its
// own, which the terminal's Ctrl-C does not reach (the program handles it and ends the helper
// itself, rather than have it killed halfway), with no signal blocked and every signal at its
// default, as a fresh program has them.
void StartAloneWithFreshSignals(posix_spawnattr_t& attributes);

}  // namespace KeloRender
