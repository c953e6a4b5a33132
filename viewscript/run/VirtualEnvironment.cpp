// viewscript: finding and entering a virtual environment.
#include "viewscript/run/VirtualEnvironment.h"

#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace KeloViewScript {
namespace {

namespace fs = std::filesystem;
namespace py = pybind11;

// The search is done on strings, the way std::filesystem would join and split these paths:
// every run searches, almost none finds an environment, and std::filesystem's code alone makes
// about a fifth of a megabyte of the start's peak memory.

// `folder` / `name`, as std::filesystem joins them.
std::string Joined(const std::string& folder, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

// `path` made absolute against the current folder, as std::filesystem::absolute does; throws
// std::runtime_error when there is no current folder.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string current(PATH_MAX, '\0');
  if (getcwd(current.data(), current.size()) == nullptr)
    throw std::runtime_error("no current folder");
  current.resize(std::strlen(current.c_str()));
  return Joined(current, path);
}

// The parent of an absolute path, as std::filesystem::path::parent_path gives it: the path less
// its last name and the slashes before it; a root (only slashes) is its own parent.
std::string Parent(const std::string& path) {
  const std::size_t lastName = path.find_last_not_of('/');
  if (lastName == std::string::npos) return path;
  // A trailing slash ends with an empty name: the parent is the path without the slashes.
  std::size_t end = path.back() == '/' ? lastName + 1 : path.rfind('/', lastName);
  if (path.back() != '/') {
    const std::size_t beforeSlashes = path.find_last_not_of('/', end);
    end = beforeSlashes == std::string::npos ? 1 : beforeSlashes + 1;
  }
  return path.substr(0, end);
}

bool HoldsConfiguration(const std::string& folder) {
  struct stat status {};
  return !folder.empty() && stat(Joined(folder, "pyvenv.cfg").c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

// argv[0] as a path: itself when it names a folder, else the first executable of that name in
// PATH, as a shell found it.
std::optional<std::string> StartedThrough(const std::string& invokedAs) {
  if (invokedAs.empty()) return std::nullopt;
  if (invokedAs.find('/') != std::string::npos) return Absolute(invokedAs);
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = Absolute(Joined(folder.empty() ? "." : folder, invokedAs));
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<VirtualEnvironment> FindVirtualEnvironment(const std::string& invokedAs,
                                                         const std::string& programPath) {
  try {
    if (const std::optional<std::string> started = StartedThrough(invokedAs)) {
      // The venv's bin/ (or, as site.py allows, the venv's own folder) holds the link.
      const std::string bin = Parent(*started);
      for (const std::string& folder : {bin, Parent(bin)}) {
        if (HoldsConfiguration(folder)) return VirtualEnvironment{folder, *started};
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
