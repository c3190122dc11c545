// Text from the disc with its control and non-ASCII bytes shown as '.'.
#include "boot_extractor/safe_text.h"

#include "boot_extractor/disc_fields.h"

namespace {

char shown(unsigned c) { return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.'; }

}  // namespace

void safe_text(char* out, const unsigned char* in, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && in[i] != 0; ++i) out[i] = shown(in[i]);
  out[i] = '\0';
}

void safe_utf16(char* out, const unsigned char* in, std::size_t n, bool big_endian) {
  std::size_t i = 0;
  for (; i < n; ++i) {
    std::uint32_t unit = big_endian ? be16(in + 2 * i) : le16(in + 2 * i);
    if (unit == 0) break;
    out[i] = shown(unit);
  }
  out[i] = '\0';
}
