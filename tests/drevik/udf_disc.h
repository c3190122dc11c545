// UDF disc images built byte by byte: the volume recognition sequence, the
// anchors, a volume descriptor sequence with the primary and logical volume
// descriptors, and for write-once discs a virtual allocation table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_disc.h"

namespace udf_disc {

constexpr std::uint32_t sequence_sector = 32;

struct layout {
  std::uint32_t sectors = 600;
  std::string nsr = "NSR03";
  bool anchor_last = true;        // at sectors - 1
  bool anchor_before_end = true;  // at sectors - 257
  bool vat = false;               // a VAT file entry at sectors - 1
  // The logical volume identifier as a CS0 dstring: compression, then the
  // bytes after it (already in that compression).
  unsigned char compression = 8;
  std::vector<unsigned char> label = {'M', 'Y', ' ', 'U', 'D', 'F'};
  // The primary volume descriptor's recording date.
  int year = 2001, month = 2, day = 3, hour = 4, minute = 5, second = 6;
  // Where the anchors place the reserve copy of the sequence; a copy is
  // written there when it is not the main one's place.
  std::uint32_t reserve_sector = sequence_sector;
};

inline void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Completes the tag of the descriptor at d: identifier, location, CRC of the
// body (body bytes after the tag) and checksum.
inline void seal_tag(unsigned char* d, unsigned id, std::uint32_t location, unsigned body = 496) {
  put16(d, id);
  put16(d + 2, 3);
  put16(d + 10, body);
  put32(d + 12, location);
  unsigned crc = 0;
  for (unsigned i = 0; i < body; ++i) {
    crc ^= unsigned{d[16 + i]} << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1) & 0xFFFF;
  }
  put16(d + 8, crc);
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += d[i];
  d[4] = static_cast<unsigned char>(sum);
}

inline void put_anchor(std::vector<unsigned char>& bytes, std::uint32_t sector,
                       std::uint32_t reserve_sector = sequence_sector) {
  unsigned char* d = bytes.data() + std::size_t{sector} * 2048;
  std::memset(d, 0, 2048);
  put32(d + 16, 3 * 2048);  // main sequence: three sectors at 32
  put32(d + 20, sequence_sector);
  put32(d + 24, 3 * 2048);  // reserve sequence: three sectors
  put32(d + 28, reserve_sector);
  seal_tag(d, 2, sector);
}

inline std::vector<unsigned char> image(const layout& l) {
  std::vector<unsigned char> bytes = test_disc::patterned(l.sectors);
  const char* sequence[] = {"BEA01", l.nsr.c_str(), "TEA01"};
  for (int i = 0; i < 3; ++i) {
    unsigned char* s = bytes.data() + (16 + i) * 2048;
    std::memset(s, 0, 2048);
    std::memcpy(s + 1, sequence[i], 5);
    s[6] = 1;
  }
  unsigned char* pvd = bytes.data() + sequence_sector * 2048;
  std::memset(pvd, 0, 3 * 2048);
  unsigned char* date = pvd + 376;
  put16(date, 0x1000 | 60);  // an hour east, which the image's date ignores
  put16(date + 2, static_cast<unsigned>(l.year));
  date[4] = static_cast<unsigned char>(l.month);
  date[5] = static_cast<unsigned char>(l.day);
  date[6] = static_cast<unsigned char>(l.hour);
  date[7] = static_cast<unsigned char>(l.minute);
  date[8] = static_cast<unsigned char>(l.second);
  seal_tag(pvd, 1, sequence_sector);
  unsigned char* lvd = pvd + 2048;
  unsigned char* id = lvd + 84;
  if (!l.label.empty() || l.compression != 8) {
    id[0] = l.compression;
    std::memcpy(id + 1, l.label.data(), std::min<std::size_t>(l.label.size(), 126));
    id[127] = static_cast<unsigned char>(1 + std::min<std::size_t>(l.label.size(), 126));
  }
  seal_tag(lvd, 6, sequence_sector + 1);
  seal_tag(pvd + 2 * 2048, 8, sequence_sector + 2);
  if (l.reserve_sector != sequence_sector) {
    unsigned char* copy = bytes.data() + std::size_t{l.reserve_sector} * 2048;
    std::memcpy(copy, pvd, 3 * 2048);
    for (unsigned k = 0; k < 3; ++k)
      seal_tag(copy + k * 2048, copy[k * 2048] | copy[k * 2048 + 1] << 8, l.reserve_sector + k);
  }
  put_anchor(bytes, 256, l.reserve_sector);
  if (l.anchor_before_end) put_anchor(bytes, l.sectors - 257, l.reserve_sector);
  if (l.vat) {
    unsigned char* fe = bytes.data() + std::size_t{l.sectors - 1} * 2048;
    std::memset(fe, 0, 2048);
    fe[27] = 248;
    seal_tag(fe, 266, 42);  // its place in the partition, not on the disc
  } else if (l.anchor_last) {
    put_anchor(bytes, l.sectors - 1, l.reserve_sector);
  }
  return bytes;
}

// Text as CS0 compression 16: big-endian UTF-16 units.
inline std::vector<unsigned char> utf16(const std::u16string& text) {
  std::vector<unsigned char> out;
  for (char16_t c : text) {
    out.push_back(static_cast<unsigned char>(c >> 8));
    out.push_back(static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace udf_disc
