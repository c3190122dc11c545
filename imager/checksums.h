// drevik -c: CRC-32, MD5 and SHA-1 of the disc as it is copied, MD5 and SHA-1
// of each image file, and the checksum files beside the images.
#pragma once

#include "imager/copy_step.h"
#include "imager/exit_status.h"
#include "imager/image_file.h"

#include <cstddef>
#include <cstdint>

// Starts the run's sums: the system's hash provider and the disc's stream,
// from sector 0. Returns false when the system cannot hash.
bool begin_checksums();
// Starts the sums of the image file about to be written. Returns false when
// the system cannot hash.
bool begin_file_sums();
// Adds count sectors in sector_buf, the file's sectors from disc sector
// first on, to the file's sums and, for those the disc's sums have not yet
// taken (the shared sectors of a split image come twice), to the disc's.
void add_sectors(std::uint32_t first, std::uint32_t count);
// For a copy: each chunk goes to add_sectors.
extern const copy_observers sums_observers;
// The file's first `sectors` sectors read back from the file into the sums,
// with the progress line of the whole file: the part of a resumed file that
// stays as it is, or a rescued file whole. Returns status_done, or
// status_aborted when the user aborted (ESC at a prompt, Ctrl-C or
// Ctrl-Break).
exit_status read_back_sums(image_file& file, std::uint32_t sectors);
// Ends the sums of the file just written (named by image_name).
void end_file_sums();
// After the last file: prints the disc's CRC-32, MD5 and SHA-1 on standard
// output and writes the .md5 and .sha1 files. Returns status_done, or
// status_cannot_write when a checksum file cannot be written (after its
// message).
exit_status finish_checksums();

// The verify pass's own sums of the disc, read again.
// Starts them; false when the system cannot hash.
bool begin_verify_sums();
// Adds count sectors of data, disc sectors from first on, for those it has
// not taken yet (the shared sectors of a split image come twice).
void add_verify_sectors(std::uint32_t first, const unsigned char* data, std::uint32_t count);
// Ends them: whether they equal the sums that finish_checksums printed.
bool verify_sums_equal();
