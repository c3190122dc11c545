// The MBR partition table, the GPT and the Apple partition map in the
// disc's first 32 KiB, and the extraction of one partition.
#include "boot_extractor/system_area.h"

#include "boot_extractor/safe_text.h"
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>
#include <vector>

partition partitions[max_partitions];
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

// The GPT header and its entries.
constexpr char gpt_signature[] = "EFI PART";
constexpr int gpt_header_size = 12;
constexpr int gpt_header_crc = 16;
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
constexpr int apm_name = 16;
constexpr unsigned apm_name_bytes = 32;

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

void read_mbr() {
  if (area[mbr_signature] != 0x55 || area[mbr_signature + 1] != 0xAA) return;
  system_area.mbr = true;
  for (unsigned slot = 1; slot <= 4; ++slot) {
    const unsigned char* e = area + mbr_table + (slot - 1) * mbr_entry_bytes;
    std::uint32_t sectors = le32(e + mbr_entry_sectors);
    if (e[mbr_entry_type] == 0 && sectors == 0) continue;
    partition& p = partitions[partition_total++];
    p = partition{};
    p.slot = slot;
    p.bootable = e[mbr_status] == mbr_active;
    p.type = e[mbr_entry_type];
    p.start = le32(e + mbr_entry_start);
    p.blocks = sectors;
    p.block_bytes = block;
  }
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
    system_area.gpt_header_good = crc32_of(header, size) == le32(h + gpt_header_crc);
    if (!system_area.gpt_header_good) return;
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
        crc32_of(entries.data(), entries.size()) == le32(h + gpt_entries_crc);
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* e = entries.data() + std::size_t{i} * entry_size;
      static const unsigned char unused[16] = {};
      if (std::memcmp(e, unused, 16) == 0) continue;
      ++system_area.gpt_entries_used;
      if (system_area.gpt_entries_used > gpt_max_entries) continue;
      partition& p = partitions[partition_total++];
      p = partition{};
      p.gpt = true;
      p.slot = i + 1;
      std::memcpy(p.guid, e, 16);
      safe_utf16(p.name, e + gpt_entry_name, gpt_name_units, false);
      p.start = le64(e + gpt_entry_first);
      std::uint64_t last = le64(e + gpt_entry_last);
      p.blocks = last >= p.start ? last - p.start + 1 : 0;
      p.block_bytes = unit;
    }
    return;
  }
}

void read_apm() {
  if (area[0] != 'E' || area[1] != 'R') return;
  std::uint32_t unit = be16(area + apm_block_size);
  if (unit != block && unit != sector_bytes) unit = block;
  const unsigned char* first = area + unit;
  if (first[0] != 'P' || first[1] != 'M') return;
  std::uint32_t count = be32(first + apm_map_entries);
  char* names = system_area.apm_names;
  constexpr std::size_t names_room = sizeof system_area.apm_names;
  constexpr char more[] = " ...";  // ends a list cut for want of room
  std::size_t used = 0;
  bool cut = false;
  for (std::uint32_t i = 0; i < count && (i + 2) * unit <= area_bytes; ++i) {
    const unsigned char* e = area + (i + 1) * unit;
    if (e[0] != 'P' || e[1] != 'M') break;
    ++system_area.apm_count;
    if (cut) continue;
    char name[apm_name_bytes + 1];
    safe_text(name, e + apm_name, apm_name_bytes);
    char quoted[sizeof name + 3];
    int n = std::snprintf(quoted, sizeof quoted, "%s\"%s\"", used ? " " : "", name);
    cut = used + static_cast<std::size_t>(n) + sizeof more > names_room;
    if (!cut) {
      std::memcpy(names + used, quoted, static_cast<std::size_t>(n) + 1);
      used += static_cast<std::size_t>(n);
    }
  }
  if (cut) std::memcpy(names + used, more, sizeof more);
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

// Blocks in bytes, all ones when that passes 64 bits (a GPT's extent may).
std::uint64_t in_bytes(std::uint64_t blocks, std::uint32_t unit) {
  return blocks > ~std::uint64_t{0} / unit ? ~std::uint64_t{0} : blocks * unit;
}

void print_partition(unsigned number, const partition& p) {
  char type[40];
  const char* type_name = type;
  if (p.gpt)
    type_name = gpt_type_name(p.guid, type);
  else
    std::snprintf(type, sizeof type, "%02x", p.type);
  char iso_start[24], iso_blocks[24];
  std::printf("%4u %-4s %12llu %12llu %10s %10s %-*s%s%s\n", number,
              p.gpt        ? "-"
              : p.bootable ? "yes"
                           : "no",
              static_cast<unsigned long long>(p.start), static_cast<unsigned long long>(p.blocks),
              in_iso_sectors(p.start, p.block_bytes, iso_start),
              in_iso_sectors(p.blocks, p.block_bytes, iso_blocks), p.name[0] != '\0' ? 10 : 0,
              type_name, p.name[0] != '\0' ? " " : "", p.name);
}

}  // namespace

std::uint32_t crc32_of(const unsigned char* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool read_system_area() {
  partition_total = 0;
  system_area = system_area_facts{};
  if (!read_sectors(area_sectors + 1, 0)) return false;
  std::memcpy(area, sector_buf, area_bytes);
  read_mbr();
  check_isohybrid(volume_bytes(sector_buf + area_bytes));
  read_gpt();
  read_apm();
  return true;
}

void print_system_area() {
  if (!system_area.mbr && system_area.gpt_block == 0 && system_area.apm_count == 0) {
    std::fputs("System area: no partition table\n", stdout);
    return;
  }
  const char* header = "   N Boot        Start       Blocks  ISO start  ISO count Type\n";
  unsigned n = 0;
  if (system_area.mbr) {
    std::printf("MBR partition table%s, blocks of 512 bytes\n",
                system_area.isohybrid ? " (isohybrid: partition 1 covers the ISO)" : "");
    std::fputs(header, stdout);
    for (; n < partition_total && !partitions[n].gpt; ++n) print_partition(n + 1, partitions[n]);
  }
  if (system_area.gpt_block != 0) {
    std::printf("GPT at %lu-byte block 1", static_cast<unsigned long>(system_area.gpt_block));
    if (!system_area.gpt_header_good) {
      std::fputs(": header CRC32 wrong, entries not read\n", stdout);
    } else if (!system_area.gpt_entries_read) {
      std::printf(", header CRC32 good, entries not read: %lu entries of %lu bytes at block %llu\n",
                  static_cast<unsigned long>(system_area.gpt_entry_count),
                  static_cast<unsigned long>(system_area.gpt_entry_size),
                  static_cast<unsigned long long>(system_area.gpt_entries_lba));
    } else {
      std::printf(", header CRC32 good, entries CRC32 %s, %lu of %lu entries used\n",
                  system_area.gpt_entries_good ? "good" : "wrong",
                  static_cast<unsigned long>(system_area.gpt_entries_used),
                  static_cast<unsigned long>(system_area.gpt_entry_count));
      std::fputs(header, stdout);
      for (; n < partition_total; ++n) print_partition(n + 1, partitions[n]);
    }
  }
  if (system_area.apm_count != 0)
    std::printf("Apple partition map, %u entries: %s\n", system_area.apm_count,
                system_area.apm_names);
}

int extract_partition(std::uint32_t number, const char* typed) {
  if (!read_system_area()) return report_failure(status_read_write, "Read error!\n");
  if (number == 0 || number > partition_total)
    return report_failure(status_bad_source, "ERROR: %s has no partition %s: its list has %u.\n",
                          source_name, typed, partition_total);
  const partition& p = partitions[number - 1];
  std::uint64_t start = in_bytes(p.start, p.block_bytes);
  std::uint64_t whole = in_bytes(p.blocks, p.block_bytes);
  std::uint64_t bytes = bytes_on_source(start, whole);
  bool cut = bytes < whole;
  if (bytes == 0)
    return report_failure(status_bad_source,
                          "ERROR: %s has no bytes of partition %s: it lies past the end of the "
                          "disc.\n",
                          source_name, typed);
  std::printf("Partition %lu: byte %llu, %llu bytes%s\n", static_cast<unsigned long>(number),
              static_cast<unsigned long long>(start), static_cast<unsigned long long>(bytes),
              cut ? " (cut at the end of the disc)" : "");
  if (out_name == nullptr) return status_done;
  image_sector = static_cast<std::uint32_t>(start / sector_bytes);
  image_offset = static_cast<std::uint32_t>(start % sector_bytes);
  image_size = bytes;
  if (copy_result r = write_image(out_name); r != copy_result::done)
    return report_copy_failure(r, out_name);
  std::printf("\nThe output image has been saved in: %s\n", out_name);
  return status_done;
}
