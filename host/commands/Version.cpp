// Command host: the library's own version, fixed when the library was built.
#include "host/commands/Version.h"

namespace Vek {

const char* LibraryVersion() { return VEK_COMMANDS_VERSION; }

}  // namespace Vek
