// Typed properties: the bounded failure text of the shared accessors.
#include "properties/Declaration.h"

std::string TruncateWhat(const std::exception& e, int limit) {
  std::string text = e.what();
  if (limit < 0) limit = 0;
  const auto size = static_cast<std::size_t>(limit);
  if (size >= text.size()) return text;
  // Step back over at most three continuation bytes to the lead byte of the character the cut
  // would split, and cut before that character only when it really is split: its lead byte
  // announces more bytes than lie before the cut. Stray continuation bytes (after ASCII, after a
  // whole character, or runs longer than a character) are no UTF-8 and are cut where asked.
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  std::size_t lead = size;
  for (int step = 0; step < 3 && lead > 0 && (byte(lead) & 0xC0) == 0x80; ++step) --lead;
  const unsigned char first = byte(lead);
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  const bool split = lead < size && (first & 0xC0) == 0xC0 && lead + length > size;
  text.resize(split ? lead : size);
  return text;
}
