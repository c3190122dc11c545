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
extern bool all_entries;            // -e all: every entry, to numbered files
// -p: the partition of the system area to report and write, by the number
// its table gives it; 0 when not given. partition_prefix is the table's
// letter typed before it (m, g or a, in lower case), '\0' for none.
extern std::uint32_t partition_number;
extern char partition_prefix;
extern const char* partition_argument;  // the number as typed

// Exit statuses of tarbok.
enum tarbok_status {
  status_done = 0,
  status_command_line = 1,   // an unknown option or a missing argument
  status_no_memory = 2,      // no transfer buffer
  status_bad_source = 3,     // no such drive, cannot open, not El Torito, invalid catalog
  status_cannot_create = 4,  // the output file
  status_read_write = 5,     // a read or a write failed
  status_no_size = 6,        // nothing sizes a UEFI boot image above 0
  status_cut = 7,            // an image or partition runs past the end of the disc
};

// Writes the message (a printf format and its arguments) to standard error
// and returns status, for every failure of a run.
[[gnu::format(printf, 2, 3)]] int report_failure(int status, const char* format, ...);

// The working state of the sizing and the copy, from the entry being sized.
extern unsigned media_type;         // low four bits of the media byte
extern std::uint16_t sector_count;  // 512-byte sectors loaded at boot
extern std::uint32_t image_sector;  // 2048-byte source sector of the image; moved by the copy

// Bytes of the entry's image, set by size_boot_image; during the copy, the
// bytes still to write. Cut at the end of the disc: image_whole holds the
// bytes the image has when it is not.
extern std::uint64_t image_size;
extern std::uint64_t image_whole;

// Bytes of the source: the image file's length; for a drive the length it
// tells, or else its volume's size from the primary descriptor (read over
// sector_buf). Worked out once per run, all ones when unknown.
std::uint64_t source_bytes();
extern std::uint64_t known_source_bytes;  // 0 until source_bytes has run
// Whether source_bytes knows only the volume space (a drive that tells no
// length).
bool source_length_from_volume();
// The end of the source as far as an extent that ends at byte wanted needs:
// source_bytes, or, for a drive known only by its volume space, the end
// found by reading up to wanted (all of it when its last sector reads).
// Reads over sector_buf.
std::uint64_t source_end(std::uint64_t wanted);
// read_sectors from a 64-bit sector number: false also when a sector lies
// past the 32-bit ones.
bool read_sectors_at(std::uint32_t count, std::uint64_t first);
// read_sectors_at for a boot image or partition: an image file that ends
// within the last sector asked for gives its bytes there, zeros after them,
// as a drive gives the bytes of a disc.
bool read_image_sectors(std::uint32_t count, std::uint64_t first);

// The bytes from byte start on, cut at the end of the source as source_end
// finds it.
std::uint64_t bytes_on_source(std::uint64_t start, std::uint64_t bytes);

// The primary volume descriptor's sector, and its volume space size in
// sectors.
constexpr std::uint32_t primary_descriptor_sector = 16;
constexpr int descriptor_volume_sectors = 80;
// The bytes of the volume space that the primary descriptor at d records.
std::uint64_t volume_bytes(const unsigned char* d);

// The partition table of an MBR: four entries of 16 bytes, each with its
// type byte, its first sector and its count of 512-byte sectors.
constexpr int mbr_table = 446;
constexpr int mbr_entry_bytes = 16;
constexpr int mbr_entry_type = 4;
constexpr int mbr_entry_start = 8;
constexpr int mbr_entry_sectors = 12;

// Little-endian and big-endian fields of on-disc structures.
inline std::uint32_t le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }
inline std::uint64_t le64(const unsigned char* p) {
  return le32(p) | std::uint64_t{le32(p + 4)} << 32;
}
inline std::uint32_t be16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
inline std::uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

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

// From catalog.h and file_tree.h, which include this header for the run state.
struct catalog_entry;
struct boot_file;

// Reads the boot record and catalog and prints the chosen entry (the default
// entry, or entry entry_number of the walk) into chosen; with -e, or for a
// UEFI default entry, file is its file on the disc, otherwise nullptr. Returns status_done, or the
// status of a failure after its message.
int report_boot_entry(catalog_entry& chosen, const boot_file*& file);

// Prints the table of the catalog's entries (only entry entry_number when
// given), each sized as it would be extracted. Returns status_done, or
// status_bad_source or status_read_write after the message.
int list_boot_entries();

// Sets image_size for the entry and its file on the disc (nullptr: the file
// tree is not looked at). Under -d a hard disk's image_sector moves to the
// partition. Returns status_done, or without a message status_read_write
// (a sizing read failed) or status_no_size.
int size_boot_image(const catalog_entry& e, const boot_file* file);

// The note on a size cut at the end of the disc, " (cut at the end of the
// disc: N of M bytes)", or "" when bytes is whole.
const char* cut_note(std::uint64_t bytes, std::uint64_t whole);

// Prints the message of a failed size_boot_image; returns its status.
int report_sizing_failure(int status);

// -e all: sizes every entry and, with out_name as a prefix, writes entry N
// to <prefix>N.img; one line for each. Returns the worst entry's status.
int extract_all_entries();

// Sizes the entry's boot image, prints the size and, with out_name, writes
// the image. Returns status_done, or the status of a failure after its
// message.
int extract_boot_image(const catalog_entry& e, const boot_file* file);

// Creates the file name and copies image_size bytes from image_sector, past
// image_offset, into it. A failed copy removes the file.
enum class copy_result { done, cannot_create, read_failed, write_failed };
copy_result write_image(const char* name);
// Prints the message of a failed write_image; returns its status.
int report_copy_failure(copy_result r, const char* name);
extern std::uint32_t image_offset;  // bytes of the first source sector before the image
