// Fields of on-disc structures: little-endian and big-endian numbers, and
// the partition table of an MBR.
#pragma once

#include "common/byte_fields.h"

// The partition table of an MBR: four entries of 16 bytes, each with its
// type byte, its first sector and its count of 512-byte sectors.
constexpr int mbr_table = 446;
constexpr int mbr_entry_bytes = 16;
constexpr int mbr_entry_type = 4;
constexpr int mbr_entry_start = 8;
constexpr int mbr_entry_sectors = 12;
