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

// The default boot entry, set by report_boot_entry.
extern unsigned media_type;         // low four bits of the media byte
extern std::uint16_t sector_count;  // 512-byte sectors loaded at boot
extern std::uint32_t image_sector;  // 2048-byte source sector of the image

// Names of the media types 0 to 4, then of the platforms 0 to 2 at 5 to 7.
extern const char* const boot_names[8];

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
// Scans every argument into the run state. Returns 0, or 1 after the
// message of a command-line error.
int scan_arguments(int argc, char** argv);

// Reads the boot record and catalog and prints the default entry. Returns 0,
// or 3 or 5 after its message.
int report_boot_entry();

// Sizes the boot image, prints the size and, with out_name, writes the image.
// Returns 0, or 4 or 5 after its message.
int extract_boot_image();
