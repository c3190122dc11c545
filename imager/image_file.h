// One image file of drevik, the whole image or one piece of it: opened,
// written and read in whole sectors at 64-bit positions, given its length,
// flushed, stamped with the volume date and closed.
#pragma once

#include "disc_access/disc_access.h"
#include "platform.h"

#include <cstdint>

struct image_file {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint32_t start = 0;   // disc sector at file offset 0
  std::uint32_t length = 0;  // sectors the finished file holds
  // Byte position the handle stands at; unknown_position when it cannot be
  // told (after a failed read), so that the next access seeks.
  std::uint64_t position = 0;
};

// Opens name for writing, and for reading too when readable: emptied when
// emptied is set, otherwise with its contents (created when missing). The
// file is not shared. False when it cannot be opened or created.
bool image_open(image_file& file, const char* name, bool emptied, bool readable);
// Opens an existing file for reading alone, shared with other readers.
bool image_open_for_reading(image_file& file, const char* name);
// The file's size in bytes, which passes 32 bits.
std::uint64_t image_size(const image_file& file);
// Writes count sectors from data at the file's sector `sector`, seeking only
// when the file stands elsewhere. After a short write the write-error prompt,
// then back by what it wrote and the whole again, until it is written.
// Returns false when the user aborted.
bool image_write(image_file& file, std::uint32_t sector, const unsigned char* data,
                 std::uint32_t count);
// Reads count sectors at the file's sector `sector` into data, seeking only
// when the file stands elsewhere. False when they did not all arrive.
bool image_read(image_file& file, std::uint32_t sector, unsigned char* data, std::uint32_t count);
// The same, with the read-error prompt until they read. Returns false when
// the user aborted.
bool image_read_asking(image_file& file, std::uint32_t sector, unsigned char* data,
                       std::uint32_t count);
// Gives the file exactly its length: a resumed file longer than the image is
// cut back, a rescued file that ends before sectors never read is extended.
void image_fit_length(image_file& file);
void image_flush(image_file& file);
// The volume date (volume_time) as the last-write time.
void image_stamp(image_file& file);
void image_close(image_file& file);
