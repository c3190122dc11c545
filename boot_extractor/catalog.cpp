// The boot record, the boot catalog's first sector and the walk over its
// section headers, section entries and their extensions.
#include "boot_extractor/catalog.h"

#include "boot_extractor/disc_fields.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/safe_text.h"
#include "boot_extractor/source.h"
#include "common/report_failure.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>

std::uint32_t catalog_sector = 0;
catalog_damage walk_damage{};
catalog_entry catalog_entries[max_catalog_entries];
unsigned catalog_entry_total = 0;

const char* const boot_names[8] = {
    "no emulation", "1.2 meg floppy", "1.44 meg floppy", "2.88 meg floppy",
    "hard disk",    "80x86",          "Power PC",        "Mac",
};

namespace {

// Bytes 1 to 30 of a boot record: the standard identifier, the version and
// the boot system identifier with its first zero byte.
constexpr char boot_record_id[] =
    "CD001\x01"
    "EL TORITO SPECIFICATION";
static_assert(sizeof boot_record_id == 30);  // the array's terminator is byte 30
constexpr int boot_record_catalog = 71;      // sector of the boot catalog

constexpr std::uint32_t entry_bytes = 32;
// Every entry but the validation entry has a place of its own in sector_buf.
static_assert(max_catalog_entries == sector_buf_bytes / entry_bytes - 1);

// The validation entry, the first of the catalog.
constexpr int validation_platform = 1;
constexpr int validation_id = 4;
constexpr int validation_id_bytes = 24;
constexpr int validation_key = 30;  // 0x55, then 0xAA
// The first byte of a section header, a section entry and an extension.
constexpr unsigned char header_more = 0x90;  // more headers follow its entries
constexpr unsigned char header_last = 0x91;
constexpr unsigned char not_bootable = 0x00;
constexpr unsigned char extension = 0x44;
// A section header.
constexpr int header_platform = 1;
constexpr int header_entries = 2;
constexpr int header_id = 4;
constexpr int header_id_bytes = 28;
// The default entry and a section entry alike.
constexpr int entry_indicator = 0;
constexpr int entry_media = 1;
constexpr int entry_segment = 2;
constexpr int entry_system = 4;
constexpr int entry_count = 6;
constexpr int entry_rba = 8;
// In a section entry's media byte and an extension's byte 1: an extension
// follows.
constexpr unsigned char extension_follows = 0x20;

constexpr unsigned platform_names = 5;  // boot_names index of platform 0

constexpr int entry_criteria = 12;  // a section entry's selection criteria type, then its bytes

std::uint32_t sectors_read = 0;  // of the catalog, in sector_buf

void read_entry(const unsigned char* p, catalog_entry& e) {
  e.indicator = p[entry_indicator];
  e.media = p[entry_media];
  e.segment = static_cast<std::uint16_t>(le16(p + entry_segment));
  e.system = p[entry_system];
  e.count = static_cast<std::uint16_t>(le16(p + entry_count));
  e.rba = le32(p + entry_rba);
}

void read_criteria(const unsigned char* p, catalog_entry& e) {
  e.criteria = p[entry_criteria];
  std::memcpy(e.criteria_bytes, p + entry_criteria + 1, sizeof e.criteria_bytes);
}

bool all_zero(const unsigned char* p) {
  for (std::uint32_t i = 0; i < entry_bytes; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Ends the walk at the record at offset; returns false.
bool stop(const char* why, std::uint32_t offset, tarbok_status status = status_bad_source) {
  walk_damage = {why, catalog_entry_total + 1, offset, status};
  return false;
}

// Makes sure that the record at offset of the catalog is in sector_buf,
// reading the catalog's sectors up to it again when it is not. A catalog
// longer than sector_buf is damaged there. Returns false when the walk stops.
bool reach(std::uint32_t offset) {
  if (offset + entry_bytes <= sectors_read * sector_bytes) return true;
  std::uint32_t needed = offset / sector_bytes + 1;
  if (needed > buffer_sectors) return stop("the catalog runs past 32 sectors", offset);
  if (!read_sectors_at(needed, catalog_sector))
    return stop("its sector cannot be read", offset, status_read_write);
  sectors_read = needed;
  return true;
}

// Steps offset over a section entry's extensions. Returns false when the
// walk stops.
bool skip_extensions(std::uint32_t& offset, bool follows) {
  while (follows) {
    if (!reach(offset)) return false;
    const unsigned char* p = sector_buf + offset;
    if (p[0] != extension) return stop("no extension record where one is flagged", offset);
    follows = (p[1] & extension_follows) != 0;
    offset += entry_bytes;
  }
  return true;
}

// Reads one section: its header at offset and its entries. Sets last for
// the last header, and offset past the section. Returns false when the walk
// stops.
bool read_section(std::uint32_t& offset, bool& last) {
  const unsigned char* header = sector_buf + offset;
  if (header[0] != header_more && header[0] != header_last)
    return stop("no section header where one must stand", offset);
  last = header[0] == header_last;
  catalog_entry section{};
  section.platform = header[header_platform];
  safe_text(section.id, header + header_id, header_id_bytes);
  std::uint32_t entries = le16(header + header_entries);
  offset += entry_bytes;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (!reach(offset)) return false;
    const unsigned char* p = sector_buf + offset;
    if (all_zero(p)) return stop("the catalog ends before its header's count of entries", offset);
    if (p[0] != bootable_indicator && p[0] != not_bootable)
      return stop("no section entry where one must stand", offset);
    catalog_entry& e = catalog_entries[catalog_entry_total++];
    e = section;
    read_entry(p, e);
    read_criteria(p, e);
    offset += entry_bytes;
    if (!skip_extensions(offset, (p[entry_media] & extension_follows) != 0)) return false;
  }
  return true;
}

}  // namespace

const char* media_name(unsigned media) {
  return (media & 0x0F) <= hard_disk ? boot_names[media & 0x0F] : "unknown";
}

const char* platform_name(unsigned platform) {
  return platform <= 2 ? boot_names[platform_names + platform] : "unknown";
}

tarbok_status find_catalog(bool show_sector) {
  if (!read_sectors(1, boot_record_sector))
    return report_failure(status_read_write, "Read error!\n");
  if (std::memcmp(sector_buf + 1, boot_record_id, sizeof boot_record_id) != 0)
    return report_failure(status_bad_source, "ERROR: %s is not EL TORITO.\n", source_name);
  catalog_sector = le32(sector_buf + boot_record_catalog);
  if (show_sector)
    std::printf("Catalog Sector:\t%lx\n", static_cast<unsigned long>(catalog_sector));

  if (!read_sectors(1, catalog_sector)) {
    // -l says when a file was cut short before its catalog (a download that
    // stopped); a plain run reports the read error as it always did.
    std::uint64_t bytes = list_entries ? source_bytes() : ~std::uint64_t{0};
    if (bytes != ~std::uint64_t{0} && !source_length_from_volume() &&
        (std::uint64_t{catalog_sector} + 1) * 2048 > bytes)
      return report_failure(status_cut,
                            "ERROR: %s ends at byte %llu, before its boot catalog in sector %lu.\n",
                            source_name, static_cast<unsigned long long>(bytes),
                            static_cast<unsigned long>(catalog_sector));
    return report_failure(status_read_write, "Read error!\n");
  }
  if (sector_buf[validation_key] != 0x55 || sector_buf[validation_key + 1] != 0xAA)
    return report_failure(status_bad_source, "ERROR: %s has an invalid boot catalog.\n",
                          source_name);
  return status_done;
}

void read_default_entry(catalog_entry& e) {
  e.platform = sector_buf[validation_platform];
  safe_text(e.id, sector_buf + validation_id, validation_id_bytes);
  read_entry(sector_buf + entry_bytes, e);
}

void walk_catalog() {
  sectors_read = 1;
  walk_damage = catalog_damage{};
  catalog_entries[0] = catalog_entry{};
  read_default_entry(catalog_entries[0]);
  catalog_entry_total = 1;
  std::uint32_t offset = 2 * entry_bytes;
  for (bool last = false; !last;) {
    if (!reach(offset)) return;
    if (all_zero(sector_buf + offset)) return;  // the end, without a last header
    if (!read_section(offset, last)) return;
  }
}

tarbok_status report_damage() {
  return report_failure(walk_damage.status,
                        "ERROR: %s has a damaged boot catalog: the walk stopped at entry %u, "
                        "catalog offset %lu: %s.\n",
                        source_name, walk_damage.entry,
                        static_cast<unsigned long>(walk_damage.offset), walk_damage.why);
}

tarbok_status check_entry_number() {
  if (entry_number <= catalog_entry_total) return status_done;
  if (walk_damage.why != nullptr) return report_damage();
  if (catalog_entry_total == 1)
    return report_failure(status_bad_source,
                          "ERROR: %s has no boot entry %s: its catalog has 1 entry.\n", source_name,
                          entry_argument);
  return report_failure(status_bad_source,
                        "ERROR: %s has no boot entry %s: its catalog has %u entries.\n",
                        source_name, entry_argument, catalog_entry_total);
}
