// Rendering: the helper programs' folder, from the library's own place.
#include "host/viewer/render/HelperProgram.h"

#include <dlfcn.h>

#include <csignal>

namespace KeloRender {

// Builds a helper's path from the folder of the binary holding this very function, and prepares
// the spawn attributes that detach a child from its parent's signal state.
std::string HelperProgram(const std::string& name) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&HelperProgram), &info) == 0 || info.dli_fname == nullptr)
    return "";
  const std::string library = info.dli_fname;
  const std::size_t slash = library.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
  return folder + "/" + KELO_HELPERS_FROM_LIBDIR + "/" + name;
}

// `attributes` must already be initialised. A child would otherwise inherit blocked and ignored
// signals; process group 0 gives it a new group of its own.
void StartAloneWithFreshSignals(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace KeloRender
