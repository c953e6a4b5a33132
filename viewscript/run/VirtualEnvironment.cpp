// viewscript: finding and entering a virtual environment.
#include "viewscript/run/VirtualEnvironment.h"

#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace KeloViewScript {
namespace {

namespace fs = std::filesystem;
namespace py = pybind11;

bool HoldsConfiguration(const fs::path& folder) {
  std::error_code error;
  return !folder.empty() && fs::is_regular_file(folder / "pyvenv.cfg", error);
}

// argv[0] as a path: itself when it names a folder, else the first executable of that name in
// PATH, as a shell found it.
std::optional<fs::path> StartedThrough(const std::string& invokedAs) {
  if (invokedAs.empty()) return std::nullopt;
  if (invokedAs.find('/') != std::string::npos) return fs::absolute(invokedAs);
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const fs::path candidate = fs::absolute(fs::path(folder.empty() ? "." : folder) / invokedAs);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<VirtualEnvironment> FindVirtualEnvironment(const std::string& invokedAs,
                                                         const std::string& programPath) {
  try {
    if (const std::optional<fs::path> started = StartedThrough(invokedAs)) {
      // The venv's bin/ (or, as site.py allows, the venv's own folder) holds the link.
      const fs::path bin = started->parent_path();
      for (const fs::path& folder : {bin, bin.parent_path()}) {
        if (HoldsConfiguration(folder))
          return VirtualEnvironment{folder.string(), started->string()};
      }
    }
    const char* active = std::getenv("VIRTUAL_ENV");
    if (active != nullptr && HoldsConfiguration(active)) {
      return VirtualEnvironment{fs::absolute(active).lexically_normal().string(), programPath};
    }
  } catch (const std::exception&) {
    // A path that cannot be made absolute (no current folder) names no environment.
  }
  return std::nullopt;
}

void EnterVirtualEnvironment(const VirtualEnvironment& environment) {
  py::dict scope;
  scope["folder"] = environment.folder;
  // Started through the venv's bin/, sys.executable is there and site.py has done it all. Else
  // site.venv() reads pyvenv.cfg beside sys.executable, sets sys.prefix and appends the venv's
  // site-packages; they are then moved in front of the system's, which go when the venv leaves
  // them out (site.PREFIXES then holds the venv alone).
  py::exec(R"(
import os, site, sys

def enter(folder):
    if os.path.realpath(sys.prefix) == os.path.realpath(folder):
        return  # started through the venv's bin/: site.py has entered it already
    saved = (list(sys.path), sys.prefix, sys.exec_prefix, sys.executable, list(site.PREFIXES),
             site.ENABLE_USER_SITE)
    system = set(site.getsitepackages()) | {site.getusersitepackages()}
    before = list(sys.path)
    try:
        sys.executable = os.path.join(folder, "bin", "python3")
        site.venv(None)
    except BaseException:
        (sys.path[:], sys.prefix, sys.exec_prefix, sys.executable, site.PREFIXES[:],
         site.ENABLE_USER_SITE) = saved
        raise
    finally:
        sys.executable = saved[3]
    added = sys.path[len(before):]
    kept = before if site.PREFIXES != [sys.prefix] else [p for p in before if p not in system]
    first = next((i for i, p in enumerate(kept) if p in system), len(kept))
    sys.path[:] = kept[:first] + added + kept[first:]

enter(folder)
)",
           scope);
}

}  // namespace KeloViewScript
