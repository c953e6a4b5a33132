// Typed properties: the bounded failure text of the shared accessors.
#include "properties/Declaration.h"

std::string TruncateWhat(const std::exception& e, int limit) {
  std::string text = e.what();
  if (limit < 0) limit = 0;
  const auto size = static_cast<std::size_t>(limit);
  if (size >= text.size()) return text;
  // Step back over at most three continuation bytes to the start of the character the cut would
  // split; longer runs are no UTF-8 and are cut where asked.
  std::size_t cut = size;
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++step) {
    --cut;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = size;
  text.resize(cut);
  return text;
}
