// tarbok: run state and the operations of the boot image extractor.
#pragma once

#include "boot_extractor/catalog.h"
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

// The working state of the sizing and the copy, from the entry being sized.
extern unsigned media_type;         // low four bits of the media byte
extern std::uint16_t sector_count;  // 512-byte sectors loaded at boot
extern std::uint32_t image_sector;  // 2048-byte source sector of the image; moved by the copy

// Bytes of the entry's image, set by size_boot_image; during the copy, the
// bytes still to write.
extern std::uint64_t image_size;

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
// entry, or entry entry_number of the walk) into chosen. Returns status_done,
// or status_bad_source or status_read_write after the message.
int report_boot_entry(catalog_entry& chosen);

// Prints the table of the catalog's entries (only entry entry_number when
// given), each sized as it would be extracted. Returns status_done, or
// status_bad_source or status_read_write after the message.
int list_boot_entries();

// Sets image_size for the entry (under -d, a hard disk's image_sector moves
// to the partition). Returns status_done, or status_read_write after the
// message.
int size_boot_image(const catalog_entry& e);

// Sizes the entry's boot image, prints the size and, with out_name, writes
// the image. Returns status_done, or status_cannot_create or
// status_read_write after the message.
int extract_boot_image(const catalog_entry& e);
