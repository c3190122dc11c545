// The MBR partition table, the GPT and the Apple partition map in the
// disc's first 32 KiB, and the extraction of one partition.
#include "boot_extractor/system_area.h"

#include "boot_extractor/disc_fields.h"
#include "boot_extractor/file_tree.h"
#include "boot_extractor/image_copy.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/safe_text.h"
#include "boot_extractor/source.h"
#include "common/crc32.h"
#include "common/report_failure.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

partition partitions[max_partitions];
boot_file partition_files[max_partitions];
unsigned partition_total = 0;
system_area_facts system_area{};

namespace {

constexpr std::uint32_t area_sectors = primary_descriptor_sector;
constexpr std::uint32_t area_bytes = area_sectors * sector_bytes;
constexpr std::uint32_t block = 512;  // the MBR's and the APM's common unit

// The MBR.
constexpr int mbr_status = 0;
constexpr int mbr_signature = 510;  // 0x55, 0xAA
constexpr unsigned char mbr_active = 0x80;
constexpr unsigned protective_type = 0xEE;
// Extended partitions, which hold a chain of extended boot records (EBRs):
// each an MBR whose entry 1 is a logical partition (from the EBR on) and
// whose entry 2 leads to the next EBR (from the extended partition's start).
constexpr unsigned extended_types[] = {0x05, 0x0F, 0x85};
constexpr unsigned first_logical = 5;

// The GPT header and its entries.
constexpr char gpt_signature[] = "EFI PART";
constexpr int gpt_header_size = 12;
constexpr int gpt_header_crc = 16;
constexpr int gpt_backup_lba = 32;
constexpr int gpt_entries_lba = 72;
constexpr int gpt_entry_count = 80;
constexpr int gpt_entry_size = 84;
constexpr int gpt_entries_crc = 88;
constexpr std::uint32_t gpt_min_header = 92;
constexpr int gpt_entry_first = 32;
constexpr int gpt_entry_last = 40;
constexpr int gpt_entry_name = 56;
constexpr unsigned gpt_name_units = 36;
constexpr std::uint32_t gpt_max_entries = 128;  // listed; more are counted
constexpr std::uint32_t gpt_max_array = 512 * 1024;

// The Apple partition map: a driver descriptor ("ER") with the block size,
// then one entry ("PM") a block.
constexpr int apm_block_size = 2;
constexpr int apm_map_entries = 4;
constexpr int apm_start = 8;
constexpr int apm_blocks = 12;
constexpr int apm_name = 16;
constexpr int apm_type = 48;
constexpr unsigned apm_text_bytes = 32;
// The map's entry for itself, which xorriso leaves unnumbered.
constexpr char apm_map_type[] = "Apple_partition_map";

// Partition types that make partition 1 an isohybrid one.
constexpr unsigned isohybrid_types[] = {0x00, 0x17, 0xCD};

struct known_type {
  unsigned char guid[16];
  const char* name;
};
// As recorded: the first three fields little-endian.
constexpr known_type gpt_types[] = {
    {{0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9,
      0x3B},
     "EFI System"},
    {{0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99,
      0xC7},
     "Basic data"},
    {{0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC,
      0xAC},
     "HFS+"},
};

unsigned char area[area_bytes];

partition& add_partition(partition_table table, unsigned slot, std::uint64_t start,
                         std::uint64_t blocks, std::uint32_t unit) {
  partition& p = partitions[partition_total++];
  p = partition{};
  p.table = table;
  p.slot = slot;
  p.start = start;
  p.blocks = blocks;
  p.block_bytes = unit;
  return p;
}

bool is_extended(unsigned type) {
  for (unsigned t : extended_types)
    if (type == t) return true;
  return false;
}

// The 512-byte block at block number n into record: from the system area
// when it lies there, else read. Returns false when it cannot be read.
bool read_block(std::uint64_t n, unsigned char* record) {
  std::uint64_t at = n * block;
  if (at + block <= area_bytes) {
    std::memcpy(record, area + at, block);
    return true;
  }
  if (!read_sectors_at(1, at / sector_bytes)) return false;
  std::memcpy(record, sector_buf + at % sector_bytes, block);
  return true;
}

// The logical partitions of the extended partition from block first on,
// numbered from 5 as fdisk and sfdisk number them. A chain that comes back
// to an EBR already read ends there.
void read_logical(std::uint32_t first) {
  std::set<std::uint64_t> seen;
  std::uint64_t ebr = first;
  for (unsigned n = first_logical; n < first_logical + max_logical_partitions;) {
    if (!seen.insert(ebr).second) {
      system_area.ebr_loop = true;
      return;
    }
    unsigned char record[block];
    if (!read_block(ebr, record)) return;
    if (record[mbr_signature] != 0x55 || record[mbr_signature + 1] != 0xAA) return;
    const unsigned char* own = record + mbr_table;
    const unsigned char* next = own + mbr_entry_bytes;
    if (le32(own + mbr_entry_sectors) != 0) {
      partition& p = add_partition(partition_table::mbr, n++, ebr + le32(own + mbr_entry_start),
                                   le32(own + mbr_entry_sectors), block);
      p.bootable = own[mbr_status] == mbr_active;
      p.type = own[mbr_entry_type];
    }
    if (!is_extended(next[mbr_entry_type]) || le32(next + mbr_entry_sectors) == 0) return;
    ebr = std::uint64_t{first} + le32(next + mbr_entry_start);
  }
}

void read_mbr() {
  if (area[mbr_signature] != 0x55 || area[mbr_signature + 1] != 0xAA) return;
  system_area.mbr = true;
  std::uint32_t extended = 0;
  for (unsigned slot = 1; slot <= 4; ++slot) {
    const unsigned char* e = area + mbr_table + (slot - 1) * mbr_entry_bytes;
    std::uint32_t sectors = le32(e + mbr_entry_sectors);
    if (e[mbr_entry_type] == 0 && sectors == 0) continue;
    partition& p =
        add_partition(partition_table::mbr, slot, le32(e + mbr_entry_start), sectors, block);
    p.bootable = e[mbr_status] == mbr_active;
    p.type = e[mbr_entry_type];
    if (extended == 0 && is_extended(p.type) && sectors != 0 && p.start != 0)
      extended = static_cast<std::uint32_t>(p.start);
  }
  if (extended != 0) read_logical(extended);
}

// Partition 1 of an isohybrid type from the disc's start over the whole ISO.
void check_isohybrid(std::uint64_t iso_bytes) {
  if (partition_total == 0 || partitions[0].slot != 1) return;
  const partition& p = partitions[0];
  bool type = false;
  for (unsigned t : isohybrid_types) type = type || p.type == t;
  system_area.isohybrid =
      type && p.start * block < area_bytes && (p.start + p.blocks) * block >= iso_bytes;
}

// Reads the GPT's entry array into entries, from the system area when it
// lies there. Returns false when it cannot be read.
bool read_gpt_entries(std::uint64_t offset, std::uint32_t bytes,
                      std::vector<unsigned char>& entries) {
  entries.resize(bytes);
  for (std::uint32_t done = 0; done < bytes;) {
    std::uint64_t at = offset + done;
    std::uint32_t part = 0;
    if (at < area_bytes) {
      part = static_cast<std::uint32_t>(std::min<std::uint64_t>(area_bytes - at, bytes - done));
      std::memcpy(entries.data() + done, area + at, part);
    } else {
      std::uint32_t skip = static_cast<std::uint32_t>(at % sector_bytes);
      if (!read_sectors_at(1, at / sector_bytes)) return false;
      part = std::min(sector_bytes - skip, bytes - done);
      std::memcpy(entries.data() + done, sector_buf + skip, part);
    }
    done += part;
  }
  return true;
}

// Blocks in bytes, all ones when that passes 64 bits (a GPT's extent may).
std::uint64_t in_bytes(std::uint64_t blocks, std::uint32_t unit) {
  return blocks > ~std::uint64_t{0} / unit ? ~std::uint64_t{0} : blocks * unit;
}

void read_gpt() {
  for (std::uint32_t unit : {block, sector_bytes}) {
    const unsigned char* h = area + unit;
    if (std::memcmp(h, gpt_signature, 8) != 0) continue;
    system_area.gpt_block = unit;
    std::uint32_t size = le32(h + gpt_header_size);
    if (size < gpt_min_header || size > unit) return;
    unsigned char header[sector_bytes];
    std::memcpy(header, h, size);
    std::memset(header + gpt_header_crc, 0, 4);
    system_area.gpt_header_good = crc32_update(0, header, size) == le32(h + gpt_header_crc);
    if (!system_area.gpt_header_good) return;
    std::uint64_t backup = le64(h + gpt_backup_lba);
    system_area.gpt_end = backup == ~std::uint64_t{0} ? backup : in_bytes(backup + 1, unit);
    std::uint32_t count = le32(h + gpt_entry_count);
    std::uint32_t entry_size = le32(h + gpt_entry_size);
    std::uint64_t lba = le64(h + gpt_entries_lba);
    system_area.gpt_entry_count = count;
    system_area.gpt_entry_size = entry_size;
    system_area.gpt_entries_lba = lba;
    if (entry_size < 128 || entry_size % 8 != 0 ||
        std::uint64_t{count} * entry_size > gpt_max_array || lba > ~std::uint64_t{0} / unit)
      return;
    std::vector<unsigned char> entries;
    if (!read_gpt_entries(lba * unit, count * entry_size, entries)) return;
    system_area.gpt_entries_read = true;
    system_area.gpt_entries_good =
        crc32_update(0, entries.data(), entries.size()) == le32(h + gpt_entries_crc);
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* e = entries.data() + std::size_t{i} * entry_size;
      static const unsigned char unused[16] = {};
      if (std::memcmp(e, unused, 16) == 0) continue;
      ++system_area.gpt_entries_used;
      if (system_area.gpt_entries_used > gpt_max_entries) continue;
      std::uint64_t first = le64(e + gpt_entry_first);
      std::uint64_t last = le64(e + gpt_entry_last);
      partition& p = add_partition(partition_table::gpt, i + 1, first,
                                   last >= first ? last - first + 1 : 0, unit);
      std::memcpy(p.guid, e, 16);
      safe_utf16(p.name, e + gpt_entry_name, gpt_name_units, false);
    }
    return;
  }
}

// The map's entries, each a block of the driver descriptor's block size,
// numbered from 1 after the map's own entry as xorriso numbers them.
void read_apm() {
  if (area[0] != 'E' || area[1] != 'R') return;
  std::uint32_t unit = be16(area + apm_block_size);
  if (unit != block && unit != sector_bytes) unit = block;
  const unsigned char* first = area + unit;
  if (first[0] != 'P' || first[1] != 'M') return;
  system_area.apm_block = unit;
  std::uint32_t count = be32(first + apm_map_entries);
  unsigned number = 0;
  for (std::uint32_t i = 0; i < count && (i + 2) * unit <= area_bytes; ++i) {
    const unsigned char* e = area + (i + 1) * unit;
    if (e[0] != 'P' || e[1] != 'M') break;
    ++system_area.apm_count;
    char type[apm_text_bytes + 1];
    safe_text(type, e + apm_type, apm_text_bytes);
    if (std::strcmp(type, apm_map_type) == 0 || number == max_apm_partitions) continue;
    partition& p = add_partition(partition_table::apm, ++number, be32(e + apm_start),
                                 be32(e + apm_blocks), unit);
    std::memcpy(p.type_text, type, sizeof type);
    safe_text(p.name, e + apm_name, apm_text_bytes);
  }
}

const char* gpt_type_name(const unsigned char* guid, char (&text)[40]) {
  for (const known_type& t : gpt_types)
    if (std::memcmp(guid, t.guid, 16) == 0) return t.name;
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(le32(guid)), static_cast<unsigned>(le16(guid + 4)),
                static_cast<unsigned>(le16(guid + 6)), guid[8], guid[9], guid[10], guid[11],
                guid[12], guid[13], guid[14], guid[15]);
  return text;
}

// A count of blocks in ISO sectors when it is a whole number of them. A
// block is 512 or 2048 bytes, so the count is divided, never multiplied.
const char* in_iso_sectors(std::uint64_t blocks, std::uint32_t unit, char (&text)[24]) {
  std::uint32_t per_sector = sector_bytes / unit;
  if (blocks % per_sector != 0) return "-";
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(blocks / per_sector));
  return text;
}

// Rows end by column 79, so that they fit an 80-column console without
// wrapping.
constexpr const char* indent = "      ";

// Prints the partition's row and the lines after it: the type and name in
// full when they do not fit the row, its file on the disc, and how much of
// it lies past the end of the disc. Returns true for a partition cut there.
bool print_partition(unsigned index) {
  const partition& p = partitions[index];
  char number[8];
  partition_label(p, number);
  char guid_text[40];
  const char* type = guid_text;
  if (p.table == partition_table::gpt)
    type = gpt_type_name(p.guid, guid_text);
  else if (p.table == partition_table::apm)
    type = p.type_text;
  else
    std::snprintf(guid_text, sizeof guid_text, "%02x", p.type);
  char iso_start[24], iso_blocks[24];
  char row[128];
  int used = std::snprintf(row, sizeof row, "%4s %-4s %12llu %12llu %10s %10s ", number,
                           p.table != partition_table::mbr ? "-"
                           : p.bootable                    ? "yes"
                                                           : "no",
                           static_cast<unsigned long long>(p.start),
                           static_cast<unsigned long long>(p.blocks),
                           in_iso_sectors(p.start, p.block_bytes, iso_start),
                           in_iso_sectors(p.blocks, p.block_bytes, iso_blocks));
  // What is left of 79 columns (numbers past 12 digits widen the row).
  std::size_t room = used > 0 && used < 79 ? 79 - static_cast<std::size_t>(used) : 0;
  // The type padded to 10 before a name, as long as both fit; else the type
  // (shortened with "..." when it does not fit either) and, on lines of
  // their own, the name and the whole type.
  char tail[80];
  std::snprintf(tail, sizeof tail, "%-*s%s%s", p.name[0] != '\0' ? 10 : 0, type,
                p.name[0] != '\0' ? " " : "", p.name);
  bool fits = std::strlen(tail) <= room;
  bool type_fits = std::strlen(type) <= room;
  if (!fits && type_fits)
    std::snprintf(tail, sizeof tail, "%s", type);
  else if (!type_fits)
    std::snprintf(tail, sizeof tail, "%.*s%s", room > 3 ? static_cast<int>(room - 3) : 0, type,
                  room > 3 ? "..." : "");
  std::printf("%s%s\n", row, tail);
  if (!type_fits) std::printf("%stype %s\n", indent, type);
  if (!fits && p.name[0] != '\0') std::printf("%sname %s\n", indent, p.name);
  const boot_file& file = partition_files[index];
  if (file.found) print_file_line(file);
  std::uint64_t start = in_bytes(p.start, p.block_bytes);
  std::uint64_t whole = in_bytes(p.blocks, p.block_bytes);
  return print_cut_line(bytes_on_source(start, whole), whole);
}

bool print_table(partition_table table) {
  bool cut = false;
  for (unsigned i = 0; i < partition_total; ++i)
    if (partitions[i].table == table) cut = print_partition(i) || cut;
  return cut;
}

bool has_rows(partition_table table) {
  for (unsigned i = 0; i < partition_total; ++i)
    if (partitions[i].table == table) return true;
  return false;
}

const char* const table_header = "   N Boot        Start       Blocks  ISO start  ISO count Type\n";

}  // namespace

partition_table plain_table() {
  for (unsigned i = 0; i < partition_total; ++i)
    if (partitions[i].table == partition_table::mbr && partitions[i].type != protective_type)
      return partition_table::mbr;
  if (has_rows(partition_table::gpt)) return partition_table::gpt;
  if (has_rows(partition_table::mbr)) return partition_table::mbr;
  return partition_table::apm;
}

void partition_label(const partition& p, char (&text)[8]) {
  if (p.table == plain_table())
    std::snprintf(text, sizeof text, "%u", p.slot);
  else
    std::snprintf(text, sizeof text, "%c%u", static_cast<char>(p.table), p.slot);
}

bool read_system_area() {
  partition_total = 0;
  for (boot_file& f : partition_files) f = boot_file{};
  system_area = system_area_facts{};
  if (!read_sectors(area_sectors + 1, 0)) return false;
  std::memcpy(area, sector_buf, area_bytes);
  system_area.volume_end = volume_bytes(sector_buf + area_bytes);
  read_mbr();
  check_isohybrid(system_area.volume_end);
  read_gpt();
  read_apm();
  return true;
}

void find_partition_files() {
  std::uint32_t sectors[max_partitions] = {};
  unsigned places[max_partitions] = {};
  unsigned count = 0;
  for (unsigned i = 0; i < partition_total; ++i) {
    partition_files[i] = boot_file{};
    // A partition that starts on an ISO sector, where a file's extent may.
    const partition& p = partitions[i];
    std::uint64_t per_sector = sector_bytes / p.block_bytes;
    if (p.start != 0 && p.start % per_sector == 0 && p.start / per_sector <= 0xFFFFFFFFu) {
      sectors[count] = static_cast<std::uint32_t>(p.start / per_sector);
      places[count++] = i;
    }
  }
  static boot_file found[max_partitions];
  find_boot_files(sectors, count, found);
  for (unsigned i = 0; i < count; ++i) partition_files[places[i]] = found[i];
}

bool print_system_area() {
  if (!system_area.mbr && system_area.gpt_block == 0 && system_area.apm_count == 0) {
    std::fputs("System area: no partition table\n", stdout);
    return false;
  }
  bool cut = false;
  if (system_area.mbr) {
    std::printf("MBR partition table%s, 512-byte blocks\n",
                system_area.isohybrid ? " (isohybrid: partition 1 covers the ISO)" : "");
    std::fputs(table_header, stdout);
    cut = print_table(partition_table::mbr);
    if (system_area.ebr_loop)
      std::printf("%sthe chain of logical partitions loops; it is read once\n", indent);
  }
  if (system_area.gpt_block != 0) {
    std::printf("GPT at %lu-byte block 1", static_cast<unsigned long>(system_area.gpt_block));
    if (!system_area.gpt_header_good) {
      std::fputs(": header CRC32 wrong, entries not read\n", stdout);
    } else if (!system_area.gpt_entries_read) {
      std::printf(" (CRC32 good), entries not read:\n%s%lu entries of %lu bytes at block %llu\n",
                  indent, static_cast<unsigned long>(system_area.gpt_entry_count),
                  static_cast<unsigned long>(system_area.gpt_entry_size),
                  static_cast<unsigned long long>(system_area.gpt_entries_lba));
    } else {
      std::printf(" (CRC32 good), %lu of %lu entries used (CRC32 %s)\n",
                  static_cast<unsigned long>(system_area.gpt_entries_used),
                  static_cast<unsigned long>(system_area.gpt_entry_count),
                  system_area.gpt_entries_good ? "good" : "wrong");
      std::fputs(table_header, stdout);
      cut = print_table(partition_table::gpt) || cut;
    }
  }
  if (system_area.apm_count != 0) {
    std::printf("Apple partition map, %u entries, %lu-byte blocks\n", system_area.apm_count,
                static_cast<unsigned long>(system_area.apm_block));
    std::fputs(table_header, stdout);
    cut = print_table(partition_table::apm) || cut;
  }
  return cut;
}

tarbok_status extract_partition(char table, std::uint32_t number, const char* typed) {
  if (!read_system_area()) return report_failure(status_read_write, "Read error!\n");
  partition_table wanted = table != '\0' ? static_cast<partition_table>(table) : plain_table();
  const partition* found = nullptr;
  for (unsigned i = 0; i < partition_total && found == nullptr; ++i)
    if (partitions[i].table == wanted && partitions[i].slot == number) found = &partitions[i];
  if (found == nullptr) {
    // The numbers there are, as -l shows them.
    std::string there;
    for (unsigned i = 0; i < partition_total; ++i) {
      char label[8];
      partition_label(partitions[i], label);
      there += (i != 0 ? ", " : "") + std::string(label);
    }
    if (there.empty()) there = "none";
    return report_failure(status_bad_source, "ERROR: %s has no partition %s: it has %s.\n",
                          source_name, typed, there.c_str());
  }
  const partition& p = *found;
  std::uint64_t start = in_bytes(p.start, p.block_bytes);
  std::uint64_t whole = in_bytes(p.blocks, p.block_bytes);
  std::uint64_t bytes = bytes_on_source(start, whole);
  if (bytes == 0)
    return report_failure(status_bad_source,
                          "ERROR: %s has no bytes of partition %s: it lies past the end of the "
                          "disc.\n",
                          source_name, typed);
  char label[8];
  partition_label(p, label);
  std::printf("Partition %s: byte %llu, %llu bytes%s\n", label,
              static_cast<unsigned long long>(start), static_cast<unsigned long long>(bytes),
              cut_note(bytes, whole));
  image_sector = static_cast<std::uint32_t>(start / sector_bytes);
  image_offset = static_cast<std::uint32_t>(start % sector_bytes);
  image_size = bytes;
  return save_extent(out_name, ("partition " + std::string(typed)).c_str(), bytes, whole);
}
