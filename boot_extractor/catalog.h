// The El Torito boot record at sector 17 and the boot catalog it names: the
// entries as recorded, the walk over the catalog's sections, and the names
// of platforms and media types.
#pragma once

#include "boot_extractor/tarbok_status.h"

#include <cstdint>

// An entry of the boot catalog as recorded, with the platform and ID string
// of the validation entry or section header before it.
struct catalog_entry {
  unsigned platform;
  char id[29];            // zero-terminated, made safe; empty when not recorded
  unsigned indicator;     // bootable_indicator: bootable
  unsigned media;         // the media byte; its low four bits are the media type
  std::uint16_t segment;  // 0: the BIOS's default, default_segment
  unsigned system;
  std::uint16_t count;  // 512-byte sectors loaded at boot
  std::uint32_t rba;    // 2048-byte source sector of the image
  // A section entry's selection criteria: its type (0: none) and bytes.
  unsigned criteria;
  unsigned char criteria_bytes[19];
};

constexpr unsigned bootable_indicator = 0x88;
constexpr unsigned default_segment = 0x7C0;  // the load segment a 0 stands for
constexpr unsigned uefi_platform = 0xEF;
// Media types, the low four bits of the media byte.
constexpr unsigned no_emulation = 0;
constexpr unsigned hard_disk = 4;

// A UEFI image: a no-emulation entry on platform 0xEF, which firmware reads
// whole, whatever its sector count says.
inline bool is_uefi_image(const catalog_entry& e) {
  return e.platform == uefi_platform && (e.media & 0x0Fu) == no_emulation;
}

// Names of the media types 0 to 4, then of the platforms 0 to 2 at 5 to 7.
extern const char* const boot_names[8];
// The name of a media byte's media type: a boot_names entry or "unknown".
const char* media_name(unsigned media);
// The name of a platform byte: a boot_names entry or "unknown".
const char* platform_name(unsigned platform);

constexpr std::uint32_t boot_record_sector = 17;
// Sector of the boot catalog, from the boot record.
extern std::uint32_t catalog_sector;

// Reads the boot record and the catalog's first sector into sector_buf and
// checks both; sets catalog_sector and, with show_sector, prints it. Returns
// status_done, or status_bad_source or status_read_write after the message.
tarbok_status find_catalog(bool show_sector);

// Reads the validation and default entries from the catalog's first sector
// in sector_buf: entry 1.
void read_default_entry(catalog_entry& e);

// The catalog's entries in catalog order, entry 1 (the default entry) at
// index 0; filled by walk_catalog. The catalog is read whole into sector_buf,
// so it ends within its first buffer_sectors sectors.
constexpr unsigned max_catalog_entries = 2047;  // after the validation entry
extern catalog_entry catalog_entries[max_catalog_entries];
extern unsigned catalog_entry_total;

// Where and why the walk stopped before the catalog's end: the number the
// entry would have had, the record's offset in the catalog, and the status
// the stop ends a run with. why is nullptr when the walk reached the end.
struct catalog_damage {
  const char* why;
  unsigned entry;
  std::uint32_t offset;
  tarbok_status status;
};
extern catalog_damage walk_damage;

// Reads the catalog, its first sector already in sector_buf, into
// catalog_entries, as far as it can be walked; sets walk_damage.
void walk_catalog();

// Prints where and why the walk stopped; returns walk_damage's status.
tarbok_status report_damage();

// Checks entry_number against the walked catalog. Returns status_done, or
// after the message the damage's status when the walk stopped before the
// entry, or status_bad_source naming how many entries the catalog has.
tarbok_status check_entry_number();
