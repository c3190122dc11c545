// The system area, the disc's first 32 KiB, through which a disc written to
// a USB stick boots: its MBR partition table, its GPT and its Apple
// partition map.
#pragma once

#include <cstddef>
#include <cstdint>

// A partition of the MBR or the GPT, numbered in the list as -p takes it.
struct partition {
  bool gpt;
  unsigned slot;           // the MBR's entry 1 to 4, or the GPT's entry from 1
  bool bootable;           // MBR: status 0x80
  unsigned type;           // MBR: the type byte
  unsigned char guid[16];  // GPT: the type GUID as recorded
  char name[37];           // GPT: the name, made safe
  std::uint64_t start;     // in blocks of block_bytes
  std::uint64_t blocks;
  std::uint32_t block_bytes;  // 512, or 2048 for a GPT in ISO sectors
};

constexpr unsigned max_partitions = 4 + 128;
extern partition partitions[max_partitions];
extern unsigned partition_total;

// What else the system area holds.
struct system_area_facts {
  bool mbr;                 // 0x55AA at offset 510
  bool isohybrid;           // partition 1 of type 0x00, 0x17 or 0xCD covers the ISO
  std::uint32_t gpt_block;  // 512 or 2048 where "EFI PART" stands; 0: none
  bool gpt_header_good;     // the header's CRC32 matches
  bool gpt_entries_read;    // the entry array was believed and read
  bool gpt_entries_good;    // the entries' CRC32 matches
  std::uint32_t gpt_entry_count, gpt_entry_size, gpt_entries_used;
  std::uint64_t gpt_entries_lba;
  unsigned apm_count;   // entries of the Apple partition map; 0: none
  char apm_names[256];  // their names, made safe, each in quotes
};
extern system_area_facts system_area;

// CRC-32 (reflected polynomial 0xEDB88320) of data, as the GPT keeps it.
std::uint32_t crc32_of(const unsigned char* data, std::size_t length);

// Reads the system area and fills partitions and system_area. Reads over
// sector_buf. Returns false when the system area cannot be read.
bool read_system_area();

// Prints the system area's report after the catalog's entries.
void print_system_area();

// Reports partition number of the list (1 from the first) and, with
// out_name, writes it, its extent bounded by the end of the disc. Returns
// status_done, or the status of a failure after its message.
int extract_partition(std::uint32_t number, const char* typed);
