// Command host: the wide string type of descriptions.
//
// Descriptions cross the host boundary as 16-bit code units holding UTF-16 text; names stay
// narrow UTF-8. This file owns the type and the two conversions between the encodings.
#pragma once

#include <string>
#include <string_view>

#include "kelo/commands/Export.h"

using WideString = std::basic_string<unsigned short>;

namespace Vek {

// UTF-8 to UTF-16. Throws std::invalid_argument on a malformed UTF-8 sequence.
VEK_COMMANDS_EXPORT WideString ToWide(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so the result is always valid UTF-8.
VEK_COMMANDS_EXPORT std::string ToUtf8(const WideString& wide);

// `text` with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD, so that
// names a caller made up can be quoted in messages that must be valid UTF-8.
VEK_COMMANDS_EXPORT std::string ValidUtf8(std::string_view text);

}  // namespace Vek
