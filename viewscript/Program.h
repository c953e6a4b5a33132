// viewscript: the whole program behind its main(), so that the program is one call into the
// library that tests and fuzz targets link too.
#pragma once

namespace KeloViewScript {

// Runs viewscript with its command line and returns its exit status: 0 on success, 1 when the
// script raised or the closing snapshot could not be written, 2 for a usage error, a module that
// cannot be loaded or a scene file that cannot be read.
int RunProgram(int argc, char** argv);

}  // namespace KeloViewScript
