// The copy of a boot image or partition from the source to the output file.
#pragma once

#include "boot_extractor/tarbok_status.h"

#include <cstdint>

// The extent to copy: image_size bytes from source sector image_sector on,
// past image_offset bytes of it. Sizing an entry sets them; the copy moves
// image_sector and counts image_size down to the bytes still to write.
extern std::uint32_t image_sector;
extern std::uint32_t image_offset;
extern std::uint64_t image_size;

// How a write_image ended.
enum class image_copy_result { done, cannot_create, read_failed, write_failed };

// Creates the file name and copies the extent into it. A failed copy
// removes the file.
image_copy_result write_image(const char* name);
// Prints the message of a failed write_image; returns its status.
tarbok_status report_copy_failure(image_copy_result r, const char* name);
// Copies the extent into the file name when name is not null and says where
// it was saved; then, when bytes falls short of whole, reports that the end
// of the disc cuts what (as "the boot image") with status_cut.
tarbok_status save_extent(const char* name, const char* what, std::uint64_t bytes,
                          std::uint64_t whole);
