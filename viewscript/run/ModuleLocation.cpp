// viewscript: finding the module beside the program and loading it.
#include "viewscript/run/ModuleLocation.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <utility>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"

namespace KeloViewScript {

// Finds the running program's folder, looks for a library around it and loads the command module
// from the path found. A folder set through UseLibraryFolder is kept for the whole process and
// replaces that search, so it must be set before the first lookup that should use it.
std::string ProgramPath() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // The fallback has no slash, so ProgramFolder then answers "." and the search starts from the
  // current directory.
  if (length <= 0) return "viewscript";
  // readlink writes no terminating null, so the length it returns bounds the string.
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string ProgramFolder() {
  const std::string path = ProgramPath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // /usr/bin/viewscript gives /usr/bin; a program directly under the root gives "/" rather than an
  // empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string& ChosenLibraryFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void UseLibraryFolder(std::string folder) { ChosenLibraryFolder() = std::move(folder); }

std::string LibraryBesideProgram(const std::string& fileName) {
  // The file's existence is not checked here, so a missing library shows up only when it is
  // loaded.
  if (!ChosenLibraryFolder().empty()) return ChosenLibraryFolder() + "/" + fileName;
  const std::string folder = ProgramFolder();
  std::string beside = folder + "/" + fileName;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  // An install keeps libraries in its library folder (lib, or lib/<triplet> under /usr); the
  // build tree keeps them in ../lib.
  std::string installed = folder + "/" VIEWSCRIPT_INSTALLED_LIBRARY_FOLDER "/" + fileName;
  if (access(installed.c_str(), F_OK) == 0) return installed;
  return folder + "/../lib/" + fileName;
}

std::string DefaultModulePath() { return LibraryBesideProgram(VIEWSCRIPT_MODULE_FILE); }

std::shared_ptr<VekStrongModule> LoadCommandModule(const std::optional<std::string>& path) {
  return ModuleLoader::Load(path ? *path : DefaultModulePath(), kCommandModuleName);
}

}  // namespace KeloViewScript
