// Sizing the boot image of a catalog entry, and the report and extraction
// of the chosen one.
#pragma once

#include "boot_extractor/catalog.h"
#include "boot_extractor/file_tree.h"
#include "boot_extractor/tarbok_status.h"

#include <cstdint>

// The working state of the sizing, from the entry being sized.
extern unsigned media_type;         // low four bits of the media byte
extern std::uint16_t sector_count;  // 512-byte sectors loaded at boot
// The bytes the entry's image has when it is not cut at the end of the
// disc; image_size (image_copy.h) holds those on the disc.
extern std::uint64_t image_whole;

// Sets image_size, image_sector and image_offset for the entry and its file
// on the disc (nullptr: the file tree is not looked at), and image_whole.
// Under -d a hard disk's image_sector moves to the partition. Returns
// status_done, or without a message status_read_write (a sizing read
// failed) or status_no_size.
tarbok_status size_boot_image(const catalog_entry& e, const boot_file* file);

// Prints the message of a failed size_boot_image; returns its status.
tarbok_status report_sizing_failure(tarbok_status status);

// Sizes the entry's boot image, prints the size and, with out_name, writes
// the image. Returns status_done, or the status of a failure after its
// message.
tarbok_status extract_boot_image(const catalog_entry& e, const boot_file* file);
