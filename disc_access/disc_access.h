// The source side shared by drevik and tarbok: finding the first CD-ROM
// drive, opening a drive's raw volume device or an image file, and reading
// whole 2048-byte sectors from it.
#pragma once

#include "platform.h"

#include <cstdint>

constexpr std::uint32_t sector_bytes = 2048;
constexpr std::uint32_t buffer_sectors = 32;
constexpr std::uint32_t sector_buf_bytes = sector_bytes * buffer_sectors;  // 65,536

// The program's transfer buffer; its driver allocates it. Every read lands at
// its start.
extern unsigned char* sector_buf;
// The open source.
extern HANDLE disc_handle;
// Byte position at which disc_handle stands, as far as read_sectors knows.
extern std::uint64_t read_position;

// Returns the index (0 = A) of the first listed drive of type CD-ROM, or -1.
int find_first_cdrom();

// Opens a device name ("//./E:") or an image file for sequential reading.
// Returns the handle, or INVALID_HANDLE_VALUE. A fresh source stands at 0.
HANDLE open_source(const char* name);

// Reads count (1 to 32) sectors from sector first into the start of
// sector_buf. Returns true only when all count x 2048 bytes arrived.
bool read_sectors(std::uint32_t count, std::uint32_t first);
