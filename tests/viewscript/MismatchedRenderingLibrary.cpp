// A rendering library that viewscript must refuse, built twice: of the next interface version
// (it answers with a table whose version is not the program's), and one that refuses the
// program's services (it answers null). Only the table's opening fields are written: they are
// all a program reads of a table it refuses.
#include <cstdint>

#include "viewscript/viewer/RenderingInterface.h"

namespace {

struct TableOpening {
  std::uint32_t version;
  std::uint32_t size;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* KeloViewScriptRenderingLibrary(
    const KeloViewScriptServices* /*services*/) {
#ifdef REFUSES_SERVICES
  return nullptr;
#else
  static const TableOpening table = {KeloViewScript::kRenderingInterfaceVersion + 1,
                                     sizeof(TableOpening)};
  return &table;
#endif
}
