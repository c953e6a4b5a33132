// The interface of each host library as the dynamic loader sees it: every exported symbol is a
// name of the library's own namespaces and classes (no template code of the standard library, no
// inline code of the libraries behind it), nothing is a GNU unique symbol, and the type
// information of the classes that are thrown or cast across libraries is among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/DynamicSymbols.h"
#include "tests/support/RowName.h"
#include "tests/support/TestPaths.h"

namespace {

struct HostLibrary {
  const char* name;
  const char* file;
  // Namespaces and classes in the global namespace that the library owns.
  std::vector<std::string> ownNames;
  // Symbols another library needs: type information of exceptions caught and classes cast.
  std::vector<std::string> required;
};

// Strips what the compiler puts before an entity's name: "typeinfo for X" is X's.
std::string Entity(std::string name) {
  static const char* const kWrappers[] = {"typeinfo for ",
                                          "typeinfo name for ",
                                          "vtable for ",
                                          "construction vtable for ",
                                          "VTT for ",
                                          "guard variable for ",
                                          "non-virtual thunk to ",
                                          "virtual thunk to ",
                                          "covariant return thunk to "};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const char* wrapper : kWrappers) {
      const std::string prefix(wrapper);
      if (name.compare(0, prefix.size(), prefix) == 0) {
        name.erase(0, prefix.size());
        stripped = true;
      }
    }
  }
  return name;
}

bool IsOwn(const std::string& entity, const std::vector<std::string>& ownNames) {
  return std::any_of(ownNames.begin(), ownNames.end(), [&](const std::string& own) {
    if (entity.compare(0, own.size(), own) != 0) return false;
    const std::string rest = entity.substr(own.size());
    // X itself, a member X::m, a specialisation X<T>, or a pointer type X* (MoxError is thrown
    // by pointer).
    return rest.empty() || rest.compare(0, 2, "::") == 0 || rest[0] == '<' || rest[0] == '*';
  });
}

// What sanitizer and fuzzer builds add: ASan's one-definition-rule indicators
// ("__odr_asan.<global>" or "__odr_asan_gen_<global>"), one per exported global, the bounds of
// the fuzzer's coverage sections ("__start___sancov_cntrs", ...), and the type information of
// function types ("typeinfo for R (Args)") that clang's -fsanitize=function checks callees by.
bool IsInstrumentation(const std::string& name) {
  if (name.rfind("__odr_asan", 0) == 0) return true;
  if (name.rfind("__start___sancov", 0) == 0 || name.rfind("__stop___sancov", 0) == 0) return true;
  const bool typeInformation =
      name.rfind("typeinfo for ", 0) == 0 || name.rfind("typeinfo name for ", 0) == 0;
  return typeInformation && !name.empty() && name.back() == ')';
}

class ExportedSymbols : public ::testing::TestWithParam<HostLibrary> {};

TEST_P(ExportedSymbols, AreTheLibrarysOwnAndIncludeWhatOthersNeed) {
  const HostLibrary& library = GetParam();
  const std::vector<KeloTest::DynamicSymbol> symbols =
      KeloTest::DefinedDynamicSymbols(KeloTest::LibraryPath(library.file), true);
  ASSERT_FALSE(symbols.empty()) << "nm printed nothing for " << library.file;
  std::vector<std::string> names;
  for (const KeloTest::DynamicSymbol& symbol : symbols) {
    if (IsInstrumentation(symbol.name)) continue;
    names.push_back(symbol.name);
    EXPECT_NE(symbol.type, "u") << "GNU unique symbol: " << symbol.name;
    EXPECT_TRUE(IsOwn(Entity(symbol.name), library.ownNames))
        << library.file << " exports what is not its own: " << symbol.name;
  }
  for (const std::string& required : library.required) {
    EXPECT_NE(std::find(names.begin(), names.end(), required), names.end())
        << library.file << " does not export " << required;
  }
}

// The libraries of this build (KeloRender only where rendering is built).
const HostLibrary kHostLibraries[] = {
    HostLibrary{"VekCommandsInfra",
                "libVekCommandsInfra.so",
                {"Vek", "VekCommandsNamespace", "ArgumentList", "CommandBase",
                 "CommandOptionsConstructor", "IDispatch", "ModuleLoader", "MoxBaseUnknown",
                 "MoxError", "PropertyBase", "PropertyImplBase", "PropertyManager",
                 "ReflectionInfo", "StrongType", "StrongTypeBase", "VekStrongModule", "WeakValue"},
                {"typeinfo for Vek::CommandCallError", "typeinfo for Vek::ModuleLoadError",
                 "typeinfo for CommandBase", "typeinfo for CommandOptionsConstructor",
                 "typeinfo for MoxError", "typeinfo for PropertyImplBase",
                 "typeinfo for StrongTypeBase", "vtable for CommandBase"}},
    HostLibrary{
        "KeloCore",
        "libKeloCore.so",
        {"KeloCore", "VekVizCore"},
        {"typeinfo for VekVizCore::IView3D", "typeinfo for KeloCore::ICameraProvider",
         "typeinfo for KeloCore::IViewObjectProvider", "typeinfo for KeloCore::HeadlessView",
         "KeloCore::ViewOpRayPick::APERTURE", "KeloCore::LockViewer()",
         "KeloCore::HoldsViewerLock()", "KeloCore::ViewerLock::ViewerLock()"}},
#if KELO_RENDERING
    HostLibrary{"KeloRender",
                "libKeloRender.so",
                {"KeloRender"},
                {"typeinfo for KeloRender::SceneLoadError"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(HostLibraries, ExportedSymbols, ::testing::ValuesIn(kHostLibraries),
                         KeloTest::RowName());

}  // namespace
