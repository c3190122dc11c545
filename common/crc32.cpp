// CRC-32 by slicing-by-8: the disc's stream of drevik -c passes through it
// at copy speed.
#include "common/crc32.h"

#include <array>

namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are folded in with eight independent look-ups.
using crc_tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr crc_tables make_crc_tables() {
  crc_tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr crc_tables crc_table = make_crc_tables();

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length) {
  const auto& t = crc_table;
  crc = ~crc;
  for (; length >= 8; data += 8, length -= 8) {
    std::uint32_t low = crc ^ (data[0] | std::uint32_t{data[1]} << 8 |
                               std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
    std::uint32_t high = data[4] | std::uint32_t{data[5]} << 8 | std::uint32_t{data[6]} << 16 |
                         std::uint32_t{data[7]} << 24;
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; length > 0; ++data, --length) crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
  return ~crc;
}
