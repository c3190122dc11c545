// Fields of on-disc structures: little-endian and big-endian numbers, and
// the partition table of an MBR.
#pragma once

#include <cstdint>

inline std::uint32_t le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
inline std::uint64_t le64(const unsigned char* p) {
  return le32(p) | std::uint64_t{le32(p + 4)} << 32;
}
inline std::uint32_t be16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
inline std::uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

// The partition table of an MBR: four entries of 16 bytes, each with its
// type byte, its first sector and its count of 512-byte sectors.
constexpr int mbr_table = 446;
constexpr int mbr_entry_bytes = 16;
constexpr int mbr_entry_type = 4;
constexpr int mbr_entry_start = 8;
constexpr int mbr_entry_sectors = 12;
