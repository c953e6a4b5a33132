// Command host: UTF-8 and UTF-16 conversions for descriptions.
#include "host/commands/WideString.h"

#include <stdexcept>

namespace Vek {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

[[noreturn]] void Malformed(std::size_t offset) {
  throw std::invalid_argument("malformed UTF-8 at byte " + std::to_string(offset));
}

// The code point of the well-formed sequence at `utf8[i]` and its length in bytes; a length of
// 0 when the bytes there start no well-formed sequence, `bad` then the offset of the fault.
std::size_t Decode(std::string_view utf8, std::size_t i, char32_t& code, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(utf8[i]);
  std::size_t length = 0;
  char32_t smallest = 0;
  bad = i;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > utf8.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(utf8[i + k]);
    if ((next & 0xC0) != 0x80) return bad = i + k, 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

WideString ToWide(std::string_view utf8) {
  // A UTF-8 text never has fewer bytes than its UTF-16 form has units, so the units are written
  // straight into a string of the byte count and the string is cut to size at the end; ASCII,
  // which descriptions nearly always are, then costs a copy.
  WideString out(utf8.size(), 0);
  unsigned short* unit = out.data();
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      *unit++ = lead;
      ++i;
      continue;
    }
    char32_t code = 0;
    std::size_t bad = 0;
    const std::size_t length = Decode(utf8, i, code, bad);
    if (length == 0) Malformed(bad);
    if (code >= 0x10000) {
      code -= 0x10000;
      *unit++ = static_cast<unsigned short>(0xD800 + (code >> 10));
      *unit++ = static_cast<unsigned short>(0xDC00 + (code & 0x3FF));
    } else {
      *unit++ = static_cast<unsigned short>(code);
    }
    i += length;
  }
  out.resize(static_cast<std::size_t>(unit - out.data()));
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t bad = 0;
    const std::size_t length = Decode(text, i, code, bad);
    if (length == 0) {
      AppendUtf8(out, kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string ToUtf8(const WideString& wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace Vek
