// The system area, the disc's first 32 KiB, through which a disc written to
// a USB stick boots: its MBR partition table, its GPT and its Apple
// partition map.
#pragma once

#include "boot_extractor/tarbok_status.h"

#include <cstddef>
#include <cstdint>

// The partition tables a partition can come from, as -p's prefix names
// them: m (the MBR, its logical partitions numbered from 5), g (the GPT) and
// a (the Apple partition map).
enum class partition_table : char { mbr = 'm', gpt = 'g', apm = 'a' };

// A partition of the MBR, the GPT or the Apple partition map.
struct partition {
  partition_table table;
  unsigned slot;           // the number its table gives it, as -p takes it
  bool bootable;           // MBR: status 0x80
  unsigned type;           // MBR: the type byte
  unsigned char guid[16];  // GPT: the type GUID as recorded
  char type_text[33];      // APM: the type, made safe
  char name[37];           // GPT and APM: the name, made safe
  std::uint64_t start;     // in blocks of block_bytes
  std::uint64_t blocks;
  std::uint32_t block_bytes;  // 512, or 2048 for a GPT or map in ISO sectors
};

// The four slots, logical partitions, the GPT's listed entries and the map's.
constexpr unsigned max_logical_partitions = 60;
constexpr unsigned max_apm_partitions = 63;
constexpr unsigned max_partitions = 4 + max_logical_partitions + 128 + max_apm_partitions;
extern partition partitions[max_partitions];
extern unsigned partition_total;

// What else the system area holds.
struct system_area_facts {
  bool mbr;                 // 0x55AA at offset 510
  bool isohybrid;           // partition 1 of type 0x00, 0x17 or 0xCD covers the ISO
  bool ebr_loop;            // the chain of logical partitions came back on itself
  std::uint32_t gpt_block;  // 512 or 2048 where "EFI PART" stands; 0: none
  bool gpt_header_good;     // the header's CRC32 matches
  bool gpt_entries_read;    // the entry array was believed and read
  bool gpt_entries_good;    // the entries' CRC32 matches
  std::uint32_t gpt_entry_count, gpt_entry_size, gpt_entries_used;
  std::uint64_t gpt_entries_lba;
  std::uint64_t gpt_end;     // bytes up to the end of the header's backup block
  unsigned apm_count;        // entries of the Apple partition map; 0: none
  std::uint32_t apm_block;   // its block size
  std::uint64_t volume_end;  // bytes of the ISO's volume space
};
extern system_area_facts system_area;

// The table that a plain -p number names: the MBR when it holds more than
// a protective 0xEE partition, else the GPT when it has entries, else the
// MBR, else the map.
partition_table plain_table();

// The partition's number as -p takes it ("3", "g2", "a1") in text.
void partition_label(const partition& p, char (&text)[8]);

// Reads the system area and fills partitions and system_area. Reads over
// sector_buf. Returns false when the system area cannot be read.
bool read_system_area();

// Prints the system area's report after the catalog's entries. Returns
// true when a partition lies wholly or partly past the end of the disc.
bool print_system_area();

// The file on the disc whose extent starts where each partition does;
// parallel to partitions, filled by find_partition_files.
struct boot_file;
extern boot_file partition_files[max_partitions];

// Walks the file tree (as find_boot_files does, for the catalog's entries
// too) and fills partition_files for the partitions that start on an ISO
// sector.
void find_partition_files();

// Reports the partition that -p names (table '\0': the plain table) and,
// with out_name, writes it, its extent bounded by the end of the disc.
// Returns status_done, or the status of a failure after its message.
tarbok_status extract_partition(char table, std::uint32_t number, const char* typed);
