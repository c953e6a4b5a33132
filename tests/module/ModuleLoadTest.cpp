// The module as a host meets it: loaded from disk through the loader, its exports, and the
// loader's refusals of libraries that are not modules.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "tests/support/DynamicSymbols.h"
#include "tests/support/RowName.h"
#include "tests/support/TestPaths.h"
#include "viewscript/run/ModuleLocation.h"

namespace {

using KeloTest::FixturePath;
using KeloTest::ModulePath;
using ::testing::HasSubstr;

TEST(ModuleLoad, ModuleObjectCarriesItsNames) {
  const std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
  EXPECT_EQ(module->GetName(), "View_ScriptStrongCommands");
  EXPECT_EQ(Vek::ToUtf8(module->GetDescription()), "View_ScriptStrongCommands module");
  EXPECT_EQ(module->GetShortName(), "View");
  EXPECT_FALSE(module->GetWideStringFunction());
}

TEST(ModuleLoad, EntryPointMakesAnIndependentModuleObjectPerCall) {
  // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not in a later
  // call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded afterwards.
  void* library = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Marker = int (*)();
  using Entry = std::shared_ptr<VekStrongModule> (*)();
  // dlsym returns an untyped address, so nothing checks these signatures. They have to be kept in
  // step with the functions the module exports.
  auto marker = reinterpret_cast<Marker>(
      dlsym(library, "ORBANE_VELLIC_TQX7_INTERNAL_ViewScriptStrongCommands"));
  auto entry = reinterpret_cast<Entry>(
      dlsym(library, Vek::EntryPointSymbol(KeloViewScript::kCommandModuleName).c_str()));
  ASSERT_NE(marker, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(marker(), 1);
  {
    // The inner block matters: both module objects must be destroyed before dlclose, because the
    // code that destroys them lies in the library.
    std::shared_ptr<VekStrongModule> first = entry();
    std::shared_ptr<VekStrongModule> second = entry();
    EXPECT_NE(first.get(), second.get());
    // A count of one shows that the module kept no reference of its own to the object it handed
    // out.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(first->GetRegistrations().size(), second->GetRegistrations().size());
    EXPECT_EQ(marker(), 1);
  }
  dlclose(library);
}

// Comparing whole sets fails in both directions: for a missing export and for an extra symbol that
// leaked out of the module.
TEST(ModuleLoad, ExportsExactlyTheEntryPointAndTheMarker) {
  const std::vector<KeloTest::DynamicSymbol> symbols =
      KeloTest::DefinedDynamicSymbols(ModulePath(), false);
  // An empty list would mean that the listing itself failed, which is reported as such and not as
  // missing exports.
  ASSERT_FALSE(symbols.empty()) << "nm printed nothing";
  std::set<std::string> exported;
  for (const KeloTest::DynamicSymbol& symbol : symbols) {
    EXPECT_NE(symbol.type, "u") << "GNU unique symbol keeps the library loaded after dlclose: "
                                << symbol.name;
    exported.insert(symbol.name);
  }
  // The entry point's decorated name as the loader derives it from the module's name.
  EXPECT_EQ(exported,
            (std::set<std::string>{Vek::EntryPointSymbol(KeloViewScript::kCommandModuleName),
                                   "ORBANE_VELLIC_TQX7_INTERNAL_ViewScriptStrongCommands"}));
}

// The module keeps no state of its own: no writable data but what the compiler makes for the
// classes (type information, virtual tables) and for exception handling.
TEST(ModuleLoad, HoldsNoWritableDataOfItsOwn) {
  const std::vector<KeloTest::DynamicSymbol> symbols =
      KeloTest::DefinedDynamicSymbols(ModulePath(), true, false);
  ASSERT_FALSE(symbols.empty()) << "nm printed nothing";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefixes with spaces are in demangled form, so the names have to be listed that way.
  const auto compilers = [](const std::string& name) {
    for (const char* prefix : {"typeinfo for ", "typeinfo name for ", "vtable for ", "DW.ref.",
                               "__", "_GLOBAL_", "_DYNAMIC", "completed.", "_fini", "_init"}) {
      if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  for (const KeloTest::DynamicSymbol& symbol : symbols) {
    // In nm's letters, b is zero-initialised data, d initialised data and v a weak object, with
    // capitals for global symbols. A virtual table listed as V is let through by its name, while a
    // static counter listed as b is reported.
    if (symbol.type.find_first_of("bBdDvV") == std::string::npos || compilers(symbol.name))
      continue;
    ADD_FAILURE() << "writable data in the module: " << symbol.type << " " << symbol.name;
  }
}

using Reason = Vek::ModuleLoadError::Reason;

// One library the loader must refuse, with the reason and a part of the message. Only a part is
// compared, so the rest of the wording may change freely.
struct RefusedLibrary {
  const char* name;
  std::string path;
  Reason reason;
  const char* detailPart;  // what users read besides the path
};

class ModuleLoadRefusal : public ::testing::TestWithParam<RefusedLibrary> {};

TEST_P(ModuleLoadRefusal, NamesThePathAndTheReasonAndLeavesNothingLoaded) {
  const RefusedLibrary& library = GetParam();
  try {
    KeloTest::LoadModule(library.path);
    // Reached only if loading succeeded. An exception of another type is not caught here, and
    // GoogleTest reports it as a failure.
    FAIL() << "loaded " << library.path;
  } catch (const Vek::ModuleLoadError& error) {
    EXPECT_EQ(error.GetReason(), library.reason) << error.what();
    EXPECT_EQ(error.GetPath(), library.path);
    // The message is exactly the path, a colon and a space, and the detail. For the row with an
    // empty path it therefore starts with ": ".
    EXPECT_EQ(error.what(), library.path + ": " + error.GetDetail());
    EXPECT_THAT(error.GetDetail(), HasSubstr(library.detailPart));
  }
  // (An empty path would ask the dynamic loader about the program itself.)
  if (!library.path.empty()) {
    // Some rows fail only after the library has been opened, such as the marker that answers 2.
    // The loader has to close it again before it throws.
    EXPECT_FALSE(KeloTest::IsLoaded(library.path));
  }
}

// The rows run roughly in the order of loading: path, file, marker, entry point. NotALibrary uses
// this source file, which must exist where the test runs. In _Z37...v, 37 is the length of the
// function's name and v means no parameters. The last row exists because dlsym on a library's
// handle also searches its dependencies, so finding a marker does not prove that the module itself
// defines it.
INSTANTIATE_TEST_SUITE_P(
    BrokenLibraries, ModuleLoadRefusal,
    ::testing::Values(
        RefusedLibrary{"NoPath", "", Reason::NoPath, "no path given"},
        RefusedLibrary{"MissingFile", KeloTest::LibraryPath("no-such-module.so"),
                       Reason::MissingFile, "No such file"},
        RefusedLibrary{"MissingFolder", KeloTest::LibraryPath("no-such-folder/module.so"),
                       Reason::MissingFile, "cannot be opened"},
        RefusedLibrary{"NotALibrary", std::string(__FILE__), Reason::NotLoadable,
                       "cannot be opened"},
        RefusedLibrary{"AFolder", KeloTest::LibraryPath("fixtures"), Reason::NotLoadable,
                       "cannot be opened"},
        RefusedLibrary{"NoModuleSymbols", FixturePath("NotAModule"), Reason::NoMarker,
                       "not a module: marker"},
        RefusedLibrary{"NoMarker", FixturePath("NoMarkerModule"), Reason::NoMarker,
                       "marker ORBANE_VELLIC_TQX7_INTERNAL_ViewScriptStrongCommands is missing"},
        RefusedLibrary{"MarkerAnswersTwo", FixturePath("WrongMarkerModule"), Reason::MarkerRefused,
                       "answered 2 instead of 1"},
        RefusedLibrary{"NoEntryPoint", FixturePath("NoEntryModule"), Reason::NoEntryPoint,
                       "entry point _Z37CreateAndInitViewScriptStrongCommandsv is missing"},
        RefusedLibrary{"EntryPointThrows", FixturePath("ThrowingEntryModule"),
                       Reason::EntryPointFailed, "entry point failed: fixture entry point refuses"},
        RefusedLibrary{"EntryPointReturnsNothing", FixturePath("EmptyEntryModule"),
                       Reason::EntryPointReturnedNothing, "returned no module object"},
        RefusedLibrary{"EntryPointThrowsAMoxError", FixturePath("MoxThrowingEntryModule"),
                       Reason::EntryPointFailed,
                       "entry point failed: fixture entry point reports a MoxError"},
        RefusedLibrary{"EntryPointThrowsItsOwnType", FixturePath("ForeignThrowModule"),
                       Reason::EntryPointFailed, "an exception that is no std::exception"},
        RefusedLibrary{"MarkerOnlyInADependency", FixturePath("BorrowedSymbolsModule"),
                       Reason::NoMarker, "libMarkerProvider.so, a library it depends on"}),
    KeloTest::RowName());

// A host logs the kind by name; every kind has its own, spelled as in the enumeration.
TEST(ModuleLoad, EveryReasonKindHasItsName) {
  // This table is kept by hand: nothing here compares its size with the enumeration, so a new
  // reason needs a new row.
  const std::pair<Reason, const char*> kinds[] = {
      {Reason::NoPath, "NoPath"},
      {Reason::MissingFile, "MissingFile"},
      {Reason::NotLoadable, "NotLoadable"},
      {Reason::NoMarker, "NoMarker"},
      {Reason::MarkerRefused, "MarkerRefused"},
      {Reason::NoEntryPoint, "NoEntryPoint"},
      {Reason::EntryPointFailed, "EntryPointFailed"},
      {Reason::EntryPointReturnedNothing, "EntryPointReturnedNothing"}};
  for (const auto& [kind, name] : kinds) EXPECT_STREQ(Vek::ReasonName(kind), name);
}

TEST(ModuleLoad, BareFileNameIsNotSearchedFor) {
  // Only the working folder counts: a name without a folder is never looked up on the
  // library path, where another library of that name might be.
  try {
    // The name has no slash, the form for which dlopen would search the library path. The test
    // needs a working folder that holds no file of this name.
    KeloTest::LoadModule("libKeloViewScriptStrongCommands.so");
    FAIL() << "found by its bare name";
  } catch (const Vek::ModuleLoadError& error) {
    EXPECT_EQ(error.GetReason(), Reason::MissingFile) << error.what();
  }
}

}  // namespace
