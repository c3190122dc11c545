// Little-endian and big-endian numbers of on-disc structures.
#pragma once

#include <cstdint>

// Works byte by byte, so p needs no alignment: 34 12 gives 0x1234.
inline std::uint32_t le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
inline std::uint64_t le64(const unsigned char* p) {
  // The upper half is widened first, since shifting a 32-bit value by 32 bits is undefined.
  return le32(p) | std::uint64_t{le32(p + 4)} << 32;
}
inline std::uint32_t be16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
inline std::uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
