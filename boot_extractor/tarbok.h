// tarbok: run state and the operations of the boot image extractor.
#pragma once

#include "platform.h"

#include <cstdint>

// Run state, set up by the driver at the start of each run.
extern const char* out_name;     // output file as typed; nullptr: report only
extern bool strip_mbr;           // -d: write a hard disk image without its MBR
extern const char* source_name;  // the source in messages: "E:" or the path
extern int drive_index;          // 0 = A; -1 when the source is no drive
// The source argument as typed; nullptr when none was given.
extern const char* source_argument;
extern bool list_entries;  // -l: list the catalog's entries
// -e: the number of the entry to report and extract, saturated at
// 0xFFFFFFFF; 0 when not given (the default entry, and no catalog walk).
extern std::uint32_t entry_number;
extern const char* entry_argument;  // the number as typed

// Exit statuses of tarbok.
enum tarbok_status {
  status_done = 0,
  status_command_line = 1,   // an unknown option or a missing argument
  status_no_memory = 2,      // no transfer buffer
  status_bad_source = 3,     // no such drive, cannot open, not El Torito, invalid catalog
  status_cannot_create = 4,  // the output file
  status_read_write = 5,     // a read or a write failed
};

// Writes the message (a printf format and its arguments) to standard error
// and returns status, for every failure of a run.
[[gnu::format(printf, 2, 3)]] int report_failure(int status, const char* format, ...);

// An entry of the boot catalog as recorded, with the platform and ID string
// that stand before it.
struct catalog_entry {
  unsigned platform;
  char id[29];            // zero-terminated; empty when not recorded
  unsigned indicator;     // 0x88: bootable
  unsigned media;         // the media byte; its low four bits are the media type
  std::uint16_t segment;  // 0: the BIOS's default, 07c0
  unsigned system;
  std::uint16_t count;  // 512-byte sectors loaded at boot
  std::uint32_t rba;    // 2048-byte source sector of the image
};

// The entry reported and extracted (the default entry, or the one -e
// names), and the fields of it that the sizing works on; set by choose_entry.
extern catalog_entry chosen_entry;
extern unsigned media_type;         // low four bits of the media byte
extern std::uint16_t sector_count;  // 512-byte sectors loaded at boot
extern std::uint32_t image_sector;  // 2048-byte source sector of the image; moved by the copy

// Bytes of the chosen entry's image, set by size_boot_image; during the copy,
// the bytes still to write.
extern std::uint64_t image_size;

// The catalog's entries in catalog order, entry 1 (the default entry) at
// index 0; filled by walk_catalog. The catalog is read whole into sector_buf,
// so it ends within its first buffer_sectors sectors.
constexpr unsigned max_catalog_entries = 2047;  // after the validation entry
extern catalog_entry catalog_entries[max_catalog_entries];
extern unsigned catalog_entry_total;

// Names of the media types 0 to 4, then of the platforms 0 to 2 at 5 to 7.
extern const char* const boot_names[8];
constexpr unsigned uefi_platform = 0xEF;
constexpr unsigned default_segment = 0x7C0;  // the load segment a 0 stands for
// The name of a media byte's media type: a boot_names entry or "unknown".
const char* media_name(unsigned media);

// Little-endian fields of on-disc structures.
inline std::uint32_t le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// The whole run of tarbok; returns the process exit status.
int tarbok_run(int argc, char** argv);

// Command line.
// Returns true when the first argument asks for the help text.
bool is_help_request(const char* arg);
// Writes the help text to standard output.
void show_usage();
// Scans every argument into the run state. Returns status_done, or
// status_command_line after the message.
int scan_arguments(int argc, char** argv);

// Reads the boot record and catalog and prints the chosen entry (the default
// entry, or entry entry_number of the walk). Returns status_done, or
// status_bad_source or status_read_write after the message.
int report_boot_entry();

// Reads the boot record and the catalog's first sector into sector_buf and
// checks both; sets catalog_sector and, with show_sector, prints it. Returns
// status_done, or status_bad_source or status_read_write after the message.
int find_catalog(bool show_sector);
extern std::uint32_t catalog_sector;

// Reads the validation and default entries from the catalog's first sector
// in sector_buf: entry 1.
void read_default_entry(catalog_entry& e);

// Reads the whole catalog, its first sector already in sector_buf, into
// catalog_entries. Returns status_done, or status_bad_source or
// status_read_write after the message.
int walk_catalog();

// Checks entry_number against the walked catalog. Returns status_done, or
// status_bad_source after the message naming how many entries it has.
int check_entry_number();

// Prints the table of the catalog's entries (only entry entry_number when
// given), each sized as it would be extracted. Returns status_done, or
// status_bad_source or status_read_write after the message.
int list_boot_entries();

// Makes e the entry that is sized and extracted.
void choose_entry(const catalog_entry& e);

// Sets image_size for the chosen entry (under -d, a hard disk's
// image_sector moves to the partition). Returns status_done, or
// status_read_write after the message.
int size_boot_image();

// Sizes the boot image, prints the size and, with out_name, writes the image.
// Returns status_done, or status_cannot_create or status_read_write after
// the message.
int extract_boot_image();
